// Operations that own the device link until BOOT: their admission, removal and import.
#include <gtest/gtest.h>

#include "host/common/test_clock.h"
#include "host/runtime/runtime_test_fixtures.h"

namespace quorvex::runtime {
namespace {

using namespace testing;

constexpr const char* timedOut =
    "Device confirmation timed out. Scan again, then press BOOT when CONFIRM appears.";

using runtimeOperations = runtimeTest;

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
            t.emu.setLocked(true);
            t.start();
            ASSERT_FALSE(t.console->connect());
            ASSERT_TRUE(t.state().connected);
          },
      },
      {"another operation",
       [](runtimeTest& t) {
         t.connected();
         ASSERT_TRUE(t.console->beginOperation(phase::removing, "First."));
       }},
      {"file awaiting BOOT on the device",
       [](runtimeTest& t) {
         t.connected();
         ASSERT_TRUE(t.observe(t.statusWith({{"status", "awaiting_import_confirmation"},
                                             {"usb_import_state", "awaiting_confirmation"},
                                             {"usb_import_name", "X"}})));
       }},
      {"closing",
       [](runtimeTest& t) {
         t.connected();
         ASSERT_TRUE(t.console->beginClosing());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup(*this);
    runtimeState before = state();
    auto op = console->beginOperation(phase::importing, "Second.");
    ASSERT_FALSE(op);
    EXPECT_EQ(op.error().text(), text::notReady);
    runtimeState after = state();
    EXPECT_EQ(after.phase, before.phase);
    EXPECT_EQ(after.message, before.message);
    console.reset();
    emu.setLocked(false);
  }
}

TEST_F(runtimeOperations, AFailedOperationEndsTheConnectionWithItsText) {
  runtimeConsole& rc = connected();
  rc.showError(error("earlier"));
  auto op = rc.beginOperation(phase::removing, "Working.");
  ASSERT_TRUE(op);
  EXPECT_EQ(state().phase, phase::removing);
  EXPECT_EQ(state().message, "Working.");
  EXPECT_EQ(state().error, "");
  // Another's generation changes nothing.
  rc.finishOperation(op->generation + 1, fail("ignored"));
  EXPECT_EQ(state().message, "Working.");
  rc.finishOperation(op->generation, fail("bad signature"));
  runtimeState s = state();
  EXPECT_EQ(s.phase, phase::locked);
  EXPECT_EQ(s.message, text::operationEnded);
  EXPECT_EQ(s.error, "Configuration signature rejected. Use a file from a registered supplier.");
  // And the link is free for the next one.
  EXPECT_TRUE(rc.beginOperation(phase::removing, "Again."));
}

TEST_F(runtimeOperations, TheConfirmationDeadlineHoldsForASlowDevice) {
  scaledClock fast(100);  // a poll every 2.5 ms
  runtimeConsole& rc = connected();
  int polls = 0;
  // Each look at the device takes four times the poll interval.
  auto slow = [&](const json::value&) {
    ++polls;
    std::this_thread::sleep_for(10ms);
    return false;
  };
  const auto started = std::chrono::steady_clock::now();
  result<> waited;
  {
    std::lock_guard link(runtimeConsoleTestAccess::link(rc));
    waited = rc.waitConfirmationRenewed(context::background(), 100ms, {}, nullptr, slow);
  }
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().text(), text::confirmationExpired);
  // About ten polls within the 100 ms; forty (one per interval owed) would take 400 ms.
  EXPECT_LT(took, 250ms) << polls << " polls";
  EXPECT_GE(took, 100ms);
}

class runtimeRemoval : public runtimeTest {
 protected:
  void SetUp() override {
    emu.setPackages({stored("a", "Alpha"), stored("b", "Beta"), stored("c", "Gamma")});
    connected();
    ASSERT_TRUE(console->selectConfiguration("b"));
  }
  bool ended() {
    return eventually([&] { return state().phase != phase::removing; });
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& c : state().profiles) out.push_back(c.ID);
    return out;
  }
};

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
    auto r = console->removeConfiguration(c.id, c.hash);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_EQ(state().phase, phase::locked);
  }
  emu.overrideStatus("package_remove", false);
  ASSERT_TRUE(console->connect());
  auto r = console->removeConfiguration("b", "hash-b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Update the Tolva firmware to remove individual configurations.");
  EXPECT_EQ(receivedCount("PACKAGE_REMOVE"), 0);
}

TEST_F(runtimeRemoval, BootRemovesItAndTheSelectionMovesToTheFirstLeft) {
  std::jthread boot([&] {
    if (emu.awaitConfirmation(5s)) emu.pressBoot();
  });
  ASSERT_TRUE(console->removeConfiguration("b", "hash-b"));
  EXPECT_EQ(state().phase, phase::removing);
  EXPECT_EQ(state().message, "Remove Beta from your Tolva? Press BOOT to confirm, or cancel here.");
  ASSERT_TRUE(ended());
  runtimeState s = state();
  EXPECT_EQ(s.phase, phase::locked);
  EXPECT_EQ(s.message, "Beta removed from your Tolva.");
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(s.selected_id, "a");
}

TEST_F(runtimeRemoval, ADeviceThatKeepsItReportsNotRemoved) {
  // The device leaves its wait without removing anything.
  emu.overrideStatus("status", "bound");
  ASSERT_TRUE(console->removeConfiguration("b", "hash-b"));
  ASSERT_TRUE(ended());
  runtimeState s = state();
  EXPECT_EQ(s.message, text::operationEnded);
  EXPECT_EQ(s.error, "Configuration was not removed. Try again and confirm on the Tolva.");
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(runtimeRemoval, WithoutBootItTimesOutAndEndsTheWaitOnTheDevice) {
  clock::manualScope clk;
  emu.clearReceived();
  ASSERT_TRUE(console->removeConfiguration("b", "hash-b"));
  // The clock runs tick by tick through the 90 s while nobody presses BOOT.
  const auto took = clk.advanceWhileBlocked([&] { ASSERT_TRUE(ended()); });
  EXPECT_GE(took, removeConfirmation);
  EXPECT_LT(took, removeConfirmation + 2 * confirmationTick);
  runtimeState s = state();
  EXPECT_EQ(s.message, text::operationEnded);
  EXPECT_EQ(s.error, timedOut);
  EXPECT_EQ(receivedCount("SESSION_END"), 1);
  EXPECT_EQ(emu.waiting(), emulator::confirmation::none);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(runtimeRemoval, StopEndsItWithoutAnError) {
  emu.clearReceived();
  ASSERT_TRUE(console->removeConfiguration("b", "hash-b"));
  ASSERT_TRUE(emu.awaitConfirmation(5s));
  console->stop();
  runtimeState s = state();
  EXPECT_EQ(s.phase, phase::locked);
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

class runtimeImport : public runtimeTest {
 protected:
  // Ops whose verifier accepts any file as the Acme configuration with the given hash.
  runtimeOps verifying(std::string hash) {
    runtimeOps o = ops();
    o.verify = [this, hash](std::string_view payload,
                            std::string_view signature) -> result<configuration> {
      verified.emplace_back(payload, signature);
      configuration c;
      c.Kind = "configuration";
      c.ID = "acme-codex";
      c.Name = "Acme Codex";
      c.Target = "codex";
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
  std::vector<std::pair<std::string, std::string>> verified;
};

TEST_F(runtimeImport, BootSavesAndSelectsIt) {
  emu.setPackages({stored("a", "Alpha")});
  start(verifying(std::string(acmeHash)));
  connected();
  emu.queuePress();
  ASSERT_TRUE(console->importConfiguration(payload, signature));
  ASSERT_TRUE(ended());
  runtimeState s = state();
  EXPECT_EQ(s.phase, phase::locked);
  EXPECT_EQ(s.message, text::savedScan);
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.selected_id, "acme-codex");
  ASSERT_EQ(s.profiles.size(), 2u);
  EXPECT_EQ(s.profiles[1].Hash, acmeHash);
  ASSERT_EQ(verified.size(), 1u);
  EXPECT_EQ(verified[0].first, payload);
  EXPECT_EQ(verified[0].second, signature);
}

TEST_F(runtimeImport, AFileTheDeviceStoresWithAnotherHashNeverCompletes) {
  clock::manualScope clk;
  emu.setPackages({stored("a", "Alpha")});
  start(verifying(std::string(64, '0')));
  connected();
  emu.queuePress();
  ASSERT_TRUE(console->importConfiguration(payload, signature));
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
  o.verify = [](std::string_view, std::string_view) -> result<configuration> {
    return fail("configuration signature invalid");
  };
  start(std::move(o));
  connected();
  auto r = console->importConfiguration(payload, signature);
  ASSERT_FALSE(r);
  EXPECT_EQ(runtimeError(r.error()),
            "Configuration signature rejected. Use a file from a registered supplier.");
  EXPECT_EQ(state().phase, phase::locked);
  EXPECT_EQ(receivedCount("PACKAGE_IMPORT"), 0);
}

TEST_F(runtimeImport, IsRefusedWhileDisconnected) {
  start(verifying(std::string(acmeHash)));
  auto r = console->importConfiguration(payload, signature);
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
    emu.overrideStatus("usb_import_state", c.usbState);
    emu.overrideStatus("usb_import_id", "c");
    emu.overrideStatus("usb_import_name", "Gamma");
    start(verifying(std::string(acmeHash)));
    connected();
    ASSERT_TRUE(console->selectConfiguration("a"));
    emu.queuePress();
    if (c.removal) {
      ASSERT_TRUE(console->removeConfiguration("b", "hash-b"));
    } else {
      ASSERT_TRUE(console->importConfiguration(payload, signature));
    }
    ASSERT_TRUE(eventually([&] { return state().message == c.message; }));
    // The task lets go of the link only once it has finished.
    { std::lock_guard link(runtimeConsoleTestAccess::link(*console)); }
    EXPECT_TRUE(tick(1));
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
