/*
 * Makes the path absolute, then examines it and each parent up to the root, stopping at the first
 * link.
 */
#include "setup/safe.h"

#include <sys/stat.h>

#include <filesystem>

namespace quorvex::setup {

result<> safe(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) return fail(systemError("absolute " + path, ec.value()));
  // lstat follows a link written with a trailing slash, so "/a/link/" is first cut to "/a/link".
  if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
  for (;;) {
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return fail(linkRefused + p.string());
    }
    if (p == p.root_path()) return {};
    p = p.parent_path();
  }
}

}  // namespace quorvex::setup
