#include "host/settings/paths.h"

namespace quorvex::settings {

result<std::filesystem::path> absolutePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) return fail(systemError("absolute " + path, ec.value()));
  p = p.lexically_normal();
  if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
  return p;
}

result<std::filesystem::path> backupRoot(const std::string& home) {
  auto base = absolutePath(home);
  if (!base) return base;
  return *base / ".quorvex" / "backup";
}

}  // namespace quorvex::settings
