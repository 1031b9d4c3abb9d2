// Giving freed heap memory back to the system.
#pragma once

namespace quorvex {

// The allocator keeps what a burst of threads freed (each thread's arena grows apart) for later
// use; this returns the unused pages at once. Costs a walk over the heap: for the end of a
// burst, not for every free. Does nothing where the allocator returns pages by itself.
void returnFreedMemory();

}  // namespace quorvex
