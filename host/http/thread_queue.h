// The library's task queue replaced by one thread per connection, owned by a task group: a fixed
// pool would leave a request waiting behind long-running streams. For servers that run the
// library's own accept loop (the service emulator and test servers); the consoles accept
// connections themselves. Header-only, so that those need not link the consoles' layer.
#pragma once

#include <functional>

#include "host/common/task_group.h"
#include "host/http/httplib_checked.h"

namespace quorvex::http {

class threadPerTask final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    // The library enqueues only while it accepts, and shuts the queue down after its accept loop
    // has ended, so a refusal cannot happen here.
    tasks_.spawn([fn = std::move(fn)](const context::ptr&) { fn(); });
  }
  // Waits for every connection's task; the library deletes the queue right after.
  void shutdown() override { tasks_.close(); }

 private:
  taskGroup tasks_;
};

}  // namespace quorvex::http
