// Monotonic time for every wait of the host tool: the one clock that reads the time and bounds
// the waits, replaceable as a whole by a test (host/common/test_clock.h), and the hook that lets
// separate programs shorten their waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <utility>

#include "host/common/thread_annotations.h"

namespace quorvex::clock {

using duration = std::chrono::steady_clock::duration;
using timePoint = std::chrono::steady_clock::time_point;

// The lock held around a wait, whatever its type: the clock releases it while it waits and
// takes it again before it returns, as a condition variable does.
class lockRef {
 public:
  template <class Lock>
  explicit lockRef(Lock& l) : lock_(&l), take_(&takeOf<Lock>), release_(&releaseOf<Lock>) {}
  void lock() { take_(lock_); }
  void unlock() { release_(lock_); }

 private:
  // The analysis cannot follow a lock handed on through a void pointer; the callers' own
  // annotations say which lock is held around the wait.
  template <class Lock>
  static void takeOf(void* l) NO_THREAD_SAFETY_ANALYSIS {
    static_cast<Lock*>(l)->lock();
  }
  template <class Lock>
  static void releaseOf(void* l) NO_THREAD_SAFETY_ANALYSIS {
    static_cast<Lock*>(l)->unlock();
  }

  void* lock_;
  void (*take_)(void*);
  void (*release_)(void*);
};

// What reads the time and bounds the waits. The real clock serves the program; a test installs
// a manual one for the whole process (clock::manualScope), so code reads the time and waits
// through the free functions below and never takes a clock as a parameter.
class source {
 public:
  virtual ~source() = default;
  virtual timePoint now() = 0;
  // Called with lock held; waits on cv until pred() holds or the clock reaches deadline
  // (timePoint::max(): no deadline) and answers pred(). pred is called with lock held. Whoever
  // changes what pred reads notifies cv, under the lock or after it.
  virtual bool waitUntil(std::condition_variable_any& cv, lockRef lock, timePoint deadline,
                         const std::function<bool()>& pred) = 0;
};

// The clock that waits are served by now: the real one unless a test installed its own.
source& current();
// Makes s the clock of the whole process, or the real one again for nullptr; answers the one
// it replaced (nullptr for the real one). For test clocks: they install themselves.
source* install(source* s);

timePoint now();

// The time d from now, held at timePoint::max() rather than overflowing ("wait an hour" and
// "wait for ever" are both written as durations).
timePoint after(duration d);

// The timed wait of the host tool: with lock held, waits on cv until pred() holds or the
// current clock reaches deadline; answers pred(). Under a test clock it ends when the test
// advances the time, so no wait in host/ uses the waits of std::condition_variable_any or
// std::this_thread directly. Waits on real I/O (poll, select, curl, sockets) keep real time.
template <class Lock, class Pred>
bool waitUntil(std::condition_variable_any& cv, Lock& lock, timePoint deadline, Pred&& pred) {
  const std::function<bool()> test(std::forward<Pred>(pred));
  return current().waitUntil(cv, lockRef(lock), deadline, test);
}

template <class Lock, class Pred>
bool waitFor(std::condition_variable_any& cv, Lock& lock, duration d, Pred&& pred) {
  return waitUntil(cv, lock, after(d), std::forward<Pred>(pred));
}

// Every named duration of the system is passed through scaled() where it starts a wait, so a
// separate program under test (an emulator, or quorvex-test run by the end-to-end tests) runs a
// 30-second confirmation wait in a fraction of a second without touching the constants. The
// divisor is 1 unless setScale() or useEnvironmentScale() changed it. Unit tests in one process
// use the manual clock of host/common/test_clock.h instead, which needs no divisor.
duration scaled(duration d);
void setScale(double divisor);
double scale();

// The largest divisor taken from the environment: beyond it the device's own time-outs would
// shrink below what a pseudo-terminal can answer in.
inline constexpr double maxEnvironmentScale = 1000;

// Takes the divisor from QUORVEX_TEST_TIME_SCALE when that is a number from 1 to
// maxEnvironmentScale; any other text is ignored. Only the test variant of quorvex and the
// emulators call it: a variable left in a user's environment never changes the program that
// users run.
void useEnvironmentScale();

}  // namespace quorvex::clock
