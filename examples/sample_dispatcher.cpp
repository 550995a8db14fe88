// A small program on the messaging framework: a dispatcher thread with two periodic
// timers, events posted to it from the main thread, a synchronous event that returns
// a result, and a clean stop.
#include <atomic>
#include <cstdio>

#include "event/EventHandler.h"
#include "event/Reactor.h"
#include "platform/PlatformThread.h"

using namespace zelvo_zrk;

namespace {

// A reactor without sockets: its I/O round only waits a little.
class CIdleReactor : public CReactor
{
public:
	void DispatchIOEvents() override { PlatformSleepMs(HasPendingWork() ? 0 : 10); }
};

class CTicker : public CEventHandler
{
public:
	explicit CTicker(CReactor *reactor) : CEventHandler(reactor), m_nFast(0), m_nSlow(0), m_nEvents(0) {}

	void OnTimer(int id) override
	{
		if (id == 1)
			printf("timer 1 (100 ms) fired, %d time(s)\n", ++m_nFast);
		else
			printf("timer 2 (250 ms) fired, %d time(s)\n", ++m_nSlow);
		if (m_nFast == 5)
			KillTimer(1);
	}

	int HandleEvent(int id, uint32_t dwParam, void *) override
	{
		++m_nEvents;
		printf("event 0x%x with parameter %u handled on the dispatcher thread\n", static_cast<unsigned>(id), dwParam);
		return static_cast<int>(dwParam) * 2;
	}

	std::atomic<int> m_nFast, m_nSlow, m_nEvents;
};

} // namespace

int main()
{
	setvbuf(stdout, nullptr, _IOLBF, 0);
	CIdleReactor reactor;
	reactor.SetName("api");
	CTicker ticker(&reactor);
	reactor.Create();

	ticker.SetTimer(1, 100);
	ticker.SetTimer(2, 250);
	for (uint32_t i = 1; i <= 3; i++)
		ticker.PostEvent(0x100, i, nullptr);
	int result = ticker.SendEvent(0x200, 21, nullptr);
	printf("synchronous event returned %d\n", result);

	for (int waited = 0; ticker.m_nFast.load() < 5 && waited < 5000; waited += 10)
		PlatformSleepMs(10);
	PlatformSleepMs(300); // timer 1 is killed: it stays at 5
	reactor.Stop(0);
	bool failed = reactor.Join();
	printf("dispatcher stopped: %d events, timer 1 fired %d times, timer 2 fired %d times%s\n",
		ticker.m_nEvents.load(), ticker.m_nFast.load(), ticker.m_nSlow.load(), failed ? " (join failed)" : "");
	return (failed || result != 42 || ticker.m_nEvents != 4 || ticker.m_nFast != 5) ? 1 : 0;
}
