#include "host/common/spawn_descriptors.h"

namespace quorvex::process {

// glibc 2.34 and later; __GLIBC_PREREQ is defined only where glibc is.
void closeAboveStandardStreams(posix_spawn_file_actions_t& actions, short&) {
#if defined(__GLIBC__)
#if __GLIBC_PREREQ(2, 34)
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
#endif
}

}  // namespace quorvex::process
