// What posix_spawn needs on each platform so that a child inherits no descriptor beyond 0, 1, 2.
#pragma once

#include <spawn.h>

namespace quorvex::process {

// Adds to the spawn's actions or flags whatever closes, in the child, every descriptor above 2,
// close-on-exec or not.
void closeAboveStandardStreams(posix_spawn_file_actions_t& actions, short& flags);

}  // namespace quorvex::process
