#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "host/settings/files.h"
#include "host/settings/paths.h"

namespace quorvex::settings {

result<> safePath(const std::string& path) {
  auto abs = absolutePath(path);
  if (!abs) return std::unexpected(abs.error());
  std::filesystem::path p = *abs;
  for (;;) {
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return fail("refusing symlink: " + p.string());
    } else if (errno != ENOENT) {
      return fail(systemError("lstat " + p.string(), errno));
    }
    std::filesystem::path parent = p.parent_path();
    if (parent == p) return {};
    p = std::move(parent);
  }
}

}  // namespace quorvex::settings
