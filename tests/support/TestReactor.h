// A reactor that never runs its loop, for byte-level tests: events sent to a handler run
// at once on the test's thread; posted events wait until the test drains them; the
// cached time moves when the test installs a manual clock, advances it and syncs.
#ifndef TESTS_SUPPORT_TEST_REACTOR_H
#define TESTS_SUPPORT_TEST_REACTOR_H

#include "event/EventHandler.h"
#include "event/EventIds.h"
#include "event/Reactor.h"

class CTestReactor : public zelvo_zrk::CReactor
{
public:
	void DispatchIOEvents() override {}

	// Takes the clock's current time as the dispatcher's time.
	void Sync() { SyncTime(); }

	// Runs every queued event on its handler (timer requests are dropped: tests call
	// OnTimer themselves). Returns how many handler events ran.
	int Drain()
	{
		int handled = 0;
		zelvo_zrk::TEvent event;
		while (m_queue.Get(event)) {
			if (event.pHandler != nullptr) {
				event.pHandler->HandleEvent(event.nEventID, event.dwParam, event.pParam);
				handled++;
			} else if (event.nEventID == zelvo_zrk::EVENT_DISPATCHER_SET_TIMER ||
					   event.nEventID == zelvo_zrk::EVENT_DISPATCHER_KILL_TIMER) {
				delete static_cast<zelvo_zrk::TTimerRequest *>(event.pParam);
			}
			if (event.pWaiter != nullptr)
				event.pWaiter->pSemaphore->Release();
		}
		return handled;
	}
};

#endif
