/*
 * Runs a CThread's work on its own platform thread. Create starts StartInThread with the object;
 * that function records the thread id, seeds the random source and logs a display name. It then
 * calls InitInstance, then Run only if InitInstance returned true, then ExitInstance. Join waits
 * under a per-object mutex, and the destructor detaches a thread that was started but never
 * joined. The name and the prefix are read once when the thread starts, so they take effect only
 * if set before Create.
 */
#include "event/Thread.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "event/ErrorObjects.h"
#include "event/EventMonitor.h"
#include "event/FatalStop.h"
#include "platform/PlatformThread.h"
#include "platform/Random.h"

namespace zelvo_zrk {

namespace {

char g_szThreadNamePrefix[THREAD_NAME_LENGTH] = "";

// Two slots per thread; nothing in the libraries assigns slots, so every thread keeps
// slot -1 and the table stays empty.
int g_threadTable[2][THREAD_TABLE_SIZE];

} // namespace

CThread::CThread() : m_hThread(), m_bHasThread(false), m_bJoined(false), m_idThread(0), m_nTableSlot(-1)
{
	memset(m_szName, 0, sizeof(m_szName));
}

CThread::~CThread()
{
	// A started thread that was never joined is detached so the platform can release it when it
	// ends.
	if (m_bHasThread && !m_bJoined)
		PlatformDetachThread(m_hThread);
	printf("win CloseHandle(m_hThread)\n");
	if (m_nTableSlot >= 0 && m_nTableSlot < THREAD_TABLE_SIZE) {
		CLockGuard guard(&g_ThreadTableMutex);
		g_threadTable[0][m_nTableSlot] = 0;
		g_threadTable[1][m_nTableSlot] = 0;
	}
}

bool CThread::Create()
{
	if (m_bHasThread)
		return true;
	if (!PlatformCreateThread(&m_hThread, &CThread::StartInThread, this))
		return false;
	m_bHasThread = true;
	return true;
}

bool CThread::Join()
{
	std::lock_guard<std::mutex> guard(m_joinLock);
	// Concurrent Joins take turns here; the second finds m_bJoined set and returns at once without
	// waiting again.
	if (!m_bHasThread)
		return true;
	if (m_bJoined)
		return false;
	// A failed wait leaves m_bJoined false, so a later Join waits again.
	if (!PlatformJoinThread(m_hThread))
		return true;
	m_bJoined = true;
	return false;
}

void CThread::SetName(const char *name)
{
	if (name == nullptr)
		name = "";
	strncpy(m_szName, name, THREAD_NAME_LENGTH - 1);
	m_szName[THREAD_NAME_LENGTH - 1] = '\0';
}

bool CThread::IsCurrentThread() const
{
	uint32_t id = m_idThread.load(std::memory_order_acquire);
	// Zero means the new thread has not stored its id yet, so no caller counts as it.
	return id != 0 && id == PlatformCurrentThreadId();
}

void CThread::SetNamePrefix(const char *prefix)
{
	strncpy(g_szThreadNamePrefix, prefix != nullptr ? prefix : "", THREAD_NAME_LENGTH - 1);
	g_szThreadNamePrefix[THREAD_NAME_LENGTH - 1] = '\0';
}

void *CThread::StartInThread(void *arg)
{
	CThread *thread = static_cast<CThread *>(arg);
	uint32_t id = PlatformCurrentThreadId();
	// Release order pairs with the acquire loads in IsCurrentThread and GetThreadId on other
	// threads.
	thread->m_idThread.store(id, std::memory_order_release);
	ZrkSeedRandom(static_cast<unsigned int>(time(nullptr)));

	char displayName[1024];
	memset(displayName, 0, sizeof(displayName));
	if (thread->m_szName[0] != '\0') {
		snprintf(displayName, sizeof(displayName), "%s.%s", g_szThreadNamePrefix, thread->m_szName);
		// The platform gets the bare thread name; only the logged display name carries the prefix.
		PlatformSetCurrentThreadName(thread->m_szName);
	} else {
		snprintf(displayName, sizeof(displayName), "%s", g_szThreadNamePrefix);
	}
	printf("ThreadId[%ld], name[%s]\n", static_cast<long>(id), displayName);
	fflush(stdout);

	try {
		g_EventMonitor.ReportEvent(LOG_INFO, "zrk_frame", "%s, Pid[%ld] ThreadId[%ld], name[%s]",
			"zelvo_zrk::CThread::StartInThread", PlatformCurrentProcessId(), static_cast<long>(id), displayName);
		if (thread->InitInstance())
			thread->Run();
	} catch (CDesignError *error) {
		// Only exceptions thrown as CDesignError or CRuntimeError pointers are caught; each prints
		// its origin and ends the whole process without unwinding.
		printf("design error:\n%s\nin file %s, line %d\n", error->GetMessage(), error->GetFile(), error->GetLine());
		fflush(nullptr);
		// A failure ends the process with a failure status, never with 0.
		_exit(FATAL_EXIT_STATUS);
	} catch (CRuntimeError *error) {
		printf("runtime error:\n%s\nin file %s, line %d\n", error->GetMessage(), error->GetFile(), error->GetLine());
		fflush(nullptr);
		_exit(FATAL_EXIT_STATUS);
	}
	// Reached also when InitInstance returned false, but never after a caught error.
	thread->ExitInstance();
	// OpenSSL's state of this thread is freed inside the fork gate as the thread ends
	// (platform/ForkGate.h).
	return nullptr;
}

} // namespace zelvo_zrk
