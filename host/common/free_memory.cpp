#include "host/common/free_memory.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace quorvex {

void returnFreedMemory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

}  // namespace quorvex
