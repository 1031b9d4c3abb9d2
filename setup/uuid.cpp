/*
 * Turns 16 random bytes into the text of a UUID, fixing the version and variant bits before the
 * bytes become hexadecimal.
 */
#include "setup/uuid.h"

#include <openssl/rand.h>

#include <array>

#include "host/common/encoding.h"

namespace quorvex::setup {

result<std::string> randomUUID() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) return fail("random source failed");
  // 0xAB becomes 0x4B, so the third group starts with 4.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  // 0xFF becomes 0xBF; the fourth group starts with 8, 9, A or B.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  std::string hex =
      encoding::hexEncode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace quorvex::setup
