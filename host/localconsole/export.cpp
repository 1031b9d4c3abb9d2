// The export of a route from the simulated device: start, the task that waits for the BOOT
// press, and the preparation of the change it confirms.
#include "host/localconsole/console_error.h"
#include "host/localconsole/demo.h"
#include "host/localconsole/local_console.h"

namespace quorvex::localconsole {
namespace {

constexpr std::string_view exportMessage = "Confirm this export on your device.";
constexpr std::string_view confirmedMessage = "Device confirmed this export";
constexpr std::string_view canceledMessage = "Canceled. Read from the device when ready.";

}  // namespace

result<> localConsole::startExport(const std::string& id) {
  std::lock_guard lock(mu);
  if (exportPendingLocked() || state_.phase == phase::closed || !state_.connected ||
      state_.storageLocked || !state_.bound || id != state_.selectedID) {
    return fail("device not ready");
  }
  auto ctx = context::withCancel(tasks_.ctx());
  cancel_ = ctx;
  std::uint64_t generation = ++generation_;
  clearPlanLocked();
  state_.error.clear();
  state_.phase = phase::confirmExport;
  state_.message = exportMessage;
  demoConfirm_ = std::make_shared<pressQueue>();
  tasks_.spawn([this, generation, ctx, presses = demoConfirm_, id](const context::ptr&) {
    exportTask(generation, ctx, presses, id);
  });
  return {};
}

result<> localConsole::demoConfirm() {
  std::lock_guard lock(mu);
  if (!exportPendingLocked()) return fail("no demo confirmation pending");
  demoConfirm_->offer();  // a second press while one is queued is dropped
  return {};
}

void localConsole::exportTask(std::uint64_t generation, context::ptr ctx,
                              std::shared_ptr<pressQueue> presses, std::string routeID) {
  std::lock_guard serial(serialMu);
  result<> outcome = presses->wait(ctx, clock::scaled(exportWait));
  if (outcome) outcome = prepareProfile(generation, ctx, demoProfile(routeID));
  {
    std::lock_guard lock(mu);
    finishExportLocked(generation, outcome);
  }
  ctx->cancel();
}

void localConsole::finishExportLocked(std::uint64_t generation, const result<>& outcome) {
  if (generation != generation_) return;  // a newer export owns the state
  cancel_.reset();
  if (outcome || state_.phase == phase::closed) return;
  clearPlanLocked();
  state_.phase = phase::idle;
  if (outcome.error().isCanceled()) {
    state_.message = canceledMessage;
    state_.error.clear();
  } else {
    state_.error = consoleError(outcome.error());
  }
}

result<> localConsole::prepareProfile(std::uint64_t generation, const context::ptr& ctx,
                                      const settings::Profile& profile) {
  // Reading the settings file stays outside the state lock.
  auto plan = ops_.prepare(home_, profile);
  if (!plan) return fail(plan.error());
  currentConfig now = current(profile.Target);

  std::lock_guard lock(mu);
  if (ctx->done() || generation != generation_ || state_.phase == phase::closed) {
    return fail(error::canceled());
  }
  std::string routeName = profile.Name;
  if (consoleRoute* route = routeLocked(profile.ID)) {
    routeName = route->name;
    route->model = profile.Model;
  }
  plan_ = std::move(*plan);
  planDeadline_ = clock::now() + clock::scaled(planLifetime);
  state_.currentName = now.name;
  state_.preview = std::make_shared<const consolePreview>(consolePreview{
      .beforeName = now.name,
      .afterName = routeName,
      .model = profile.Model,
      .target = profile.Target,
      .changes = {{"Route", now.name, routeName},
                  {"Model", now.model, profile.Model},
                  {"API credential", "Hidden", "Authorized · Hidden"}},
  });
  state_.phase = phase::ready;
  state_.message = confirmedMessage;
  state_.error.clear();
  // No longer pending from here: a press now finds nothing waiting, and a new export may start.
  cancel_.reset();
  return {};
}

}  // namespace quorvex::localconsole
