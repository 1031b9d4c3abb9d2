// The parts of the real automaticSystem that every platform shares.
#pragma once

#include "host/autostart/automatic_startup.h"

namespace quorvex::autostart {

// How long installation lets the browser opener run before it goes on without it.
inline constexpr clock::duration openerWait = std::chrono::seconds(10);

// The running program, the user's home, the platform's browser opener and a plain sleep, around
// the platform's job and job manager.
automaticSystem systemAutomaticFor(const automaticJob& job, commandRunner run);

}  // namespace quorvex::autostart
