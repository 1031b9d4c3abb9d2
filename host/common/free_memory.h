// Giving freed heap memory back to the system.
#pragma once

namespace quorvex {

// The allocator keeps what a burst of threads freed (each thread's arena grows apart) for later
// use; this returns the unused pages at once. Costs a walk over the heap: for the end of a
// burst, not for every free. Does nothing where the allocator returns pages by itself.
void returnFreedMemory();

// Lets the allocator keep as few separate heaps (arenas) as suits a process with many
// short-lived threads: glibc otherwise makes up to eight per core, one for each thread that
// finds the others busy, and each keeps its unused top part for ever. Call once at start, before
// threads are made. Does nothing where the allocator is not glibc's.
void useFewHeapArenas();

}  // namespace quorvex
