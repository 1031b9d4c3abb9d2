/*
 * Joins .quorvex/backup onto the absolute form of home, or passes on the error from absolutePath.
 */
#include "host/settings/paths.h"

#include "host/common/files.h"

namespace quorvex::settings {

result<std::filesystem::path> backupRoot(const std::string& home) {
  auto base = files::absolutePath(home);
  if (!base) return base;
  return *base / ".quorvex" / "backup";
}

}  // namespace quorvex::settings
