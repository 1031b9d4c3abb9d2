// Signed configuration files as a user imports them: the file's JSON envelope, Base64 of the
// payload, hexadecimal of the DER signature, the signature under the trust key, then the
// payload's record. Refusals read as documented; what verifies keeps the record's limits; the
// encodings decode to bytes that encode back to the same text.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/configuration_checks.h"
#include "fuzz/input.h"
#include "host/common/encoding.h"
#include "host/common/json.h"
#include "host/runtime/configuration.h"

namespace quorvex::fuzz {
namespace {

struct signedFile {
  std::string payload;
  std::string signature;
};

// The file's members, as the console reads them; any other text is split at its first line feed.
signedFile readFile(std::string_view text) {
  signedFile f;
  if (auto parsed = json::parse(text); parsed && parsed->value.isObject()) {
    f.payload = parsed->value.text("payload");
    f.signature = parsed->value.text("signature");
    return f;
  }
  input in(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  f.payload = std::string(in.until('\n'));
  f.signature = std::string(in.rest());
  return f;
}

void checkEncodings(const signedFile& f) {
  if (auto bytes = encoding::base64DecodeSkippingLineBreaks(f.payload)) {
    auto again = encoding::base64Decode(encoding::base64Encode(*bytes));
    require(again && *again == *bytes, "Base64 of decoded bytes decodes to them");
  }
  if (auto bytes = encoding::hexDecode(f.signature)) {
    std::string lower = f.signature;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    require(encoding::hexEncode(*bytes) == lower, "hexadecimal decodes and encodes back", lower);
  }
}

}  // namespace
}  // namespace quorvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  using namespace quorvex::fuzz;
  const signedFile f = readFile(std::string_view(reinterpret_cast<const char*>(data), size));
  checkEncodings(f);
  auto c = runtime::verifyConfiguration(f.payload, f.signature);
  if (!c) {
    checkRefusal(c.error());
    return 0;
  }
  checkVerified(*encoding::base64DecodeSkippingLineBreaks(f.payload), *c);
  return 0;
}
