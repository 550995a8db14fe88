/*
 * Provides the system clock, read through clock_gettime, and the switch to a test clock. GetClock
 * returns the installed clock when one is set, else a single system clock made on first use.
 * CManualClock keeps its times in fields read and written with atomic builtins, so one thread can
 * move it while others read it.
 */
#include "platform/Clock.h"

#include <atomic>

namespace zelvo_zrk {

namespace {

class CSystemClock : public CClock
{
public:
	uint64_t MonotonicMilliseconds() override
	{
		struct timespec now;
		clock_gettime(CLOCK_MONOTONIC, &now);
		// Whole seconds become milliseconds, plus the truncated nanoseconds: 5 s and 250999999 ns
		// give 5250.
		return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec / 1000000);
	}

	void RealTime(time_t *seconds, int *milliseconds) override
	{
		struct timespec now;
		clock_gettime(CLOCK_REALTIME, &now);
		*seconds = now.tv_sec;
		*milliseconds = static_cast<int>(now.tv_nsec / 1000000);
	}
};

// Null means no clock is installed; SetClockForTesting swaps the pointer atomically, so a reader
// sees either the old clock or the new one.
std::atomic<CClock *> g_installedClock{nullptr};

// Never destroyed: the libraries' threads read the clock until the process ends, also
// while the process's exit runs the static destructors.
CClock *SystemClock()
{
	static CSystemClock *clock = new CSystemClock;
	return clock;
}

} // namespace

CClock *GetClock()
{
	CClock *clock = g_installedClock.load(std::memory_order_acquire);
	return clock != nullptr ? clock : SystemClock();
}

void SetClockForTesting(CClock *clock)
{
	g_installedClock.store(clock, std::memory_order_release);
}

uint64_t CManualClock::MonotonicMilliseconds()
{
	return __atomic_load_n(&m_monotonic, __ATOMIC_ACQUIRE);
}

void CManualClock::RealTime(time_t *seconds, int *milliseconds)
{
	*seconds = __atomic_load_n(&m_realSeconds, __ATOMIC_ACQUIRE);
	*milliseconds = __atomic_load_n(&m_realMilliseconds, __ATOMIC_ACQUIRE);
}

void CManualClock::Advance(uint64_t milliseconds)
{
	// The milliseconds carry into the seconds: 900 ms plus 250 gives 1150, so the seconds gain 1
	// and 150 ms remain; the monotonic count gains the full amount.
	uint64_t total = static_cast<uint64_t>(m_realMilliseconds) + milliseconds;
	__atomic_store_n(&m_realSeconds, m_realSeconds + static_cast<time_t>(total / 1000), __ATOMIC_RELEASE);
	__atomic_store_n(&m_realMilliseconds, static_cast<int>(total % 1000), __ATOMIC_RELEASE);
	__atomic_store_n(&m_monotonic, m_monotonic + milliseconds, __ATOMIC_RELEASE);
}

void CManualClock::SetRealTime(time_t seconds)
{
	// Leaves the milliseconds and the monotonic count as they were, so intervals measured across
	// the change do not move.
	__atomic_store_n(&m_realSeconds, seconds, __ATOMIC_RELEASE);
}

} // namespace zelvo_zrk
