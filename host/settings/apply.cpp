#include <chrono>

#include "host/settings/audit.h"
#include "host/settings/backup.h"
#include "host/settings/backup_directory.h"
#include "host/settings/files.h"

namespace quorvex::settings {

result<std::string> apply(const std::string& home, const Plan& plan) {
  auto current = readFile(plan.Path);
  if (!current) return std::unexpected(current.error());
  if (current->exists != plan.Exists || digest(current->bytes) != plan.Tx.OriginalHash) {
    return fail("configuration changed since preview; rerun");
  }
  auto dir = createBackupDirectory(home, std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                             std::chrono::system_clock::now()));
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
