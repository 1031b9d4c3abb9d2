#include "host/common/test_clock.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace quorvex::clock {

manual::manual(timePoint start) : now_(start) {}

manual::~manual() { close(); }

timePoint manual::now() {
  std::lock_guard lock(mu_);
  return now_;
}

// The caller's lock is held on entry and on return. A wait checks the time and blocks with both
// the caller's lock and mu_ held until the condition variable has taken the waiter: advance()
// sets the time and notifies under mu_, so its notification cannot fall between the check and
// the block. pred is called with only the caller's lock held, as it may read the time itself.
bool manual::waitUntil(std::condition_variable_any& cv, lockRef lock, timePoint deadline,
                       const std::function<bool()>& pred) NO_THREAD_SAFETY_ANALYSIS {
  // Lets go of mu_ and the caller's lock as the wait begins; takes back only the caller's.
  struct releaseBoth {
    lockRef& caller;
    mutex& own;
    void unlock() NO_THREAD_SAFETY_ANALYSIS {
      own.unlock();
      caller.unlock();
    }
    void lock() NO_THREAD_SAFETY_ANALYSIS { caller.lock(); }
  } both{lock, mu_};

  std::list<waiter>::iterator me;
  bool listed = false;
  for (;;) {
    bool holds = pred();
    mu_.lock();
    if (holds || closed_ || now_ >= deadline) {
      if (listed) {
        if (!me->released) --blocked_;
        waiting_.erase(me);
      }
      mu_.unlock();
      if (listed) waitersChanged_.notify_all();
      // The caller's lock has been held since pred() answered, so its answer stands.
      return holds;
    }
    if (!listed) {
      me = waiting_.insert(waiting_.end(), waiter{&cv, deadline});
      ++blocked_;
      listed = true;
      waitersChanged_.notify_all();
    }
    cv.wait(both);
  }
}

void manual::advance(duration d) {
  {
    std::lock_guard lock(mu_);
    now_ += d;
    for (waiter& w : waiting_) {
      if (w.released || w.deadline > now_) continue;
      w.released = true;
      --blocked_;
      w.cv->notify_all();
    }
  }
  waitersChanged_.notify_all();
}

std::size_t manual::waiters() const {
  std::lock_guard lock(mu_);
  return blocked_;
}

std::optional<timePoint> manual::nextDeadline() const {
  std::lock_guard lock(mu_);
  std::optional<timePoint> first;
  for (const waiter& w : waiting_) {
    if (!w.released && (!first || w.deadline < *first)) first = w.deadline;
  }
  return first;
}

bool manual::awaitWaiters(std::size_t n, std::chrono::milliseconds realLimit) {
  std::unique_lock lock(mu_);
  return waitersChanged_.wait_for(lock, realLimit, [&]() REQUIRES(mu_) { return blocked_ >= n; });
}

bool manual::awaitWaiterUntil(timePoint deadline, std::chrono::milliseconds realLimit) {
  std::unique_lock lock(mu_);
  return waitersChanged_.wait_for(lock, realLimit, [&]() REQUIRES(mu_) {
    return std::any_of(waiting_.begin(), waiting_.end(),
                       [&](const waiter& w) { return !w.released && w.deadline == deadline; });
  });
}

duration manual::advanceWhileBlocked(duration step, const std::function<void()>& fn) {
  return drive(step, fn);
}

duration manual::advanceWhileBlocked(const std::function<void()>& fn) {
  return drive(std::nullopt, fn);
}

duration manual::drive(std::optional<duration> step, const std::function<void()>& fn) {
  const timePoint start = now();
  bool done = false;  // guarded by mu_; a local, so the analysis cannot see it
  std::thread runner([&] {
    fn();
    {
      std::lock_guard lock(mu_);
      done = true;
    }
    waitersChanged_.notify_all();
  });
  // A released wait that has not left yet may be about to act on what woke it (a press, a
  // reply) under its own lock; the clock moves again only after it has.
  auto next = [&]() REQUIRES(mu_) -> std::optional<timePoint> {
    std::optional<timePoint> first;
    for (const waiter& w : waiting_) {
      if (w.released) return std::nullopt;
      if (w.deadline != timePoint::max() && (!first || w.deadline < *first)) first = w.deadline;
    }
    return first;
  };
  for (;;) {
    std::unique_lock lock(mu_);
    waitersChanged_.wait(lock, [&]() REQUIRES(mu_) { return done || next().has_value(); });
    if (done) break;
    duration by = step ? *step : *next() - now_;
    lock.unlock();
    advance(by);
  }
  runner.join();
  return now() - start;
}

void manual::close() {
  std::unique_lock lock(mu_);
  closed_ = true;
  for (waiter& w : waiting_) w.cv->notify_all();
  waitersChanged_.wait(lock, [&]() REQUIRES(mu_) { return waiting_.empty(); });
}

manualScope::manualScope(timePoint start) : manual(start), previous_(install(this)) {}

manualScope::~manualScope() {
  install(previous_);
  close();
}

}  // namespace quorvex::clock
