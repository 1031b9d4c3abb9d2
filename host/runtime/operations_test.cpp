// Operations that own the device link until BOOT: their admission, removal and import.
#include <gtest/gtest.h>

#include "host/common/test_clock.h"
#include "host/runtime/confirmation.h"
#include "host/runtime/runtime_test_fixtures.h"

namespace quorvex::runtime {
namespace {

using namespace testing;

// Drives the console against an emulated device to check the operations that wait for BOOT. The
// first tests call the operation runner and the confirmation wait directly; the removal and import
// fixtures go through the configuration actions and watch the state until its phase moves on.
// Tests that run to a deadline use a manual clock, so long waits pass without real delay. Tests
// that loop over cases reuse one fixture, so what a case leaves in the console or the emulator has
// to be undone before the next.
constexpr const char* timedOut =
    "Device confirmation timed out. Scan again, then press BOOT when CONFIRM appears.";

using runtimeOperations = runtimeTest;

// Each setup puts the console in one condition that begin must turn down. Besides the refusal's
// text, the phase and message are compared before and after, because a refused operation must not
// end the connection that is there.
TEST_F(runtimeOperations, AreRefusedUnlessTheDeviceIsReady) {
  struct refusalCase {
    const char* name;
    std::function<void(runtimeTest&)> setup;
  };
  const refusalCase cases[] = {
      {"not connected", [](runtimeTest& t) { t.start(); }},
      {
          "card locked",
          [](runtimeTest& t) {
            // Locked before the console starts, so its first connect already meets the lock:
            // connect fails, yet connected is true, which leaves the lock as the reason for the
            // refusal.
            t.emu.setLocked(true);
            t.start();
            ASSERT_FALSE(t.console->devices().connect());
            ASSERT_TRUE(t.state().connected);
          },
      },
      {"another operation",
       [](runtimeTest& t) {
         t.connected();
         // Never finished, so its context stays in cancelOperation_ and blocks the second begin.
         ASSERT_TRUE(t.console->operations().begin(phase::removing, "First."));
       }},
      {"file awaiting BOOT on the device",
       [](runtimeTest& t) {
         t.connected();
         // observeDevice enters the import phase only when status and usb_import_state both say
         // that the file awaits confirmation; either one alone would leave the console ready.
         ASSERT_TRUE(t.observe(t.statusWith({{"status", "awaiting_import_confirmation"},
                                             {"usb_import_state", "awaiting_confirmation"},
                                             {"usb_import_name", "X"}})));
       }},
      {"closing",
       [](runtimeTest& t) {
         t.connected();
         ASSERT_TRUE(t.console->ending().beginClosing());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup(*this);
    runtimeState before = state();
    auto op = console->operations().begin(phase::importing, "Second.");
    ASSERT_FALSE(op);
    EXPECT_EQ(op.error().text(), text::notReady);
    runtimeState after = state();
    EXPECT_EQ(after.phase, before.phase);
    EXPECT_EQ(after.message, before.message);
    // Ends the operation that a case may have left open; the lock is then lifted so that the next
    // case starts from a ready device.
    console.reset();
    emu.setLocked(false);
  }
}

TEST_F(runtimeOperations, AFailedOperationEndsTheConnectionWithItsText) {
  runtimeConsole& rc = connected();
  // Planted so that the empty error checked after begin proves that begin cleared it.
  rc.showError(error("earlier"));
  auto op = rc.operations().begin(phase::removing, "Working.");
  ASSERT_TRUE(op);
  EXPECT_EQ(state().phase, phase::removing);
  EXPECT_EQ(state().message, "Working.");
  EXPECT_EQ(state().error, "");
  // Another's generation changes nothing.
  rc.operations().finish(op->generation + 1, fail("ignored"));
  EXPECT_EQ(state().message, "Working.");
  // The current generation this time, so the failure ends the connection. runtimeError turns "bad
  // signature" into the sentence expected below, while the message stays the general one.
  rc.operations().finish(op->generation, fail("bad signature"));
  runtimeState s = state();
  EXPECT_EQ(s.phase, phase::locked);
  EXPECT_EQ(s.message, text::operationEnded);
  EXPECT_EQ(s.error, "Configuration signature rejected. Use a file from a registered supplier.");
  // And the link is free for the next one.
  EXPECT_TRUE(rc.operations().begin(phase::removing, "Again."));
}

// Checks that the wait measures its limit by the clock and not by counting polls. With a limit of
// 40 ticks and looks of 4 ticks each, 40 / 4 gives ten looks.
TEST_F(runtimeOperations, TheConfirmationDeadlineHoldsForASlowDevice) {
  clock::manualScope clk;
  runtimeConsole& rc = connected();
  int polls = 0;
  // Each look at the device takes four times the poll interval.
  auto slow = [&](const json::value&) {
    ++polls;
    // Moving the clock inside the check plays the part of a slow device.
    clk.advance(4 * confirmationTick);
    return false;
  };
  const clock::timePoint started = clock::now();
  result<> waited;
  clk.advanceWhileBlocked([&] {
    // The wait talks to the device, so the link is held around it, as an operation's task holds
    // it.
    std::lock_guard link(runtimeConsoleTestAccess::link(rc));
    waited = waitConfirmationRenewed(runtimeConsoleTestAccess::device(rc), context::background(),
                                     40 * confirmationTick, {}, nullptr, slow);
  });
  const clock::duration took = clock::now() - started;
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().text(), text::confirmationExpired);
  // Ten looks within the deadline and at most one that began before it was seen; forty (one
  // per interval owed) would run to four times the deadline.
  EXPECT_GE(polls, 10);
  EXPECT_LE(polls, 11);
  EXPECT_GE(took, 40 * confirmationTick);
  // Leaves room past the 40 ticks for one look already under way, 4 ticks, and one poll interval:
  // 45.
  EXPECT_LE(took, 45 * confirmationTick);
  // Dropped while clk is still in scope, so the console's tasks end on the manual clock.
  console.reset();
}

// Each row sets the device, the context and the renewal, then expects one outcome at an exact time
// on the manual clock. A change in the order of checks inside the wait shows up as another error,
// time or number of renewals.
TEST_F(runtimeOperations, TheConfirmationWaitEndsAtItsFirstOutcome) {
  enum class renewal { none, succeeds, fails };
  // With afterRenewal the device counts as done only once renew has been called, whether or not
  // that call succeeded.
  enum class completion { never, always, afterRenewal };
  struct waitCase {
    const char* name;
    std::function<void(runtimeTest&)> arrange;  // the device before the wait
    bool cancelled;                             // the context has ended before the wait
    renewal renew;                              // an action every 500 ms
    completion done;
    std::string error;  // empty: success
    clock::duration took;
    int renewals;
  };
  const auto locked = [](runtimeTest& t) { t.emu.setLocked(true); };
  const auto silent = [](runtimeTest& t) {
    t.emu.changeFaults([](emulator::faults& f) { f.silent = true; });
  };
  // The first look comes after 250 ms, so a locked or silent device is reported then, and its
  // error wins although done would say yes. Within 2 s, renewals every 500 ms fall at 500, 1000
  // and 1500, which makes three; none is made at the deadline itself. A refused renewal is an
  // error only if the device is still not done, hence the two last rows, both ending at 500 ms.
  const waitCase cases[] = {
      {"done at the first tick", nullptr, false, renewal::none, completion::always, "", 250ms, 0},
      {"never done", nullptr, false, renewal::none, completion::never, text::confirmationExpired,
       2s, 0},
      {"storage locked", locked, false, renewal::none, completion::always, "TF storage locked",
       250ms, 0},
      {"device silent", silent, false, renewal::none, completion::always, "device response timeout",
       250ms, 0},
      {"context ended", nullptr, true, renewal::none, completion::always, "context canceled", 0ms,
       0},
      {"renewed until the deadline", nullptr, false, renewal::succeeds, completion::never,
       text::confirmationExpired, 2s, 3},
      {"renewal refused, the device done since", nullptr, false, renewal::fails,
       completion::afterRenewal, "", 500ms, 1},
      {"renewal refused, the device not done", nullptr, false, renewal::fails, completion::never,
       "grant refused", 500ms, 1},
  };
  clock::manualScope clk;
  for (const waitCase& c : cases) {
    SCOPED_TRACE(c.name);
    runtimeConsole& rc = connected();
    if (c.arrange) c.arrange(*this);
    auto ctx = context::withCancel(context::background());
    if (c.cancelled) ctx->cancel();
    int renewals = 0;
    // Stays empty for renewal::none, which is how the wait is told that there is nothing to renew.
    std::function<result<>()> renew;
    if (c.renew != renewal::none) {
      renew = [&]() -> result<> {
        ++renewals;
        if (c.renew == renewal::fails) return fail("grant refused");
        return {};
      };
    }
    auto done = [&](const json::value&) {
      return c.done == completion::always || (c.done == completion::afterRenewal && renewals > 0);
    };
    result<> waited;
    // Returns how far the manual clock moved while the wait was blocked, which is what makes the
    // exact comparison below possible.
    const clock::duration took = clk.advanceWhileBlocked([&] {
      std::lock_guard link(runtimeConsoleTestAccess::link(rc));
      waited = waitConfirmationRenewed(runtimeConsoleTestAccess::device(rc), ctx, 2s, 500ms, renew,
                                       done);
    });
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not asked of
      // a success.
      EXPECT_TRUE(waited) << waited.error().text();
    } else {
      ASSERT_FALSE(waited);
      EXPECT_EQ(waited.error().text(), c.error);
    }
    EXPECT_EQ(took, c.took);
    EXPECT_EQ(renewals, c.renewals);
    console.reset();
    emu.setLocked(false);
    emu.changeFaults([](emulator::faults& f) { f.silent = false; });
  }
}

// Three configurations with the middle one selected: removing "b" must move the selection, and a
// neighbour lost or reordered would show in ids().
class runtimeRemoval : public runtimeTest {
 protected:
  void SetUp() override {
    emu.setPackages({stored("a", "Alpha"), stored("b", "Beta"), stored("c", "Gamma")});
    connected();
    ASSERT_TRUE(console->configurations().selectConfiguration("b"));
  }
  // The removal runs as a task after removeConfiguration has returned, so its end is polled for.
  // False means that the phase never left removing, and callers assert it.
  bool ended() {
    return eventually([&] { return state().phase != phase::removing; });
  }
  // Keeps the order of the list, so comparisons check the order as well as the members.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& c : state().profiles) out.push_back(c.ID);
    return out;
  }
};

// Id and hash must both match a listed configuration: "b" with another hash is refused just like
// an unknown id. The firmware case comes last because its override stays in force for the rest of
// the test.
TEST_F(runtimeRemoval, IsRefusedForOldFirmwareAndChangedConfigurations) {
  const std::string changed = "Configuration changed. Refresh the console and try again.";
  struct {
    const char* name;
    std::string id, hash;
    std::string error;
  } cases[] = {
      {"another hash", "b", "hash-c", changed},
      {"unknown id", "z", "hash-b", changed},
      {"empty", "", "", changed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = console->configurations().removeConfiguration(c.id, c.hash);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_EQ(state().phase, phase::locked);
  }
  emu.overrideStatus("package_remove", false);
  // Connects again so that the console reads the status without package_remove; the refusal then
  // has to come before any command is sent, as the count of zero shows.
  ASSERT_TRUE(console->devices().connect());
  auto r = console->configurations().removeConfiguration("b", "hash-b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Update the Tolva firmware to remove individual configurations.");
  EXPECT_EQ(receivedCount("PACKAGE_REMOVE"), 0);
}

TEST_F(runtimeRemoval, BootRemovesItAndTheSelectionMovesToTheFirstLeft) {
  // Presses from another thread because the confirmation appears only after the removal below has
  // begun. Its wait is limited to 5 s, so the join at the end of the test cannot hang.
  std::jthread boot([&] {
    if (emu.awaitConfirmation(5s)) emu.pressBoot();
  });
  ASSERT_TRUE(console->configurations().removeConfiguration("b", "hash-b"));
  EXPECT_EQ(state().phase, phase::removing);
  EXPECT_EQ(state().message, "Remove Beta from your Tolva? Press BOOT to confirm, or cancel here.");
  ASSERT_TRUE(ended());
  runtimeState s = state();
  EXPECT_EQ(s.phase, phase::locked);
  EXPECT_EQ(s.message, "Beta removed from your Tolva.");
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "c"}));
  // "b" was selected and is gone, so the first of the remaining "a" and "c" takes its place.
  EXPECT_EQ(s.selected_id, "a");
}

TEST_F(runtimeRemoval, ADeviceThatKeepsItReportsNotRemoved) {
  // The device leaves its wait without removing anything.
  emu.overrideStatus("status", "bound");
  // With the status overridden, the wait sees the device out of its confirmation while "b" is
  // still listed, which must count as a failure and not as a removal.
  ASSERT_TRUE(console->configurations().removeConfiguration("b", "hash-b"));
  ASSERT_TRUE(ended());
  runtimeState s = state();
  EXPECT_EQ(s.message, text::operationEnded);
  EXPECT_EQ(s.error, "Configuration was not removed. Try again and confirm on the Tolva.");
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(runtimeRemoval, WithoutBootItTimesOutAndEndsTheWaitOnTheDevice) {
  clock::manualScope clk;
  // Forgets what connecting and selecting sent, so that the SESSION_END counted below belongs to
  // this removal.
  emu.clearReceived();
  ASSERT_TRUE(console->configurations().removeConfiguration("b", "hash-b"));
  // The clock runs tick by tick through the 90 s while nobody presses BOOT.
  const auto took = clk.advanceWhileBlocked([&] { ASSERT_TRUE(ended()); });
  EXPECT_GE(took, removeConfirmation);
  // The deadline is noticed at a poll, so the end may come a little late, but by less than two
  // ticks.
  EXPECT_LT(took, removeConfirmation + 2 * confirmationTick);
  runtimeState s = state();
  EXPECT_EQ(s.message, text::operationEnded);
  EXPECT_EQ(s.error, timedOut);
  // The console's own timeout does not end the wait on the device; one SESSION_END does, and
  // without it a later BOOT could still confirm the removal.
  EXPECT_EQ(receivedCount("SESSION_END"), 1);
  EXPECT_EQ(emu.waiting(), emulator::confirmation::none);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(runtimeRemoval, StopEndsItWithoutAnError) {
  emu.clearReceived();
  ASSERT_TRUE(console->configurations().removeConfiguration("b", "hash-b"));
  // Makes sure that the device is already asking, so the stop lands in the middle of the wait and
  // not before the command.
  ASSERT_TRUE(emu.awaitConfirmation(5s));
  console->ending().stop();
  runtimeState s = state();
  EXPECT_EQ(s.phase, phase::locked);
  // The stop moved the session to a new generation, so the task's finish returns early and neither
  // replaces this message nor sets an error.
  EXPECT_EQ(s.message, text::stoppedScanAgain);
  EXPECT_EQ(s.error, "");
  EXPECT_GE(receivedCount("SESSION_END"), 1);
  EXPECT_EQ(emu.waiting(), emulator::confirmation::none);
  // A late BOOT confirms nothing, and the state stays as the stop left it.
  EXPECT_EQ(emu.pressBoot(), emulator::confirmation::none);
  EXPECT_TRUE(tick(1));
  EXPECT_EQ(state().message, text::stoppedScanAgain);
  EXPECT_EQ(state().error, "");
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(runtimeRemoval, ADeviceThatStopsAnsweringEndsItWithTheLinkError) {
  ASSERT_TRUE(console->configurations().removeConfiguration("b", "hash-b"));
  ASSERT_TRUE(emu.awaitConfirmation(5s));
  // Silenced only after the confirmation is up, so the command itself succeeds and the failure
  // comes from a later poll.
  emu.changeFaults([](emulator::faults& f) { f.silent = true; });
  ASSERT_TRUE(ended());
  runtimeState s = state();
  EXPECT_EQ(s.phase, phase::locked);
  EXPECT_EQ(s.message, text::operationEnded);
  // The link's error is shown as it is, unlike a signature error, which runtimeError rewords.
  EXPECT_EQ(s.error, "device response timeout");
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
  // Once the task has let go of the link, the next tick finds the device gone.
  { std::lock_guard link(runtimeConsoleTestAccess::link(*console)); }
  EXPECT_TRUE(tick(1));
  s = state();
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(s.message, text::disconnected);
}

// Replaces the signature check, so these tests choose the hash and target that the console
// believes while the emulator handles the file as sent. The gap between the two is what the hash
// test uses.
class runtimeImport : public runtimeTest {
 protected:
  // Ops whose verifier accepts any file as the Acme configuration with the given hash.
  runtimeOps verifying(std::string hash, std::string target = "codex") {
    runtimeOps o = ops();
    // hash and target are captured by value because the verifier is called long after verifying
    // has returned.
    o.verify = [this, hash, target](std::string_view payload,
                                    std::string_view signature) -> result<configuration> {
      // Copied into strings, since the views need not outlive the call and the test compares them
      // afterwards.
      verified.emplace_back(payload, signature);
      configuration c;
      c.Kind = "configuration";
      c.ID = "acme-codex";
      c.Name = "Acme Codex";
      c.Target = target;
      c.Hash = hash;
      return c;
    };
    return o;
  }
  bool ended() {
    return eventually([&] { return state().phase != phase::importing; });
  }
  const std::string payload = acmeSigned().payload;
  const std::string signature = acmeSigned().signature;
  // One entry for each call of the verifier, to show that payload and signature reach it unchanged
  // and how often it ran.
  std::vector<std::pair<std::string, std::string>> verified;
};

TEST_F(runtimeImport, BootSavesAndSelectsIt) {
  emu.setPackages({stored("a", "Alpha")});
  // The console must be started with the replaced verifier before connected() is called, as the
  // ops are handed over at construction.
  start(verifying(std::string(acmeHash)));
  connected();
  // Queued before the import, so that the press is waiting when the device asks and no second
  // thread is needed.
  emu.queuePress();
  ASSERT_TRUE(console->configurations().importConfiguration(payload, signature));
  ASSERT_TRUE(ended());
  runtimeState s = state();
  EXPECT_EQ(s.phase, phase::locked);
  EXPECT_EQ(s.message, text::savedScan);
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.selected_id, "acme-codex");
  ASSERT_EQ(s.profiles.size(), 2u);
  // "Alpha" was stored first, so the import is at index 1, with the hash the verifier gave.
  EXPECT_EQ(s.profiles[1].Hash, acmeHash);
  ASSERT_EQ(verified.size(), 1u);
  EXPECT_EQ(verified[0].first, payload);
  EXPECT_EQ(verified[0].second, signature);
}

// The imported configuration is selected, and whether its tools are installed is its own, not
// the one selected before (only Codex is installed in the fixture).
TEST_F(runtimeImport, TheImportedConfigurationsToolsDecideInstalled) {
  for (const std::string target : {"claude-code", "codex"}) {
    SCOPED_TRACE(target);
    emu.setPackages({stored("a", "Alpha")});
    start(verifying(std::string(acmeHash), target));
    connected();
    // True at first for both targets, so the claude-code turn has to change it to false; a flag
    // left over from "Alpha" would fail there.
    ASSERT_TRUE(state().installed);
    emu.queuePress();
    ASSERT_TRUE(console->configurations().importConfiguration(payload, signature));
    ASSERT_TRUE(ended());
    runtimeState s = state();
    EXPECT_EQ(s.selected_id, "acme-codex");
    EXPECT_EQ(s.installed, target == "codex");
    console.reset();
  }
}

// BOOT is pressed and the device stores the file, but under a hash other than the verifier's. The
// wait must not take that for success, so it runs to the import deadline, ends the session once
// and leaves "a" selected.
TEST_F(runtimeImport, AFileTheDeviceStoresWithAnotherHashNeverCompletes) {
  clock::manualScope clk;
  emu.setPackages({stored("a", "Alpha")});
  start(verifying(std::string(64, '0')));
  connected();
  emu.queuePress();
  ASSERT_TRUE(console->configurations().importConfiguration(payload, signature));
  const auto took = clk.advanceWhileBlocked([&] { ASSERT_TRUE(ended()); });
  EXPECT_GE(took, importConfirmation);
  EXPECT_LT(took, importConfirmation + 2 * confirmationTick);
  runtimeState s = state();
  EXPECT_EQ(s.message, text::operationEnded);
  EXPECT_EQ(s.error, timedOut);
  EXPECT_EQ(s.selected_id, "a");
  EXPECT_EQ(receivedCount("SESSION_END"), 1);
}

TEST_F(runtimeImport, ARejectedFileStartsNothing) {
  runtimeOps o = ops();
  // Refuses every file, so the import must fail before an operation begins: the phase stays locked
  // and no PACKAGE_IMPORT is sent.
  o.verify = [](std::string_view, std::string_view) -> result<configuration> {
    return fail("configuration signature invalid");
  };
  start(std::move(o));
  connected();
  auto r = console->configurations().importConfiguration(payload, signature);
  ASSERT_FALSE(r);
  // importConfiguration returns the raw error; the test applies runtimeError itself to see the
  // sentence a user would get.
  EXPECT_EQ(runtimeError(r.error()),
            "Configuration signature rejected. Use a file from a registered supplier.");
  EXPECT_EQ(state().phase, phase::locked);
  EXPECT_EQ(receivedCount("PACKAGE_IMPORT"), 0);
}

TEST_F(runtimeImport, ADeviceThatRefusesTheFileEndsItWithoutEndingAWait) {
  std::vector<json::value> eight;
  // Eight stored configurations fill the device, so the ninth is answered with
  // configuration_limit.
  for (int i = 0; i < 8; ++i) eight.push_back(stored("c" + std::to_string(i), "C"));
  emu.setPackages(eight);
  start(verifying(std::string(acmeHash)));
  connected();
  emu.clearReceived();
  ASSERT_TRUE(console->configurations().importConfiguration(payload, signature));
  ASSERT_TRUE(ended());
  runtimeState s = state();
  EXPECT_EQ(s.phase, phase::locked);
  EXPECT_EQ(s.message, text::operationEnded);
  EXPECT_EQ(s.error, "device: configuration_limit");
  EXPECT_EQ(receivedCount("PACKAGE_IMPORT"), 1);
  // The refusal came in reply to the command, so the device never began to wait and there is
  // nothing to end; compare the single SESSION_END after a timeout.
  EXPECT_EQ(receivedCount("SESSION_END"), 0);
}

TEST_F(runtimeImport, IsRefusedWhileDisconnected) {
  // Started but not connected, with a verifier that accepts the file, so only the missing device
  // can cause the refusal.
  start(verifying(std::string(acmeHash)));
  auto r = console->configurations().importConfiguration(payload, signature);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), text::notReady);
}

// A file copied onto the disk long ago keeps its final state on the device. The list change of
// a later operation from the page is not that file's outcome again: the next tick keeps what the
// operation showed.
TEST_F(runtimeImport, TheNextTickKeepsWhatAnOperationShowed) {
  struct {
    const char* name;
    const char* usbState;
    bool removal;  // else an import from the page
    std::string message, error, selected;
  } cases[] = {
      {"removal after a saved file", "saved", true, "Beta removed from your Tolva.", "", "a"},
      {"removal after an expired file", "expired", true, "Beta removed from your Tolva.", "", "a"},
      {"import after a saved file", "saved", false, text::savedScan, "", "acme-codex"},
      {"import after a cancelled file", "cancelled", false, text::savedScan, "", "acme-codex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu.reset(true);
    emu.setPackages({stored("a", "Alpha"), stored("b", "Beta"), stored("c", "Gamma")});
    // Overrides hold through the whole case, so each status goes on reporting the old file's final
    // state while the operation changes the list.
    emu.overrideStatus("usb_import_state", c.usbState);
    // Names "c", which no row expects to be selected: if the old file's outcome were applied
    // again, "c" or its message would show.
    emu.overrideStatus("usb_import_id", "c");
    emu.overrideStatus("usb_import_name", "Gamma");
    start(verifying(std::string(acmeHash)));
    connected();
    ASSERT_TRUE(console->configurations().selectConfiguration("a"));
    emu.queuePress();
    if (c.removal) {
      ASSERT_TRUE(console->configurations().removeConfiguration("b", "hash-b"));
    } else {
      ASSERT_TRUE(console->configurations().importConfiguration(payload, signature));
    }
    // Waits for the expected message itself, which covers removal and import alike although their
    // phases differ.
    ASSERT_TRUE(eventually([&] { return state().message == c.message; }));
    // The task lets go of the link only once it has finished.
    { std::lock_guard link(runtimeConsoleTestAccess::link(*console)); }
    EXPECT_TRUE(tick(1));
    // A second tick shows that the first one settled the comparison and left no change to be acted
    // on later.
    EXPECT_TRUE(tick(2));
    runtimeState s = state();
    EXPECT_EQ(s.selected_id, c.selected);
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(s.message, c.message);
    console.reset();
  }
}

}  // namespace
}  // namespace quorvex::runtime
