// Putting the tools' original settings back: at every end of a connection, and on request.
#include "host/runtime/runtime_console.h"
#include "host/settings/backup.h"

namespace quorvex::runtime {
namespace {

constexpr const char* restoreFailed =
    "Could not restore original settings. Your recent edits and backups are preserved. ";
constexpr const char* settingsRestoredAlone = "Original computer settings restored.";

// Every failure on a line of its own; one failure keeps its cause.
error joinedErrors(const std::vector<error>& errors) {
  if (errors.size() == 1) return errors.front();
  std::string text;
  for (const error& e : errors) {
    if (!text.empty()) text += '\n';
    text += e.text();
  }
  return error(text);
}

}  // namespace

std::string text::keptEdits(const std::vector<std::string>& kept) {
  if (kept.empty()) return {};
  std::string out = " Kept your own values of ";
  for (std::size_t i = 0; i < kept.size(); ++i) out += (i == 0 ? "" : ", ") + kept[i];
  return out + ".";
}

void runtimeConsole::noteBackupLocked() {
  backup_ = settings::latestBackup(home_, "");
  state_.backup_saved = !backup_.empty();
}

// A tool whose restore fails stays listed as connected: its settings still point at the relay,
// and its backup and the user's edits are kept.
restoreOutcome runtimeConsole::restoreRuntimeLocked() {
  restoreOutcome out;
  std::vector<std::string> failedTools;
  std::vector<error> errors;
  for (const char* tool : {"codex", "claude-code"}) {
    restoreOutcome r = restoreRuntimeBackups(home_, tool);
    out.restored = out.restored || r.restored;
    out.kept.insert(out.kept.end(), r.kept.begin(), r.kept.end());
    if (!r.failed) continue;
    errors.push_back(r.failed->wrap(tool));
    failedTools.push_back(tool);
  }
  noteBackupLocked();
  state_.applied_tools = std::move(failedTools);
  state_.restore_error.clear();
  if (!errors.empty()) {
    out.failed = joinedErrors(errors);
    state_.restore_error = restoreFailed + out.failed->text();
  }
  return out;
}

result<std::vector<std::string>> runtimeConsole::restorePendingLocked() {
  std::vector<std::string> kept;
  // Newest first, ordinary backups too; backup names the one being restored.
  for (noteBackupLocked(); !backup_.empty(); noteBackupLocked()) {
    auto r = restoreAnyBackup(home_, backup_);
    if (!r) return r;
    kept.insert(kept.end(), r->begin(), r->end());
  }
  return kept;
}

result<> runtimeConsole::restoreConnection() {
  {
    std::lock_guard lock(mu);
    if (settings::latestBackup(home_, "").empty()) return fail("No backup available.");
  }
  // stop takes mu and the link's lock itself; its end of the connection restores the runtime
  // backups, the rest follow here.
  std::vector<std::string> kept = stop().kept;
  std::lock_guard lock(mu);
  auto rest = restorePendingLocked();
  if (!rest) return fail(rest.error());
  kept.insert(kept.end(), rest->begin(), rest->end());
  state_.restore_error.clear();
  state_.applied_tools.clear();
  state_.message = settingsRestoredAlone + text::keptEdits(kept);
  return {};
}

}  // namespace quorvex::runtime
