#include "platform/PlatformThread.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <new>
#include <sched.h>
#include <sys/mman.h>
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

// How many forks separate this process from the one that loaded the library, counted by
// each child for itself. Constant-initialised, and set up by a constructor that runs
// before the library's other statics, so it holds before any thread exists.
std::atomic<uint64_t> g_nForkGeneration{0};

// A page the kernel hands every forked child zeroed (MADV_WIPEONFORK), whatever made
// the child: the fork system call, _Fork or fork. Its identity is 0 in a process that
// has not counted itself yet; its claim is taken by the thread that counts. Null where
// the kernel cannot mark a page so: then only the fork handler counts, and the process
// id, asked each time, tells a child made without it.
struct TForkMark
{
	std::atomic<uint32_t> claim;
	std::atomic<uint64_t> identity;
};
TForkMark *g_pForkMark = nullptr;

// Process ids stay below 2^22, the highest limit the kernel allows.
const int PID_BITS = 22;

uint64_t Identity(uint64_t generation, long pid)
{
	return (generation << PID_BITS) | (static_cast<uint64_t>(pid) & ((uint64_t(1) << PID_BITS) - 1));
}

// The first call in a forked child counts the fork, once, whichever of its threads comes
// first; the others wait the few instructions that takes. A fork while a thread of the
// parent counts may give the child the parent's generation: its process id tells them
// apart all the same.
uint64_t CountThisProcess()
{
	uint32_t unclaimed = 0;
	if (g_pForkMark->claim.compare_exchange_strong(unclaimed, 1, std::memory_order_acq_rel)) {
		uint64_t generation = g_nForkGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
		g_pForkMark->identity.store(Identity(generation, static_cast<long>(getpid())), std::memory_order_release);
	}
	uint64_t identity;
	while ((identity = g_pForkMark->identity.load(std::memory_order_acquire)) == 0)
		sched_yield();
	return identity;
}

// A child made by fork counts itself before its own code runs again.
void CountForkedChild()
{
	if (g_pForkMark != nullptr)
		CountThisProcess();
	else
		g_nForkGeneration.fetch_add(1, std::memory_order_relaxed);
}

// Before every other static of the library: the mark page, the loading process counted
// as generation 0, and the fork handler.
__attribute__((constructor(101))) void MarkLoadingProcess()
{
#ifdef MADV_WIPEONFORK
	long pageSize = sysconf(_SC_PAGESIZE);
	void *page = mmap(nullptr, static_cast<size_t>(pageSize), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
		-1, 0);
	if (page != MAP_FAILED) {
		if (madvise(page, static_cast<size_t>(pageSize), MADV_WIPEONFORK) == 0) {
			TForkMark *mark = new (page) TForkMark;
			mark->claim.store(1);
			mark->identity.store(Identity(0, static_cast<long>(getpid())));
			g_pForkMark = mark;
		} else {
			munmap(page, static_cast<size_t>(pageSize));
		}
	}
#endif
	pthread_atfork(nullptr, nullptr, CountForkedChild);
}

// The calling thread's kernel id, asked for once: gettid is a system call, and a reactor
// compares ids whenever it is told of work. A forked child's thread has an id of its own,
// so the id is asked again in a process other than the one it was read in.
thread_local uint32_t t_nThreadId = 0;
thread_local uint64_t t_nThreadIdProcess = 0;

} // namespace

uint64_t PlatformProcessIdentity()
{
	if (g_pForkMark == nullptr)
		return Identity(g_nForkGeneration.load(std::memory_order_relaxed), static_cast<long>(getpid()));
	uint64_t identity = g_pForkMark->identity.load(std::memory_order_acquire);
	return identity != 0 ? identity : CountThisProcess();
}

uint64_t PlatformForkGeneration()
{
	return PlatformProcessIdentity() >> PID_BITS;
}

uint32_t PlatformCurrentThreadId()
{
	uint64_t process = PlatformProcessIdentity();
	if (t_nThreadId == 0 || t_nThreadIdProcess != process) {
		t_nThreadId = static_cast<uint32_t>(syscall(SYS_gettid));
		t_nThreadIdProcess = process;
	}
	return t_nThreadId;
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
