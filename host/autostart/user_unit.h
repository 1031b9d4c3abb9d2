// Automatic startup on Linux: a systemd user unit, managed with `systemctl --user` with the
// launch agent's care (restarted only when it changed, the previous unit put back when the new
// one cannot start).
#pragma once

#include <string>

#include "host/autostart/automatic_job.h"

namespace quorvex::autostart::systemd {

inline constexpr const char* unitName = "app.quorvex.console.service";

// <home>/.config/systemd/user/app.quorvex.console.service
std::string unitPath(const std::string& home);

// The unit file for a home and the private executable, whose words systemd reads back as they
// are. Fails, naming the path and why, for what a unit cannot hold: a control character, text
// that is not UTF-8 as systemd takes it, and a program path that is not absolute or holds a quote
// or a backslash.
result<std::string> automaticStartupUnit(const std::string& home, const std::string& executable);

// daemon-reload, enable, then stop and start, or start alone, as the unit's state asks, with the
// roll-backs of a failed step.
result<> activateUserUnit(const activation& a, const commandRunner& run);

// The user unit behind the platform interface.
const automaticJob& job();

}  // namespace quorvex::autostart::systemd
