// The controls of the emulated device: BOOT, storage lock, stored items and faults.
#include <algorithm>
#include <array>

#include "dev/emulator/device_key.h"
#include "dev/emulator/tolva_state.h"

namespace quorvex::emulator {

namespace {

// The states a USB import ends in.
constexpr std::array<std::string_view, 10> usbFinalStates{"saved",
                                                          "expired",
                                                          "cancelled",
                                                          "file_changed",
                                                          "already_saved",
                                                          "storage_failed",
                                                          "storage_locked",
                                                          "configuration_limit",
                                                          "invalid_configuration",
                                                          "configuration_too_large"};

}  // namespace

confirmation tolva::pressBoot() {
  std::lock_guard lock(mu);
  return pressLocked();
}

// Both pressBoot and the auto-press loop come through here with mu already held. Waiters are woken
// just when something was confirmed; an idle press changes nothing they look at.
confirmation tolva::pressLocked() {
  // The lock is tested before confirm runs, so a press on locked storage uses nothing up: the same
  // request still waits and can be confirmed after unlocking, unless it has lapsed by then.
  if (s->locked) return confirmation::none;
  confirmation what = confirm(*s);
  if (what != confirmation::none) bumpLocked();
  return what;
}

void tolva::queuePress() {
  std::lock_guard lock(mu);
  // This sets a flag and counts nothing, so two calls ahead of one wait still queue a single
  // press.
  s->queuedPress = true;
}

void tolva::setAutoPress(std::optional<clock::duration> delay) {
  std::lock_guard lock(mu);
  s->autoPress = delay;
  // The loop may be asleep without a due time or with one worked out from the old delay; the bump
  // makes it look again. The delay runs from the start of the wait, so setting 2 s on a wait
  // already 3 s old presses at once.
  bumpLocked();
}

void tolva::autoPressLoop(std::stop_token stop) {
  // The callback must be built before mu is taken: if stop was already requested, it runs right
  // here on this thread and locks mu itself. On the way out the lock is released first, so a
  // callback still running on another thread can finish while this object's destructor waits for
  // it.
  std::stop_callback wake(stop, [this] {
    std::lock_guard lock(mu);
    changed.notify_all();
  });
  std::unique_lock lock(mu);
  while (!stop.stop_requested()) {
    // The version is read under the same lock that the waits below release, so a change made at
    // any later moment is seen as a difference and no wake-up is lost.
    unsigned long seen = s->version;
    auto moved = [&]() REQUIRES(mu) { return s->version != seen; };
    bool waits = waitingNow(*s, clock::now()) != confirmation::none;
    // Without a wait, a delay or unlocked storage there is no due time, so the thread sleeps until
    // the version moves or stop is requested.
    if (!waits || !s->autoPress || s->locked) {
      changed.wait(lock, stop, moved);
      continue;
    }
    // The due time is worked out afresh on each pass from the start of the wait, so being woken
    // for some other change does not push the press back.
    clock::timePoint due = s->waitStarted + clock::scaled(*s->autoPress);
    if (clock::now() >= due) {
      pressLocked();
      continue;
    }
    // Through the clock, so that a test's manual clock makes the press come due. The stop request
    // notifies changed (the callback below), as the stop_token overloads of the waits would.
    clock::waitUntil(changed, lock, due,
                     [&]() REQUIRES(mu) { return moved() || stop.stop_requested(); });
  }
}

bool tolva::awaitConfirmation(clock::duration timeout) {
  std::unique_lock lock(mu);
  // A confirmation that is already waiting meets the condition too. Asking waitingNow with the
  // current time keeps a lapsed import from counting.
  return clock::waitFor(changed, lock, timeout, [&]() REQUIRES(mu) {
    return waitingNow(*s, clock::now()) != confirmation::none;
  });
}

confirmation tolva::waiting() const {
  std::lock_guard lock(mu);
  return waitingNow(*s, clock::now());
}

void tolva::newConnection() {
  std::lock_guard lock(mu);
  ++s->connection;
  s->session.reset();
  s->removing.reset();
  s->importing.reset();
  s->switchTo.clear();
  s->unbinding = false;
  s->pushedProfile.reset();
  s->exportNonce.clear();
  s->exportConfirmed = false;
  bumpLocked();
}

void tolva::setLocked(bool locked) {
  std::lock_guard lock(mu);
  s->locked = locked;
  // A press that came due while storage was locked is made as soon as the loop wakes after
  // unlocking, since its due time still counts from the start of the wait.
  bumpLocked();
}

void tolva::setProduct(std::string product) {
  std::lock_guard lock(mu);
  // No bump here: neither the auto-press loop nor awaitConfirmation looks at the product.
  s->product = std::move(product);
}

void tolva::reset(bool bound) {
  std::lock_guard lock(mu);
  clearRoutes(*s);
  s->removing.reset();
  s->importing.reset();
  s->session.reset();
  // The generation moves just when stored configurations are really dropped; resetting an empty
  // store leaves it as it was.
  if (!s->packages.empty()) ++s->generation;
  s->packages.clear();
  s->usbState.clear();
  s->usbId.clear();
  s->usbName.clear();
  if (bound) storeProfile(*s, demoProfile());
  bumpLocked();
}

void tolva::overrideStatus(std::string key, json::value v) {
  std::lock_guard lock(mu);
  // An override brings back a field that dropStatus had hidden.
  std::erase(s->dropped, key);
  // The stored members are wrapped in a json value for the sake of its set, then moved back out.
  json::value overrides(std::move(s->overrides));
  overrides.set(std::move(key), std::move(v));
  s->overrides = std::move(*overrides.asObject());
}

void tolva::dropStatus(std::string key) {
  std::lock_guard lock(mu);
  if (std::ranges::find(s->dropped, key) == s->dropped.end()) s->dropped.push_back(std::move(key));
}

void tolva::restoreStatus(std::string key) {
  std::lock_guard lock(mu);
  std::erase(s->dropped, key);
  std::erase_if(s->overrides, [&](const json::member& m) { return m.first == key; });
}

void tolva::setProfiles(std::vector<json::value> profiles) {
  std::lock_guard lock(mu);
  clearRoutes(*s);
  // Stored from last to first: for A, B, C the order is C, B, A, so that A is stored last and ends
  // up as the active profile.
  for (auto it = profiles.rbegin(); it != profiles.rend(); ++it) storeProfile(*s, std::move(*it));
  bumpLocked();
}

void tolva::setPackages(std::vector<json::value> packages) {
  std::lock_guard lock(mu);
  // The list is taken as given, without signature, duplicate or packageLimit checks, so tests can
  // store bare objects with just an id and a hash.
  s->packages = std::move(packages);
  ++s->generation;
  bumpLocked();
}

std::string tolva::usbDrop(std::string_view file, std::string name) {
  std::lock_guard lock(mu);
  // Each file starts a USB import of its own; one still waiting for BOOT is given up.
  if (s->importing && s->importing->usb) s->importing.reset();
  s->usbName = std::move(name);
  auto configuration = configurationOf(file, s->initial.trustKey);
  // The id of the configuration inside; a file that cannot be read has none of its own, so it
  // gets a fresh one and every such file is news.
  s->usbId = configuration ? configuration->text("id") : randomHex(8);
  if (!configuration) {
    // The error texts of configurationOf are themselves import states, configuration_too_large or
    // invalid_configuration, so they are reported unchanged.
    s->usbState = configuration.error().text();
    bumpLocked();
    return s->usbState;
  }
  auto same = std::ranges::find_if(
      s->packages, [&](const auto& p) { return p.text("id") == configuration->text("id"); });
  // The same id with another hash is a new revision: it falls through to the wait even with eight
  // stored, because it takes the old one's place. Only an unknown id needs a free slot.
  if (same != s->packages.end() &&
      same->text("package_hash") == configuration->text("package_hash")) {
    s->usbState = "already_saved";
  } else if (same == s->packages.end() && s->packages.size() >= packageLimit) {
    s->usbState = "configuration_limit";
  } else {
    s->usbState = "awaiting_confirmation";
    // There is one import slot, so this also takes the place of an import that the host started.
    s->importing = pendingImport{*configuration, clock::now() + clock::scaled(importLapse), true};
    // The import and its state are in place before the wait starts, because a queued press
    // confirms it at once. The state is therefore read again for the return value.
    startWaitLocked(confirmation::import);
  }
  bumpLocked();
  return s->usbState;
}

result<> tolva::usbResult(std::string_view state) {
  if (std::ranges::find(usbFinalStates, state) == usbFinalStates.end()) {
    return fail("unknown usb import state " + std::string(state));
  }
  std::lock_guard lock(mu);
  waitingNow(*s, clock::now());  // a lapsed import has ended already
  // An import that came by command does not count here, even while it waits for BOOT.
  if (!s->importing || !s->importing->usb) return fail("no usb import waiting");
  if (state == "saved") storePackage(*s, std::move(s->importing->configuration));
  s->importing.reset();
  s->usbState = state;
  bumpLocked();
  return {};
}

void tolva::changeFaults(const std::function<void(faults&)>& change) {
  std::lock_guard lock(mu);
  // The callback runs with mu held, so it should touch nothing but the faults it is given: calling
  // back into the device would try to lock mu again.
  change(s->fault);
}

json::value tolva::status() const {
  std::lock_guard lock(mu);
  // Called for its effect: a lapsed import is ended first, so the status does not show it as
  // waiting.
  waitingNow(*s, clock::now());
  return statusLocked();
}

json::value tolva::snapshot() const {
  std::lock_guard lock(mu);
  // Taken before the status is computed, so that both describe the same moment after any lapse.
  confirmation what = waitingNow(*s, clock::now());
  json::value snap = json::object{
      {"status", statusLocked()},
      {"waiting", std::string(confirmationName(what))},
      {"notice", s->lastNotice},
      {"profiles", json::array(s->profiles)},
      {"packages", json::array(s->packages)},
      {"pair_url", s->pairUrl},
      {"session_url", s->session ? s->session->url : ""},
  };
  return snap;
}

std::vector<std::string> tolva::received() const {
  std::lock_guard lock(mu);
  return s->received;
}

void tolva::clearReceived() {
  std::lock_guard lock(mu);
  s->received.clear();
}

}  // namespace quorvex::emulator
