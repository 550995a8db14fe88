// The lock interface and the framework's recursive mutex.
#ifndef ZRK_MUTEX_H
#define ZRK_MUTEX_H

#include "platform/PlatformLock.h"

namespace zelvo_zrk {

class CBaseLock
{
public:
	virtual ~CBaseLock() {}
	virtual int Lock() = 0;
	virtual int UnLock() = 0;
};

// A recursive mutex: its owner may lock it again and unlocks it as many times.
// Lock returns 0 once the mutex is held; UnLock returns non-zero when it was released.
class CMutex : public CBaseLock
{
public:
	CMutex() {}
	~CMutex() override {}
	int Lock() override { return m_mutex.Lock() ? 0 : -1; }
	int UnLock() override { return m_mutex.UnLock() ? 1 : 0; }

private:
	CPlatformRecursiveMutex m_mutex;
};

// Holds a lock for the life of a scope, or until UnLock gives it up sooner; whatever
// leaves the scope (an exception included) finds it released.
class CLockGuard
{
public:
	explicit CLockGuard(CBaseLock *lock) : m_pLock(lock) { m_pLock->Lock(); }
	~CLockGuard()
	{
		if (m_pLock != nullptr)
			m_pLock->UnLock();
	}
	CLockGuard(const CLockGuard &) = delete;
	CLockGuard &operator=(const CLockGuard &) = delete;
	// Releases the lock now; the end of the scope then leaves it alone.
	void UnLock()
	{
		if (m_pLock != nullptr)
			m_pLock->UnLock();
		m_pLock = nullptr;
	}

private:
	CBaseLock *m_pLock;
};

} // namespace zelvo_zrk

#endif
