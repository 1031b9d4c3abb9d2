// localConsole: the demo console's record, its workflow actions and its maintenance task.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/common/clock.h"
#include "host/common/context.h"
#include "host/common/error.h"
#include "host/common/task_group.h"
#include "host/http/console_frame.h"
#include "host/localconsole/console_state.h"
#include "host/localconsole/current.h"
#include "host/localconsole/press_queue.h"
#include "host/settings/backup.h"
#include "host/settings/edits.h"

namespace quorvex::localconsole {

// Every wait of the workflow, each started through clock::scaled so that tests can shorten it.
inline constexpr clock::duration exportWait = std::chrono::seconds(30);
inline constexpr clock::duration planLifetime = std::chrono::seconds(900);
inline constexpr clock::duration maintenanceTick = std::chrono::seconds(1);
inline constexpr clock::duration closeDelay = std::chrono::seconds(1);

// The settings operations the console calls. Tests wrap them to count calls or inject faults.
struct settingsOps {
  std::function<result<settings::Plan>(const std::string&, const settings::Profile&)> prepare =
      settings::prepare;
  std::function<result<std::string>(const std::string&, const settings::Plan&)> apply =
      settings::apply;
  std::function<result<>(const std::string&, const std::string&)> restore = settings::restore;
  std::function<std::string(const std::string&, std::string_view)> latestBackup =
      settings::latestBackup;
};

class localConsole {
 public:
  localConsole(std::string home, std::string token, settingsOps ops);
  // Cancels a pending export and waits for the background tasks.
  ~localConsole();

  const std::string& home() const { return home_; }
  const std::string& token() const { return token_; }

  // The state and actions that the console frame serves.
  http::consoleRoutes routes();

  // A copy of the state; counts as a state read for the idle stop and applies the plan lapse.
  consoleState snapshot();
  result<> selectRoute(const std::string& id);
  result<> startExport(const std::string& id);
  // The simulated BOOT press.
  result<> demoConfirm();
  // Drops the plan and cancels a pending export.
  void cancelPending();
  result<> applyPlan();
  result<> restorePlan();
  // Refused while an export is pending; otherwise there is nothing to reconnect.
  result<> reconnect();
  // Phase "closed"; the frame stops the server one second later.
  void close();
  // Cancels a pending export, on the way out of the console.
  void cancelForExit();
  // The maintenance task: applies the plan lapse, and calls stop once the page has been away
  // for the idle time.
  void maintain(const context::ptr& ctx, const std::function<void()>& stop);

  // Prepares and previews the change for a profile; a no-op cancellation when the export that
  // asked is no longer current.
  result<> prepareProfile(std::uint64_t generation, const context::ptr& ctx,
                          const settings::Profile& profile);
  currentConfig current(std::string_view tool) const;

  // Builds the opening state (also used by newLocalConsole).
  result<> open(bool demo);

 private:
  void exportTask(std::uint64_t generation, context::ptr ctx, std::shared_ptr<pressQueue> presses,
                  std::string routeID);
  void finishExportLocked(std::uint64_t generation, const result<>& outcome) REQUIRES(mu);
  void clearPlanLocked() REQUIRES(mu);
  void loadBackupLocked(std::string_view tool) REQUIRES(mu);
  void applyLapseLocked() REQUIRES(mu);
  bool exportPendingLocked() const REQUIRES(mu) { return cancel_ != nullptr; }
  consoleRoute* routeLocked(std::string_view id) REQUIRES(mu);

  const std::string home_;
  const std::string token_;
  const settingsOps ops_;

  // Lock order: serialMu before mu. Only the export task takes serialMu, for its whole run; no
  // request handler waits for it.
  mutex serialMu ACQUIRED_BEFORE(mu);
  mutable mutex mu;
  consoleState state_ GUARDED_BY(mu);
  clock::timePoint lastAccess_ GUARDED_BY(mu);
  std::optional<settings::Plan> plan_ GUARDED_BY(mu);
  clock::timePoint planDeadline_ GUARDED_BY(mu);
  std::string backup_ GUARDED_BY(mu);
  context::ptr cancel_ GUARDED_BY(mu);  // set exactly while an export is pending
  std::uint64_t generation_ GUARDED_BY(mu) = 0;
  std::shared_ptr<pressQueue> demoConfirm_ GUARDED_BY(mu);

  // Last: joined before the members above go. Its context ends with the console, so that no
  // export outlives it.
  taskGroup tasks_;
};

// The demo console for an isolated home: refuses the user's own home directory, draws the
// token, and opens with the daily route prepared.
result<std::unique_ptr<localConsole>> newLocalConsole(const std::string& home, bool demo,
                                                      settingsOps ops = {});

}  // namespace quorvex::localconsole
