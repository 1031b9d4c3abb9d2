#include "host/localconsole/press_queue.h"

namespace quorvex::localconsole {

bool pressQueue::offer() {
  std::lock_guard lock(m);
  if (pressed) return false;
  pressed = true;
  cv.notify_all();
  return true;
}

result<> pressQueue::wait(const context::ptr& ctx, clock::duration timeout) {
  // Bounded by the context's deadline as well, so that it ends on time without a notification.
  clock::timePoint until = ctx->bound(clock::after(timeout));
  ctx->onCancel([self = shared_from_this()] {
    std::lock_guard lock(self->m);
    self->cv.notify_all();
  });
  std::unique_lock lock(m);
  clock::waitUntil(cv, lock, until, [&]() REQUIRES(m) { return pressed || ctx->done(); });
  if (pressed) {
    pressed = false;
    return {};
  }
  if (auto e = ctx->err()) return fail(*e);
  return fail(error::deadlineExceeded());
}

}  // namespace quorvex::localconsole
