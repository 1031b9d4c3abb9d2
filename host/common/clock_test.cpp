#include "host/common/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/common/context.h"
#include "host/common/mutex.h"
#include "host/common/test_clock.h"

namespace quorvex::clock {
namespace {

using namespace std::chrono_literals;

class ClockScale : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = scale(); }
  void TearDown() override { setScale(saved_); }
  double saved_ = 1;
};

TEST_F(ClockScale, DivisorShortensDurations) {
  setScale(1);
  EXPECT_EQ(scaled(30s), duration(30s));
  setScale(100);
  EXPECT_EQ(scale(), 100);
  EXPECT_EQ(scaled(30s), duration(300ms));
  EXPECT_EQ(scaled(1ms), duration(10us));
  setScale(0.5);
  EXPECT_EQ(scaled(1s), duration(2s));
}

TEST_F(ClockScale, NonPositiveDivisorMeansNoScaling) {
  setScale(0);
  EXPECT_EQ(scale(), 1);
  setScale(-3);
  EXPECT_EQ(scaled(5s), duration(5s));
}

// Only a plain number from 1 to the bound is taken from the environment; anything else leaves
// the waits as they were.
TEST_F(ClockScale, EnvironmentScaleIsBounded) {
  struct {
    const char* text;  // nullptr: unset
    double want;
  } cases[] = {{"20", 20},    {"1000", 1000}, {"1", 1},    {"1001", 7}, {"inf", 7},
               {"1e-300", 7}, {"0", 7},       {"-5", 7},   {"nan", 7},  {"abc", 7},
               {"20x", 7},    {"", 7},        {nullptr, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "unset");
    setScale(7);
    if (c.text) {
      ::setenv("QUORVEX_TEST_TIME_SCALE", c.text, 1);
    } else {
      ::unsetenv("QUORVEX_TEST_TIME_SCALE");
    }
    useEnvironmentScale();
    EXPECT_EQ(scale(), c.want);
  }
  ::unsetenv("QUORVEX_TEST_TIME_SCALE");
}

TEST(Clock, NowIsMonotonic) {
  auto a = now();
  auto b = now();
  EXPECT_LE(a, b);
}

TEST(Clock, AfterHoldsAtTheEndOfTime) {
  EXPECT_EQ(after(duration::max()), timePoint::max());
  manualScope clk;
  EXPECT_EQ(after(5s), clk.now() + 5s);
}

// One thread waiting on a condition through the installed clock, and what it answered.
struct conditionWait {
  mutex mu;
  std::condition_variable_any cv;
  bool flag GUARDED_BY(mu) = false;
  std::atomic<bool> finished = false;
  std::optional<bool> answer;  // read after join
  std::thread thread;

  explicit conditionWait(duration d) {
    thread = std::thread([this, d] {
      std::unique_lock lock(mu);
      answer = waitFor(cv, lock, d, [this]() REQUIRES(mu) { return flag; });
      finished = true;
    });
  }
  void set() {
    {
      std::lock_guard lock(mu);
      flag = true;
    }
    cv.notify_all();
  }
  bool join() {
    thread.join();
    return answer.value();
  }
  ~conditionWait() {
    if (thread.joinable()) thread.join();
  }
};

// Each case waits 10 s on a condition, moves the clock by `first` (after setting the condition,
// when `setFirst`), and checks whether the wait is still blocked; a blocked wait is then ended by
// the rest of its time.
TEST(ManualClock, AWaitEndsByItsDeadlineOrItsCondition) {
  struct {
    const char* name;
    bool setFirst;
    duration first;
    bool blocked;  // after the first step
    bool answer;
  } cases[] = {
      {"short of the deadline", false, 9s, true, false},
      {"no time at all", false, 0s, true, false},
      {"exactly to the deadline", false, 10s, false, false},
      {"past the deadline", false, 1h, false, false},
      {"condition before the deadline", true, 0s, false, true},
      {"condition and deadline together", true, 10s, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manualScope clk;
    const timePoint start = clk.now();
    conditionWait w(10s);
    ASSERT_TRUE(clk.awaitWaiters(1));
    EXPECT_EQ(clk.nextDeadline(), start + 10s);
    if (c.setFirst) w.set();
    clk.advance(c.first);
    if (c.blocked) {
      EXPECT_EQ(clk.waiters(), 1u);
      EXPECT_FALSE(w.finished);
      clk.advance(start + 10s - clk.now());
    }
    EXPECT_EQ(w.join(), c.answer);
    EXPECT_EQ(clk.waiters(), 0u);
    EXPECT_EQ(clk.now(), start + std::max(c.first, c.blocked ? duration(10s) : c.first));
  }
}

TEST(ManualClock, AdvanceReleasesOnlyTheWaitsThatAreDue) {
  manualScope clk;
  std::vector<std::unique_ptr<conditionWait>> waits;
  for (duration d : {3s, 1s, 2s}) {
    waits.push_back(std::make_unique<conditionWait>(d));
    ASSERT_TRUE(clk.awaitWaiters(waits.size()));
  }
  EXPECT_EQ(clk.nextDeadline(), clk.now() + 1s);
  clk.advance(1500ms);
  EXPECT_FALSE(waits[1]->join());
  EXPECT_EQ(clk.waiters(), 2u);
  EXPECT_FALSE(waits[0]->finished);
  EXPECT_FALSE(waits[2]->finished);
  EXPECT_EQ(clk.nextDeadline(), clk.now() + 500ms);
  clk.advance(1500ms);
  EXPECT_FALSE(waits[0]->join());
  EXPECT_FALSE(waits[2]->join());
  EXPECT_EQ(clk.waiters(), 0u);
  EXPECT_FALSE(clk.nextDeadline());
}

TEST(ManualClock, APastDeadlineIsNoWait) {
  manualScope clk;
  conditionWait w(-1s);
  EXPECT_FALSE(w.join());
  EXPECT_EQ(clk.waiters(), 0u);
}

// A context's sleep is a clock wait: cancellation ends it with no time passing, and its deadline
// when the clock reaches it.
TEST(ManualClock, ContextSleepsEndByCancelOrByTheClock) {
  struct {
    const char* name;
    duration timeout;  // of the sleeping context; zero: none
    duration advance;  // zero: cancel instead
    std::optional<errorKind> failure;
  } cases[] = {
      {"canceled", 0s, 0s, errorKind::canceled},
      {"slept through", 0s, 30s, std::nullopt},
      {"cut by the deadline", 5s, 5s, errorKind::deadlineExceeded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manualScope clk;
    auto ctx = context::withCancel(context::background());
    if (c.timeout > 0s) ctx = context::withTimeout(ctx, c.timeout);
    result<> slept;
    std::thread sleeper([&] { slept = ctx->sleepFor(30s); });
    ASSERT_TRUE(clk.awaitWaiters(1));
    EXPECT_EQ(clk.nextDeadline(), clk.now() + (c.timeout > 0s ? c.timeout : duration(30s)));
    if (c.advance > 0s) {
      clk.advance(c.advance - 1ns);
      EXPECT_EQ(clk.waiters(), 1u);
      clk.advance(1ns);
    } else {
      ctx->cancel();
    }
    sleeper.join();
    if (!c.failure) {
      EXPECT_TRUE(slept);
    } else {
      ASSERT_FALSE(slept);
      EXPECT_EQ(slept.error().kind(), *c.failure);
    }
  }
}

TEST(ManualClock, AwaitWaiterUntilFindsOneParticularWait) {
  manualScope clk;
  conditionWait first(1h);
  ASSERT_TRUE(clk.awaitWaiters(1));
  EXPECT_FALSE(clk.awaitWaiterUntil(clk.now() + 2h, 1ms));
  conditionWait second(2h);
  EXPECT_TRUE(clk.awaitWaiterUntil(clk.now() + 2h));
  EXPECT_FALSE(clk.awaitWaiters(3, 1ms));
  clk.advance(2h);
  EXPECT_FALSE(first.join());
  EXPECT_FALSE(second.join());
}

// Each sleep ends at the first step that reaches its deadline, so steps that do not divide the
// sleeps overshoot each of them; without a step the clock goes straight to each deadline.
TEST(ManualClock, AdvanceWhileBlockedMovesTheClockUntilTheCodeReturns) {
  struct {
    const char* name;
    std::optional<duration> step;
    duration moved;
  } cases[] = {{"1 s steps", 1s, 3s},
               {"400 ms steps", 400ms, 3600ms},
               {"1 h steps", 1h, 3h},
               {"to each deadline", std::nullopt, 3s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manualScope clk;
    int slept = 0;
    auto sleeps = [&] {
      for (int i = 0; i < 3; ++i) slept += context::background()->sleepFor(1s) ? 1 : 0;
    };
    duration moved =
        c.step ? clk.advanceWhileBlocked(*c.step, sleeps) : clk.advanceWhileBlocked(sleeps);
    EXPECT_EQ(slept, 3);
    EXPECT_EQ(moved, c.moved);
  }
  manualScope clk;
  EXPECT_EQ(clk.advanceWhileBlocked(1s, [] {}), duration::zero()) << "nothing blocked";
}

// fn waits for a reply without the clock while the thread that answers waits on it: that wait is
// moved along too, and fn's own wait after the reply.
TEST(ManualClock, AdvanceWhileBlockedMovesTheWaitsOfOtherThreads) {
  manualScope clk;
  mutex mu;
  std::condition_variable_any cv;
  bool asked = false, answered = false;  // guarded by mu
  std::thread server([&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return asked; });
    lock.unlock();
    (void)context::background()->sleepFor(200ms);  // a slow answer
    lock.lock();
    answered = true;
    cv.notify_all();
  });
  duration moved = clk.advanceWhileBlocked([&] {
    {
      std::unique_lock lock(mu);
      asked = true;
      cv.notify_all();
      cv.wait(lock, [&] { return answered; });
    }
    (void)context::background()->sleepFor(100ms);
  });
  server.join();
  EXPECT_EQ(moved, 300ms);
}

// Waits on the manual clock never sleep: a day passes at once.
TEST(ManualClock, NowMovesOnlyWithAdvance) {
  manualScope clk;
  const timePoint start = now();
  EXPECT_EQ(start, clk.now());
  EXPECT_EQ(now(), start);
  clk.advance(24h);
  EXPECT_EQ(now(), start + 24h);
}

TEST(ManualClock, TheRealClockIsBackWhenTheScopeEnds) {
  source* real = &current();
  {
    manualScope clk(timePoint{});
    EXPECT_EQ(&current(), static_cast<source*>(&clk));
    EXPECT_EQ(now(), timePoint{});
  }
  EXPECT_EQ(&current(), real);
  auto a = now();
  EXPECT_GT(a, timePoint{});
  EXPECT_LE(std::chrono::steady_clock::now() - a, 1s);
  // A real sleep ends by itself again.
  EXPECT_TRUE(context::background()->sleepFor(1ms));
  EXPECT_GE(now() - a, 1ms);
}

// A wait left blocked when its scope ends is released rather than left on a clock that is gone.
TEST(ManualClock, AStrandedWaitIsReleasedWhenTheScopeEnds) {
  std::optional<conditionWait> w;
  {
    manualScope clk;
    w.emplace(1h);
    ASSERT_TRUE(clk.awaitWaiters(1));
  }
  EXPECT_FALSE(w->join());
}

}  // namespace
}  // namespace quorvex::clock
