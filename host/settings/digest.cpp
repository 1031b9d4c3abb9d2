#include <openssl/evp.h>

#include "host/common/encoding.h"
#include "host/settings/files.h"

namespace quorvex::settings {

std::string digest(std::string_view bytes) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // SHA-256 over memory cannot fail short of memory exhaustion; the sum is then empty.
  if (EVP_Digest(bytes.data(), bytes.size(), sum, &size, EVP_sha256(), nullptr) != 1) size = 0;
  return encoding::hexEncode(std::string_view(reinterpret_cast<const char*>(sum), size));
}

}  // namespace quorvex::settings
