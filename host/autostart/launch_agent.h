// Automatic startup on macOS: a per-user launchd agent in the user's GUI domain, managed with
// /bin/launchctl.
#pragma once

#include <chrono>
#include <string>

#include "host/autostart/automatic_job.h"

namespace quorvex::autostart::launchd {

inline constexpr const char* launchctl = "/bin/launchctl";

// launchctl answers a bootstrap with exit code 5 while a job that was just booted out is still
// going away; the bootstrap is tried again, this often and this far apart.
inline constexpr int busyExitCode = 5;
inline constexpr int bootstrapRuns = 31;
inline constexpr clock::duration bootstrapRetryWait = std::chrono::milliseconds(500);

// <home>/Library/LaunchAgents/app.quorvex.console.plist
std::string plistPath(const std::string& home);

// "gui/<real user ID>", the domain of every launchctl call.
std::string automaticDomain();
// The domain, "/" and the job label.
std::string serviceTarget();

// The agent's property list for a home and the private executable.
result<std::string> automaticStartupPlist(const std::string& home, const std::string& executable);

// print, then enable, then bootout, kickstart or bootstrap as the job's state asks, with the
// roll-backs of a failed step.
result<> activateAutomaticJob(const activation& a, const commandRunner& run, const sleeper& sleep);

// bootstrap, tried again after busyExitCode.
result<> bootstrapAutomaticJob(const std::string& plistPath, const commandRunner& run,
                               const sleeper& sleep);

// The launch agent behind the platform interface.
const automaticJob& job();

}  // namespace quorvex::autostart::launchd
