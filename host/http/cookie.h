// The consoles' session cookie: reading it from a request and setting it on a response.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/http/message.h"

namespace quorvex::http {

// The values of every cookie called name across the request's Cookie headers, in order, with
// surrounding double quotes removed. A browser sends a cookie of another port's server too
// (cookies are not kept apart by port), more specific paths first: the session's may be any.
std::vector<std::string> cookieValues(const request& r, std::string_view name);

// The Set-Cookie text of a session cookie: path "/", HttpOnly, SameSite Strict, neither an
// expiry (it lasts for the browser session) nor Secure (the console is plain HTTP).
std::string sessionCookie(std::string_view name, std::string_view value);

void setSessionCookie(response& w, std::string_view name, std::string_view value);

}  // namespace quorvex::http
