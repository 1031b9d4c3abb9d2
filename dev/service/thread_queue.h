// A cpp-httplib task queue that gives every connection a thread of its own.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "host/common/mutex.h"

namespace quorvex::service {

// The library's fixed pool of eight threads would let a few slow or streaming calls starve
// every other caller, so each connection runs on its own thread instead.
class threadPerConnection final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu);
      ++running;
    }
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(mu);
      --running;
      done.notify_all();
    }).detach();
  }

  // Waits for every connection thread; the server deletes the queue right after.
  void shutdown() override {
    std::unique_lock lock(mu);
    done.wait(lock, [this]() REQUIRES(mu) { return running == 0; });
  }

 private:
  mutex mu;  // a leaf
  std::condition_variable_any done;
  int running GUARDED_BY(mu) = 0;
};

}  // namespace quorvex::service
