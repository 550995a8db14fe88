/*
 * Counts system calls and clock reads by tag. A thread chooses its tag with SetSyscallTag. The
 * wrappers below replace the C library's recv, send, recvfrom, sendto, poll, read and write: each
 * adds one to the tag's counter, then makes the call itself through syscall. clock_gettime is
 * counted in a separate table and forwarded to the next definition. Callers read a count before
 * and after a stretch of work and subtract.
 */
#include "SyscallCount.h"

#include <atomic>
#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace bench {
namespace {

// Zero until SetSyscallTag is called; a thread with tag 0 adds to no counter.
thread_local int t_nTag = 0;
// One slot per tag. Slot 0 is never incremented, and relaxed adds suffice because only totals are
// read.
std::atomic<long> g_syscalls[SYSCALL_TAG_COUNT];
std::atomic<long> g_clockReads[SYSCALL_TAG_COUNT];

inline void CountCall()
{
	if (t_nTag > 0)
		g_syscalls[t_nTag].fetch_add(1, std::memory_order_relaxed);
}

} // namespace

void SetSyscallTag(int tag)
{
	// Any tag outside 1 to SYSCALL_TAG_COUNT-1 becomes 0, so SetSyscallTag(-1) turns counting off
	// instead of indexing past the arrays.
	t_nTag = tag > 0 && tag < SYSCALL_TAG_COUNT ? tag : 0;
}

long SyscallCount(int tag)
{
	// The tag must be below SYSCALL_TAG_COUNT.
	return g_syscalls[tag].load();
}

long ClockReadCount(int tag)
{
	return g_clockReads[tag].load();
}

} // namespace bench

// The wrappers make the same system call as the C library's functions do.
extern "C" {

ssize_t recv(int fd, void *buffer, size_t size, int flags)
{
	bench::CountCall();
	return syscall(SYS_recvfrom, fd, buffer, size, flags, nullptr, nullptr);
}

ssize_t send(int fd, const void *data, size_t length, int flags)
{
	bench::CountCall();
	return syscall(SYS_sendto, fd, data, length, flags, nullptr, 0);
}

ssize_t recvfrom(int fd, void *buffer, size_t size, int flags, struct sockaddr *from, socklen_t *fromLength)
{
	bench::CountCall();
	return syscall(SYS_recvfrom, fd, buffer, size, flags, from, fromLength);
}

ssize_t sendto(int fd, const void *data, size_t length, int flags, const struct sockaddr *to, socklen_t toLength)
{
	bench::CountCall();
	return syscall(SYS_sendto, fd, data, length, flags, to, toLength);
}

int poll(struct pollfd *entries, nfds_t count, int timeout)
{
	bench::CountCall();
	return static_cast<int>(syscall(SYS_poll, entries, count, timeout));
}

ssize_t read(int fd, void *buffer, size_t size)
{
	bench::CountCall();
	return syscall(SYS_read, fd, buffer, size);
}

ssize_t write(int fd, const void *data, size_t length)
{
	bench::CountCall();
	return syscall(SYS_write, fd, data, length);
}

int clock_gettime(clockid_t clock, struct timespec *time)
{
	using TClockGetTime = int (*)(clockid_t, struct timespec *);
	// Looked up once, on the first call. RTLD_NEXT reaches the library's own clock_gettime rather
	// than this one.
	static TClockGetTime next = reinterpret_cast<TClockGetTime>(dlsym(RTLD_NEXT, "clock_gettime"));
	if (bench::t_nTag > 0)
		bench::g_clockReads[bench::t_nTag].fetch_add(1, std::memory_order_relaxed);
	return next(clock, time);
}

} // extern "C"
