// Runtime authorization against the emulated Tolva and the service emulator, on the manual
// clock: the phone's approval, BOOT, the failures and who ends what, and automatic starts.
#include <gtest/gtest.h>

#include <algorithm>

#include "dev/service/service.h"
#include "host/runtime/runtime_test_fixtures.h"

namespace quorvex::runtime {
namespace {

using namespace testing;

// Written out again and not shared with the code, so that a change of the text the user sees shows
// up as a failure.
constexpr const char* activeText = "ACTIVE. Keep your Tolva connected to use this configuration.";

class runtimeAuthorize : public runtimeTest {
 public:
  // The service starts before the console because startWith hands its address to the console.
  void SetUp() override {
    auto started = svc.start();
    ASSERT_TRUE(started) << started.error().text();
    emu.setPackages({stored("a", "Alpha")});
  }
  // The members of this class are destroyed before those of the base. Without this, the console's
  // tasks would still be running when the service and the manual clock are gone.
  void TearDown() override { console.reset(); }

  // Gives back a console already connected to the emulated device, so that a test can authorize at
  // once.
  runtimeConsole& startWith(runtimeOps o) {
    start(std::move(o), "", svc.base());
    return connected();
  }
  runtimeConsole& startConnected() { return startWith(ops()); }

  // Moves the clock on, wait by wait, until the state satisfies pred; how far it moved.
  std::optional<clock::duration> until(const std::function<bool(const runtimeState&)>& pred) {
    // The predicate is polled while the manual clock is moved on whenever the code under test
    // waits on it, so minutes of waiting pass quickly. An empty optional means the state never
    // came; a clock that did not have to move still counts as success.
    bool reached = false;
    clock::duration moved = clk.advanceWhileBlocked(
        [&] { reached = eventually([&] { return pred(state()); }, std::chrono::seconds(20)); });
    if (!reached) return std::nullopt;
    return moved;
  }
  static bool isPhase(const runtimeState& s, std::string_view p) { return s.phase == p; }

  std::vector<std::string> servicePaths() { return svc.callPaths(); }
  int servicePolls() { return serviceCount("runtime/status"); }
  int serviceCount(std::string_view path) {
    // Kept in a variable because the service returns a fresh list for each call. The comparison is
    // with the whole path, so runtime/session does not count runtime/status.
    auto paths = servicePaths();
    return static_cast<int>(std::ranges::count(paths, std::string(path)));
  }

  // Declared before svc, so it is destroyed after it and the service never outlives the manual
  // clock.
  clock::manualScope clk;
  service::service svc;
};

TEST_F(runtimeAuthorize, AnApprovedSessionBecomesActiveAfterBoot) {
  runtimeConsole& rc = startConnected();
  ASSERT_TRUE(rc.authorization().authorize());
  // The address appears once the service has opened the session and the device has been given it,
  // so this is the earliest point at which a phone could approve.
  auto s = until([](const runtimeState& s) { return !s.authorization_url.empty(); });
  ASSERT_TRUE(s);
  EXPECT_EQ(state().phase, phase::awaitingPhone);
  // The service got the device's attestation whole, and the device shows the service's URL.
  auto sessions = svc.runtimeSessions();
  // An assertion, since the lines after it index the list.
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].attestation.text("type"), "session");
  EXPECT_EQ(sessions[0].attestation.text("device_id"), "tolva-emulator-0001");
  EXPECT_EQ(state().authorization_url, svc.base() + "/r/" + sessions[0].code);

  // BOOT is pressed by the emulator two seconds on, so the device becomes active in the course of
  // the wait and not at once.
  emu.setAutoPress(std::chrono::seconds(2));
  ASSERT_TRUE(svc.setRuntimeStatus(sessions[0].code, "approved"));
  ASSERT_TRUE(until([](const runtimeState& s) { return s.active; }));
  // One copy for all the checks below, so that they speak of the same moment.
  runtimeState done = state();
  EXPECT_EQ(done.phase, phase::ready);
  EXPECT_EQ(done.message, activeText);
  EXPECT_EQ(done.authorization_url, "");
  EXPECT_EQ(done.issue, nullptr);
  EXPECT_TRUE(emu.status().flag("runtime_active"));
  // The device must be live with the service's own code: this pair is what activateOnDevice waits
  // for.
  EXPECT_EQ(emu.status().text("runtime_session"), sessions[0].code);
}

TEST_F(runtimeAuthorize, TheGrantIsSentAgainEvery15SecondsUntilItExpiresAt90) {
  // Filled on the thread of the operation and read by the test, hence the mutex.
  std::vector<clock::timePoint> grants;  // when each SESSION_GRANT was sent
  mutex grantsMu;
  runtimeOps o = ops();
  // The hook sees each command before the emulator does. It notes the time of a grant and returns
  // nothing, which lets the command through unchanged.
  o.open = [&](const std::string&) {
    return result<std::unique_ptr<device::runtimeBoard>>(std::make_unique<hookedBoard>(
        emu, [&](std::string_view cmd) -> std::optional<result<json::value>> {
          std::lock_guard lock(grantsMu);
          if (cmd.starts_with("SESSION_GRANT")) grants.push_back(clock::now());
          return std::nullopt;
        }));
  };
  runtimeConsole& rc = startWith(o);
  ASSERT_TRUE(rc.authorization().authorize());
  ASSERT_TRUE(until([](const runtimeState& s) { return !s.authorization_url.empty(); }));
  std::string code = svc.runtimeSessions().at(0).code;
  ASSERT_TRUE(svc.setRuntimeStatus(code, "approved"));
  // Waits for the stage after the approval; the device has not asked for automatic authorization,
  // so the message asks for BOOT and does not speak of connecting tools.
  ASSERT_TRUE(until([](const runtimeState& s) { return s.phase == phase::awaitingDevice; }));
  EXPECT_EQ(state().message, "Check the configuration on your Tolva. Press BOOT to activate.");

  // No BOOT: the wait ends at 90 s with the grant sent at 0, 15, 30, 45, 60 and 75 s.
  ASSERT_TRUE(until([](const runtimeState& s) { return s.issue && s.phase == phase::locked; }));
  runtimeState s = state();
  EXPECT_EQ(s.issue->Stage, "device_activation");
  EXPECT_EQ(s.message, text::operationEnded);
  EXPECT_FALSE(s.active);
  std::lock_guard lock(grantsMu);
  // A grant every 15 seconds within 90 gives six; the seventh would fall due just as the wait
  // ends.
  ASSERT_EQ(grants.size(), 6u);
  for (std::size_t i = 1; i < grants.size(); ++i) {
    EXPECT_GE(grants[i] - grants[i - 1], std::chrono::seconds(15)) << i;
    // The upper bound leaves 250 milliseconds for the steps in which the wait looks at the clock.
    EXPECT_LE(grants[i] - grants[i - 1], std::chrono::milliseconds(15250)) << i;
  }
  // The device and the service are each told once: the failure steps run a single time although
  // the grant was sent six times.
  EXPECT_EQ(receivedCount("SESSION_END"), 1);
  EXPECT_EQ(serviceCount("runtime/end"), 1);
  EXPECT_EQ(svc.findRuntimeSession(code)->status, "ended");
}

// The rows follow the order of the steps, from the first device command to the phone's approval.
// Until openSession has succeeded, a failure ends the session on the device only; after that, at
// the service too.
TEST_F(runtimeAuthorize, AFailureEndsTheSessionWhereItIsKnownAndShowsAnIssue) {
  struct failureCase {
    std::string name;
    std::function<void(runtimeAuthorize&)> arrange;
    // A hook on the device's commands; none lets them all through.
    std::function<std::optional<result<json::value>>(std::string_view)> device;
    std::string stage;
    bool serverSessionEnded;  // runtime/end posted
  };
  auto refuse = [](std::string_view word) {
    // Keeps its own copy of the word, as the hook lives longer than the view it was made from.
    return [word = std::string(word)](std::string_view cmd) -> std::optional<result<json::value>> {
      if (cmd.starts_with(word)) return result<json::value>(fail("device: refused"));
      return std::nullopt;
    };
  };
  std::vector<failureCase> cases = {
      {"SESSION_START refused", nullptr, refuse("SESSION_START"), "usb_start", false},
      {"unreadable payload", nullptr,
       [](std::string_view cmd) -> std::optional<result<json::value>> {
         // The device's answer is replaced by one whose payload yields no JSON object. The payload
         // is first read after the post to the service, which is why the stage is create_session
         // and not usb_start.
         if (!cmd.starts_with("SESSION_START")) return std::nullopt;
         return result<json::value>(json::object{{"type", "session"}, {"payload", "bm90IGpzb24="}});
       },
       "create_session", false},
      {"SESSION_URL refused", nullptr, refuse("SESSION_URL"), "create_session", false},
      {"server refuses the session",
       [](runtimeAuthorize& t) {
         // Refused by the service itself, so there is no session there to end.
         t.svc.inject({.path = "runtime/session", .status = 403, .error = "device_not_allowed"});
       },
       nullptr, "create_session", false},
      {"server refuses the poll",
       [](runtimeAuthorize& t) {
         // A 401 is not worth a retry, so the first poll ends the wait.
         t.svc.inject({.path = "runtime/status", .status = 401, .error = "invalid_session"});
       },
       nullptr, "phone_approval", true},
      {"storage locks while the phone approves", nullptr,
       [this](std::string_view cmd) -> std::optional<result<json::value>> {
         // Locks the storage at the first status command after the address was shown, so it is the
         // check between polls that finds it and not the opening steps.
         if (cmd == device::cmd::status && receivedCount("SESSION_URL") > 0) {
           emu.setLocked(true);
         }
         return std::nullopt;
       },
       "phone_approval", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The service and the emulator are shared by the rows, so faults, calls and the lock of the
    // row before are cleared; the counts below are for one row.
    svc.clearFaults();
    svc.clearCalls();
    emu.setLocked(false);
    emu.clearReceived();
    runtimeOps o = ops();
    if (c.device) {
      // The hook is copied into the opener, which makes a new board each time the console opens
      // the device.
      o.open = [&, hook = c.device](const std::string&) {
        return result<std::unique_ptr<device::runtimeBoard>>(
            std::make_unique<hookedBoard>(emu, hook));
      };
    }
    if (c.arrange) c.arrange(*this);
    runtimeConsole& rc = startWith(o);
    ASSERT_TRUE(rc.authorization().authorize());
    ASSERT_TRUE(until([](const runtimeState& s) { return s.issue != nullptr; }));
    // The issue is set before the failure steps are over. The phase changes only when the
    // operation ends, so the counts below are final once it does.
    ASSERT_TRUE(eventually([&] { return state().phase == phase::locked; }));
    runtimeState s = state();
    EXPECT_EQ(s.issue->Stage, c.stage);
    EXPECT_FALSE(s.issue->Retrying);
    EXPECT_EQ(s.message, text::operationEnded);
    EXPECT_EQ(s.error, "");  // the issue speaks instead
    EXPECT_FALSE(s.active);
    EXPECT_EQ(receivedCount("SESSION_END"), 1);
    // This is run.serverSession seen from outside: the post is made only if the session had been
    // opened and stored.
    EXPECT_EQ(serviceCount("runtime/end"), c.serverSessionEnded ? 1 : 0);
    console.reset();
  }
}

// A denial comes as an answer to a poll, and it must not be retried like an unreachable service.
TEST_F(runtimeAuthorize, APhoneDenialEndsTheWaitAsAnEndedSession) {
  runtimeConsole& rc = startConnected();
  ASSERT_TRUE(rc.authorization().authorize());
  ASSERT_TRUE(until([](const runtimeState& s) { return !s.authorization_url.empty(); }));
  std::string code = svc.runtimeSessions().at(0).code;
  ASSERT_TRUE(svc.denyRuntime(code));
  // The next poll ends the wait, long before the operation's limit would.
  auto waited = until([](const runtimeState& s) { return s.issue != nullptr; });
  ASSERT_TRUE(waited);
  // Bounded by a tenth of the limit, to tell an end by the next poll from an end by the operation
  // running out.
  EXPECT_LT(*waited, operationLimit / 10);
  ASSERT_TRUE(eventually([&] { return state().phase == phase::locked; }));
  runtimeState s = state();
  EXPECT_EQ(s.issue->Code, "SESSION_ENDED");
  EXPECT_EQ(s.issue->Stage, "phone_approval");
  EXPECT_FALSE(s.issue->Retrying);
  EXPECT_EQ(s.message, text::operationEnded);
  EXPECT_FALSE(s.active);
  EXPECT_EQ(receivedCount("SESSION_END"), 1);
  // Without an approval there is no grant, so the device must never have been offered one.
  EXPECT_EQ(receivedCount("SESSION_GRANT"), 0);
  EXPECT_EQ(serviceCount("runtime/end"), 1);
  EXPECT_EQ(svc.findRuntimeSession(code)->status, "ended");
}

TEST_F(runtimeAuthorize, AnUnreachableServerIsRetriedEvery3SecondsAsARetryingIssue) {
  runtimeConsole& rc = startConnected();
  // The service stays unreachable until the test has seen the issue: with a fixed number of
  // failures the manual clock can run through all of them before a busy test looks.
  svc.inject({.path = "runtime/status", .times = 1000, .status = 503, .error = "unavailable"});
  ASSERT_TRUE(rc.authorization().authorize());
  // Holds the very state that met the condition; the task goes on, and a later look could find
  // another.
  runtimeState seen;
  ASSERT_TRUE(until([&](const runtimeState& s) {
    seen = s;
    // Four polls give the three gaps that are measured at the end.
    return s.issue && s.issue->Retrying && servicePolls() >= 4;
  }));
  // The wait is not over: the stage and the phase stay at the phone's approval while the issue is
  // shown as retrying.
  EXPECT_EQ(seen.issue->Stage, "phone_approval");
  EXPECT_EQ(seen.phase, phase::awaitingPhone);
  svc.clearFaults();
  // The service answers again: the issue is resolved, polling goes on.
  ASSERT_TRUE(until([&](const runtimeState& s) {
    return !s.issue && s.last_issue && !s.last_issue->ResolvedAt.empty();
  })) << json::write(toJSON(state()));
  EXPECT_EQ(state().phase, phase::awaitingPhone);
  // Told by when the service saw each poll: the clock may have run on past a failure before
  // the test saw it, so how far it moved after that says nothing.
  std::vector<clock::timePoint> polls;
  for (const auto& c : svc.calls()) {
    // The service's list also holds the post that opened the session, which is no poll.
    if (c.path == "runtime/status") polls.push_back(c.at);
  }
  ASSERT_GE(polls.size(), 4u);  // failures, then the answer (and the regular polls after)
  // Compares the first four polls, for example at 0, 3, 6 and 9 seconds. The later ones are left
  // out, since polls after a good answer follow the regular interval.
  for (std::size_t i = 1; i <= 3; ++i) {
    EXPECT_GE(polls[i] - polls[i - 1], std::chrono::seconds(3)) << "retry " << i;
  }
}

// The approval lacks expires_at, and this is noticed only after BOOT, when the device is already
// live. Both sides must be ended, or the device would stay active without a session in the
// console.
TEST_F(runtimeAuthorize, AMissingExpiryFailsAfterBootAndEndsTheSessionOnBothSides) {
  svc.setGrantSettings({.expiresAt = false});
  runtimeConsole& rc = startConnected();
  emu.setAutoPress(std::chrono::seconds(1));
  ASSERT_TRUE(rc.authorization().authorize());
  ASSERT_TRUE(until([](const runtimeState& s) { return !s.authorization_url.empty(); }));
  std::string code = svc.runtimeSessions().at(0).code;
  ASSERT_TRUE(svc.setRuntimeStatus(code, "approved"));
  ASSERT_TRUE(until([](const runtimeState& s) { return s.issue != nullptr; }));
  EXPECT_EQ(state().issue->Stage, "device_activation");
  EXPECT_FALSE(state().active);
  // Can be checked as soon as the issue is seen, because the command is sent before the issue is
  // set.
  EXPECT_EQ(receivedCount("SESSION_END"), 1);
  EXPECT_FALSE(emu.status().flag("runtime_active"));
  // The post to the service comes after the issue is set, so it may still be under way and has to
  // be waited for.
  EXPECT_TRUE(eventually([&] { return svc.findRuntimeSession(code)->status == "ended"; }));
}

TEST_F(runtimeAuthorize, AStopDuringPhoneApprovalEndsItAtOnceWithoutAnIssue) {
  runtimeConsole& rc = startConnected();
  ASSERT_TRUE(rc.authorization().authorize());
  ASSERT_TRUE(until([](const runtimeState& s) { return !s.authorization_url.empty(); }));
  std::string code = svc.runtimeSessions().at(0).code;
  // Runs on the test's thread and returns when the stop is complete, so the state is read below
  // without waiting.
  rc.ending().stop();
  runtimeState s = state();
  EXPECT_EQ(s.message, text::stoppedScanAgain);
  EXPECT_EQ(s.phase, phase::locked);
  // The interrupted task does fail, but by then the generation has changed and its failure steps
  // return before setting an issue.
  EXPECT_EQ(s.issue, nullptr);
  EXPECT_EQ(receivedCount("SESSION_END"), 1);
  EXPECT_EQ(svc.findRuntimeSession(code)->status, "ended");
  // The stop waited for the task to let go of the link: it has ended, and its failure steps
  // stood aside for the stop.
  EXPECT_EQ(serviceCount("runtime/end"), 1);
  EXPECT_EQ(receivedCount("SESSION_END"), 1);
  EXPECT_EQ(state().issue, nullptr);
}

// The device is told in any case, as it could hold a session the console does not know of; the
// service is called only when there is a code to end.
TEST_F(runtimeAuthorize, AStopWithNoSessionEverAuthorizedPostsNothing) {
  runtimeConsole& rc = startConnected();
  svc.clearCalls();
  rc.ending().stop();
  EXPECT_EQ(receivedCount("SESSION_END"), 1);
  EXPECT_TRUE(servicePaths().empty());
}

// Four minutes are 240 seconds and lie within the limit; 301 seconds lie beyond it. In the second
// case the operation has already failed when the approval would come.
TEST_F(runtimeAuthorize, TheOperationLimitBoundsALateApproval) {
  struct lateCase {
    std::string name;
    clock::duration approvalAfter;
    bool active;
  } cases[] = {{"after four minutes", std::chrono::minutes(4), true},
               {"after the limit", std::chrono::seconds(301), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu.setAutoPress(std::chrono::seconds(3));
    runtimeConsole& rc = startConnected();
    ASSERT_TRUE(rc.authorization().authorize());
    ASSERT_TRUE(until([](const runtimeState& s) { return !s.authorization_url.empty(); }));
    // The service keeps the sessions of the round before, so the newest is the last one.
    std::string code = svc.runtimeSessions().back().code;
    const clock::timePoint began = clock::now();
    clk.advanceWhileBlocked([&] {
      // Ends early if an issue appears, so that the late case does not depend on which comes
      // first, the limit or the 301 seconds.
      eventually([&] { return clock::now() - began >= c.approvalAfter || state().issue; });
    });
    // With an issue shown the session has been given up, and there is nothing left to approve.
    if (state().issue == nullptr) {
      ASSERT_TRUE(svc.setRuntimeStatus(code, "approved"));
    }
    ASSERT_TRUE(until([](const runtimeState& s) { return s.active || s.issue; }));
    EXPECT_EQ(state().active, c.active);
    if (!c.active) {
      EXPECT_EQ(state().issue->Stage, "phone_approval");
    }
    // Ends this round's session and tasks before the next round starts a console on the same
    // device and service.
    console.reset();
  }
}

TEST_F(runtimeAuthorize, TheDeviceAskingStartsItAndAFailurePausesFurtherAttempts) {
  emu.overrideStatus("runtime_auto", true);
  svc.inject({.path = "runtime/session", .times = 0, .status = 403, .error = "device_not_allowed"});
  runtimeConsole& rc = startConnected();
  ASSERT_TRUE(state().automatic);
  // No one calls authorize here: the tick finds that the device asks for it and starts it.
  EXPECT_TRUE(tick(1));
  ASSERT_TRUE(until([](const runtimeState& s) { return s.issue != nullptr; }));
  ASSERT_TRUE(eventually([&] { return state().phase == phase::locked; }));
  EXPECT_EQ(serviceCount("runtime/session"), 1);
  // Paused: ticks long after start nothing more.
  clk.advance(std::chrono::minutes(2));
  // Two minutes are well past the 30 seconds between automatic attempts, so only the pause can be
  // what holds this tick back.
  EXPECT_TRUE(tick(2));
  EXPECT_EQ(state().phase, phase::locked);
  EXPECT_EQ(serviceCount("runtime/session"), 1);
  // The page's authorize resumes it.
  svc.clearFaults();
  // Unlike authorize, this lifts the pause before it begins.
  ASSERT_TRUE(rc.authorization().authorizeFromPage());
  ASSERT_TRUE(until([](const runtimeState& s) { return !s.authorization_url.empty(); }));
  // One post from the automatic attempt and one from the page; none from the tick in between.
  EXPECT_EQ(serviceCount("runtime/session"), 2);
}

// Connecting again is not enough to lift the pause. It takes a changed connection_id, so a console
// that reconnects by itself does not repeat a refused authorization.
TEST_F(runtimeAuthorize, OnlyANewDeviceConnectionResumesPausedAttempts) {
  emu.overrideStatus("runtime_auto", true);
  svc.inject({.path = "runtime/session", .times = 0, .status = 403, .error = "device_not_allowed"});
  runtimeConsole& rc = startConnected();
  EXPECT_TRUE(tick(1));
  ASSERT_TRUE(until([](const runtimeState& s) { return s.issue != nullptr; }));
  ASSERT_TRUE(eventually([&] { return state().phase == phase::locked; }));
  ASSERT_EQ(serviceCount("runtime/session"), 1);
  // Moves past the retry interval, so that the next tick is held back by the pause alone.
  clk.advance(std::chrono::minutes(2));
  // Connected again to the same plugging-in: still paused.
  ASSERT_TRUE(rc.devices().connect());
  EXPECT_TRUE(tick(2));
  EXPECT_EQ(serviceCount("runtime/session"), 1);
  // Plugged in anew: the device reports another connection_id.
  emu.newConnection();
  ASSERT_TRUE(rc.devices().connect());
  EXPECT_TRUE(tick(3));
  // The condition looks at the service and not at the state, because the second attempt is refused
  // as well and would show much the same state.
  EXPECT_TRUE(until([&](const runtimeState&) { return serviceCount("runtime/session") == 2; }));
}

TEST_F(runtimeAuthorize, AutomaticAttemptsThatDoNotPauseAreAtLeast30SecondsApart) {
  emu.overrideStatus("runtime_auto", true);
  runtimeConsole& rc = startConnected();
  // An attempt that cannot begin (the device awaits BOOT for a copied file) does not pause the
  // next. The test holds the link, so that the ticks try to authorize and look at nothing else.
  ASSERT_EQ(emu.usbDrop(acmeSigned().text, "acme.quorvex"), "awaiting_confirmation");
  ASSERT_TRUE(observe(emu.status()));
  // The waiting import is what makes authorize unable to begin, so the attempt fails before a task
  // or an issue exists.
  ASSERT_EQ(state().phase, phase::deviceImport);
  std::lock_guard link(runtimeConsoleTestAccess::link(rc));
  EXPECT_TRUE(tick(1));
  // The error text is the trace of an attempt: it is set when authorize cannot begin.
  EXPECT_EQ(state().error, text::notReady);
  // Counted from the first attempt the steps fall at 10, 29 and 31 seconds, so the last two lie on
  // either side of the 30 second interval.
  struct {
    clock::duration later;  // after the step before
    bool attempted;
  } steps[] = {{std::chrono::seconds(10), false},
               {std::chrono::seconds(19), false},
               {std::chrono::seconds(2), true}};
  long long second = 1;
  for (const auto& step : steps) {
    // Clears the text of the attempt before, so that finding it again after the tick proves a new
    // attempt.
    rc.showError(error(""));
    clk.advance(step.later);
    EXPECT_TRUE(tick(++second));
    EXPECT_EQ(state().error == text::notReady, step.attempted) << second;
  }
}

}  // namespace
}  // namespace quorvex::runtime
