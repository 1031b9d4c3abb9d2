/*
 * Picks a content type for a file name from a fixed table, and reduces a header's value to a bare
 * media type; both compare in lower case through one helper.
 */
#include "host/http/content_type.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace quorvex::http {
namespace {

// Keys are lower case and without the dot, as the lookup produces them. The size must match the
// rows: a larger one leaves blank pairs, and a name ending in a dot would match them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> byExtension{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"png", "image/png"},
    {"ico", "image/x-icon"},
    {"svg", "image/svg+xml"},
    {"jpg", "image/jpeg"},
    {"webp", "image/webp"},
    {"webmanifest", "application/manifest+json"},
}};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string_view contentTypeFor(std::string_view path) {
  std::size_t slash = path.rfind('/');
  // Only the last segment counts, so the dot in "a.b/c" is no extension.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // "app.min.JS" gives "js".
  std::string ext = lower(name.substr(dot + 1));
  for (const auto& [e, type] : byExtension) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

std::string mediaType(std::string_view contentType) {
  // Without a semicolon find gives npos, and the whole value is kept.
  std::string_view type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return lower(type);
}

}  // namespace quorvex::http
