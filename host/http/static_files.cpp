/*
 * Finds the requested path by binary search in the span, which must therefore be sorted by path;
 * the stored paths have no leading slash.
 */
#include "host/http/static_files.h"

#include <algorithm>
#include <string>

#include "host/http/content_type.h"

namespace quorvex::http {
namespace {

const embeddedFile* find(std::span<const embeddedFile> files, std::string_view path) {
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const embeddedFile& f, std::string_view p) { return f.path < p; });
  // lower_bound stops at the first path not below the wanted one, which may be another file.
  if (it == files.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace

void serveFile(const request& r, response& w, std::span<const embeddedFile> files) {
  std::string_view path = r.path();
  if (path == "/") path = "/index.html";
  // "/app.js" is looked up as "app.js"; a path without the slash ends in the 404.
  const embeddedFile* file = path.starts_with("/") ? find(files, path.substr(1)) : nullptr;
  if (file == nullptr) {
    w.setStatus(404);
    return;
  }
  w.setStatus(200);
  w.setBody(std::string(file->bytes), contentTypeFor(file->path));
}

}  // namespace quorvex::http
