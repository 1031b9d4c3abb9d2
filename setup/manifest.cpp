/*
 * Turns the Base64 manifest into a SetupManifest and picks one platform's entry from it. Each
 * record is handled in two stages: the field handlers assign the values and note which keys were
 * given, and only then are absent keys reported, in a fixed order. Within a record a type fault is
 * therefore reported before a missing field. Decoding covers the entries of other platforms too,
 * so a fault in one of them also stops setup on this one.
 */
#include "setup/manifest.h"

#include "host/common/encoding.h"
#include "host/common/json.h"

namespace quorvex::setup {
namespace {

// A field that also notes that it was given; null counts as not given, as it leaves the target
// empty.
json::field required(std::string_view key, std::string& target, bool& given) {
  // The closure copies text's assign because text ends with this function, but it holds given by
  // reference, so the caller's flag must outlive the decodeRecord call.
  json::field text = json::textField(key, target);
  return {key, [assign = text.assign, &given](const json::value& v) -> result<> {
            if (!v.isNull()) given = true;
            return assign(v);
          }};
}

// where brings its own leading space, as in "json: missing field "sha256" in platforms.k", and is
// empty for the top-level record.
std::unexpected<error> missing(std::string_view key, std::string_view where) {
  return fail("json: missing field \"" + std::string(key) + "\"" + std::string(where));
}

result<SetupAsset> decodeAsset(const std::string& key, const json::value& v) {
  if (!v.isObject()) {
    return fail("json: cannot unmarshal " + std::string(json::typeName(v)) +
                " into field platforms." + key + " of type object");
  }
  SetupAsset a;
  bool archive = false, sha = false, binary = false;
  auto d = json::decodeRecord(
      v, {required("archive", a.archive, archive), required("sha256", a.sha256, sha),
          required("binary_sha256", a.binary_sha256, binary)});
  if (!d) return fail(d.error());
  std::string where = " in platforms." + key;
  if (!archive) return missing("archive", where);
  if (!sha) return missing("sha256", where);
  if (!binary) return missing("binary_sha256", where);
  return a;
}

result<> decodePlatforms(const json::value& v, SetupManifest& m) {
  const json::object* members = v.asObject();
  if (members == nullptr) {
    return fail("json: cannot unmarshal " + std::string(json::typeName(v)) +
                " into field platforms of type object");
  }
  // An empty object passes and leaves the map empty; the failure then comes from selectAsset as
  // filesMissing.
  for (const auto& [key, member] : *members) {
    auto asset = decodeAsset(key, member);
    if (!asset) return fail(asset.error());
    m.platforms[key] = std::move(*asset);
  }
  return {};
}

}  // namespace

result<SetupManifest> decodeManifest(std::string_view base64Text) {
  auto text = encoding::base64Decode(base64Text);
  if (!text) return fail(text.error().wrap("embedded manifest"));
  auto parsed = json::parse(*text);
  if (!parsed) return fail(parsed.error());
  SetupManifest m;
  bool version = false, platforms = false;
  auto d = json::decodeRecord(parsed->value, {required("version", m.version, version),
                                              {"platforms", [&](const json::value& v) -> result<> {
                                                 // Returning before the flag is set makes a null
                                                 // count as a missing field, as in required().
                                                 if (v.isNull()) return {};
                                                 platforms = true;
                                                 return decodePlatforms(v, m);
                                               }}});
  if (!d) return fail(d.error());
  // Tested before the flags, so that a top-level null is named as such and not reported as a
  // missing version.
  if (parsed->value.isNull()) return fail("json: cannot unmarshal null into record");
  if (!version) return missing("version", "");
  if (!platforms) return missing("platforms", "");
  return m;
}

result<SetupAsset> selectAsset(const SetupManifest& m, const std::string& platformKey) {
  auto found = m.platforms.find(platformKey);
  if (found == m.platforms.end()) return fail(filesMissing);
  return found->second;
}

}  // namespace quorvex::setup
