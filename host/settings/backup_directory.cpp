#include "host/settings/backup_directory.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "host/common/file_system.h"
#include "host/settings/files.h"
#include "host/settings/paths.h"

namespace quorvex::settings {

namespace fs = std::filesystem;
using nanoseconds = std::chrono::nanoseconds;

std::string backupName(backupTime when) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}.{:09}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, (when - seconds).count());
}

result<fs::path> createBackupDirectory(const std::string& home, backupTime when) {
  auto root = backupRoot(home);
  if (!root) return root;
  for (;; when += nanoseconds(1)) {
    fs::path dir = *root / backupName(when);
    if (auto ok = files::safePath(dir.string()); !ok) return std::unexpected(ok.error());
    if (auto ok = files::makeDirectories(*root); !ok) return std::unexpected(ok.error());
    if (files::current().mkdir(dir.c_str(), 0700) == 0) {
      // The new entry must reach storage before the settings file is replaced, or a power
      // loss could keep the new settings and lose the backup of the old ones.
      if (auto ok = files::syncDirectory(*root); !ok) return std::unexpected(ok.error());
      return dir;
    }
    if (errno != EEXIST) return fail(systemError("mkdir " + dir.string(), errno));
  }
}

}  // namespace quorvex::settings
