// Counts the socket system calls (poll, recv, send and their relatives, read, write)
// and the clock reads (clock_gettime) that threads make, by tag: a thread tags itself
// and its calls add to that tag's counts; untagged threads count nothing. The calls are
// the C library's, wrapped in the benchmark program, so the library's own calls and a
// raw loop's are counted alike.
#ifndef BENCH_SYSCALL_COUNT_H
#define BENCH_SYSCALL_COUNT_H

namespace bench {

const int SYSCALL_TAG_COUNT = 4;

// Tags the calling thread (0 stops its counting).
void SetSyscallTag(int tag);
// Counts so far of a tag.
long SyscallCount(int tag);
long ClockReadCount(int tag);

} // namespace bench

#endif
