/*
 * Holds a verification result against fixed properties and aborts the process at the first that
 * fails. checkVerified works from the raw payload (size, digest) to the record's fields and
 * limits, then writes the record as JSON and decodes it back; checkRefusal looks an error's text
 * up in a short list. Nothing is kept between calls.
 */
#include "fuzz/configuration_checks.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <string>

#include "fuzz/check.h"
#include "host/common/build_settings.h"
#include "host/common/encoding.h"
#include "host/common/json.h"

namespace quorvex::fuzz {
namespace {

// Hashes through OpenSSL directly, to have a digest to compare with the record's own. The 32 bytes
// give 64 digits.
std::string sha256Hex(std::string_view bytes) {
  std::array<unsigned char, 32> d{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), d.data(), &size, EVP_sha256(), nullptr);
  return encoding::hexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), size));
}

}  // namespace

// payload must be the decoded bytes, not their Base64, or the size and hash checks compare the
// wrong text.
void checkVerified(std::string_view payload, const runtime::configuration& c) {
  require(payload.size() <= runtime::maxPayloadBytes, "a verified payload is within the limit");
  require(c.Hash == sha256Hex(payload), "the hash is the payload's digest", c.Hash);
  require(c.Kind == "configuration" && c.Schema == 1 && c.Revision >= 1 && !c.ID.empty(),
          "a verified configuration is of the known kind and schema", c.ID);
  require(c.Name.size() <= runtime::maxNameBytes && c.Model.size() <= runtime::maxModelBytes,
          "a verified configuration keeps the name and model limits", c.Name);
  require(runtime::validRoutes(c), "a verified configuration has valid routes");
  // Kept in a local so that find and end() refer to the same list.
  const auto gateways = build::gateways();
  require(std::ranges::find(gateways, std::string_view(c.Gateway)) != gateways.end(),
          "a verified configuration names a known gateway", c.Gateway);
  require(!runtime::selectedRoutes(c, std::nullopt)->empty(), "every route may be chosen");

  const std::string text = json::write(runtime::toJson(c));
  auto parsed = json::parse(text, {.mode = json::numbers::exact});
  require(parsed.has_value(), "the page's form of a configuration reads", text);
  auto again = runtime::decodeConfiguration(parsed->value, runtime::decoding::lenient);
  require(again && *again == c, "the page's form decodes to the same configuration", text);
}

void checkRefusal(const error& e) {
  constexpr std::array<std::string_view, 3> texts = {"invalid configuration file",
                                                     "configuration signature rejected",
                                                     "unsupported configuration file"};
  // The whole text must match, so a refusal with detail appended fails.
  require(std::ranges::find(texts, e.text()) != texts.end(), "refusals read as documented",
          e.text());
}

}  // namespace quorvex::fuzz
