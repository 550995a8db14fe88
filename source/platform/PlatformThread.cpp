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

// The fork generation, and what tells a process that has not counted itself yet from
// the one it was forked from. Constant-initialised, and set up by a constructor that
// runs before the library's other statics, so they hold before any thread exists.
std::atomic<uint64_t> g_nForkGeneration{0};

// A page the kernel hands every forked child zeroed (MADV_WIPEONFORK), whatever made
// the child. Its word is MARK_NEW in a process that has not counted itself yet,
// MARK_COUNTING while one of its threads does, MARK_COUNTED after. Null where the
// kernel cannot mark a page so: the process id the generation was counted for tells
// then (-1 while a thread counts).
const uint32_t MARK_NEW = 0;
const uint32_t MARK_COUNTING = 1;
const uint32_t MARK_COUNTED = 2;
std::atomic<uint32_t> *g_pForkMark = nullptr;
std::atomic<long> g_nCountedPid{0};

// The first call in a forked child counts the fork, once, whichever of its threads
// comes first; the others wait the few instructions that takes.
uint64_t CountThisProcess()
{
	if (g_pForkMark != nullptr) {
		uint32_t expected = MARK_NEW;
		if (g_pForkMark->compare_exchange_strong(expected, MARK_COUNTING, std::memory_order_acq_rel)) {
			g_nForkGeneration.fetch_add(1, std::memory_order_relaxed);
			g_pForkMark->store(MARK_COUNTED, std::memory_order_release);
		} else {
			while (g_pForkMark->load(std::memory_order_acquire) != MARK_COUNTED)
				sched_yield();
		}
		return g_nForkGeneration.load(std::memory_order_relaxed);
	}
	long pid = static_cast<long>(getpid());
	long counted = g_nCountedPid.load(std::memory_order_acquire);
	while (counted != pid) {
		if (counted != -1 && g_nCountedPid.compare_exchange_weak(counted, -1, std::memory_order_acq_rel)) {
			g_nForkGeneration.fetch_add(1, std::memory_order_relaxed);
			g_nCountedPid.store(pid, std::memory_order_release);
			break;
		}
		sched_yield();
		counted = g_nCountedPid.load(std::memory_order_acquire);
	}
	return g_nForkGeneration.load(std::memory_order_relaxed);
}

// A child made by fork counts itself before its own code runs again; it has one thread,
// so a count another thread of the parent had begun is simply taken over.
void CountForkedChild()
{
	if (g_pForkMark != nullptr) {
		CountThisProcess();
		return;
	}
	g_nForkGeneration.fetch_add(1, std::memory_order_relaxed);
	g_nCountedPid.store(static_cast<long>(getpid()), std::memory_order_release);
}

// Before every other static of the library: the mark page, the loading process counted
// as generation 0, and the fork handler.
__attribute__((constructor(101))) void MarkLoadingProcess()
{
	g_nCountedPid.store(static_cast<long>(getpid()), std::memory_order_release);
#ifdef MADV_WIPEONFORK
	long pageSize = sysconf(_SC_PAGESIZE);
	void *page = mmap(nullptr, static_cast<size_t>(pageSize), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
		-1, 0);
	if (page != MAP_FAILED) {
		if (madvise(page, static_cast<size_t>(pageSize), MADV_WIPEONFORK) == 0) {
			g_pForkMark = new (page) std::atomic<uint32_t>(MARK_COUNTED);
		} else {
			munmap(page, static_cast<size_t>(pageSize));
		}
	}
#endif
	pthread_atfork(nullptr, nullptr, CountForkedChild);
}

// The calling thread's kernel id, asked for once: gettid is a system call, and a reactor
// compares ids whenever it is told of work. A forked child's thread has an id of its own,
// so the id is asked again when the generation it was read in is not this process's.
thread_local uint32_t t_nThreadId = 0;
thread_local uint64_t t_nThreadIdGeneration = 0;

} // namespace

uint64_t PlatformForkGeneration()
{
	if (g_pForkMark != nullptr) {
		if (g_pForkMark->load(std::memory_order_acquire) == MARK_COUNTED)
			return g_nForkGeneration.load(std::memory_order_relaxed);
	} else if (g_nCountedPid.load(std::memory_order_acquire) == static_cast<long>(getpid())) {
		return g_nForkGeneration.load(std::memory_order_relaxed);
	}
	return CountThisProcess();
}

uint32_t PlatformCurrentThreadId()
{
	uint64_t generation = PlatformForkGeneration();
	if (t_nThreadId == 0 || t_nThreadIdGeneration != generation) {
		t_nThreadId = static_cast<uint32_t>(syscall(SYS_gettid));
		t_nThreadIdGeneration = generation;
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
