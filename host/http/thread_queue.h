// The library's task queue replaced by one thread per connection: a fixed pool would leave
// the page waiting behind long-running streams.
#pragma once

#include <httplib.h>

#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "host/common/mutex.h"

namespace quorvex::http {

class threadPerTask : public httplib::TaskQueue {
 public:
  ~threadPerTask() override;
  void enqueue(std::function<void()> fn) override;
  // Waits for every task to end.
  void shutdown() override;

 private:
  struct task {
    std::thread thread;
    bool finished = false;  // guarded by mu
  };
  // Joins the threads whose task has ended, so that a long-lived server does not collect them.
  void reapLocked(std::list<std::thread>& done) REQUIRES(mu);

  mutex mu;  // a leaf: tasks run and are joined outside it
  std::list<task> tasks_ GUARDED_BY(mu);
};

}  // namespace quorvex::http
