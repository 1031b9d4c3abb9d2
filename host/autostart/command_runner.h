// The seams of the job logic: the program that manages background jobs (launchctl, systemctl)
// and the waits between its runs, so that the logic runs in tests without either.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/common/clock.h"
#include "host/common/error.h"

namespace quorvex::autostart {

// The exit status of a job manager run that ended unsuccessfully, carried by the runner's error.
struct exitCode {
  int code = 0;
};

// Runs the job manager with these arguments to its end, writing nothing to its input. Fails when
// the program cannot be started or ends with a non-zero exit status; the error then carries
// exitCode.
using commandRunner = std::function<result<>(const std::vector<std::string>& args)>;

// Waits for the given time.
using sleeper = std::function<void(clock::duration)>;

// The exit code carried by a runner's error; none when the program did not run.
std::optional<int> exitCodeOf(const error& e);

// A runner of program (its leading words, such as {"systemctl", "--user"}). Its error reads
// "<program> <first argument> exited with status N"; with keepErrorOutput, ": " and the trimmed
// standard error follow, else the output is dropped.
commandRunner programRunner(std::vector<std::string> program, bool keepErrorOutput);

// A plain wait on the clock.
void sleepFor(clock::duration d);

}  // namespace quorvex::autostart
