#include "host/common/spawn_descriptors.h"

namespace quorvex::process {

// Apple's extension: every descriptor not named by a file action is closed, flagged or not.
void closeAboveStandardStreams(posix_spawn_file_actions_t&, short& flags) {
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
}

}  // namespace quorvex::process
