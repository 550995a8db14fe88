// Linux layer for the clocks: a monotonic millisecond count for intervals and timers,
// and the calendar time for texts. Tests install a clock of their own.
#ifndef ZRK_PLATFORM_CLOCK_H
#define ZRK_PLATFORM_CLOCK_H

#include <cstdint>
#include <ctime>

namespace zelvo_zrk {

class CClock
{
public:
	virtual ~CClock() {}
	// Milliseconds of a clock that never jumps; only differences mean anything.
	virtual uint64_t MonotonicMilliseconds() = 0;
	// Calendar time: seconds since the epoch and the milliseconds of that second.
	virtual void RealTime(time_t *seconds, int *milliseconds) = 0;
};

// The clock the framework reads: the system clock unless a test installed another.
CClock *GetClock();

// Installs a clock (a null pointer brings the system clock back). For tests: set it
// before the threads that read it start, clear it after they have ended.
void SetClockForTesting(CClock *clock);

// A clock that only moves when told to, for tests.
class CManualClock : public CClock
{
public:
	CManualClock() : m_monotonic(1000), m_realSeconds(1700000000), m_realMilliseconds(0) {}
	uint64_t MonotonicMilliseconds() override;
	void RealTime(time_t *seconds, int *milliseconds) override;
	void Advance(uint64_t milliseconds);
	// Sets the calendar time alone, as when the system clock is set.
	void SetRealTime(time_t seconds);

private:
	volatile uint64_t m_monotonic;
	volatile time_t m_realSeconds;
	volatile int m_realMilliseconds;
};

} // namespace zelvo_zrk

#endif
