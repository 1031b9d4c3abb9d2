#include "host/common/clock.h"

#include <atomic>
#include <cstdlib>

namespace quorvex::clock {
namespace {

std::atomic<double>& divisor() {
  static std::atomic<double> d{1};
  return d;
}

}  // namespace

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
