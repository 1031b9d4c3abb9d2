/*
 * Makes a token as the hex text of 32 random bytes, or fails with OpenSSL's error text, and
 * compares tokens by length and then by content.
 */
#include "host/http/token.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>

#include "host/common/encoding.h"

namespace quorvex::http {

result<std::string> randomConsoleToken() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return fail(std::string("console token: random source failed: ") + text);
  }
  return encoding::hexEncode(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool tokensEqual(std::string_view presented, std::string_view token) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so unequal lengths must leave
  // first.
  if (presented.size() != token.size()) return false;
  return CRYPTO_memcmp(presented.data(), token.data(), token.size()) == 0;
}

}  // namespace quorvex::http
