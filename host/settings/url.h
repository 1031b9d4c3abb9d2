// A URL reader for the few tests the settings make on provider and relay addresses. It follows
// the generic syntax (scheme://userinfo@host:port/path?query#fragment) and refuses what a
// strict reader refuses: control characters, bad escapes, bad ports, odd host characters.
#pragma once

#include <string>
#include <string_view>

#include "host/common/error.h"

namespace quorvex::settings {

struct url {
  std::string scheme;    // lower-cased
  bool hasUser = false;  // an "@" in the authority, even with empty user information
  std::string host;      // host and port as written ("[::1]:8080")
  std::string path;      // as written, escapes kept
  std::string query;     // the text after "?", without it
  std::string fragment;  // the text after "#", without it

  // The host without port or IPv6 brackets.
  std::string hostname() const;
  // The digits after the host's colon; empty when there is none.
  std::string port() const;
};

result<url> parseURL(std::string_view text);

}  // namespace quorvex::settings
