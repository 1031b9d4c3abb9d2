// Signed configuration payloads past the signature: each input is signed with the development
// key that the development build trusts, so that every payload reaches the record's decoding
// and limits. Refusals read as documented, an oversized payload is refused, and what verifies
// keeps the record's limits.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "dev/sign/development_key.h"
#include "dev/sign/signer.h"
#include "fuzz/check.h"
#include "fuzz/configuration_checks.h"
#include "host/common/json.h"
#include "host/runtime/configuration.h"

namespace quorvex::fuzz {
namespace {

const std::string& developmentKey() {
  static const std::string pem = [] {
    std::ifstream in(sign::developmentKeyFile);
    std::ostringstream text;
    text << in.rdbuf();
    require(!text.str().empty(), "the development key is readable", sign::developmentKeyFile);
    return text.str();
  }();
  return pem;
}

}  // namespace
}  // namespace quorvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  using namespace quorvex::fuzz;
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  auto envelope = sign::signedEnvelope(payload, developmentKey());
  require(envelope.has_value(), "the development key signs");
  auto file = json::parse(*envelope);
  require(file.has_value(), "the signed envelope reads");
  auto c = runtime::verifyConfiguration(file->value.text("payload"), file->value.text("signature"));
  if (!c) {
    checkRefusal(c.error());
    require(c.error().text() != "configuration signature rejected", "a signed payload verifies");
    return 0;
  }
  checkVerified(payload, *c);
  return 0;
}
