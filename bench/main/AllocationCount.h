// Counts the heap allocations that threads make: the benchmark programs built with
// AllocationCount.cpp replace the global operator new (which the library uses too) with
// one that counts each allocation for the thread that makes it.
#ifndef BENCH_ALLOCATION_COUNT_H
#define BENCH_ALLOCATION_COUNT_H

namespace bench {

// The allocations (operator new, any form) the calling thread has made so far.
long ThreadAllocations();

} // namespace bench

#endif
