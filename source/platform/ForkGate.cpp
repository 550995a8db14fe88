#include "platform/ForkGate.h"

#include <atomic>
#include <pthread.h>

#include <openssl/crypto.h>

namespace zelvo_zrk {

namespace {

// The gate: how many threads are inside sections, and whether a fork has closed it (then
// no section starts, and the fork waits for those under way to end or yield). Its lock is
// held only for a moment, but by the fork from the close until after it, so that no
// thread of the parent holds it when the child is made. Plain pthread objects,
// constant-initialised: they hold before any static of the library is made, and in the
// child the lock is released by the thread that took it (a plain mutex does not ask which
// thread that is). The closed flag is also read without the lock, by the yields of long
// work, which take the lock only when a fork waits.
pthread_mutex_t g_GateLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_GateChanged = PTHREAD_COND_INITIALIZER;
int g_nSections = 0;
std::atomic<bool> g_bClosed{false};

// How deep the calling thread is in sections: only the outermost counts, so a section
// nested inside another never waits for a fork that waits for the outer one.
thread_local int t_nDepth = 0;

// Frees OpenSSL's state of a thread that made calls inside the gate, inside a section,
// when the thread ends. The destructor of a C++ thread-local object runs as the thread's
// function returns, before the thread's key destructors, OpenSSL's among them, which
// would otherwise free that state outside the gate under OpenSSL's process-wide lock of
// its threads; for the main thread it runs at exit. OpenSSL's own destructor then finds
// nothing left to free. The object is made by the thread's first section. A main thread
// that ends with pthread_exit is the exception: the C library runs only the key
// destructors for it, so OpenSSL's own runs, outside the gate, and this one never does.
struct CThreadEndInGate
{
	~CThreadEndInGate()
	{
		CForkGateSection gate;
		OPENSSL_thread_stop();
	}
};
thread_local CThreadEndInGate t_ThreadEnd;

} // namespace

CForkGateSection::CForkGateSection() : m_bOutermost(t_nDepth++ == 0)
{
	if (!m_bOutermost)
		return;
	(void)&t_ThreadEnd;
	pthread_mutex_lock(&g_GateLock);
	while (g_bClosed.load(std::memory_order_relaxed))
		pthread_cond_wait(&g_GateChanged, &g_GateLock);
	g_nSections++;
	pthread_mutex_unlock(&g_GateLock);
}

CForkGateSection::~CForkGateSection()
{
	t_nDepth--;
	if (!m_bOutermost)
		return;
	pthread_mutex_lock(&g_GateLock);
	if (--g_nSections == 0 && g_bClosed.load(std::memory_order_relaxed))
		pthread_cond_broadcast(&g_GateChanged);
	pthread_mutex_unlock(&g_GateLock);
}

void ForkGateYield()
{
	if (t_nDepth == 0 || !g_bClosed.load(std::memory_order_acquire))
		return;
	pthread_mutex_lock(&g_GateLock);
	if (g_bClosed.load(std::memory_order_relaxed)) {
		// Out of the gate for the fork, as if the thread's sections had ended, and in
		// again once it is open.
		if (--g_nSections == 0)
			pthread_cond_broadcast(&g_GateChanged);
		while (g_bClosed.load(std::memory_order_relaxed))
			pthread_cond_wait(&g_GateChanged, &g_GateLock);
		g_nSections++;
	}
	pthread_mutex_unlock(&g_GateLock);
}

void CloseForkGate()
{
	pthread_mutex_lock(&g_GateLock);
	g_bClosed.store(true, std::memory_order_release);
	while (g_nSections > 0)
		pthread_cond_wait(&g_GateChanged, &g_GateLock);
}

void OpenForkGateInParent()
{
	g_bClosed.store(false, std::memory_order_release);
	pthread_cond_broadcast(&g_GateChanged);
	pthread_mutex_unlock(&g_GateLock);
}

void RenewForkGateInChild()
{
	// The sections and the waiters were the parent's other threads'; the condition's
	// own state goes with them.
	g_nSections = 0;
	g_bClosed.store(false, std::memory_order_release);
	pthread_cond_init(&g_GateChanged, nullptr);
	pthread_mutex_unlock(&g_GateLock);
	t_nDepth = 0;
}

bool PlatformFormatLocalTime(time_t time, const char *format, char *text, size_t size)
{
	CForkGateSection gate;
	struct tm local;
	return localtime_r(&time, &local) != nullptr && strftime(text, size, format, &local) != 0;
}

} // namespace zelvo_zrk
