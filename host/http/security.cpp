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
  // A repeated header could be judged by its first value here and by another elsewhere, so
  // each of these may come once at most (Host exactly once).
  auto hosts = r.headers("Host");
  if (hosts.size() != 1 || hosts[0] != host) return false;
  auto origins = r.headers("Origin");
  if (origins.size() > 1) return false;
  if (origins.size() == 1 && (!origins[0].starts_with("http://") || origins[0].substr(7) != host)) {
    return false;  // an empty Origin too: it is present and not this console
  }
  auto sites = r.headers("Sec-Fetch-Site");
  return sites.empty() || (sites.size() == 1 && sites[0] != "cross-site");
}

}  // namespace quorvex::http
