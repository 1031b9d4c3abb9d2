// Monotonic time for every wait of the host tool, with the one hook that lets tests shorten waits.
#pragma once

#include <chrono>

namespace quorvex::clock {

using duration = std::chrono::steady_clock::duration;
using timePoint = std::chrono::steady_clock::time_point;

inline timePoint now() { return std::chrono::steady_clock::now(); }

// Every named duration of the system is passed through scaled() where it starts a wait, so a
// test can run a 30-second confirmation wait in a fraction of a second without touching the
// constants. The divisor is 1 unless QUORVEX_TEST_TIME_SCALE (a number > 0) is set in the
// environment or setScale() is called.
duration scaled(duration d);
void setScale(double divisor);
double scale();

}  // namespace quorvex::clock
