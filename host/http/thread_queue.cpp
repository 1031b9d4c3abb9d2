/*
 * Runs each enqueued function on a thread of its own; enqueue joins the threads that have finished
 * since, and shutdown joins the rest. The mutex guards the list and the finished flags.
 */
#include "host/http/thread_queue.h"

namespace quorvex::http {

threadPerTask::~threadPerTask() { shutdown(); }

void threadPerTask::reapLocked(std::list<std::thread>& done) {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->finished) {
      done.push_back(std::move(it->thread));
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void threadPerTask::enqueue(std::function<void()> fn) {
  std::list<std::thread> done;
  {
    std::lock_guard lock(mu);
    reapLocked(done);
    // The thread keeps this reference; list elements stay in place while others come and go.
    task& t = tasks_.emplace_back();
    t.thread = std::thread([this, &t, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(mu);
      t.finished = true;
    });
  }
  // Joined outside the lock: a finished thread may still be releasing it.
  for (auto& th : done) th.join();
}

void threadPerTask::shutdown() {
  std::list<task> all;
  {
    std::lock_guard lock(mu);
    // Swapping leaves references to the tasks valid, so running threads can still set their flags.
    all.swap(tasks_);
  }
  for (auto& t : all) {
    if (t.thread.joinable()) t.thread.join();
  }
}

}  // namespace quorvex::http
