/*
 * Wraps pthread primitives: a mutex the thread holding it may lock again, and a semaphore whose
 * count a mutex guards and a condition variable waits on, kept between 0 and the maximum.
 */
#include "platform/PlatformLock.h"

#include <cerrno>

namespace zelvo_zrk {

CPlatformRecursiveMutex::CPlatformRecursiveMutex()
{
	pthread_mutexattr_t attr;
	pthread_mutexattr_init(&attr);
	pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
	pthread_mutex_init(&m_mutex, &attr);
	pthread_mutexattr_destroy(&attr);
}

CPlatformRecursiveMutex::~CPlatformRecursiveMutex()
{
	pthread_mutex_destroy(&m_mutex);
}

bool CPlatformRecursiveMutex::Lock()
{
	return pthread_mutex_lock(&m_mutex) == 0;
}

bool CPlatformRecursiveMutex::UnLock()
{
	return pthread_mutex_unlock(&m_mutex) == 0;
}

CPlatformSemaphore::CPlatformSemaphore(int initialCount, int maxCount)
	: m_count(initialCount < 0 ? 0 : initialCount), m_max(maxCount)
{
	// The initial count is clamped into 0..max: (5, 3) starts at 3, (-1, 3) at 0.
	if (m_count > m_max)
		m_count = m_max;
	pthread_mutex_init(&m_mutex, nullptr);
	pthread_condattr_t attr;
	pthread_condattr_init(&attr);
	pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
	pthread_cond_init(&m_cond, &attr);
	pthread_condattr_destroy(&attr);
}

CPlatformSemaphore::~CPlatformSemaphore()
{
	pthread_cond_destroy(&m_cond);
	pthread_mutex_destroy(&m_mutex);
}

bool CPlatformSemaphore::Wait()
{
	if (pthread_mutex_lock(&m_mutex) != 0)
		return false;
	// pthread_cond_wait does not fail with EINTR, but it may wake spuriously.
	while (m_count == 0)
		pthread_cond_wait(&m_cond, &m_mutex);
	--m_count;
	pthread_mutex_unlock(&m_mutex);
	return true;
}

bool CPlatformSemaphore::Release()
{
	if (pthread_mutex_lock(&m_mutex) != 0)
		return false;
	bool released = false;
	// At the maximum nothing changes and false is returned, so with a maximum of 1 a second
	// Release before a Wait fails; one waiter is woken per unit added.
	if (m_count < m_max) {
		++m_count;
		released = true;
		pthread_cond_signal(&m_cond);
	}
	pthread_mutex_unlock(&m_mutex);
	return released;
}

} // namespace zelvo_zrk
