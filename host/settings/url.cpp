/*
 * Splits a URL into its parts or says why it cannot. parseURL cuts pieces off one shrinking view
 * in a fixed order: fragment, scheme, query, authority; what remains is the path. hostname and
 * port later split the stored host again and report no errors of their own.
 */
#include "host/settings/url.h"

#include <algorithm>
#include <cctype>

namespace quorvex::settings {
namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool validEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Refuses a cut-off escape before reading past the end: in "%4", 0 + 2 >= 2.
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

// Takes the text from the colon on: "", ":" and ":8080" pass, ":80a" does not. Only digits are
// tested, not the range.
bool validPort(std::string_view colonPort) {
  if (colonPort.empty()) return true;
  if (colonPort[0] != ':') return false;
  return std::all_of(colonPort.begin() + 1, colonPort.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Bytes from 0x80 up pass, so UTF-8 names do; '%' is not in the list, so a host cannot hold
// escapes.
bool hostCharacter(char c) {
  if (static_cast<unsigned char>(c) >= 0x80) return true;
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("-_.~!$&'()*+,;=:[]<>\"").find(c) != std::string_view::npos;
}

result<> checkHost(std::string_view host) {
  std::string_view name = host;
  if (!host.empty() && host[0] == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    if (!validPort(host.substr(close + 1))) return fail("invalid port after host");
    // For "[::1]:80", close is 4, the port text is ":80" and the name "::1".
    name = host.substr(1, close - 1);
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!validPort(host.substr(colon))) return fail("invalid port after host");
    name = host.substr(0, colon);
  }
  if (!std::all_of(name.begin(), name.end(), hostCharacter)) {
    return fail("invalid character in host name");
  }
  return {};
}

bool validScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

std::string url::hostname() const {
  std::string_view h = host;
  if (!h.empty() && h[0] == '[') {
    auto close = h.find(']');
    return std::string(h.substr(1, close == std::string_view::npos ? h.npos : close - 1));
  }
  // Without a colon, rfind gives npos and the whole host is returned.
  return std::string(h.substr(0, h.rfind(':')));
}

std::string url::port() const {
  auto colon = host.rfind(':');
  // A ']' after the last colon means that colon belongs to a bracketed address, as in "[::1]",
  // which has no port.
  if (colon == std::string::npos || host.find(']', colon) != std::string::npos) return {};
  return host.substr(colon + 1);
}

result<url> parseURL(std::string_view text) {
  // The cast matters where char is signed: UTF-8 bytes would be negative there and count as
  // control characters.
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return fail("invalid control character in URL");
  }
  url u;
  std::string_view rest = text;
  // The fragment goes first because it may itself hold ':', '?' or '/'.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    if (!validEscapes(u.fragment)) return fail("invalid URL escape");
  }
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    if (colon == 0) return fail("missing protocol scheme");
    // Text before a colon that is no scheme stays in place: "/a:b" is all path.
    if (validScheme(rest.substr(0, colon))) {
      u.scheme = rest.substr(0, colon);
      std::transform(u.scheme.begin(), u.scheme.end(), u.scheme.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      rest = rest.substr(colon + 1);
    }
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    auto slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    // The last '@' ends the user part, whose text is dropped; only hasUser records it.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      u.hasUser = true;
      authority = authority.substr(at + 1);
    }
    if (auto ok = checkHost(authority); !ok) return std::unexpected(ok.error());
    u.host = authority;
  }
  if (!validEscapes(rest)) return fail("invalid URL escape");
  u.path = rest;
  return u;
}

}  // namespace quorvex::settings
