/*
 * Checks how contexts end: by their own cancel, by that of an ancestor or a joined context, or by
 * a deadline. Tests that need a sleep to be blocked install a manual clock, start the sleep on a
 * second thread and wait until the clock counts it as a waiter before they cancel or advance. The
 * sleeper's result is read only after the join, which makes the plain variable safe to share. The
 * other tests run on the real clock and mostly compare states and deadlines without waiting.
 */
#include "host/common/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/common/test_clock.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundIsNeverDone) {
  auto bg = context::background();
  EXPECT_FALSE(bg->done());
  EXPECT_FALSE(bg->err());
  EXPECT_FALSE(bg->deadline());
  EXPECT_TRUE(bg->sleepFor(1ms));
}

TEST(Context, CancelPropagatesToChildrenNotParents) {
  auto root = context::background();
  auto parent = context::withCancel(root);
  auto child = context::withCancel(parent);
  // The hour is far beyond the length of the test, so the error seen below can only come from the
  // cancel.
  auto grandchild = context::withTimeout(child, 1h);
  auto sibling = context::withCancel(root);

  parent->cancel();
  for (const auto& c : {parent, child, grandchild}) {
    ASSERT_TRUE(c->err());
    EXPECT_TRUE(c->err()->isCanceled());
    EXPECT_EQ(c->err()->text(), "context canceled");
  }
  EXPECT_FALSE(root->done());
  EXPECT_FALSE(sibling->done());

  // The parent has already handed out its list of children, so this one has to be canceled while
  // it is being adopted.
  auto late = context::withCancel(parent);  // derived from an already canceled parent
  EXPECT_TRUE(late->done());
}

TEST(Context, CancelingAChildLeavesTheParent) {
  auto parent = context::withCancel(context::background());
  auto child = context::withCancel(parent);
  child->cancel();
  EXPECT_TRUE(child->done());
  EXPECT_FALSE(parent->done());
}

// A joined context ends with either of the two it joins; neither of them ends with it.
TEST(Context, JoinedEndsWithEitherSide) {
  for (bool cancelOther : {false, true}) {
    SCOPED_TRACE(cancelOther ? "other canceled" : "parent canceled");
    auto parent = context::withCancel(context::background());
    auto other = context::withCancel(context::background());
    // The extra level under the joined context shows that a cancel from either side also travels
    // on to its descendants.
    auto call = context::withTimeout(context::joined(parent, other), 1h);
    EXPECT_FALSE(call->done());
    (cancelOther ? other : parent)->cancel();
    ASSERT_TRUE(call->err());
    EXPECT_TRUE(call->err()->isCanceled());
    EXPECT_FALSE((cancelOther ? parent : other)->done());
  }
  // Here other has ended before the join, so the new context is done from the start although its
  // parent is live.
  auto ended = context::withCancel(context::background());
  ended->cancel();
  EXPECT_TRUE(context::joined(context::background(), ended)->done());
  auto soon = context::withTimeout(context::background(), 10ms);
  auto joined = context::joined(context::withTimeout(context::background(), 1h), soon);
  // Only the stored deadlines are compared, so it does not matter whether the 10 ms have already
  // passed. The earlier one is given first as other, then as parent.
  EXPECT_EQ(joined->deadline(), soon->deadline());
  joined = context::joined(soon, context::background());
  EXPECT_EQ(joined->deadline(), soon->deadline());
}

TEST(Context, DeadlineExceeded) {
  clock::manualScope clk;
  auto ctx = context::withTimeout(context::background(), 20ms);
  EXPECT_FALSE(ctx->done());
  result<> slept;
  std::thread sleeper([&] { slept = ctx->sleepFor(10s); });
  ASSERT_TRUE(clk.awaitWaiters(1));
  EXPECT_EQ(clk.nextDeadline(), ctx->deadline()) << "the sleep is cut at the deadline";
  // One millisecond short of the 20 ms deadline the context is still live; the next step lands
  // exactly on it, which is enough to end both the sleep and the context.
  clk.advance(19ms);
  EXPECT_FALSE(ctx->done());
  clk.advance(1ms);
  sleeper.join();
  ASSERT_FALSE(slept);
  EXPECT_TRUE(slept.error().isDeadline());
  EXPECT_EQ(slept.error().kind(), errorKind::deadlineExceeded);
  // Nobody canceled the context: err() works this out from the clock, independently of the sleep
  // that failed.
  ASSERT_TRUE(ctx->err());
  EXPECT_TRUE(ctx->err()->isDeadline());
  EXPECT_EQ(ctx->err()->text(), "context deadline exceeded");
}

TEST(Context, ChildInheritsTheEarlierDeadline) {
  auto parent = context::withTimeout(context::background(), 1s);
  auto later = context::withTimeout(parent, 1h);
  auto earlier = context::withTimeout(parent, 10ms);
  // The deadline is copied down rather than computed again, so exact equality holds even on the
  // real clock.
  EXPECT_EQ(later->deadline(), parent->deadline());
  EXPECT_LT(*earlier->deadline(), *parent->deadline());
  EXPECT_EQ(context::withCancel(parent)->deadline(), parent->deadline());
}

TEST(Context, PastDeadlineIsDoneAtOnce) {
  auto ctx = context::withDeadline(context::background(), clock::now() - 1s);
  ASSERT_TRUE(ctx->err());
  EXPECT_TRUE(ctx->err()->isDeadline());
}

// The sleeper is blocked before the cancel comes, and no time passes on the clock: only the
// cancel can end the sleep.
TEST(Context, SleepForIsWokenByTheCancelOfItselfOrAnAncestor) {
  for (bool ofAncestor : {false, true}) {
    SCOPED_TRACE(ofAncestor ? "ancestor" : "itself");
    clock::manualScope clk;
    auto root = context::withCancel(context::background());
    // With an ancestor, the cancel has to pass through a context in between before it reaches the
    // one that sleeps.
    auto leaf = ofAncestor ? context::withCancel(context::withCancel(root)) : root;
    result<> slept;
    std::thread sleeper([&] { slept = leaf->sleepFor(30s); });
    ASSERT_TRUE(clk.awaitWaiters(1));
    root->cancel();
    sleeper.join();
    ASSERT_FALSE(slept);
    EXPECT_TRUE(slept.error().isCanceled());
  }
}

TEST(Context, OnCancelRunsOnceAndAtOnceWhenAlreadyCanceled) {
  auto ctx = context::withCancel(context::background());
  std::atomic<int> calls = 0;
  ctx->onCancel([&] { ++calls; });
  EXPECT_EQ(calls, 0);
  ctx->cancel();
  // The second cancel must find nothing left to do, or the count would reach 2.
  ctx->cancel();
  EXPECT_EQ(calls, 1);
  ctx->onCancel([&] { calls += 10; });
  // The late callback has run by the time onCancel returns, and the first is not repeated: 1 + 10
  // = 11.
  EXPECT_EQ(calls, 11);
}

TEST(Context, OnCancelOfChildRunsWhenParentIsCanceled) {
  auto parent = context::withCancel(context::background());
  auto child = context::withCancel(parent);
  // A plain bool is enough, because callbacks run on the thread that calls cancel(), before it
  // returns.
  bool ran = false;
  child->onCancel([&] { ran = true; });
  parent->cancel();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace quorvex
