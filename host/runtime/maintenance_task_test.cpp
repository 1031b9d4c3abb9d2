// The maintenance tick: reconnection, a lost device, a link held by an operation, the idle end,
// an expired session and the heartbeat's judgement.
#include <gtest/gtest.h>

#include <future>

#include "dev/service/service.h"
#include "host/common/test_clock.h"
#include "host/runtime/runtime_test_fixtures.h"
#include "host/server/failure.h"

namespace quorvex::runtime {
namespace {

using namespace testing;

// Drives the maintenance tick by hand against an emulated device and checks the state, the port
// openings, the commands received and the service calls it leaves behind. The second given to tick
// picks the periodic work, reconnection on multiples of three and the heartbeat on multiples of
// ten, while the optional offset moves the time that expiry and idleness are judged by. The
// runtimeHeartbeat tests skip the tick and hand results straight to heartbeatResult; the
// runtimeHeartbeatCall tests take the whole path from tick through a local service to the device's
// notice.
constexpr const char* heartbeatEnded =
    "Connection stopped. Your previous tool settings have been restored where possible.";

using runtimeMaintain = runtimeTest;

TEST_F(runtimeMaintain, ReconnectsOnlyOnEveryThirdSecondWhileDisconnected) {
  paths.clear();
  // With no path to offer, an attempt ends at the lookup, so the lookups count the attempts.
  int lookups = 0;
  runtimeOps o = ops();
  o.candidates = [&]() -> result<std::vector<std::string>> {
    ++lookups;
    return paths;
  };
  start(std::move(o));
  struct {
    long long second;
    bool attempt;
  } cases[] = {{1, false}, {2, false}, {3, true},   {4, false},
               {5, false}, {6, true},  {300, true}, {301, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    int before = lookups;
    EXPECT_TRUE(tick(c.second));
    EXPECT_EQ(lookups - before, c.attempt ? 1 : 0);
    EXPECT_FALSE(state().connected);
  }
  paths = {"/dev/cu.usbmodem-emulated"};
  // 7 % 3 is 1, so the device that has just appeared waits; 9 % 3 is 0 and connects it.
  EXPECT_TRUE(tick(7));
  EXPECT_FALSE(state().connected);
  EXPECT_TRUE(tick(9));
  EXPECT_TRUE(state().connected);
  // Connected: the tick looks at the device instead, whatever the second.
  EXPECT_TRUE(tick(12));
  // Second 12 is a multiple of three too, but a connected tick returns before the reconnect step,
  // so the count stays at the one opening of second 9.
  EXPECT_EQ(opens, 1);
}

TEST_F(runtimeMaintain, ADeviceThatStopsAnsweringIsDisconnected) {
  emu.setPackages({stored("a", "Alpha")});
  connected();
  // A silent device fails the status command that a connected tick sends, whatever its second;
  // that failure invalidates the session and drops the link.
  emu.changeFaults([](emulator::faults& f) { f.silent = true; });
  EXPECT_TRUE(tick(1));
  runtimeState s = state();
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(s.message, text::disconnected);
  EXPECT_EQ(s.phase, phase::locked);
  ASSERT_TRUE(s.issue);
  EXPECT_EQ(s.issue->Stage, "usb_connection");
  EXPECT_FALSE(s.issue->Retrying);
  // An attempt that finds no answering device keeps telling why requests are blocked.
  EXPECT_TRUE(tick(3));
  s = state();
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(s.message, text::disconnected);
  // Back on the third second once it answers again.
  emu.changeFaults([](emulator::faults& f) { f.silent = false; });
  EXPECT_TRUE(tick(5));
  EXPECT_FALSE(state().connected);
  EXPECT_TRUE(tick(6));
  EXPECT_TRUE(state().connected);
  EXPECT_EQ(state().message, text::scanToAuthorize);
  // One opening by connected(), one by the failed attempt at second 3 and one at second 6; second
  // 5 opens nothing.
  EXPECT_EQ(opens, 3);
}

TEST_F(runtimeMaintain, TheTickLeavesTheDeviceAloneWhileTheLinkIsHeld) {
  connected();
  emu.changeFaults([](emulator::faults& f) { f.silent = true; });
  emu.clearReceived();
  std::promise<void> held;
  std::promise<void> release;
  // The link is held on another thread, since a thread must not try_lock a non-recursive mutex
  // that it already owns. The first promise makes the tick wait until the lock is really taken,
  // the second keeps it taken until the tick is over.
  std::thread holder([&] {
    std::lock_guard link(runtimeConsoleTestAccess::link(*console));
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  // This must not be an ASSERT: returning here would destroy a thread that is still joinable,
  // which terminates the program.
  EXPECT_TRUE(tick(1));
  release.set_value();
  holder.join();
  EXPECT_TRUE(emu.received().empty());
  // Still connected although the device is silent: had the tick sent its status command, the
  // failure would have disconnected it.
  EXPECT_TRUE(state().connected);
  // Once the link is free the same tick finds the silent device.
  EXPECT_TRUE(tick(2));
  EXPECT_FALSE(state().connected);
}

TEST_F(runtimeMaintain, AForegroundConsoleEndsAfterFiveIdleMinutes) {
  struct idleCase {
    const char* name;
    std::function<void(runtimeTest&)> setup;
    // How far ahead of the present the tick's time is set; nothing really waits.
    clock::duration later;
    bool keepsRunning;
  };
  const idleCase cases[] = {
      {"page away too long", [](runtimeTest&) {}, 301s, false},
      {"page away for less", [](runtimeTest&) {}, 299s, true},
      {"background service", [](runtimeTest& t) { t.console->hooks().background = true; }, 301s,
       true},
      {"operation running",
       [](runtimeTest& t) {
         t.connected();
         // The operation is begun and never finished, so the later tick finds it running.
         ASSERT_TRUE(t.console->operations().begin(phase::removing, "Removing."));
       },
       301s, true},
      {"file awaiting BOOT",
       [](runtimeTest& t) {
         t.connected();
         ASSERT_EQ(t.emu.usbDrop(acmeSigned().text, "acme.quorvex"), "awaiting_confirmation");
         // The phase changes only when a tick's device check reads the status after the drop, so
         // one tick has to run before the idle one.
         ASSERT_TRUE(t.tick(1));
         ASSERT_EQ(t.state().phase, phase::deviceImport);
       },
       301s, true},
      {"session active",
       [](runtimeTest& t) {
         runtimeConsoleTestAccess::activate(*t.console, "code-1", clock::now() + 1h);
       },
       301s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    c.setup(*this);
    EXPECT_EQ(tick(2, c.later), c.keepsRunning);
    // Each case gets a new console, because an operation, import or session left by one case would
    // keep the next from counting as idle.
    console.reset();
  }
}

TEST_F(runtimeMaintain, ReadingTheStateCountsAsThePagePresent) {
  clock::manualScope clk;
  start();
  clk.advance(240s);
  (void)console->snapshot();
  clk.advance(100s);
  // 340 s since the start, 100 s since the page read the state.
  EXPECT_TRUE(tick(1));
  // 100 s + 200 s is exactly 300 s, and the tick asks for more than the limit; one second further
  // ends the console. That last tick has second 3, yet idleness returns before any reconnection.
  clk.advance(200s);
  EXPECT_TRUE(tick(2)) << "300 s since the read is not yet more than 300 s";
  clk.advance(1s);
  EXPECT_FALSE(tick(3));
}

TEST_F(runtimeMaintain, AnExpiredSessionEnds) {
  runtimeConsole& rc = connected();
  runtimeConsoleTestAccess::activate(rc, "code-1", clock::now() + 10s);
  // activate sets up the session in the console, so the device is made to report the same one to
  // the check at 5 s.
  emu.overrideStatus("runtime_active", true);
  emu.overrideStatus("runtime_session", "code-1");
  EXPECT_TRUE(tick(1, 5s));
  EXPECT_TRUE(state().active);
  // 11 s is past the 10 s expiry. The tick judges idleness before it ends the session, so an
  // expiring tick still returns true.
  EXPECT_TRUE(tick(2, 11s));
  runtimeState s = state();
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.message, "Authorization expired. Scan again.");
  ASSERT_TRUE(s.issue);
  EXPECT_EQ(s.issue->Stage, "connection_check");
}

class runtimeHeartbeat : public runtimeTest {
 protected:
  void SetUp() override {
    start();
    runtimeConsoleTestAccess::activate(*console, "code-1", clock::now() + 1h);
  }
  const error retryable = server::failureError({.Code = "NET_TIMEOUT", .Retryable = true});
  const error fatal = server::failureError({.Code = "session_inactive", .Status = 409});
  // Taken as the fixture is built, before SetUp activates the session, so the hour of the session
  // reaches at least to t0 + 1h. The tests pass offsets from it instead of waiting.
  const clock::timePoint t0 = clock::now();
};

TEST_F(runtimeHeartbeat, RetryableFailuresKeepTheSessionForAMinute) {
  // The rows are one sequence on one session, not separate cases: the failure at 0 s starts the
  // minute, 59 s is still within it and 60 s ends it.
  struct {
    clock::duration at;
    bool ended;
  } cases[] = {{0s, false}, {30s, false}, {59s, false}, {60s, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(c.at).count());
    heartbeatOutcome o = console->maintenance().heartbeatResult("code-1", retryable, t0 + c.at);
    runtimeState s = state();
    EXPECT_EQ(o.ended, c.ended);
    EXPECT_EQ(s.active, !c.ended);
    ASSERT_TRUE(s.issue);
    EXPECT_EQ(o.code, s.issue->Code);
    EXPECT_EQ(s.issue->Stage, "connection_check");
    EXPECT_EQ(s.issue->Retrying, !c.ended);
    if (c.ended) {
      EXPECT_EQ(s.message, heartbeatEnded);
    }
  }
}

TEST_F(runtimeHeartbeat, ARetryableFailureAfterTheSessionExpiredEndsIt) {
  // The session is activated again with only 30 s to live. The failure at 31 s comes 2 s after the
  // first one, well within the minute, so it is the expiry that ends the session.
  runtimeConsoleTestAccess::activate(*console, "code-1", t0 + 30s);
  struct {
    clock::duration at;
    bool ended;
  } cases[] = {{29s, false}, {31s, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(c.at).count());
    heartbeatOutcome o = console->maintenance().heartbeatResult("code-1", retryable, t0 + c.at);
    EXPECT_EQ(o.ended, c.ended);
    EXPECT_EQ(state().active, !c.ended);
    ASSERT_TRUE(state().issue);
    EXPECT_EQ(state().issue->Retrying, !c.ended);
  }
  EXPECT_EQ(state().message, heartbeatEnded);
}

TEST_F(runtimeHeartbeat, ANonRetryableFailureEndsAtOnce) {
  heartbeatOutcome o = console->maintenance().heartbeatResult("code-1", fatal, t0);
  EXPECT_TRUE(o.ended);
  runtimeState s = state();
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.phase, phase::locked);
  EXPECT_EQ(s.message, heartbeatEnded);
  ASSERT_TRUE(s.issue);
  EXPECT_FALSE(s.issue->Retrying);
  EXPECT_EQ(o.code, s.issue->Code);
  // Ending sets an issue and does not resolve it, so both pointers share one record.
  EXPECT_EQ(s.last_issue, s.issue);
}

TEST_F(runtimeHeartbeat, SuccessResolvesTheIssueAndRestartsTheGrace) {
  console->maintenance().heartbeatResult("code-1", retryable, t0);
  ASSERT_TRUE(state().issue);
  // Without this success the failure at 100 s would be past the minute that began at t0, and would
  // end the session.
  heartbeatOutcome o = console->maintenance().heartbeatResult("code-1", std::nullopt, t0 + 50s);
  EXPECT_FALSE(o.ended);
  EXPECT_EQ(o.code, "");
  runtimeState s = state();
  EXPECT_TRUE(s.active);
  EXPECT_FALSE(s.issue);
  ASSERT_TRUE(s.last_issue);
  EXPECT_NE(s.last_issue->ResolvedAt, "");
  EXPECT_EQ(toJSON(s).find("last_issue")->text("resolved_at"), s.last_issue->ResolvedAt);
  // The minute counts again from the next failure.
  EXPECT_FALSE(console->maintenance().heartbeatResult("code-1", retryable, t0 + 100s).ended);
  EXPECT_TRUE(state().active);
  // The new failure's record has replaced the resolved one as the last issue.
  EXPECT_EQ(state().last_issue->ResolvedAt, "");
}

TEST_F(runtimeHeartbeat, TheSameFailureAgainKeepsItsIssue) {
  console->maintenance().heartbeatResult("code-1", retryable, t0);
  // The copy keeps a pointer to the record, so comparing pointers later shows whether the second
  // failure made a new one.
  runtimeState first = state();
  console->maintenance().heartbeatResult("code-1", retryable, t0 + 20s);
  runtimeState second = state();
  ASSERT_TRUE(first.issue);
  EXPECT_EQ(second.issue, first.issue);  // the very record, its time included
  EXPECT_EQ(second.issue->At, first.issue->At);
}

TEST_F(runtimeHeartbeat, AResultOfAnotherSessionIsIgnored) {
  // The fatal error would end code-1 at once if the session code were not compared first.
  heartbeatOutcome o = console->maintenance().heartbeatResult("code-2", fatal, t0);
  EXPECT_FALSE(o.ended);
  EXPECT_EQ(o.code, "");
  EXPECT_TRUE(state().active);
  EXPECT_FALSE(state().issue);
}

// The heartbeat sent by the tick to a service on 127.0.0.1.
class runtimeHeartbeatCall : public runtimeTest {
 protected:
  void SetUp() override {
    svc.addRoute("runtime/status", [](const json::value& body) {
      // Only the right code and secret together get the active reply, so a heartbeat with wrong
      // credentials shows up as a failure.
      if (body.text("code") == "code-1" && body.text("poll_secret") == "secret-code-1") {
        return service::reply{200, json::object{{"status", "active"}}};
      }
      return service::reply{404, json::object{{"error", "session_not_found"}}};
    });
    auto base = svc.start();
    // A fatal failure in SetUp keeps the test body from running; the console needs this address to
    // start.
    ASSERT_TRUE(base) << base.error().text();
    emu.setPackages({stored("a", "Alpha")});
    start(ops(), "", *base);
    connected();
    runtimeConsoleTestAccess::activate(*console, "code-1", clock::now() + 1h);
    // The device's own session, as authorization would have left it.
    emu.overrideStatus("runtime_active", true);
    emu.overrideStatus("runtime_session", "code-1");
  }
  service::service svc;
};

TEST_F(runtimeHeartbeatCall, GoesOutEveryTenthSecondWithTheSession) {
  // 9 is a multiple of three, but a connected tick does not reconnect, and none of these seconds
  // is a multiple of ten.
  for (long long s : {1, 2, 9, 11}) EXPECT_TRUE(tick(s));
  EXPECT_TRUE(svc.calls().empty());
  EXPECT_TRUE(tick(10));
  auto calls = svc.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "runtime/status");
  EXPECT_EQ(calls[0].body.text("code"), "code-1");
  EXPECT_EQ(calls[0].body.text("poll_secret"), "secret-code-1");
  runtimeState s = state();
  EXPECT_TRUE(s.active);
  EXPECT_FALSE(s.issue);
  EXPECT_EQ(receivedCount("SESSION_END"), 0);
}

TEST_F(runtimeHeartbeatCall, ARetryableFailureIsShownOnTheDevice) {
  // The fault is used up by one call, so the heartbeat at second 20 reaches the route and
  // succeeds.
  svc.inject({.path = "runtime/status", .status = 503});
  EXPECT_TRUE(tick(10));
  runtimeState s = state();
  EXPECT_TRUE(s.active);
  ASSERT_TRUE(s.issue);
  EXPECT_TRUE(s.issue->Retrying);
  json::value notice = *emu.snapshot().find("notice");
  EXPECT_EQ(notice.text("code"), s.issue->Code);
  EXPECT_TRUE(notice.flag("retrying"));
  EXPECT_EQ(receivedCount("SESSION_END"), 0);
  // The next success clears it, on the device too.
  EXPECT_TRUE(tick(20));
  EXPECT_FALSE(state().issue);
  EXPECT_TRUE(state().active);
  notice = *emu.snapshot().find("notice");
  EXPECT_EQ(notice.text("code"), "");
  EXPECT_FALSE(notice.flag("retrying"));
}

TEST_F(runtimeHeartbeatCall, ADeviceWithoutHostNoticeIsToldNothing) {
  emu.overrideStatus("host_notice", false);
  // Connecting again lets the console read the changed status and learn that the device takes no
  // notices.
  ASSERT_TRUE(console->devices().connect());
  runtimeConsoleTestAccess::activate(*console, "code-1", clock::now() + 1h);
  emu.clearReceived();
  svc.inject({.path = "runtime/status", .status = 503});
  EXPECT_TRUE(tick(10));
  ASSERT_TRUE(state().issue);  // shown on the page only
  EXPECT_TRUE(tick(20));
  EXPECT_FALSE(state().issue);
  EXPECT_EQ(receivedCount("HOST_NOTICE"), 0);
  // One status check for each tick: the device was reachable, so the missing notices are not due
  // to a lost link.
  EXPECT_EQ(receivedCount("STATUS"), 2);
}

TEST_F(runtimeHeartbeatCall, AnEndedSessionEndsOnTheDeviceToo) {
  struct {
    const char* name;
    service::fault f;
  } cases[] = {
      {"inactive", {.path = "runtime/status", .status = 409, .error = "session_inactive"}},
      {"not found", {.path = "runtime/status", .status = 404, .error = "session_not_found"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before has ended the session, so each one activates it anew and clears the received
    // commands to count its own SESSION_END.
    runtimeConsoleTestAccess::activate(*console, "code-1", clock::now() + 1h);
    emu.clearReceived();
    svc.inject(c.f);
    EXPECT_TRUE(tick(10));
    runtimeState s = state();
    EXPECT_FALSE(s.active);
    EXPECT_EQ(s.message, heartbeatEnded);
    ASSERT_TRUE(s.issue);
    EXPECT_FALSE(s.issue->Retrying);
    EXPECT_EQ(receivedCount("SESSION_END"), 1);
    json::value notice = *emu.snapshot().find("notice");
    EXPECT_EQ(notice.text("code"), s.issue->Code);
    EXPECT_FALSE(notice.flag("retrying"));
  }
}

}  // namespace
}  // namespace quorvex::runtime
