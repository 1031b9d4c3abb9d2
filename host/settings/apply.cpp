#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "host/settings/audit.h"
#include "host/settings/backup.h"
#include "host/settings/files.h"
#include "host/settings/paths.h"

namespace quorvex::settings {
namespace {

namespace fs = std::filesystem;
using nanoseconds = std::chrono::nanoseconds;

// 26 characters, so that name order is time order: 20251014T093015.123456789Z.
std::string backupName(std::chrono::sys_time<nanoseconds> when) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}.{:09}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, (when - seconds).count());
}

// Two applies within one tick of a coarse clock would otherwise share a directory, and the
// second would overwrite the first one's original. The directory is therefore created
// exclusively, one nanosecond later on a clash.
result<fs::path> createBackupDirectory(const std::string& home) {
  auto root = backupRoot(home);
  if (!root) return root;
  auto when = std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now());
  for (;; when += nanoseconds(1)) {
    fs::path dir = *root / backupName(when);
    if (auto ok = safePath(dir.string()); !ok) return std::unexpected(ok.error());
    if (auto ok = makeDirectories(*root); !ok) return std::unexpected(ok.error());
    if (::mkdir(dir.c_str(), 0700) == 0) return dir;
    if (errno != EEXIST) return fail(systemError("mkdir " + dir.string(), errno));
  }
}

}  // namespace

result<std::string> apply(const std::string& home, const Plan& plan) {
  auto current = readFile(plan.Path);
  if (!current) return std::unexpected(current.error());
  if (current->exists != plan.Exists || digest(current->bytes) != plan.Tx.OriginalHash) {
    return fail("configuration changed since preview; rerun");
  }
  auto dir = createBackupDirectory(home);
  if (!dir) return std::unexpected(dir.error());
  if (plan.Exists) {
    if (auto ok = atomicWrite((*dir / "original").string(), plan.Before); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (auto ok = atomicWrite((*dir / "transaction.json").string(), encodeTransaction(plan.Tx));
      !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = atomicWrite(plan.Path, plan.After); !ok) return std::unexpected(ok.error());
  audit(home, "applied", plan.Tx.ProfileID);
  return dir->string();
}

}  // namespace quorvex::settings
