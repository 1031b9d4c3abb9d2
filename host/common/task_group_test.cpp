#include "host/common/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/common/test_clock.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// A task that waits until its context ends, then counts itself done.
taskGroup::task untilCanceled(std::atomic<int>& ended) {
  return [&ended](const context::ptr& ctx) {
    while (ctx->sleepFor(1h)) {
    }
    ++ended;
  };
}

TEST(TaskGroup, WhatEndsTheTasksContextAlsoLetsThemEnd) {
  struct {
    const char* name;
    std::function<void(taskGroup&, const context::ptr& parent)> end;
  } cases[] = {
      {"close", [](taskGroup& g, const context::ptr&) { g.close(); }},
      {"parentCanceled",
       [](taskGroup& g, const context::ptr& parent) {
         parent->cancel();
         g.close();
       }},
      {"destroyed", [](taskGroup&, const context::ptr&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parent = context::withCancel(context::background());
    std::atomic<int> ended = 0;
    {
      taskGroup g(parent);
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(g.spawn(untilCanceled(ended)));
      EXPECT_EQ(ended, 0);
      c.end(g, parent);
      if (std::string(c.name) != "destroyed") {
        EXPECT_EQ(ended, 3);  // close returned only after every task had ended
        EXPECT_TRUE(g.ctx()->done());
      }
    }
    EXPECT_EQ(ended, 3);
  }
}

TEST(TaskGroup, ATaskStartedByATaskIsJoinedToo) {
  std::atomic<int> ended = 0;
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  taskGroup g;
  g.spawn([&](const context::ptr&) {
    g.spawn(untilCanceled(ended));
    std::lock_guard lock(mu);
    started = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return started; });
  }
  g.close();
  EXPECT_EQ(ended, 1);
}

TEST(TaskGroup, NothingStartsOnceClosed) {
  taskGroup g;
  g.close();
  bool ran = false;
  EXPECT_FALSE(g.spawn([&](const context::ptr&) { ran = true; }));
  g.close();
  EXPECT_FALSE(ran);
  EXPECT_EQ(g.size(), 0u);
}

TEST(TaskGroup, EndedTasksAreJoinedWithoutAClose) {
  taskGroup g;
  auto noop = [](const context::ptr&) {};
  // Without collection a long-lived group would only grow.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(g.spawn(noop));
    EXPECT_EQ(g.awaitFinished([] { return 0; }), 0u);
    EXPECT_EQ(g.size(), 0u);
  }
}

// A task that ends its burst of work joins the others that have ended; it is not among them
// (joining itself would never return), nor is a task still running.
TEST(TaskGroup, ATaskAwaitsTheEndedOnesButNeitherItselfNorRunningOnes) {
  std::atomic<int> ended = 0;
  taskGroup g;
  ASSERT_TRUE(g.spawn(untilCanceled(ended)));
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(g.spawn([](const context::ptr&) {}));
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::size_t> left;
  ASSERT_TRUE(g.spawn([&](const context::ptr&) {
    std::size_t n = g.awaitFinished([] { return 2; });  // the running task and this one
    std::lock_guard lock(mu);
    left = n;
    cv.notify_all();
  }));
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return left.has_value(); });
  }
  EXPECT_EQ(left, 2u);
  EXPECT_EQ(ended, 0);
  g.close();
  EXPECT_EQ(ended, 1);
}

TEST(TaskGroup, CloseFromTwoThreadsReturnsOnlyWhenTheTasksHaveEnded) {
  clock::manualScope clk;
  const clock::timePoint lingerEnd = clk.now() + 20ms;
  std::atomic<int> ended = 0;
  taskGroup g;
  // This task outlives the cancellation until the test moves the clock, so a close that did
  // not wait for it would return before it ended.
  g.spawn([&](const context::ptr& ctx) {
    while (ctx->sleepFor(1h)) {
    }
    (void)context::background()->sleepUntil(lingerEnd);
    ++ended;
  });
  std::vector<std::thread> closers;
  std::atomic<int> sawEnded = 0;
  for (int i = 0; i < 2; ++i) {
    closers.emplace_back([&] {
      g.close();
      sawEnded += ended.load();
    });
  }
  ASSERT_TRUE(clk.awaitWaiterUntil(lingerEnd));  // canceled: the task lingers
  EXPECT_EQ(sawEnded, 0);
  clk.advance(20ms);
  for (auto& t : closers) t.join();
  EXPECT_EQ(sawEnded, 2);
}

}  // namespace
}  // namespace quorvex
