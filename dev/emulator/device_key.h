// The emulated device's P-256 key pair, with the digest, random and encoding helpers its replies
// need.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/common/error.h"

namespace quorvex::emulator {

class deviceKey {
 public:
  // A fresh key pair for one emulated device.
  static result<std::unique_ptr<deviceKey>> generate();
  ~deviceKey();

  // PEM text of the public key (X.509 SubjectPublicKeyInfo).
  const std::string& publicPem() const { return pem; }
  // An ECDSA signature in ASN.1 DER form over the SHA-256 digest of bytes.
  result<std::string> sign(std::string_view bytes) const;

 private:
  struct handle;
  explicit deviceKey(std::unique_ptr<handle> h, std::string pem);
  std::unique_ptr<handle> key;
  std::string pem;
};

// Lower-case hexadecimal SHA-256 of bytes.
std::string sha256Hex(std::string_view bytes);
// count random bytes as lower-case hexadecimal.
std::string randomHex(std::size_t count);

}  // namespace quorvex::emulator
