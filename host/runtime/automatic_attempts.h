// automaticAttempts: when the console may begin an authorization of its own, for a device that
// asks for automatic ones. A failure, an expiry or the user's stop pauses them until something
// new: another device connection or the page's request resumes them; a new selection also lets
// one begin at once.
#pragma once

#include <optional>

#include "host/common/clock.h"

namespace quorvex::runtime {

// No lock of its own: the console holds it under mu.
class automaticAttempts {
 public:
  void pause() { paused_ = true; }
  void resume() { paused_ = false; }
  // A new selection: resumed, without waiting out the last attempt's retry.
  void restart() {
    paused_ = false;
    retryAt_.reset();
  }
  bool paused() const { return paused_; }
  // Whether an attempt may begin at now, none sooner than retry after the last one; when it may,
  // now is the last one.
  bool begin(clock::timePoint now, clock::duration retry) {
    if (retryAt_ && !(now > *retryAt_)) return false;
    retryAt_ = now + retry;
    return true;
  }

 private:
  bool paused_ = false;
  std::optional<clock::timePoint> retryAt_;
};

}  // namespace quorvex::runtime
