#include "host/common/free_memory.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace quorvex {
namespace {

// Two heaps: threads rarely wait for one another's allocations (each also has a small cache of
// its own), and after a burst of connections little more than the idle size stays.
constexpr int heapArenas = 2;

}  // namespace

void useFewHeapArenas() {
#ifdef __GLIBC__
  ::mallopt(M_ARENA_MAX, heapArenas);
#endif
}

void returnFreedMemory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

}  // namespace quorvex
