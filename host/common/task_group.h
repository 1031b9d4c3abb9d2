// taskGroup: the one owner of background threads; each task gets the group's context, and
// closing cancels it and joins every task. Nothing is ever detached.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "host/common/context.h"
#include "host/common/mutex.h"

namespace quorvex {

class taskGroup {
 public:
  using task = std::function<void(const context::ptr&)>;

  // The tasks' context is derived from parent, so a parent's end reaches them too.
  explicit taskGroup(const context::ptr& parent = context::background());
  // Closes the group.
  ~taskGroup();
  taskGroup(const taskGroup&) = delete;
  taskGroup& operator=(const taskGroup&) = delete;

  // Starts fn on a thread of its own with the group's context. Once closing has begun, or when
  // the system cannot make another thread, nothing starts: fn is dropped and the answer is false.
  // (A spawn under way when closing begins still starts its task, and close joins it.)
  bool spawn(task fn);
  // Joins the tasks that have ended, so that their threads' memory goes back at once rather
  // than at the next spawn. Also from a task of the group, which is not among them. The tasks
  // left: running ones, and ended ones not yet marked so.
  std::size_t collectFinished();
  // Waits until no more tasks are running than allowed() says, then joins the ended ones and
  // returns the tasks left. allowed() is asked again whenever a task starts or ends, so it may
  // count what changes with them. From a task of the group, count the caller among the running.
  // Returns at once once closing has begun.
  std::size_t awaitFinished(const std::function<std::size_t()>& allowed);
  // Cancels the group's context and waits for every task. Not from a task of this group, which
  // would wait for itself.
  void close();
  // The context every task gets; ends when the group closes.
  const context::ptr& ctx() const { return ctx_; }
  // Tasks started and not yet joined, finished ones included until the next spawn collects them.
  std::size_t size() const;

 private:
  struct entry {
    std::thread thread;
    bool finished = false;  // under the group's mu
  };
  void collectFinishedLocked(std::list<entry>& done) REQUIRES(mu);

  const context::ptr ctx_;
  // Lock order: closeMu before mu. closeMu is held for a whole close, so that a second close
  // (the destructor after an explicit one, or another thread) waits until the first is done.
  mutex closeMu ACQUIRED_BEFORE(mu);
  mutable mutex mu;
  std::condition_variable_any changed;  // a task started or ended
  bool closing_ GUARDED_BY(mu) = false;
  std::size_t running_ GUARDED_BY(mu) = 0;  // tasks not yet marked finished
  std::size_t making_ GUARDED_BY(mu) = 0;   // spawns making their thread outside the lock
  // Each entry's finished is written under mu too, by its own thread.
  std::list<entry> tasks_ GUARDED_BY(mu);
};

}  // namespace quorvex
