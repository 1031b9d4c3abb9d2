#include <memory>

#include "host/common/build_settings.h"
#include "host/server/api.h"
#include "host/server/curl_library.h"

namespace quorvex::server {
namespace {

bool parses(const curlLibrary& curl, std::string_view text) {
  std::unique_ptr<CURLU, decltype(curl.url_cleanup)> url(curl.url(), curl.url_cleanup);
  return url && curl.url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) == CURLUE_OK;
}

std::string lower(std::string_view v) {
  std::string out(v);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return out;
}

// The host name without port or IPv6 brackets, as written.
std::string_view hostName(std::string_view authority) {
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    return close == std::string_view::npos ? std::string_view{} : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.rfind(':'));
}

bool acceptable(const curlLibrary& curl, std::string_view text) {
  // libcurl checks the syntax; the rest is read from the text itself, so that nothing it
  // forgives (a missing slash after the scheme, an empty user) slips through.
  if (!parses(curl, text)) return false;
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  if (text.find_first_of("?#") != std::string_view::npos) return false;
  std::string_view rest = text.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = hostName(authority);
  if (host.empty()) return false;
  std::string scheme = lower(text.substr(0, sep));
  if (scheme == "https") return true;
  return scheme == "http" && (host == "127.0.0.1" || host == "localhost");
}

// The base as requests are built on it: without trailing "/".
std::string withoutTrailingSlashes(std::string_view baseURL) {
  while (baseURL.ends_with('/')) baseURL.remove_suffix(1);
  return std::string(baseURL);
}

}  // namespace

result<std::string> checkBaseURL(std::string_view baseURL) {
  auto curl = loadCurl();
  if (!curl) return fail(curl.error());
  if (!acceptable(**curl, baseURL)) return fail(std::string(invalidServerURL));
  return withoutTrailingSlashes(baseURL);
}

result<API> newAPI(std::string_view baseURL) {
  auto base = checkBaseURL(baseURL);
  if (!base) return fail(base.error());
  return API{std::move(*base), std::make_shared<const httpClient>()};
}

result<API> builtInAPI() {
  std::string_view base = build::defaultServer();
  if (base != build::builtInServer()) return newAPI(base);  // named at run time: checked
  return API{withoutTrailingSlashes(base), std::make_shared<const httpClient>()};
}

}  // namespace quorvex::server
