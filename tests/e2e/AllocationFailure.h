// The program's own global operator new and new[] (every form, with the matching
// deletes), which can be armed, for the calling thread alone, to fail at the N-th
// allocation from then on: the throwing forms throw std::bad_alloc, the nothrow forms
// return null. The shipped libraries call libstdc++'s operator new through their PLT, so
// their allocations on the armed thread come here too; the libraries' own threads and
// every other thread allocate as usual.
#ifndef TESTS_E2E_ALLOCATION_FAILURE_H
#define TESTS_E2E_ALLOCATION_FAILURE_H

namespace allocation_failure {

// The calling thread's n-th allocation from now on fails (n >= 1: the next one).
void Arm(long n);
// Disarms the calling thread; whether its armed failure happened.
bool Disarm();

} // namespace allocation_failure

#endif
