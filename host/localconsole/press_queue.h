// demoConfirm: the queue of capacity one on which the simulated BOOT press reaches an export.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "host/common/clock.h"
#include "host/common/context.h"
#include "host/common/error.h"
#include "host/common/mutex.h"

namespace quorvex::localconsole {

class pressQueue : public std::enable_shared_from_this<pressQueue> {
 public:
  // Offers one press without waiting; false when a press is already queued (it is dropped).
  bool offer();
  // Waits for the first of: a press (taken off the queue), the context's end (its error) and
  // the timeout (the deadline-exceeded error).
  result<> wait(const context::ptr& ctx, clock::duration timeout);

 private:
  mutex m;  // a leaf lock: taken under the console's locks, never the other way round
  std::condition_variable_any cv;
  bool pressed GUARDED_BY(m) = false;
};

}  // namespace quorvex::localconsole
