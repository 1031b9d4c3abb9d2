#include <chrono>

#include "host/settings/audit.h"
#include "host/settings/backup.h"
#include "host/settings/backup_directory.h"
#include "host/settings/files.h"

namespace quorvex::settings {

// The order of writes and flushes is what makes a crash at any moment recoverable:
//   1. the backup directory is created and the backup root flushed, so that its entry survives;
//   2. original, then transaction.json: each written to a temporary, flushed, renamed into the
//      backup directory, and the backup directory flushed;
//   3. only then the settings file, the same way, and its directory flushed.
// A crash before 3 leaves the settings file wholly old beside a backup that restores to it; a
// crash after it leaves the new file beside a complete backup.
result<std::string> apply(const std::string& home, const Plan& plan) {
  auto current = files::readFile(plan.Path);
  if (!current) return std::unexpected(current.error());
  if (current->exists != plan.Exists || digest(current->bytes) != plan.Tx.OriginalHash) {
    return fail("configuration changed since preview; rerun");
  }
  auto dir = createBackupDirectory(home, std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                             std::chrono::system_clock::now()));
  if (!dir) return std::unexpected(dir.error());
  if (plan.Exists) {
    if (auto ok = files::atomicWrite((*dir / "original").string(), plan.Before); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (auto ok =
          files::atomicWrite((*dir / "transaction.json").string(), encodeTransaction(plan.Tx));
      !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = files::atomicWrite(plan.Path, plan.After); !ok) return std::unexpected(ok.error());
  audit(home, "applied", plan.Tx.ProfileID);
  return dir->string();
}

}  // namespace quorvex::settings
