// The response headers and the cross-site check that both consoles apply to every request.
#pragma once

#include <string_view>

#include "host/http/message.h"
#include "host/http/server.h"

namespace quorvex::http {

// The two consoles write the same policy with two directives in another order.
inline constexpr std::string_view localConsolePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self' data:; font-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'self'";
inline constexpr std::string_view runtimeConsolePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "font-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'self'";

// Cache-Control, X-Content-Type-Options, X-Frame-Options, Referrer-Policy and the
// Content-Security-Policy, for serverOptions::headers.
headerList securityHeaders(std::string_view contentPolicy);

inline constexpr std::string_view crossSiteRefusal = "Requests from other sites are blocked.";

// The Host header is exactly host ("127.0.0.1:<port>"), an Origin header, when there is one,
// is exactly "http://" followed by host (an empty one is not), and Sec-Fetch-Site is not
// "cross-site"; none of the three is repeated. So a page reached through another name
// (localhost) or another port is refused.
bool sameOrigin(const request& r, std::string_view host);

}  // namespace quorvex::http
