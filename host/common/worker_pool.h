// workerPool: threads that wait for the next job once theirs is done, so that a job does not pay
// for making a thread each time (a relayed call is one). Its workers are the tasks of a group of
// its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>

#include "host/common/mutex.h"
#include "host/common/task_group.h"

namespace quorvex {

class workerPool {
 public:
  // At most keepIdle workers wait for work; a worker whose job ends beyond that ends too. The
  // workers' group is derived from parent.
  workerPool(std::size_t keepIdle, const context::ptr& parent = context::background());
  // Closes the pool.
  ~workerPool();
  workerPool(const workerPool&) = delete;
  workerPool& operator=(const workerPool&) = delete;

  // Runs job on a waiting worker, else on a new one. False once the pool is closing or when no
  // thread can be made: the job is dropped.
  bool run(std::function<void()> job);
  // Ends the waiting workers and waits for the busy ones to finish their jobs; nothing runs
  // afterwards. Not from a job.
  void close() { group_.close(); }
  // Workers waiting for a job.
  std::size_t idle() const;
  // Worker threads, waiting, busy or ending.
  std::size_t threads() const { return group_.size(); }

 private:
  void work(std::function<void()> job);

  const std::size_t keepIdle_;
  mutable mutex mu_;  // a leaf: jobs run without it
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mu_);  // one for each waiting worker at most
  std::size_t idle_ GUARDED_BY(mu_) = 0;
  bool closing_ GUARDED_BY(mu_) = false;
  taskGroup group_;  // last: its workers end before the members above go
};

}  // namespace quorvex
