#include "host/common/clock.h"

#include <atomic>
#include <cstdlib>

namespace quorvex::clock {
namespace {

std::atomic<double>& divisor() {
  static std::atomic<double> d{1};
  return d;
}

class realClock final : public source {
 public:
  timePoint now() override { return std::chrono::steady_clock::now(); }
  bool waitUntil(std::condition_variable_any& cv, lockRef lock, timePoint deadline,
                 const std::function<bool()>& pred) override {
    // A wait until timePoint::max() would overflow inside the library's conversion to the
    // system's clock; it is a wait without a deadline.
    if (deadline == timePoint::max()) {
      cv.wait(lock, pred);
      return true;
    }
    return cv.wait_until(lock, deadline, pred);
  }
};

realClock& real() {
  static realClock r;
  return r;
}

// nullptr while the real clock serves: the common case costs one load and no virtual call.
std::atomic<source*> installed{nullptr};

}  // namespace

source& current() {
  source* s = installed.load(std::memory_order_acquire);
  return s ? *s : real();
}

source* install(source* s) { return installed.exchange(s, std::memory_order_acq_rel); }

timePoint now() {
  source* s = installed.load(std::memory_order_acquire);
  return s ? s->now() : std::chrono::steady_clock::now();
}

timePoint after(duration d) {
  timePoint from = now();
  if (d > timePoint::max() - from) return timePoint::max();
  return from + d;
}

duration scaled(duration d) {
  double s = divisor().load(std::memory_order_relaxed);
  if (s == 1) return d;
  return std::chrono::duration_cast<duration>(
      std::chrono::duration<double, duration::period>(static_cast<double>(d.count()) / s));
}

void setScale(double d) { divisor().store(d > 0 ? d : 1); }

void useEnvironmentScale() {
  const char* text = std::getenv("QUORVEX_TEST_TIME_SCALE");
  if (text == nullptr) return;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  // NaN fails both comparisons, and "inf" or "1e-300" fall outside the range.
  if (end != text && *end == '\0' && v >= 1 && v <= maxEnvironmentScale) setScale(v);
}
double scale() { return divisor().load(); }

}  // namespace quorvex::clock
