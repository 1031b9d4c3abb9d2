#include "host/http/security.h"

#include <string>

namespace quorvex::http {

headerList securityHeaders(std::string_view contentPolicy) {
  return {
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy", std::string(contentPolicy)},
  };
}

bool sameOrigin(const request& r, std::string_view host) {
  auto requestHost = r.header("Host");
  if (!requestHost || *requestHost != host) return false;
  if (auto origin = r.header("Origin")) {
    if (!origin->starts_with("http://") || origin->substr(7) != host) return false;
  }
  auto site = r.header("Sec-Fetch-Site");
  return !(site && *site == "cross-site");
}

}  // namespace quorvex::http
