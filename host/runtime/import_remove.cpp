// Importing a signed configuration from the page and removing one, each confirmed with BOOT.
#include "host/runtime/runtime_console.h"

namespace quorvex::runtime {
namespace {

constexpr const char* checkImport = "Check the configuration on your Tolva. Press BOOT to save.";
constexpr const char* cannotRemove =
    "Update the Tolva firmware to remove individual configurations.";
constexpr const char* refreshAfterChange =
    "Configuration changed. Refresh the console and try again.";
constexpr const char* notRemoved =
    "Configuration was not removed. Try again and confirm on the Tolva.";

}  // namespace

// The common end of both waits, called with the link held. A failed wait ends the device's session
// under stopped_, as the operation's own context may be over, and that reply is dropped so that
// the caller gets the wait's error. After a good wait the profiles are read afresh, before mu is
// taken here, because reading them takes mu itself.
result<> runtimeConsole::afterConfirmation(const result<>& waited, std::optional<double> listed) {
  if (!waited) {
    (void)link_.command(stopped_, device::cmd::sessionEnd);
    return waited;
  }
  if (auto r = readPackages(); !r) return r;
  std::lock_guard lock(mu);
  // This change of the list is the operation's own, not news for the maintenance task.
  if (listed) observed_.setGeneration(listed);
  return {};
}

// Verified before the operation begins, so a rejected file neither changes the phase nor reaches
// the device. The task gets its own copies, since the views may end with the caller.
result<> runtimeConsole::importConfiguration(std::string_view payload, std::string_view signature) {
  auto verified = ops_.verify(payload, signature);
  if (!verified) return fail(verified.error());
  auto op = beginOperation(phase::importing, checkImport);
  if (!op) return fail(op.error());
  tasks_.spawn([this, op = *op, p = std::string(payload), s = std::string(signature),
                c = std::move(*verified)](const context::ptr&) { importTask(op, p, s, c); });
  return {};
}

void runtimeConsole::importTask(operation op, std::string payload, std::string signature,
                                configuration c) {
  std::lock_guard link(link_.serialMu);
  // The work runs in a lambda so that each early return still reaches endOperation, exactly once.
  // mu, taken inside, is free again by then, while the link stays held.
  auto outcome = [&]() -> result<> {
    link_.serialMu.assertHeld();  // the task's lock, held around this call
    auto sent = link_.command(op.ctx, device::cmd::packageImport(payload, signature));
    if (!sent) return fail(sent.error());
    // Saved once the device has left the wait and lists this very configuration.
    std::optional<double> listed;  // the list generation that came with it
    // True only with proof from the device's list. A failed or unreadable list is no answer yet,
    // so the wait goes on until its limit.
    auto saved = [&](const json::value& status) {
      link_.serialMu.assertHeld();  // the wait calls the test with the link in hand
      if (status.text("status") == "awaiting_import_confirmation") return false;
      auto list = link_.command(op.ctx, device::cmd::packageList);
      if (!list) return false;
      auto entries = decodeDeviceConfigurations(packagesOf(*list));
      if (!entries) return false;
      for (const configuration& e : *entries) {
        // Both must match: an entry with the same ID and another Hash is a different version, not
        // the one being saved.
        if (e.ID != c.ID || e.Hash != c.Hash) continue;
        listed = status.num("package_generation");
        return true;
      }
      return false;
    };
    auto waited = waitConfirmationRenewed(link_, op.ctx, clock::scaled(importConfirmation), {},
                                          nullptr, saved);
    if (auto r = afterConfirmation(waited, listed); !r) return r;
    std::lock_guard lock(mu);
    // If the session's generation moved on during the wait, the saved configuration stays listed,
    // but selection, phase and message are left to whoever changed it.
    if (session_.generation() == op.generation) {
      selectLocked(c);
      state_.phase = phase::locked;
      state_.message = text::savedScan;
    }
    return {};
  }();
  endOperation(op, outcome);
}

// The page's ID and Hash must match one listed entry, so a list that changed since the page was
// drawn is refused. The name is copied because the profiles may be replaced once mu is released.
result<> runtimeConsole::removeConfiguration(std::string_view id, std::string_view packageHash) {
  std::string name;
  {
    std::lock_guard lock(mu);
    if (!state_.can_remove) return fail(cannotRemove);
    bool matched = false;
    for (const configuration& c : state_.profiles) {
      if (c.ID != id || c.Hash != packageHash) continue;
      matched = true;
      name = c.Name;
    }
    if (!matched || name.empty()) return fail(refreshAfterChange);
  }
  auto op =
      beginOperation(phase::removing,
                     "Remove " + name + " from your Tolva? Press BOOT to confirm, or cancel here.");
  if (!op) return fail(op.error());
  tasks_.spawn([this, op = *op, i = std::string(id), h = std::string(packageHash),
                name](const context::ptr&) { removeTask(op, i, h, name); });
  return {};
}

void runtimeConsole::removeTask(operation op, std::string id, std::string hash, std::string name) {
  std::lock_guard link(link_.serialMu);
  auto outcome = [&]() -> result<> {
    link_.serialMu.assertHeld();  // the task's lock, held around this call
    auto sent = link_.command(op.ctx, device::cmd::packageRemove(hash, id));
    // A failed send is passed on as a failed wait, so that afterConfirmation ends the device's
    // session in this case too.
    result<> waited = sent ? result<>{} : result<>(fail(sent.error()));
    std::optional<double> listed;  // the list generation that came with the end of the wait
    if (waited) {
      // A reply without a text status counts as done.
      auto removed = [&listed](const json::value& status) {
        const json::value* s = status.find("status");
        bool done =
            s == nullptr || !s->isString() || *s->asString() != "awaiting_remove_confirmation";
        if (done) listed = status.num("package_generation");
        return done;
      };
      waited = waitConfirmationRenewed(link_, op.ctx, clock::scaled(removeConfirmation), {},
                                       nullptr, removed);
    }
    if (auto r = afterConfirmation(waited, listed); !r) return r;
    std::lock_guard lock(mu);
    // Success is reported only for the operation that is still current; if the context gives no
    // error of its own, the result is a plain cancellation.
    if (op.ctx->done() || session_.generation() != op.generation) {
      return fail(op.ctx->err().value_or(error::canceled()));
    }
    // The end of the wait does not tell whether the user agreed. The list just read by
    // afterConfirmation does: an ID still in it means that nothing was removed.
    for (const configuration& c : state_.profiles) {
      if (c.ID == id) return fail(notRemoved);
    }
    state_.phase = phase::locked;
    state_.message = name + " removed from your Tolva.";
    return {};
  }();
  endOperation(op, outcome);
}

// The connection is stopped before the id is looked up, so an unknown id ends it too. stop comes
// before the lock because it takes mu itself.
result<> runtimeConsole::selectConfiguration(std::string_view id) {
  stop();
  std::lock_guard lock(mu);
  bool found = false;
  for (const configuration& c : state_.profiles) {
    if (c.ID != id) continue;
    found = true;
    selectLocked(c);
    // A choice made by hand lifts the pause and the retry time, so neither holds back the newly
    // selected configuration.
    autoPaused_ = false;
    autoRetryAt_.reset();
  }
  if (!found) return fail("Configuration not found.");
  return {};
}

}  // namespace quorvex::runtime
