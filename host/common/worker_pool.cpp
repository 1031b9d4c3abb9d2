#include "host/common/worker_pool.h"

#include <utility>

namespace quorvex {

workerPool::workerPool(std::size_t keepIdle, const context::ptr& parent)
    : keepIdle_(keepIdle), group_(parent) {
  group_.ctx()->onCancel([this] {
    std::lock_guard lock(mu_);
    closing_ = true;
    wake_.notify_all();
  });
}

workerPool::~workerPool() { close(); }

bool workerPool::run(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (closing_) return false;
    // Each queued job has a waiting worker of its own that will take it.
    if (idle_ > jobs_.size()) {
      jobs_.push_back(std::move(job));
      wake_.notify_one();
      return true;
    }
  }
  return group_.spawn(
      [this, job = std::move(job)](const context::ptr&) mutable { work(std::move(job)); });
}

std::size_t workerPool::idle() const {
  std::lock_guard lock(mu_);
  return idle_;
}

void workerPool::work(std::function<void()> job) {
  for (;;) {
    job();
    job = nullptr;  // what the job holds goes now, not when the next one comes
    std::unique_lock lock(mu_);
    if (closing_ || idle_ >= keepIdle_) break;
    ++idle_;
    // Untimed: a worker waits for a job or the group's end, nothing else.
    wake_.wait(lock, [this] {
      mu_.assertHeld();
      return !jobs_.empty() || closing_;
    });
    --idle_;
    // A job queued before the close still runs: its own context has ended with the group's.
    if (jobs_.empty()) return;
    job = std::move(jobs_.front());
    jobs_.pop_front();
  }
  // This worker ends: the ones that ended before it are joined, so that only it is left over.
  group_.collectFinished();
}

}  // namespace quorvex
