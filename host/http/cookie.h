// The consoles' session cookie: reading it from a request and setting it on a response.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/http/message.h"

namespace quorvex::http {

// The value of the first cookie called name across the request's Cookie headers, with
// surrounding double quotes removed; nothing when there is none.
std::optional<std::string> cookieValue(const request& r, std::string_view name);

// The Set-Cookie text of a session cookie: path "/", HttpOnly, SameSite Strict, neither an
// expiry (it lasts for the browser session) nor Secure (the console is plain HTTP).
std::string sessionCookie(std::string_view name, std::string_view value);

void setSessionCookie(response& w, std::string_view name, std::string_view value);

}  // namespace quorvex::http
