// Record decoding of outside JSON: route profiles, transaction records, device replies (STATUS
// and the stored configuration list) and the service's replies. A strict decoding that succeeds
// agrees with the lenient one, and what is encoded again decodes to the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "host/common/json.h"
#include "host/device/commands.h"
#include "host/runtime/configuration.h"
#include "host/server/api.h"
#include "host/settings/profile.h"
#include "host/settings/transaction.h"

namespace quorvex::fuzz {
namespace {

// A member left out of this list can differ between two profiles without the check in profiles
// noticing, so a new member of Profile belongs here too.
bool sameProfile(const settings::Profile& a, const settings::Profile& b) {
  return a.ID == b.ID && a.Name == b.Name && a.Target == b.Target && a.Protocol == b.Protocol &&
         a.BaseURL == b.BaseURL && a.Model == b.Model && a.Auth == b.Auth && a.Key == b.Key;
}

// Agreement is asked in one direction: a profile that strict refuses may still decode leniently,
// but one that strict takes must give the same record both ways.
void profiles(const json::value& v) {
  auto strict = settings::decodeProfile(v, settings::profileDecoding::strict);
  auto lenient = settings::decodeProfile(v, settings::profileDecoding::lenient);
  if (strict) {
    require(lenient && sameProfile(*strict, *lenient), "a strict profile decodes leniently alike");
  }
  // Either verdict is accepted, since a leniently read profile need not be valid; the call only
  // has to return.
  if (lenient) (void)lenient->Validate();
}

// The configuration as the page receives it, read back as the lenient device list reads it.
void configurationReadsBack(const runtime::configuration& c) {
  // The record may come from a lenient decoding, yet its encoding must satisfy the strict one, so
  // whatever leniency let in has to be written in a form that strict takes.
  const std::string text = json::write(runtime::toJson(c));
  auto parsed = json::parse(text, {.mode = json::numbers::exact});
  require(parsed.has_value(), "an encoded configuration reads", text);
  auto again = runtime::decodeConfiguration(parsed->value, runtime::decoding::strict);
  require(again.has_value(), "an encoded configuration decodes strictly", text);
  require(*again == c, "an encoded configuration decodes to the same record", text);
}

void configurations(const json::value& v) {
  auto strict = runtime::decodeConfiguration(v, runtime::decoding::strict);
  auto lenient = runtime::decodeConfiguration(v, runtime::decoding::lenient);
  if (strict) {
    require(lenient && *strict == *lenient, "a strict configuration decodes leniently alike");
  }
  // When strict succeeded, the lenient record was just shown equal to it, so running the rest on
  // the lenient one covers both.
  if (lenient) {
    configurationReadsBack(*lenient);
    (void)runtime::validRoutes(*lenient);
    (void)runtime::toolNames(*lenient);
    (void)runtime::selectedRoutes(*lenient, std::nullopt);
  }
  // The value of a packages member is decoded as the list; without that member v itself is.
  const json::value* packages = v.find("packages");
  if (auto list = runtime::decodeDeviceConfigurations(packages ? *packages : v)) {
    for (const runtime::configuration& c : *list) configurationReadsBack(c);
  }
}

void transactions(std::string_view text) {
  auto tx = settings::decodeTransaction(text);
  if (!tx) return;
  const std::string encoded = settings::encodeTransaction(*tx);
  auto again = settings::decodeTransaction(encoded);
  require(again.has_value(), "an encoded transaction reads back", encoded);
  // The input may be laid out differently from the encoder's output, so the second encoding is
  // compared with the first and not with the input.
  require(settings::encodeTransaction(*again) == encoded, "an encoded transaction is a fixed point",
          encoded);
}

}  // namespace
}  // namespace quorvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  using namespace quorvex::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  transactions(text);
  (void)server::readReply(200, text);
  (void)server::readReply(409, text);
  for (json::numbers mode : {json::numbers::loose, json::numbers::exact}) {
    // Repair goes with loose numbers alone, so the text is read once with repair and once as it
    // stands. A mode that refuses it is skipped and the other still runs.
    auto parsed = json::parse(text, {.mode = mode, .replaceInvalid = mode == json::numbers::loose});
    if (!parsed) continue;
    const json::value& v = parsed->value;
    (void)device::readStatus(v);
    profiles(v);
    configurations(v);
  }
  return 0;
}
