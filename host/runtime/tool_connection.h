// toolConnection: Claude Code's and Codex's settings pointed at the console's relay and put back,
// the user's choice of tools, and the runtime backups that earlier connections left behind.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/error.h"
#include "host/runtime/configuration.h"
#include "host/runtime/runtime_state.h"
#include "host/settings/edits.h"
#include "host/settings/transaction.h"

namespace quorvex::runtime {

// Restoring the tools at the end of a connection: whether one was restored, and why not.
struct restoreOutcome {
  bool restored = false;
  std::optional<error> failed;
  // Keys that the user or the tool changed while connected, kept as they left them:
  // "<key path> (<tool>)".
  std::vector<std::string> kept;
};

// It has no lock of its own: the console keeps it under its state lock (runtimeConsole::mu), so
// the tools' settings are written under that lock and state requests wait meanwhile. The
// functions that take a runtimeState write the page's fields that tell of the tools
// (applied_tools, backup_saved, restore_error) into it.
class toolConnection {
 public:
  toolConnection(std::string home, std::string token,
                 std::function<bool(std::string_view)> cliInstalled);

  // The console's address, host:port: the relay's that the tools are pointed at, which is also
  // the page's. Set once the console listens.
  void setAddress(std::string host) { address_ = std::move(host); }
  const std::string& address() const { return address_; }

  // The tools that a connection of c would connect: the saved choice, else those with a
  // backup, else those installed.
  result<std::vector<std::string>> automaticTools(const configuration& c) const;
  // Saves the user's choice of tools for the next connections.
  result<> rememberTools(const std::vector<std::string>& tools) const;

  // Connecting the routes' tools, in three steps so that the console decides what a failure
  // ends. prepare makes every plan before anything is written, skipping the tools in applied;
  // drop restores the tools of applied that kept does not name; write applies the plans and
  // remembers kept.
  result<std::vector<settings::Plan>> prepare(const std::vector<std::string>& applied,
                                              const configuration& c,
                                              const std::vector<configurationRoute>& routes) const;
  result<> drop(runtimeState& st, const std::vector<std::string>& kept) const;
  result<> write(const std::vector<settings::Plan>& plans,
                 const std::vector<std::string>& kept) const;

  // Whether any unrestored backup exists, of either kind.
  bool hasBackup() const;
  // backup_saved from the newest unrestored backup of either tool.
  void noteBackup(runtimeState& st);
  // Restores every runtime backup of both tools; the tools whose restore failed stay applied.
  restoreOutcome restoreRuntime(runtimeState& st);
  // Restores every unrestored backup, ordinary ones too, newest first; gives the kept keys.
  result<std::vector<std::string>> restorePending(runtimeState& st);

 private:
  const std::string home_;
  const std::string token_;  // the local connection token, written into the tools' settings
  const std::function<bool(std::string_view)> cliInstalled_;
  std::string address_;
  std::string backup_;  // the newest unrestored backup, empty when none
};

// Whether a backup's record is of a runtime connection: marked as one, or a change that points
// the tool at a local relay.
bool runtimeTransaction(const settings::Transaction& tx);
// The newest unrestored backup of tool when it is a runtime one; empty otherwise. A newer
// ordinary backup hides older runtime ones.
std::string latestRuntimeBackup(const std::string& home, std::string_view tool);
// Restores the runtime backups of tool, newest first, until none is left or one fails. A key
// that the user or the tool changed while connected keeps their value.
restoreOutcome restoreRuntimeBackups(const std::string& home, std::string_view tool);
// Restores one backup of either kind, a runtime one as above; gives the kept keys.
result<std::vector<std::string>> restoreAnyBackup(const std::string& home, const std::string& dir);

}  // namespace quorvex::runtime
