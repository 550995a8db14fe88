// Linux layer for threads and processes: ids, names, sleeping and the signal mask
// of the library's own threads.
#ifndef ZRK_PLATFORM_THREAD_H
#define ZRK_PLATFORM_THREAD_H

#include <pthread.h>
#include <cstdint>

namespace zelvo_zrk {

typedef void *(*PlatformThreadRoutine)(void *);

// Starts a joinable thread with the platform's default stack size. SIGPIPE is blocked
// in the new thread (sockets and OpenSSL write with plain write calls). Returns false
// when the thread cannot be created.
bool PlatformCreateThread(pthread_t *handle, PlatformThreadRoutine routine, void *arg);

// Waits for the thread to end; true when the wait succeeded.
bool PlatformJoinThread(pthread_t handle);

// Releases a thread nobody will join (its resources go when it ends).
void PlatformDetachThread(pthread_t handle);

// Kernel id of the calling thread (what tools like top and gdb show); asked of the
// system once per thread, and again in a forked child (however it was forked).
uint32_t PlatformCurrentThreadId();

long PlatformCurrentProcessId();

// Tells this process from every other that shares memory with it, by descent: the
// number of forks between it and the process that loaded the library (its fork
// generation) together with its process id. State that records the identity of the
// process it belongs to is another process's, inherited, exactly when the identity
// differs: a process id alone may be given again to a descendant, whose generation is
// higher, and a generation alone may be shared by two processes forked at once, whose
// ids differ. Every fork counts, whether it ran the fork handlers (fork) or not (_Fork,
// a raw clone or fork system call): the child is told by a page the kernel hands it
// zeroed, and counts itself on its first call. (Where the kernel cannot mark such a page,
// only fork counts, and the process id tells a child made otherwise.)
uint64_t PlatformProcessIdentity();
// The fork generation alone: 0 in the process that loaded the library, one more in each
// forked child.
uint64_t PlatformForkGeneration();

// Names the calling thread for debuggers and /proc; the kernel keeps 15 characters.
void PlatformSetCurrentThreadName(const char *name);

void PlatformSleepMs(int ms);

} // namespace zelvo_zrk

#endif
