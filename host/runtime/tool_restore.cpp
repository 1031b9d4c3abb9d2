// Putting the tools' original settings back: at every end of a connection, and on request.
#include "host/runtime/tool_connection.h"
#include "host/settings/backup.h"

namespace quorvex::runtime {
namespace {

constexpr const char* restoreFailed =
    "Could not restore original settings. Your recent edits and backups are preserved. ";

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

bool toolConnection::hasBackup() const { return !settings::latestBackup(home_, "").empty(); }

void toolConnection::noteBackup(runtimeState& st) {
  backup_ = settings::latestBackup(home_, "");
  st.backup_saved = !backup_.empty();
}

// A tool whose restore fails stays listed as connected: its settings still point at the relay,
// and its backup and the user's edits are kept.
restoreOutcome toolConnection::restoreRuntime(runtimeState& st) {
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
  noteBackup(st);
  st.applied_tools = std::move(failedTools);
  st.restore_error.clear();
  if (!errors.empty()) {
    out.failed = joinedErrors(errors);
    st.restore_error = restoreFailed + out.failed->text();
  }
  return out;
}

result<std::vector<std::string>> toolConnection::restorePending(runtimeState& st) {
  std::vector<std::string> kept;
  // Newest first, ordinary backups too; backup_ names the one being restored.
  for (noteBackup(st); !backup_.empty(); noteBackup(st)) {
    auto r = restoreAnyBackup(home_, backup_);
    if (!r) return r;
    kept.insert(kept.end(), r->begin(), r->end());
  }
  return kept;
}

}  // namespace quorvex::runtime
