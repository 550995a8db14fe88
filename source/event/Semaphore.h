// A counting semaphore with a maximum count of 1000.
#ifndef ZRK_SEMAPHORE_H
#define ZRK_SEMAPHORE_H

#include "platform/PlatformLock.h"

namespace zelvo_zrk {

const int SEMAPHORE_MAX_COUNT = 1000;

class CSemaphore
{
public:
	explicit CSemaphore(int initialCount) : m_semaphore(initialCount, SEMAPHORE_MAX_COUNT) {}
	// Waits without time limit; true once a unit was taken.
	bool Wait() { return m_semaphore.Wait(); }
	// Adds one unit; false when the count is already at its maximum.
	bool Release() { return m_semaphore.Release(); }

private:
	CPlatformSemaphore m_semaphore;
};

} // namespace zelvo_zrk

#endif
