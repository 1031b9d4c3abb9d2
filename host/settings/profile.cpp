/*
 * Decodes a route profile from JSON and decides whether it may be used. The two steps are
 * separate: decodeProfile checks only keys and value types, so a decoded profile can have empty or
 * unusable fields until Validate accepts it. Validate stops at the first failed test, in the order
 * lengths and id, characters, URL, combination.
 */
#include "host/settings/profile.h"

#include <algorithm>
#include <array>

#include "host/settings/url.h"

namespace quorvex::settings {
namespace {

bool validID(std::string_view id) {
  if (id.empty() || id.size() > 24) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool lengthIn(std::string_view s, std::size_t low, std::size_t high) {
  return s.size() >= low && s.size() <= high;
}

// Bytes outside 32..126 include every byte of a multi-byte or invalid UTF-8 sequence, so a
// byte test is the character test.
bool printable(std::string_view s) {
  // Where char is signed, bytes from 128 up are negative and fail the lower bound; where it is
  // unsigned they fail the upper one.
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 32 && c <= 126; });
}

bool providerURL(std::string_view text) {
  if (text.empty()) return false;
  auto u = parseURL(text);
  return u && u->scheme == "https" && !u->hostname().empty() && !u->hasUser && u->query.empty() &&
         u->fragment.empty();
}

struct combination {
  std::string_view target, protocol, auth;
};
// Validate accepts exactly these rows, so codex with "api-key" is refused although both words
// occur in the table.
constexpr std::array<combination, 3> combinations{{
    {"codex", "openai-responses", "bearer"},
    {"claude-code", "anthropic-messages", "api-key"},
    {"claude-code", "anthropic-messages", "bearer"},
}};

}  // namespace

result<> Profile::Validate() const {
  // Sizes count bytes, not characters: a name of 20 letters, one of them a two-byte accented
  // letter, has 21 bytes and fails here instead of at the character test.
  if (!validID(ID) || !lengthIn(Name, 1, 20) || !lengthIn(Model, 1, 64) || !lengthIn(Key, 1, 512) ||
      BaseURL.size() > 160) {
    return fail("invalid profile length or id");
  }
  if (!printable(Name) || !printable(Model) || !printable(Key)) {
    return fail("profile contains non-ASCII/control characters");
  }
  if (!providerURL(BaseURL)) {
    return fail("provider URL must be HTTPS without credentials, query or fragment");
  }
  bool allowed = std::any_of(combinations.begin(), combinations.end(), [&](const combination& c) {
    return c.target == Target && c.protocol == Protocol && c.auth == Auth;
  });
  if (!allowed) return fail("unsupported CLI/protocol/auth combination");
  return {};
}

result<Profile> decodeProfile(const json::value& v, profileDecoding mode) {
  Profile p;
  // Each entry is tied to a member of p, so decodeRecord fills p directly and p must outlive the
  // list.
  std::vector<json::field> fields{
      json::textField("id", p.ID),
      json::textField("name", p.Name),
      json::textField("target_cli", p.Target),
      json::textField("protocol", p.Protocol),
      json::textField("base_url", p.BaseURL),
      json::textField("model", p.Model),
      json::textField("auth_method", p.Auth),
      json::textField("key", p.Key),
  };
  json::recordOptions options{.strict = mode == profileDecoding::strict, .caseInsensitive = true};
  if (auto ok = json::decodeRecord(v, fields, options); !ok) return std::unexpected(ok.error());
  return p;
}

}  // namespace quorvex::settings
