/*
 * Drives the demo console through selecting, exporting, confirming, applying and restoring a
 * route, and checks the phase, the texts and the files on disk. Most tests start a console on a
 * temporary home, act on it and read the result back through snapshot(). An export runs on a task
 * of its own, so its outcome is polled with eventually(). Tests about time install the manual
 * clock before they start anything, and where a thread sleeps on that clock they wait for it to be
 * asleep before moving the time, since a deadline counts from the moment the wait begins.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "host/common/test_clock.h"
#include "host/localconsole/console_error.h"
#include "host/localconsole/demo.h"
#include "host/localconsole/localconsole_test_fixtures.h"
#include "host/localconsole/press_queue.h"

namespace quorvex::localconsole {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Settings that the user had before the demo. Written before the start, they make currentName read
// "mine", the value of model_provider. The tests compare them byte for byte, so the comment and
// the blank line must survive as well.
constexpr const char* ownCodexSettings =
    "# my own settings\n"
    "model_provider = \"mine\"\n"
    "model = \"my-model\"\n\n"
    "[model_providers.mine]\n"
    "base_url = \"https://mine.example.com/v1\"\n";

using Workflow = consoleTest;

TEST_F(Workflow, OpensReadyWithTheDailyPreview) {
  // A new console already holds a prepared plan for the daily route, so the tests can apply at
  // once without an export or a press.
  auto c = start();
  ASSERT_TRUE(c);
  consoleState s = c->snapshot();
  EXPECT_EQ(s.phase, "ready");
  EXPECT_EQ(s.message, "Device confirmed this export");
  EXPECT_EQ(s.selectedID, "daily");
  EXPECT_EQ(s.activeID, "daily");
  EXPECT_EQ(s.deviceID, "DEMO-A7C2");
  EXPECT_EQ(s.currentName, "Not configured");
  EXPECT_FALSE(s.backupSaved);
  ASSERT_EQ(s.profiles.size(), 3u);
  ASSERT_TRUE(s.preview);
  EXPECT_EQ(s.preview->beforeName, "Not configured");
  EXPECT_EQ(s.preview->afterName, "Daily Dev");
  EXPECT_EQ(s.preview->model, "demo-test-model");
  EXPECT_EQ(s.preview->target, "codex");
  ASSERT_EQ(s.preview->changes.size(), 3u);
  // The changes are checked by position: the route, the model, then the authorization, whose text
  // says that it is hidden.
  EXPECT_EQ(s.preview->changes[0].field, "Route");
  EXPECT_EQ(s.preview->changes[1].before, "Not configured");
  EXPECT_EQ(s.preview->changes[1].after, "demo-test-model");
  EXPECT_EQ(s.preview->changes[2].after, "Authorized · Hidden");
  EXPECT_EQ(toJSON(s).text("phase"), "ready");
}

TEST_F(Workflow, DemoProfilesPassValidation) {
  // "anything" is none of the demo's three routes; an unknown id must still give a profile that
  // passes.
  for (const char* id : {"daily", "backup", "claude", "anything"}) {
    EXPECT_TRUE(demoProfile(id).Validate()) << id;
  }
}

TEST_F(Workflow, ApplyingAtOnceWritesTheCodexSettingsUnderTheHome) {
  auto c = start();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->applyPlan());
  consoleState s = c->snapshot();
  EXPECT_EQ(s.phase, "applied");
  EXPECT_TRUE(s.backupSaved);
  EXPECT_TRUE(s.preview);  // kept for the page
  std::string written = readText(home.at(".codex/config.toml"));
  EXPECT_NE(written.find("demo-test-model"), std::string::npos) << written;
  EXPECT_NE(written.find("https://api.demo.example.com/v1"), std::string::npos) << written;
  // The plan is spent: a second apply has nothing to apply.
  auto again = c->applyPlan();
  ASSERT_FALSE(again);
  // consoleError gives the text meant for the page, while error().text() is the error's own
  // wording. The tests check one or the other, depending on which of them matters.
  EXPECT_EQ(consoleError(again.error()), confirmationText);
}

TEST_F(Workflow, RestoreAfterApplyPutsBackTheExactFormerBytes) {
  writeText(home.at(".codex/config.toml"), ownCodexSettings);
  auto c = start();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->snapshot().currentName, "mine");
  ASSERT_TRUE(c->applyPlan());
  // Shows that apply changed the file; otherwise the comparison after the restore would pass with
  // nothing done.
  ASSERT_NE(readText(home.at(".codex/config.toml")), ownCodexSettings);
  ASSERT_TRUE(c->restorePlan());
  EXPECT_EQ(readText(home.at(".codex/config.toml")), ownCodexSettings);
  consoleState s = c->snapshot();
  EXPECT_EQ(s.phase, "restored");
  EXPECT_FALSE(s.backupSaved);
  EXPECT_EQ(s.currentName, "mine");
  EXPECT_FALSE(s.preview);
  // The restore used up the backup, so a second one has nothing to put back.
  auto again = c->restorePlan();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "no backup in this session");
}

TEST_F(Workflow, RestoreOfAFileThatDidNotExistRemovesItAgain) {
  auto c = start();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->applyPlan());
  ASSERT_TRUE(fs::exists(home.at(".codex/config.toml")));
  ASSERT_TRUE(c->restorePlan());
  // The backup also records that there was no file, so restoring deletes the new one instead of
  // leaving it empty.
  EXPECT_FALSE(fs::exists(home.at(".codex/config.toml")));
  EXPECT_EQ(c->snapshot().currentName, "Not configured");
}

TEST_F(Workflow, AnEarlierSessionsBackupIsFoundAtStart) {
  {
    auto first = start();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->applyPlan());
  }
  // Starts on the same home after the inner scope has let go of the first console, so the backup
  // has to come from what that one left on disk.
  auto second = start();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->snapshot().backupSaved);
  EXPECT_TRUE(second->restorePlan());
}

TEST_F(Workflow, APressPreparesTheExportedRoute) {
  auto c = start();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->selectRoute("claude"));
  ASSERT_TRUE(c->startExport("claude"));
  consoleState waiting = c->snapshot();
  EXPECT_EQ(waiting.phase, "confirm_export");
  EXPECT_EQ(waiting.message, "Confirm this export on your device.");
  // Selecting another route dropped the daily preview, and the new one is made only after the
  // press.
  EXPECT_FALSE(waiting.preview);
  ASSERT_TRUE(c->demoConfirm());
  // demoConfirm() just queues the press. The export's task takes it and prepares the plan on
  // another thread, so the phase changes some time later.
  ASSERT_TRUE(eventually([&] { return phaseOf(*c) == "ready"; }));
  consoleState s = c->snapshot();
  ASSERT_TRUE(s.preview);
  EXPECT_EQ(s.preview->afterName, "Claude Work");
  EXPECT_EQ(s.preview->target, "claude-code");
  ASSERT_TRUE(c->applyPlan());
  EXPECT_NE(readText(home.at(".claude/settings.json")).find("demo-claude-model"),
            std::string::npos);
}

// A second press while the export prepares its change is taken and forgotten; one after its
// preview is ready is refused, since nothing waits for it any more; either way the route is
// prepared once, and a new export may start at once.
TEST_F(Workflow, PressesAfterTheFirstNeitherPrepareAgainNorLinger) {
  gatedOps gated;
  auto c = start(gated.ops());
  ASSERT_TRUE(c);
  // The gate closes after the start, so that it holds up the export's preparation and not the
  // start itself.
  gated.hold();
  ASSERT_TRUE(c->startExport("daily"));
  ASSERT_TRUE(c->demoConfirm());
  // Once the preparation has reached the gate, the first press is off the queue. Without this wait
  // the second press could meet the first in a queue that holds one.
  gated.awaitEntered(1);
  EXPECT_TRUE(c->demoConfirm());  // still pending: queued where no one reads it
  gated.release();
  ASSERT_TRUE(eventually([&] { return phaseOf(*c) == "ready"; }));
  auto late = c->demoConfirm();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "no demo confirmation pending");
  EXPECT_EQ(gated.entered(), 1);
  ASSERT_TRUE(c->startExport("daily"));  // not refused as still pending
  c->cancelPending();
  ASSERT_TRUE(eventually([&] { return phaseOf(*c) == "idle"; }));
  // A press left over from the first export would have let this one prepare too, and the count
  // would be 2.
  EXPECT_EQ(gated.entered(), 1);
}

TEST(PressQueue, KeepsOnePressAndDropsTheOnesWhileItWaits) {
  clock::manualScope clk;
  // Must be owned by a shared_ptr, because wait() calls shared_from_this() to keep the queue alive
  // for the cancel callback.
  auto presses = std::make_shared<pressQueue>();
  auto ctx = context::withCancel(context::background());
  EXPECT_TRUE(presses->offer());
  EXPECT_FALSE(presses->offer());  // dropped: one is queued already
  // Returns without sleeping, since the press is already there, and clears it, so that the next
  // wait starts with an empty queue.
  EXPECT_TRUE(presses->wait(ctx, 1s));
  result<> second;
  std::thread waiter([&] { second = presses->wait(ctx, 1s); });
  // wait() works out its end from the current time. Moving the clock before the waiter sleeps
  // could put that end at 2 s, and a move to 1 s would never reach it.
  ASSERT_TRUE(clk.awaitWaiters(1));
  clk.advance(1s);
  waiter.join();
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().isDeadline());
}

TEST_F(Workflow, AnExportWithoutAPressTimesOut) {
  clock::manualScope clk;
  auto c = start();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->startExport("daily"));
  ASSERT_TRUE(clk.awaitWaiters(1));  // the export waits for its press
  clk.advance(exportWait - 1ms);
  // The move woke the export early; it has to be asleep again, which shows that it looked at the
  // time and went on waiting.
  ASSERT_TRUE(clk.awaitWaiters(1));
  EXPECT_NE(phaseOf(*c), "idle") << "gave up before its time";
  clk.advance(1ms);
  // The export's own thread handles the timeout, so the phase follows the clock with a delay.
  ASSERT_TRUE(eventually([&] { return phaseOf(*c) == "idle"; }));
  consoleState s = c->snapshot();
  EXPECT_EQ(s.error, confirmationText);
  EXPECT_EQ(s.message, "Confirm this export on your device.");  // left as it was
  EXPECT_FALSE(s.preview);
  // The late press finds nothing waiting and reads as the same confirmation failure.
  auto press = c->demoConfirm();
  ASSERT_FALSE(press);
  EXPECT_EQ(press.error().text(), "no demo confirmation pending");
  EXPECT_EQ(consoleError(press.error()), confirmationText);
}

TEST_F(Workflow, CancelWhileWaitingEndsTheExport) {
  auto c = start();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->startExport("daily"));
  c->cancelPending();
  // The cancel wakes the export's task, and the phase turns idle when that task has ended.
  ASSERT_TRUE(eventually([&] { return phaseOf(*c) == "idle"; }));
  consoleState s = c->snapshot();
  EXPECT_EQ(s.message, "Canceled. Read from the device when ready.");
  // A cancel leaves no error text, unlike a timeout, which leaves the confirmation text.
  EXPECT_EQ(s.error, "");
  EXPECT_FALSE(s.preview);
  EXPECT_FALSE(c->demoConfirm());
  EXPECT_TRUE(c->startExport("daily"));
}

TEST_F(Workflow, CancelWhileReadyDropsThePlanButKeepsThePhase) {
  auto c = start();
  ASSERT_TRUE(c);
  c->cancelPending();
  consoleState s = c->snapshot();
  EXPECT_EQ(s.phase, "ready");
  EXPECT_FALSE(s.preview);
  // The phase still reads "ready", but without a plan there is nothing to apply; the refusal does
  // not change the phase either.
  auto applied = c->applyPlan();
  ASSERT_FALSE(applied);
  EXPECT_EQ(consoleError(applied.error()), confirmationText);
  EXPECT_EQ(phaseOf(*c), "ready");
}

// One action tried while an export waits for its press, with the error text that it must give.
struct refusal {
  const char* name;
  std::function<result<>(localConsole&)> action;
  const char* text;
};
// GoogleTest finds this by argument type and prints the name in place of the object's raw bytes.
void PrintTo(const refusal& c, std::ostream* os) { *os << c.name; }

class WhileAnExportWaits : public consoleTest, public ::testing::WithParamInterface<refusal> {};

// Each refusal leaves the waiting export alone: a press still completes it.
TEST_P(WhileAnExportWaits, OtherActionsAreRefused) {
  auto c = start();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->startExport("daily"));
  auto r = GetParam().action(*c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), GetParam().text);
  // The four refusals differ in their own wording, yet the page gets the same generic text for
  // each.
  EXPECT_EQ(consoleError(r.error()), genericText);
  EXPECT_EQ(phaseOf(*c), "confirm_export");
  ASSERT_TRUE(c->demoConfirm());
  EXPECT_TRUE(eventually([&] { return phaseOf(*c) == "ready"; }));
}

// The last argument names each case after its row, so the names must be unique and made of
// letters, digits or underscores. The restore row is refused because a new session has no backup,
// with the same text as when no export waits.
INSTANTIATE_TEST_SUITE_P(
    Workflow, WhileAnExportWaits,
    ::testing::Values(
        refusal{"select", [](localConsole& c) { return c.selectRoute("backup"); },
                "device operation in progress"},
        refusal{"secondExport", [](localConsole& c) { return c.startExport("daily"); },
                "device not ready"},
        refusal{"restore", [](localConsole& c) { return c.restorePlan(); },
                "no backup in this session"},
        refusal{"reconnect", [](localConsole& c) { return c.reconnect(); }, "operation pending"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Workflow, SelectingChecksTheRouteAndExportNeedsTheSelectedOne) {
  auto c = start();
  ASSERT_TRUE(c);
  auto unknown = c->selectRoute("nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "profile not on this device");
  // The route exists, but daily is still the selected one, and an export of any other is refused.
  auto other = c->startExport("backup");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), "device not ready");
  ASSERT_TRUE(c->selectRoute("backup"));
  consoleState s = c->snapshot();
  // Selecting leaves "ready" and drops the daily preview, so the new route needs its own
  // confirmation.
  EXPECT_EQ(s.phase, "idle");
  EXPECT_EQ(s.selectedID, "backup");
  EXPECT_EQ(s.message, "Confirm on your device to preview the configuration.");
  EXPECT_FALSE(s.preview);
  EXPECT_TRUE(c->startExport("backup"));
}

TEST_F(Workflow, APlanLapsesAfterItsLifetime) {
  clock::manualScope clk;
  auto c = start();
  ASSERT_TRUE(c);
  // The end of the lifetime still counts as valid: the plan holds at exactly planLifetime and
  // lapses 1 ms later.
  clk.advance(planLifetime);
  EXPECT_TRUE(c->snapshot().preview) << "lapsed before the end of its lifetime";
  clk.advance(1ms);
  // Apply finds the deadline passed before any read has applied the lapse.
  auto applied = c->applyPlan();
  ASSERT_FALSE(applied);
  EXPECT_EQ(consoleError(applied.error()), confirmationText);
  EXPECT_FALSE(c->snapshot().preview);

  // Starts at the time the manual clock has reached, so its plan gets a full lifetime from there.
  // Here a snapshot is the first call to notice the lapse, and it also sets the phase and the
  // message.
  auto d = start();
  ASSERT_TRUE(d);
  clk.advance(planLifetime + 1ms);
  consoleState s = d->snapshot();
  EXPECT_EQ(s.phase, "idle");
  EXPECT_EQ(s.message, "Confirmation expired. Read from the device again.");
  EXPECT_FALSE(s.preview);
}

TEST_F(Workflow, ASettingsFileChangedSincePreviewIsNotOverwritten) {
  auto c = start();
  ASSERT_TRUE(c);
  // The preview was made while this file did not exist, so its appearance alone counts as a
  // change.
  writeText(home.at(".codex/config.toml"), ownCodexSettings);
  auto applied = c->applyPlan();
  ASSERT_FALSE(applied);
  EXPECT_EQ(consoleError(applied.error()),
            "Configuration changed since the preview. Read it again before applying.");
  EXPECT_EQ(readText(home.at(".codex/config.toml")), ownCodexSettings);
  consoleState s = c->snapshot();
  // The refused plan is dropped too, so the route must be read from the device again.
  EXPECT_EQ(s.phase, "idle");
  EXPECT_FALSE(s.preview);
}

TEST_F(Workflow, ARestoreConflictLeavesTheStateAsItWas) {
  auto c = start();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->applyPlan());
  std::string written = readText(home.at(".codex/config.toml"));
  std::string edited = written;
  // Both names have 15 characters, so the file keeps its size and only its content shows the edit.
  // The name has to be in the file, since replace() throws when find() returns npos.
  edited.replace(edited.find("demo-test-model"), 15, "my-own-model---");
  writeText(home.at(".codex/config.toml"), edited);
  auto restored = c->restorePlan();
  ASSERT_FALSE(restored);
  EXPECT_EQ(consoleError(restored.error()),
            "These settings changed after setup. Restore stopped to preserve your edits.");
  consoleState s = c->snapshot();
  EXPECT_EQ(s.phase, "applied");
  // The backup survives the refusal, and the user's edit stays on disk.
  EXPECT_TRUE(s.backupSaved);
  EXPECT_EQ(readText(home.at(".codex/config.toml")), edited);
}

TEST_F(Workflow, APrepareFailureEndsTheExportWithItsText) {
  auto c = start();
  ASSERT_TRUE(c);
  fs::create_directories(home.at("elsewhere"));
  // The link leads to a real directory inside the same home, so the link itself is the reason for
  // the refusal. It is made after the start, which previews the Codex settings and not these.
  fs::create_directory_symlink(home.at("elsewhere"), home.at(".claude"));
  ASSERT_TRUE(c->selectRoute("claude"));
  ASSERT_TRUE(c->startExport("claude"));
  ASSERT_TRUE(c->demoConfirm());
  ASSERT_TRUE(eventually([&] { return phaseOf(*c) == "idle"; }));
  EXPECT_EQ(c->snapshot().error,
            "The configuration directory contains a symlink. Check it before trying again.");
}

TEST_F(Workflow, ClosingCancelsTheExportAndKeepsThePhase) {
  auto c = start();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->startExport("daily"));
  c->close();
  // The export task ends the export and leaves the phase alone.
  EXPECT_TRUE(eventually([&] { return c->reconnect().has_value(); }));
  // reconnect() is refused while an export is pending, so its success above shows that the task
  // has ended. Only then does reading "closed" prove that the task left the phase alone.
  consoleState s = c->snapshot();
  EXPECT_EQ(s.phase, "closed");
  EXPECT_FALSE(s.preview);
  EXPECT_FALSE(c->startExport("daily"));
  EXPECT_FALSE(c->restorePlan());
  EXPECT_EQ(c->snapshot().phase, "closed");
}

TEST_F(Workflow, TheUsersOwnHomeIsRefused) {
  const char* saved = std::getenv("HOME");
  std::string before = saved ? saved : "";
  ::setenv("HOME", home.path().c_str(), 1);
  auto refused = newLocalConsole(home.path(), true);
  // HOME names a link while the console is given the real folder, so comparing the two paths as
  // text would miss that they are the same. The process id keeps parallel runs apart, and the
  // first remove clears a link left by an earlier run; it deletes the link and not its target.
  auto viaLink = [&] {
    std::string link =
        fs::temp_directory_path() / ("quorvex-home-link-" + std::to_string(::getpid()));
    fs::remove(link);
    fs::create_directory_symlink(home.path(), link);
    ::setenv("HOME", link.c_str(), 1);
    auto r = newLocalConsole(home.path(), true);  // the resolved name of the same home
    fs::remove(link);
    return r;
  }();
  ::setenv("HOME", before.c_str(), 1);
  // HOME is put back before the first ASSERT, because a failed one leaves the test at once and
  // later tests would see the changed value.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "demo requires an explicit isolated --home directory");
  ASSERT_FALSE(viaLink);
  // The same folder is accepted once HOME no longer points to it.
  EXPECT_TRUE(newLocalConsole(home.path(), true));
}

// The maintenance task sleeps a tick at a time on the manual clock; each move of the clock is
// made while it sleeps, so it checks the idle time once after each.
TEST_F(Workflow, AnUnwatchedConsoleStopsAfterTheIdleTime) {
  clock::manualScope clk;
  auto c = start();
  ASSERT_TRUE(c);
  // Atomic, since the maintenance thread adds to it while this one reads it.
  std::atomic<int> stops = 0;
  auto ctx = context::withCancel(context::background());
  std::thread maintainer([&] { c->maintain(ctx, [&] { ++stops; }); });
  // Reads keep it going: one every half of the idle time, for six idle times.
  for (int i = 0; i < 12; ++i) {
    EXPECT_TRUE(clk.awaitWaiters(1));
    // The read comes before the move, so after the last round it is half the idle time old. The
    // next half brings it to exactly the idle time, which is not yet enough to stop.
    c->snapshot();
    clk.advance(http::idleStop / 2);
  }
  EXPECT_TRUE(clk.awaitWaiters(1));
  EXPECT_EQ(stops, 0);
  // Unread, it lasts the idle time exactly and stops at the first tick after it.
  clk.advance(http::idleStop / 2);
  EXPECT_TRUE(clk.awaitWaiters(1));
  EXPECT_EQ(stops, 0);
  clk.advance(maintenanceTick);
  maintainer.join();  // it ended by itself
  EXPECT_EQ(stops, 1);
}

// Concurrent actions from many tasks: the state stays one of the defined ones, and the console
// still works afterwards. Run under ThreadSanitizer this also checks the locking.
TEST_F(Workflow, ConcurrentActionsLeaveAConsistentState) {
  auto c = start();
  ASSERT_TRUE(c);
  std::vector<std::thread> workers;
  // The results are dropped because refusals are expected here: many of these actions cannot
  // succeed in the phase they happen to meet.
  std::vector<std::function<void()>> kinds = {
      [&] { (void)c->selectRoute("daily"); }, [&] { (void)c->startExport("daily"); },
      [&] { (void)c->demoConfirm(); },        [&] { c->cancelPending(); },
      [&] { (void)c->applyPlan(); },          [&] { (void)c->restorePlan(); },
      [&] { (void)c->snapshot(); },           [&] { (void)c->reconnect(); },
  };
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    workers.emplace_back([&, k] {
      // Each worker starts at a different action and goes round the list: worker 7 runs kinds[7],
      // then kinds[0], kinds[1] and so on. With eight kinds, 60 calls make seven full rounds and
      // four more.
      for (int i = 0; i < 60; ++i) kinds[(k + static_cast<std::size_t>(i)) % kinds.size()]();
    });
  }
  for (auto& w : workers) w.join();
  // Comes after the joins, so no worker can start another export behind it. One may still be
  // ending, hence the wait for both pending phases to pass.
  c->cancelPending();
  ASSERT_TRUE(eventually([&] {
    auto p = phaseOf(*c);
    return p != "confirm_export" && p != "canceling";
  }));
  consoleState s = c->snapshot();
  EXPECT_TRUE(s.phase == "idle" || s.phase == "ready" || s.phase == "applied" ||
              s.phase == "restored")
      << s.phase;
  EXPECT_EQ(s.selectedID, "daily");
  EXPECT_FALSE(s.preview);  // the cancel dropped it, and no late task brought one back
  ASSERT_TRUE(c->startExport("daily"));
  ASSERT_TRUE(c->demoConfirm());
  ASSERT_TRUE(eventually([&] { return phaseOf(*c) == "ready"; }));
  EXPECT_TRUE(c->applyPlan());
}

}  // namespace
}  // namespace quorvex::localconsole
