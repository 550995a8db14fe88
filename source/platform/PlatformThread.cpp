#include "platform/PlatformThread.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace zelvo_zrk {

bool PlatformCreateThread(pthread_t *handle, PlatformThreadRoutine routine, void *arg)
{
	// The new thread inherits the creator's signal mask: block SIGPIPE for the
	// creation only, so the application's own mask is left as it was.
	sigset_t blocked, previous;
	sigemptyset(&blocked);
	sigaddset(&blocked, SIGPIPE);
	pthread_sigmask(SIG_BLOCK, &blocked, &previous);
	int rc = pthread_create(handle, nullptr, routine, arg);
	pthread_sigmask(SIG_SETMASK, &previous, nullptr);
	return rc == 0;
}

bool PlatformJoinThread(pthread_t handle)
{
	return pthread_join(handle, nullptr) == 0;
}

void PlatformDetachThread(pthread_t handle)
{
	pthread_detach(handle);
}

namespace {

// The calling thread's kernel id, asked for once: gettid is a system call, and a reactor
// compares ids whenever it is told of work. A forked child's thread has an id of its own,
// so the child forgets the id it inherited.
thread_local uint32_t t_nThreadId = 0;

void ForgetThreadIdInChild()
{
	t_nThreadId = 0;
}

} // namespace

uint32_t PlatformCurrentThreadId()
{
	static const bool forgottenAtFork = pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild) == 0;
	(void)forgottenAtFork;
	if (t_nThreadId == 0)
		t_nThreadId = static_cast<uint32_t>(syscall(SYS_gettid));
	return t_nThreadId;
}

namespace {

std::atomic<uint64_t> g_nForkGeneration{0};

void AdvanceForkGenerationInChild()
{
	g_nForkGeneration.fetch_add(1, std::memory_order_relaxed);
}

// Registered when the library loads, before anything records a generation.
const bool g_bForkGenerationCounted = pthread_atfork(nullptr, nullptr, AdvanceForkGenerationInChild) == 0;

} // namespace

uint64_t PlatformForkGeneration()
{
	(void)g_bForkGenerationCounted;
	return g_nForkGeneration.load(std::memory_order_relaxed);
}

long PlatformCurrentProcessId()
{
	return static_cast<long>(getpid());
}

void PlatformSetCurrentThreadName(const char *name)
{
	char shortName[16];
	strncpy(shortName, name, sizeof(shortName) - 1);
	shortName[sizeof(shortName) - 1] = '\0';
	pthread_setname_np(pthread_self(), shortName);
}

void PlatformSleepMs(int ms)
{
	if (ms <= 0) {
		sched_yield();
		return;
	}
	struct timespec left;
	left.tv_sec = ms / 1000;
	left.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
	while (nanosleep(&left, &left) != 0 && errno == EINTR) {
	}
}

} // namespace zelvo_zrk
