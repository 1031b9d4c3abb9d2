// The manual clock for tests: time that moves only when the test moves it, installed for the
// whole process while a manualScope lives. Code under test keeps calling clock::now(), context
// waits and clock::waitUntil; under this clock those waits end when advance() reaches their
// deadline, or when what they wait for happens, never by sleeping.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <thread>

#include "host/common/clock.h"
#include "host/common/mutex.h"

namespace quorvex::clock {

class manual : public source {
 public:
  // Starts at the real time, so that time points taken before it was installed stay near.
  explicit manual(timePoint start = std::chrono::steady_clock::now());
  ~manual() override;
  manual(const manual&) = delete;
  manual& operator=(const manual&) = delete;

  timePoint now() override EXCLUDES(mu_);
  bool waitUntil(std::condition_variable_any& cv, lockRef lock, timePoint deadline,
                 const std::function<bool()>& pred) override EXCLUDES(mu_);

  // Moves the time on by d and wakes every wait whose deadline has come. When it returns,
  // waiters() no longer counts them, though their threads may still be on the way out.
  void advance(duration d) EXCLUDES(mu_);
  // Waits blocked on this clock and not yet released by advance().
  std::size_t waiters() const EXCLUDES(mu_);
  // The earliest deadline among them (timePoint::max() for a wait without one).
  std::optional<timePoint> nextDeadline() const EXCLUDES(mu_);
  // Blocks until at least n waits are blocked on this clock, so that a test knows the code under
  // test has reached its wait before it moves the time. A real condition wait, bounded by
  // realLimit so that a test whose code never waits fails instead of hanging: false then.
  bool awaitWaiters(std::size_t n, std::chrono::milliseconds realLimit = std::chrono::seconds(10))
      EXCLUDES(mu_);
  // Blocks until a wait with this deadline is blocked: that the code under test has reached one
  // particular wait, where an earlier one may not have left yet. Bounded as awaitWaiters.
  bool awaitWaiterUntil(timePoint deadline,
                        std::chrono::milliseconds realLimit = std::chrono::seconds(10))
      EXCLUDES(mu_);
  // Runs fn on a thread of its own and, whenever a wait with a deadline is blocked on this clock
  // and every wait released before has left, moves the clock on by step, until fn returns;
  // answers how far the clock moved. For code that waits on the clock many times (polls, read
  // time-outs) where a test checks the total and what came of it. Waits of other threads are
  // moved along too (a server's delay while fn waits for its reply), but nothing orders a woken
  // thread's next wait against the next move: a test that checks the total keeps one thread
  // waiting on the clock at a time.
  duration advanceWhileBlocked(duration step, const std::function<void()>& fn) EXCLUDES(mu_);
  // The same, moving the clock each time straight to the earliest deadline.
  duration advanceWhileBlocked(const std::function<void()>& fn) EXCLUDES(mu_);

 protected:
  // Releases every wait still blocked, as if its deadline had come, refuses new ones and returns
  // once they have all left. A test ends its threads before its clock; this only keeps one
  // that did not from hanging, or from waking on a clock that is gone.
  void close() EXCLUDES(mu_);

 private:
  duration drive(std::optional<duration> step, const std::function<void()>& fn) EXCLUDES(mu_);

  struct waiter {
    std::condition_variable_any* cv;
    timePoint deadline;
    bool released = false;
  };

  mutable mutex mu_;  // a leaf: taken inside the locks of waiting code, never before them
  std::condition_variable_any waitersChanged_;
  timePoint now_ GUARDED_BY(mu_);
  // Every wait inside waitUntil; each removes its own entry as it leaves, so that advance() can
  // notify a condition variable through it for as long as it is listed.
  std::list<waiter> waiting_ GUARDED_BY(mu_);
  std::size_t blocked_ GUARDED_BY(mu_) = 0;  // entries not yet released
  bool closed_ GUARDED_BY(mu_) = false;
};

// A manual clock installed for the whole process while it lives; the clock that served before
// (normally the real one) is back when it ends. One at a time.
class manualScope : public manual {
 public:
  explicit manualScope(timePoint start = std::chrono::steady_clock::now());
  ~manualScope() override;

 private:
  source* previous_;
};

// Waits on the real clock until pred() holds, looking every few milliseconds for at most limit:
// for what happens on another thread without a clock wait to follow (a task's end, a reply).
template <class F>
bool eventually(F pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace quorvex::clock
