#include "host/common/task_group.h"

#include <system_error>

namespace quorvex {

taskGroup::taskGroup(const context::ptr& parent) : ctx_(context::withCancel(parent)) {}

taskGroup::~taskGroup() { close(); }

// Finished tasks are collected on the next spawn, so that a long-lived owner (a server with a
// thread per connection) does not pile them up. An entry whose thread is still being made is
// left: its task may have ended already, but there is nothing to join yet.
void taskGroup::collectFinishedLocked(std::list<entry>& done) {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto next = std::next(it);
    if (it->finished && it->thread.joinable()) done.splice(done.end(), tasks_, it);
    it = next;
  }
}

bool taskGroup::spawn(task fn) {
  std::list<entry> done;
  std::list<entry>::iterator it;
  {
    std::lock_guard lock(mu);
    if (closing_) return false;
    collectFinishedLocked(done);
    it = tasks_.emplace(tasks_.end());
    ++running_;
    ++making_;
  }
  // Joined outside the lock: a finished thread may still be releasing it.
  for (auto& e : done) e.thread.join();
  // The thread is made outside the lock too: making one takes long enough that ending tasks,
  // which take the lock once more to say so, would queue up behind a caller that spawns again
  // and again (an accept loop under a flood), thousands of them never getting to end.
  std::thread made;
  try {
    made = std::thread([this, it, fn = std::move(fn)] {
      fn(ctx_);
      std::lock_guard lock(mu);
      it->finished = true;
      --running_;
      changed.notify_all();
    });
  } catch (const std::system_error&) {
    // Out of threads (or memory for a stack): an entry without a thread must not be joined.
  }
  std::lock_guard lock(mu);
  bool started = made.joinable();
  // Still in tasks_: close() waits for the threads being made before it takes them.
  if (started) {
    it->thread = std::move(made);
  } else {
    tasks_.erase(it);
    --running_;
  }
  --making_;
  changed.notify_all();
  return started;
}

std::size_t taskGroup::collectFinished() {
  std::list<entry> done;
  std::size_t left;
  {
    std::lock_guard lock(mu);
    collectFinishedLocked(done);
    left = tasks_.size();
  }
  for (auto& e : done) e.thread.join();
  return left;
}

std::size_t taskGroup::awaitFinished(const std::function<std::size_t()>& allowed) {
  std::list<entry> done;
  std::size_t left;
  {
    std::unique_lock lock(mu);
    changed.wait(lock, [&]() REQUIRES(mu) { return closing_ || running_ <= allowed(); });
    collectFinishedLocked(done);
    left = tasks_.size();
  }
  for (auto& e : done) e.thread.join();
  return left;
}

void taskGroup::close() {
  std::lock_guard closing(closeMu);
  std::list<entry> all;
  {
    std::unique_lock lock(mu);
    closing_ = true;
    // A spawn that passed its check before closing began is making its thread: it is joined too.
    changed.wait(lock, [&]() REQUIRES(mu) { return making_ == 0; });
    all.swap(tasks_);
  }
  changed.notify_all();
  ctx_->cancel();
  for (auto& e : all) e.thread.join();
}

std::size_t taskGroup::size() const {
  std::lock_guard lock(mu);
  return tasks_.size();
}

}  // namespace quorvex
