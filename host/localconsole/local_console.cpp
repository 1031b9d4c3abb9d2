/*
 * Moves one configuration change from selection to applied or restored, with all of it kept in one
 * record under mu. open() fills that record from the demo data and has the first plan prepared;
 * applyPlan() consumes a ready plan and remembers the backup that restorePlan() later uses up. A
 * pending export blocks selection, restore and reconnect, and cancelling only signals it through
 * cancel_. snapshot() stamps the read time from which maintain() judges idleness, and both expire
 * an overdue plan.
 */
#include "host/localconsole/local_console.h"

#include "host/localconsole/demo.h"

namespace quorvex::localconsole {
namespace {

constexpr std::string_view selectMessage = "Confirm on your device to preview the configuration.";
constexpr std::string_view appliedMessage =
    "Configuration saved. It stays active after you close this page.";
constexpr std::string_view lapsedMessage = "Confirmation expired. Read from the device again.";

}  // namespace

localConsole::localConsole(std::string home, std::string token, settingsOps ops)
    : home_(std::move(home)), token_(std::move(token)), ops_(std::move(ops)) {}

localConsole::~localConsole() {
  cancelForExit();
  // mu is free again here; an export task that needs it to finish would otherwise deadlock with
  // this wait.
  tasks_.close();
}

result<> localConsole::open(bool demo) {
  {
    std::lock_guard lock(mu);
    state_.demo = demo;
    state_.isolated = true;
    state_.phase = phase::idle;
    state_.currentName = "Not configured";
    state_.deviceID = demoDeviceID;
    state_.connected = true;
    state_.bound = true;
    state_.installed = true;
    state_.profiles = demoRoutes();
    state_.selectedID = demoActiveRoute;
    state_.activeID = demoActiveRoute;
    lastAccess_ = clock::now();
  }
  // Generation 0 is the value generation_ starts with, and the block above has released mu before
  // this call.
  if (auto r = prepareProfile(0, context::background(), demoProfile(demoActiveRoute)); !r) {
    return r;
  }
  std::lock_guard lock(mu);
  loadBackupLocked("codex");
  return {};
}

// The pointer leads into state_.profiles, so use it only while mu is held; an unknown id gives
// null.
consoleRoute* localConsole::routeLocked(std::string_view id) {
  for (auto& r : state_.profiles) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

// Leaves the phase alone, so a caller that needs another phase sets it itself.
void localConsole::clearPlanLocked() {
  plan_.reset();
  state_.preview.reset();
  planDeadline_ = {};
}

void localConsole::loadBackupLocked(std::string_view tool) {
  backup_ = ops_.latestBackup(home_, tool);
  state_.backupSaved = !backup_.empty();
}

void localConsole::applyLapseLocked() {
  // A plan is still good at the exact deadline and lapses just after it; applyPlan() draws the
  // same boundary.
  if (!plan_ || clock::now() <= planDeadline_) return;
  clearPlanLocked();
  state_.phase = phase::idle;
  state_.message = lapsedMessage;
}

currentConfig localConsole::current(std::string_view tool) const {
  // The qualifier is needed: a bare current would find this member instead of the free function.
  return localconsole::current(home_, tool);
}

consoleState localConsole::snapshot() {
  std::lock_guard lock(mu);
  lastAccess_ = clock::now();
  applyLapseLocked();
  return state_;  // the route list is copied; the preview is immutable and shared
}

result<> localConsole::selectRoute(const std::string& id) {
  std::lock_guard lock(mu);
  if (exportPendingLocked()) return fail("device operation in progress");
  consoleRoute* route = routeLocked(id);
  if (route == nullptr) return fail("profile not on this device");
  std::string tool = route->target;
  // The old plan belongs to the previous selection and must not be applied under the new one.
  clearPlanLocked();
  state_.selectedID = id;
  state_.phase = phase::idle;
  state_.error.clear();
  state_.message = selectMessage;
  state_.currentName = current(tool).name;
  state_.installed = true;
  loadBackupLocked(tool);
  return {};
}

void localConsole::cancelPending() {
  std::lock_guard lock(mu);
  clearPlanLocked();
  if (!exportPendingLocked()) return;
  state_.phase = phase::canceling;
  cancel_->cancel();  // the export task ends the export and sets the phase
}

result<> localConsole::applyPlan() {
  std::lock_guard lock(mu);
  // The deadline is checked again because a plan can pass it between two maintenance ticks.
  if (state_.phase != phase::ready || !plan_ || clock::now() > planDeadline_) {
    clearPlanLocked();
    return fail("export confirmation expired");
  }
  auto dir = ops_.apply(home_, *plan_);
  if (!dir) {
    clearPlanLocked();
    state_.phase = phase::idle;
    return fail(dir.error());
  }
  backup_ = *dir;
  state_.backupSaved = true;
  state_.phase = phase::applied;
  // clearPlanLocked() would drop the preview too, so the plan and deadline are reset separately.
  plan_.reset();  // the preview stays on the page
  planDeadline_ = {};
  state_.message = appliedMessage;
  state_.error.clear();
  return {};
}

result<> localConsole::restorePlan() {
  std::lock_guard lock(mu);
  if (exportPendingLocked() || backup_.empty() || state_.phase == phase::closed) {
    return fail("no backup in this session");
  }
  // A failed restore returns with backup_ intact, so it can be tried again.
  if (auto r = ops_.restore(home_, backup_); !r) return r;
  clearPlanLocked();
  const consoleRoute* selected = routeLocked(state_.selectedID);
  state_.currentName = current(selected ? selected->target : "codex").name;
  state_.phase = phase::restored;
  // A second restore is refused until an apply or a route selection supplies a backup again.
  backup_.clear();
  state_.backupSaved = false;
  state_.error.clear();
  return {};
}

result<> localConsole::reconnect() {
  std::lock_guard lock(mu);
  if (exportPendingLocked()) return fail("operation pending");
  return {};
}

void localConsole::close() {
  std::lock_guard lock(mu);
  state_.phase = phase::closed;
  if (exportPendingLocked()) cancel_->cancel();
  clearPlanLocked();
}

void localConsole::cancelForExit() {
  std::lock_guard lock(mu);
  if (exportPendingLocked()) cancel_->cancel();
}

void localConsole::maintain(const context::ptr& ctx, const std::function<void()>& stop) {
  while (ctx->sleepFor(clock::scaled(maintenanceTick))) {
    clock::timePoint lastRead;
    {
      std::lock_guard lock(mu);
      applyLapseLocked();
      lastRead = lastAccess_;
    }
    // Works on the copied time so that stop() runs without mu; the ticks never refresh lastAccess_
    // themselves.
    if (http::idleSince(lastRead)) {
      stop();
      return;
    }
  }
}

}  // namespace quorvex::localconsole
