// One operating-system thread: InitInstance, Run and ExitInstance run on it.
#ifndef ZRK_THREAD_H
#define ZRK_THREAD_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <pthread.h>

#include "event/Mutex.h"

namespace zelvo_zrk {

const int THREAD_NAME_LENGTH = 512;
const int THREAD_TABLE_SIZE = 1024;

class CThread
{
public:
	CThread();
	// Neither waits for the thread nor stops it: the owner stops and joins it first.
	virtual ~CThread();

	// Starts the thread once; later calls return true and do nothing. False when the
	// platform cannot create it (a later call tries again).
	virtual bool Create();
	virtual bool InitInstance() { return true; }
	virtual void ExitInstance() {}
	virtual void Run() = 0;

	// Waits for the thread to end: false once it has ended, true when the wait itself
	// failed; true at once when no thread was ever started.
	bool Join();

	// Stores the name, cut to 511 characters; "api" names a user API's reactor thread.
	void SetName(const char *name);
	const char *GetName() const { return m_szName; }

	bool IsCurrentThread() const;
	uint32_t GetThreadId() const { return m_idThread.load(std::memory_order_acquire); }

	// The process-wide prefix of display names (empty: the libraries never set it).
	static void SetNamePrefix(const char *prefix);

private:
	static void *StartInThread(void *arg);

	pthread_t m_hThread;
	bool m_bHasThread;
	bool m_bJoined;
	std::mutex m_joinLock;
	std::atomic<uint32_t> m_idThread;
	char m_szName[THREAD_NAME_LENGTH];
	int m_nTableSlot;
};

// The thread table's mutex: the first framework static of the library (never destroyed).
extern CMutex &g_ThreadTableMutex;

} // namespace zelvo_zrk

#endif
