/*
 * Builds trees of cancellation contexts in which a child owns its parent, while the parent knows
 * its children only weakly. A deadline is fixed when a context is made, already reduced to the
 * earliest along its line, so checking it never walks the tree. Cancellation travels the other
 * way, pushed from a context to its children by cancel(), and a blocked sleep is woken through the
 * condition variable of its own context.
 */
#include "host/common/context.h"

#include <algorithm>

namespace quorvex {

context::context(std::shared_ptr<context> parent, std::optional<clock::timePoint> deadline)
    : parent_(std::move(parent)), deadline_(deadline) {}

context::ptr context::background() { return std::make_shared<context>(nullptr, std::nullopt); }

context::ptr context::withCancel(const ptr& parent) {
  return withDeadline(parent, clock::timePoint::max());
}

// timePoint::max() means no deadline of its own, so the child takes the parent's. Under a parent
// due in 1 s, a child asking for 1 h gets 1 s and one asking for 10 ms keeps 10 ms.
context::ptr context::withDeadline(const ptr& parent, clock::timePoint deadline) {
  std::optional<clock::timePoint> d = parent->deadline();
  if (deadline != clock::timePoint::max() && (!d || deadline < *d)) d = deadline;
  auto child = std::make_shared<context>(parent, d);
  parent->adopt(child);
  return child;
}

context::ptr context::joined(const ptr& parent, const ptr& other) {
  auto child = withDeadline(parent, other->deadline().value_or(clock::timePoint::max()));
  // The child does not own other: this signal reaches it only while something else keeps other
  // alive.
  other->adopt(child);
  return child;
}

// Children are held weakly, so a context that adopts many short-lived ones (every relayed call
// of a long session) keeps only the live ones: expired entries go as new ones come.
void context::adopt(const ptr& child) {
  bool canceled;
  {
    // Reading the flag and adding the child under one lock leaves no gap: a concurrent cancel()
    // either finds the child in the list or is seen here.
    std::lock_guard lock(mu_);
    canceled = canceled_;
    if (!canceled) {
      std::erase_if(children_, [](const auto& w) { return w.expired(); });
      children_.push_back(child);
    }
  }
  if (canceled) child->cancel();
}

context::ptr context::withTimeout(const ptr& parent, clock::duration timeout) {
  return withDeadline(parent, clock::now() + timeout);
}

void context::cancel() {
  std::vector<std::weak_ptr<context>> children;
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mu_);
    if (canceled_) return;
    canceled_ = true;
    children.swap(children_);
    callbacks.swap(onCancel_);
  }
  cv_.notify_all();
  for (auto& fn : callbacks) fn();
  for (auto& weak : children) {
    if (auto child = weak.lock()) child->cancel();
  }
}

std::optional<error> context::err() const {
  {
    std::lock_guard lock(mu_);
    if (canceled_) return error::canceled();
  }
  // Cancellation is reported ahead of a passed deadline, and the instant of the deadline itself
  // already counts as exceeded.
  if (deadline_ && clock::now() >= *deadline_) return error::deadlineExceeded();
  return std::nullopt;
}

result<> context::sleepFor(clock::duration d) const { return sleepUntil(clock::after(d)); }

clock::timePoint context::bound(clock::timePoint until) const {
  return deadline_ ? std::min(until, *deadline_) : until;
}

// Through the clock, so that a test's manual clock ends the sleep when it reaches the time.
result<> context::sleepUntil(clock::timePoint t) const {
  clock::timePoint until = bound(t);
  // Remembers which limit ends the wait: with a deadline in 5 s, a 30 s sleep is cut and fails,
  // while one ending exactly at the deadline succeeds.
  bool cut = until < t;
  std::unique_lock lock(mu_);
  clock::waitUntil(cv_, lock, until, [&]() REQUIRES(mu_) { return canceled_; });
  if (canceled_) return fail(error::canceled());
  lock.unlock();
  if (cut) return fail(error::deadlineExceeded());
  return {};
}

void context::onCancel(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!canceled_) {
      onCancel_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

}  // namespace quorvex
