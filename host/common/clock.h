// Monotonic time for every wait of the host tool, with the one hook that lets tests shorten waits.
#pragma once

#include <chrono>

namespace quorvex::clock {

using duration = std::chrono::steady_clock::duration;
using timePoint = std::chrono::steady_clock::time_point;

inline timePoint now() { return std::chrono::steady_clock::now(); }

// Every named duration of the system is passed through scaled() where it starts a wait, so a
// test can run a 30-second confirmation wait in a fraction of a second without touching the
// constants. The divisor is 1 unless setScale() or useEnvironmentScale() changed it.
duration scaled(duration d);
void setScale(double divisor);
double scale();

// The largest divisor taken from the environment: beyond it the device's own time-outs would
// shrink below what a pseudo-terminal can answer in.
inline constexpr double maxEnvironmentScale = 1000;

// Takes the divisor from QUORVEX_TEST_TIME_SCALE when that is a number from 1 to
// maxEnvironmentScale; any other text is ignored. Only the test variant of quorvex and the
// emulators call it: a variable left in a user's environment never changes the program that
// users run.
void useEnvironmentScale();

}  // namespace quorvex::clock
