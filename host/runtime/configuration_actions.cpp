// Importing a signed configuration from the page and removing one, each confirmed with BOOT.
#include "host/runtime/configuration_actions.h"

#include "host/runtime/confirmation.h"
#include "host/runtime/connection_end.h"
#include "host/runtime/device_watch.h"

namespace quorvex::runtime {
namespace {

// Import and removal each run in two halves. The public call checks its input, begins an operation
// and spawns a task, so its result covers only what fails before the spawn. The task sends the
// command, polls the device until the confirmation wait ends, reads the list again and hands the
// outcome to the operation's end. It holds the link's serialMu throughout and takes mu inside it
// only for the final state change, so the long wait does not hold mu. Selection has no task and
// finishes within the call.
constexpr const char* checkImport = "Check the configuration on your Tolva. Press BOOT to save.";
constexpr const char* cannotRemove =
    "Update the Tolva firmware to remove individual configurations.";
constexpr const char* refreshAfterChange =
    "Configuration changed. Refresh the console and try again.";
constexpr const char* notRemoved =
    "Configuration was not removed. Try again and confirm on the Tolva.";

}  // namespace

result<> configurationActions::afterConfirmation(const result<>& waited,
                                                 std::optional<double> listed) {
  // The wait may have failed because the operation's own context ended, so SESSION_END goes out
  // under stopped_ instead. Its result is dropped to let the caller see why the wait failed.
  if (!waited) {
    (void)c_.link_.command(c_.stopped_, device::cmd::sessionEnd);
    return waited;
  }
  if (auto r = c_.devices().readPackages(c_.link_); !r) return r;
  std::lock_guard lock(c_.mu);
  // This change of the list is the operation's own, not news for the maintenance task.
  if (listed) c_.observed_.setGeneration(listed);
  return {};
}

result<> configurationActions::importConfiguration(std::string_view payload,
                                                   std::string_view signature) {
  // Verified before an operation begins, so a rejected file leaves no operation to end.
  auto verified = c_.ops_.verify(payload, signature);
  if (!verified) return fail(verified.error());
  auto op = c_.operations().begin(phase::importing, checkImport);
  if (!op) return fail(op.error());
  // The task can outlive this call, so the string views are copied into strings it owns.
  c_.tasks_.spawn([this, op = *op, p = std::string(payload), s = std::string(signature),
                   c = std::move(*verified)](const context::ptr&) { importTask(op, p, s, c); });
  return {};
}

void configurationActions::importTask(const operation& op, const std::string& payload,
                                      const std::string& signature, const configuration& c) {
  std::lock_guard link(c_.link_.serialMu);
  auto outcome = [&]() -> result<> {
    c_.link_.serialMu.assertHeld();  // the task's lock, held around this call
    auto sent = c_.link_.command(op.ctx, device::cmd::packageImport(payload, signature));
    if (!sent) return fail(sent.error());
    // Saved once the device has left the wait and lists this very configuration.
    std::optional<double> listed;  // the list generation that came with it
    // A failed list command or decoding returns false like a missing entry, so the wait polls
    // again at the next tick until its deadline. Both ID and Hash must match: an older revision
    // under the same ID, with another hash, does not count as saved.
    auto saved = [&](const json::value& status) {
      c_.link_.serialMu.assertHeld();  // the wait calls the test with the link in hand
      if (status.text("status") == "awaiting_import_confirmation") return false;
      auto list = c_.link_.command(op.ctx, device::cmd::packageList);
      if (!list) return false;
      auto entries = decodeDeviceConfigurations(packagesOf(*list));
      if (!entries) return false;
      for (const configuration& e : *entries) {
        if (e.ID != c.ID || e.Hash != c.Hash) continue;
        listed = status.num("package_generation");
        return true;
      }
      return false;
    };
    auto waited = waitConfirmationRenewed(c_.link_, op.ctx, clock::scaled(importConfirmation), {},
                                          nullptr, saved);
    if (auto r = afterConfirmation(waited, listed); !r) return r;
    std::lock_guard lock(c_.mu);
    // If the session moved on during the wait, the selection and message stay untouched, yet the
    // import still succeeds because the device has saved it.
    if (c_.session_.generation() == op.generation) {
      c_.selectLocked(c);
      c_.state_.phase = phase::locked;
      c_.state_.message = text::savedScan;
    }
    return {};
  }();
  c_.operations().end(op, outcome);
}

result<> configurationActions::removeConfiguration(std::string_view id,
                                                   std::string_view packageHash) {
  std::string name;
  {
    std::lock_guard lock(c_.mu);
    if (!c_.state_.can_remove) return fail(cannotRemove);
    bool matched = false;
    for (const configuration& c : c_.state_.profiles) {
      if (c.ID != id || c.Hash != packageHash) continue;
      matched = true;
      name = c.Name;
    }
    // The prompt needs a name, so an entry without one is refused just like an id and hash pair
    // that is not listed.
    if (!matched || name.empty()) return fail(refreshAfterChange);
  }
  auto op = c_.operations().begin(
      phase::removing,
      "Remove " + name + " from your Tolva? Press BOOT to confirm, or cancel here.");
  if (!op) return fail(op.error());
  c_.tasks_.spawn([this, op = *op, i = std::string(id), h = std::string(packageHash),
                   name](const context::ptr&) { removeTask(op, i, h, name); });
  return {};
}

void configurationActions::removeTask(const operation& op, const std::string& id,
                                      const std::string& hash, const std::string& name) {
  std::lock_guard link(c_.link_.serialMu);
  auto outcome = [&]() -> result<> {
    c_.link_.serialMu.assertHeld();  // the task's lock, held around this call
    auto sent = c_.link_.command(op.ctx, device::cmd::packageRemove(hash, id));
    // A failed send is kept as the wait's result, so it also passes through afterConfirmation and
    // sends SESSION_END.
    result<> waited = sent ? result<>{} : result<>(fail(sent.error()));
    std::optional<double> listed;  // the list generation that came with the end of the wait
    if (waited) {
      // A reply without a text status counts as done.
      auto removed = [&listed](const json::value& status) {
        const json::value* s = status.find("status");
        // Leaving the awaiting status ends the wait without proving the removal; the list read
        // afterwards decides that.
        bool done =
            s == nullptr || !s->isString() || *s->asString() != "awaiting_remove_confirmation";
        if (done) listed = status.num("package_generation");
        return done;
      };
      waited = waitConfirmationRenewed(c_.link_, op.ctx, clock::scaled(removeConfirmation), {},
                                       nullptr, removed);
    }
    if (auto r = afterConfirmation(waited, listed); !r) return r;
    std::lock_guard lock(c_.mu);
    // A changed generation can arrive with no context error, and the result is then canceled.
    if (op.ctx->done() || c_.session_.generation() != op.generation) {
      return fail(op.ctx->err().value_or(error::canceled()));
    }
    // Compared by ID alone, so an entry still listed under this id with a different hash also
    // yields notRemoved.
    for (const configuration& c : c_.state_.profiles) {
      if (c.ID == id) return fail(notRemoved);
    }
    c_.state_.phase = phase::locked;
    c_.state_.message = name + " removed from your Tolva.";
    return {};
  }();
  c_.operations().end(op, outcome);
}

result<> configurationActions::selectConfiguration(std::string_view id) {
  // Called before mu is taken and before the lookup, so an unknown id also stops the connection.
  c_.ending().stop();
  std::lock_guard lock(c_.mu);
  bool found = false;
  for (const configuration& c : c_.state_.profiles) {
    if (c.ID != id) continue;
    found = true;
    c_.selectLocked(c);
    c_.automatic_.restart();
  }
  if (!found) return fail("Configuration not found.");
  return {};
}

}  // namespace quorvex::runtime
