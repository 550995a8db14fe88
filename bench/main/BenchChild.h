// Cases that need a process of their own: a benchmark program starts itself again
// (/proc/self/exe) with BENCH_CHILD_ARGUMENT and the case's arguments, and the program's
// main hands those arguments to RunBenchChild instead of running benchmarks. A program
// that does so defines RunBenchChild; its result is the child's exit status.
#ifndef BENCH_BENCH_CHILD_H
#define BENCH_BENCH_CHILD_H

namespace bench {

const char *const BENCH_CHILD_ARGUMENT = "--bench-child";

// Runs the case the arguments name (the ones after BENCH_CHILD_ARGUMENT); 0 when it ran.
int RunBenchChild(int argc, char **argv) __attribute__((weak));

} // namespace bench

#endif
