/*
 * Makes paths absolute and normalized, then refuses one if it or a parent directory is a symbolic
 * link, checking from the leaf up to the root.
 */
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "host/common/files.h"

namespace quorvex::files {

result<std::filesystem::path> absolutePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) return fail(systemError("absolute " + path, ec.value()));
  p = p.lexically_normal();
  // Normalizing keeps a trailing slash: "/a/b/" has no filename, so its parent "/a/b" is taken.
  if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
  return p;
}

result<> safePath(const std::string& path) {
  auto abs = absolutePath(path);
  if (!abs) return std::unexpected(abs.error());
  std::filesystem::path p = *abs;
  for (;;) {
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0) {
      // A missing component passes, but its parents are still checked.
      if (S_ISLNK(st.st_mode)) return fail("refusing symlink: " + p.string());
    } else if (errno != ENOENT) {
      return fail(systemError("lstat " + p.string(), errno));
    }
    std::filesystem::path parent = p.parent_path();
    if (parent == p) return {};
    p = std::move(parent);
  }
}

}  // namespace quorvex::files
