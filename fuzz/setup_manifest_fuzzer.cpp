// The manifest that quorvex-setup carries (setup/manifest.h). The first byte chooses the form of
// the rest: even, JSON text that the harness encodes in Base64, so that the fuzzer works on the
// JSON; odd, the Base64 text itself. The decoder must agree with a reading of the members
// written out here: version and platforms are required, every platform an object with archive,
// sha256 and binary_sha256 as text, other keys ignored, a null member not given, later members
// over earlier ones. What decodes, written as quorvex-pack writes a manifest, decodes to the same
// manifest; what decodes from any Base64 text decodes the same from its standard encoding.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "host/common/encoding.h"
#include "host/common/json.h"
#include "setup/manifest.h"

namespace quorvex::fuzz {
namespace {

using setup::SetupAsset;
using setup::SetupManifest;

// The last text of the key among members, or nothing when no member of that key is text; false
// when one of them is neither text nor null.
bool lastText(const json::object& members, std::string_view key, std::optional<std::string>& out) {
  for (const auto& [k, v] : members) {
    if (k != key || v.isNull()) continue;
    if (!v.isString()) return false;
    out = *v.asString();
  }
  return true;
}

std::optional<SetupAsset> expectedAsset(const json::value& v) {
  const json::object* members = v.asObject();
  if (members == nullptr) return std::nullopt;
  std::optional<std::string> archive, sha, binary;
  if (!lastText(*members, "archive", archive) || !lastText(*members, "sha256", sha) ||
      !lastText(*members, "binary_sha256", binary)) {
    return std::nullopt;
  }
  if (!archive || !sha || !binary) return std::nullopt;
  return SetupAsset{*archive, *sha, *binary};
}

std::optional<SetupManifest> expected(const json::value& root) {
  const json::object* members = root.asObject();
  if (members == nullptr) return std::nullopt;
  std::optional<std::string> version;
  if (!lastText(*members, "version", version) || !version) return std::nullopt;
  SetupManifest m{.version = *version, .platforms = {}};
  bool platforms = false;
  for (const auto& [key, v] : *members) {
    if (key != "platforms" || v.isNull()) continue;
    const json::object* assets = v.asObject();
    if (assets == nullptr) return std::nullopt;
    platforms = true;
    for (const auto& [platform, asset] : *assets) {
      auto a = expectedAsset(asset);
      if (!a) return std::nullopt;
      m.platforms[platform] = std::move(*a);
    }
  }
  if (!platforms) return std::nullopt;
  return m;
}

bool same(const SetupManifest& a, const SetupManifest& b) {
  if (a.version != b.version || a.platforms.size() != b.platforms.size()) return false;
  for (const auto& [key, x] : a.platforms) {
    auto found = b.platforms.find(key);
    if (found == b.platforms.end()) return false;
    const SetupAsset& y = found->second;
    if (x.archive != y.archive || x.sha256 != y.sha256 || x.binary_sha256 != y.binary_sha256) {
      return false;
    }
  }
  return true;
}

// The form quorvex-pack writes, with the members the launcher does not read.
std::string written(const SetupManifest& m) {
  json::object platforms;
  for (const auto& [key, a] : m.platforms) {
    platforms.emplace_back(key, json::object{{"archive", a.archive},
                                             {"sha256", a.sha256},
                                             {"binary_sha256", a.binary_sha256},
                                             {"bytes", a.archive.size()}});
  }
  return json::write(json::object{
      {"version", m.version}, {"launcher_version", "1"}, {"platforms", std::move(platforms)}});
}

void check(std::string_view base64Text) {
  auto got = setup::decodeManifest(base64Text);
  auto bytes = encoding::base64Decode(base64Text);
  if (!bytes) {
    require(!got, "what is not Base64 is refused");
    require(got.error().text().starts_with("embedded manifest: "),
            "a Base64 fault is named as the manifest's", got.error().text());
    return;
  }
  auto parsed = json::parse(*bytes);
  if (!parsed) {
    require(!got && got.error().text() == parsed.error().text(),
            "what is not JSON is refused with the reader's text");
    return;
  }
  auto want = expected(parsed->value);
  require(got.has_value() == want.has_value(), "the decoder accepts exactly the complete manifests",
          *bytes + (got ? "" : "\n" + got.error().text()));
  if (!got) {
    require(got.error().text().starts_with("json: "), "a refusal is the decoder's own text",
            got.error().text());
    return;
  }
  require(same(*got, *want), "each member takes its last value", *bytes);
  auto again = setup::decodeManifest(encoding::base64Encode(written(*got)));
  require(again && same(*again, *got), "the manifest as quorvex-pack writes it decodes to itself",
          *bytes);
  auto standard = setup::decodeManifest(encoding::base64Encode(*bytes));
  require(standard && same(*standard, *got), "the standard encoding decodes the same", *bytes);
}

}  // namespace
}  // namespace quorvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  fuzz::input in(data, size);
  const bool asBase64 = (in.byte() & 1) != 0;
  const std::string_view rest = in.rest();
  fuzz::check(asBase64 ? std::string(rest) : encoding::base64Encode(rest));
  return 0;
}
