// Linux layer for the framework's locks: a recursive mutex and a counting semaphore
// with a maximum count.
#ifndef ZRK_PLATFORM_LOCK_H
#define ZRK_PLATFORM_LOCK_H

#include <pthread.h>

namespace zelvo_zrk {

class CPlatformRecursiveMutex
{
public:
	CPlatformRecursiveMutex();
	~CPlatformRecursiveMutex();
	CPlatformRecursiveMutex(const CPlatformRecursiveMutex &) = delete;
	CPlatformRecursiveMutex &operator=(const CPlatformRecursiveMutex &) = delete;

	// Both return true on success.
	bool Lock();
	bool UnLock();

private:
	pthread_mutex_t m_mutex;
};

// A counting semaphore: Wait takes one unit (blocking while the count is 0), Release
// adds one unless the count would pass the maximum.
class CPlatformSemaphore
{
public:
	CPlatformSemaphore(int initialCount, int maxCount);
	~CPlatformSemaphore();
	CPlatformSemaphore(const CPlatformSemaphore &) = delete;
	CPlatformSemaphore &operator=(const CPlatformSemaphore &) = delete;

	bool Wait();
	bool Release();

private:
	pthread_mutex_t m_mutex;
	pthread_cond_t m_cond;
	int m_count;
	int m_max;
};

} // namespace zelvo_zrk

#endif
