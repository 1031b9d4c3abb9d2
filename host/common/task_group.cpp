#include "host/common/task_group.h"

#include <system_error>

namespace quorvex {

taskGroup::taskGroup(const context::ptr& parent) : ctx_(context::withCancel(parent)) {}

taskGroup::~taskGroup() { close(); }

// Finished tasks are collected on the next spawn, so that a long-lived owner (a server with a
// thread per connection) does not pile them up.
void taskGroup::collectFinishedLocked(std::list<entry>& done) {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto next = std::next(it);
    if (it->finished) done.splice(done.end(), tasks_, it);
    it = next;
  }
}

bool taskGroup::spawn(task fn) {
  std::list<entry> done;
  bool started = true;
  {
    std::lock_guard lock(mu);
    if (closing_) return false;
    collectFinishedLocked(done);
    entry& e = tasks_.emplace_back();
    try {
      e.thread = std::thread([this, &e, fn = std::move(fn)] {
        fn(ctx_);
        std::lock_guard lock(mu);
        e.finished = true;
        --running_;
        changed.notify_all();
      });
      ++running_;
      changed.notify_all();
    } catch (const std::system_error&) {
      // Out of threads (or memory for a stack): an entry without a thread must not be joined.
      tasks_.pop_back();
      started = false;
    }
  }
  // Joined outside the lock: a finished thread may still be releasing it.
  for (auto& e : done) e.thread.join();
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
    changed.wait(lock, [&] { return closing_ || running_ <= allowed(); });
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
    std::lock_guard lock(mu);
    closing_ = true;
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
