#include "host/common/clock.h"

#include <atomic>
#include <cstdlib>

namespace quorvex::clock {
namespace {

double scaleFromEnvironment() {
  const char* text = std::getenv("QUORVEX_TEST_TIME_SCALE");
  if (text == nullptr) return 1;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  return (end != text && *end == '\0' && v > 0) ? v : 1;
}

std::atomic<double>& divisor() {
  static std::atomic<double> d{scaleFromEnvironment()};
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
double scale() { return divisor().load(); }

}  // namespace quorvex::clock
