#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "event/EventHandler.h"
#include "event/EventIds.h"
#include "event/Reactor.h"
#include "platform/Clock.h"
#include "platform/PlatformThread.h"
#include "support/RecordingSink.h"
#include "support/StdoutCapture.h"
#include "support/WaitFor.h"

using namespace zelvo_zrk;

namespace {

// A reactor without sockets: its I/O round waits 1 ms unless work is pending.
class CTestReactor : public CReactor
{
public:
	void DispatchIOEvents() override
	{
		m_nRounds++;
		PlatformSleepMs(HasPendingWork() ? 0 : 1);
	}
	std::atomic<int> m_nRounds{0};
};

class CRecordingHandler : public CEventHandler
{
public:
	explicit CRecordingHandler(CReactor *reactor) : CEventHandler(reactor) {}

	int HandleEvent(int id, uint32_t dwParam, void *) override
	{
		std::lock_guard<std::mutex> guard(m_lock);
		m_events.push_back(id);
		m_bOnReactorThread = GetReactor()->IsCurrentThread();
		return static_cast<int>(dwParam) + 1;
	}

	void OnTimer(int id) override
	{
		std::lock_guard<std::mutex> guard(m_lock);
		m_timers.push_back(id);
	}

	std::vector<int> Events()
	{
		std::lock_guard<std::mutex> guard(m_lock);
		return m_events;
	}
	std::vector<int> Timers()
	{
		std::lock_guard<std::mutex> guard(m_lock);
		return m_timers;
	}
	int TimerCount(int id)
	{
		int n = 0;
		for (int t : Timers())
			n += (t == id);
		return n;
	}

	std::mutex m_lock;
	std::vector<int> m_events;
	std::vector<int> m_timers;
	std::atomic<bool> m_bOnReactorThread{false};
};

// Drives a reactor on a manual clock: the clock moves only when the test says so.
class ManualClockDispatcher : public ::testing::Test
{
protected:
	void SetUp() override
	{
		SetClockForTesting(&m_clock);
		m_pReactor = new CTestReactor;
		m_pHandler = new CRecordingHandler(m_pReactor);
	}

	void TearDown() override
	{
		if (m_pReactor->IsRunning())
			m_pReactor->Stop(0);
		m_pReactor->Join();
		delete m_pHandler;
		delete m_pReactor;
		SetClockForTesting(nullptr);
	}

	void Start()
	{
		ASSERT_TRUE(m_pReactor->Create());
		ASSERT_TRUE(WaitFor([&] { return m_pReactor->IsRunning(); }));
	}

	// Lets the loop make a few passes at the current time.
	void Settle()
	{
		int rounds = m_pReactor->m_nRounds;
		ASSERT_TRUE(WaitFor([&] { return m_pReactor->m_nRounds >= rounds + 3; }));
	}

	void Advance(int ms)
	{
		m_clock.Advance(ms);
		Settle();
	}

	CManualClock m_clock;
	CTestReactor *m_pReactor = nullptr;
	CRecordingHandler *m_pHandler = nullptr;
};

} // namespace

TEST(EventQueue, HoldsCapacityMinusOneEvents)
{
	CEventQueue queue;
	TEvent event = {nullptr, 1, 0, nullptr, nullptr};
	for (int i = 0; i < EVENT_QUEUE_CAPACITY - 1; i++)
		ASSERT_TRUE(queue.Add(event)) << i;
	EXPECT_FALSE(queue.Add(event));
	TEvent out;
	ASSERT_TRUE(queue.Get(out));
	EXPECT_TRUE(queue.Add(event)); // one slot free again
}

TEST(EventQueue, WaitersComeFirstThenPostsInOrder)
{
	CEventQueue queue;
	for (int id = 1; id <= 3; id++) {
		TEvent event = {nullptr, id, 0, nullptr, nullptr};
		queue.Add(event);
	}
	TSyncEvent waiter = {nullptr, 99, 0, nullptr, nullptr, 0, nullptr};
	queue.AddWaiter(&waiter);
	std::vector<int> order;
	TEvent out;
	while (queue.Get(out))
		order.push_back(out.nEventID);
	EXPECT_EQ(order, (std::vector<int>{99, 1, 2, 3}));
	EXPECT_TRUE(queue.IsEmpty());
}

TEST(EventQueue, RemoveHandlerForgetsItsEventsAndTimerRequests)
{
	CEventQueue queue;
	CEventHandler *gone = reinterpret_cast<CEventHandler *>(0x1000);
	CEventHandler *kept = reinterpret_cast<CEventHandler *>(0x2000);
	TTimerRequest goneRequest = {gone, 1, 100};
	TTimerRequest keptRequest = {kept, 1, 100};
	TEvent events[] = {{gone, 5, 0, nullptr, nullptr}, {kept, 6, 0, nullptr, nullptr},
		{nullptr, EVENT_DISPATCHER_SET_TIMER, 0, &goneRequest, nullptr},
		{nullptr, EVENT_DISPATCHER_KILL_TIMER, 0, &keptRequest, nullptr}};
	for (const TEvent &event : events)
		queue.Add(event);
	TSyncEvent waiter = {gone, 7, 0, nullptr, nullptr, 0, nullptr};
	queue.AddWaiter(&waiter);
	queue.RemoveHandler(gone);
	EXPECT_EQ(waiter.pHandler, nullptr);
	EXPECT_EQ(goneRequest.pHandler, nullptr);
	EXPECT_EQ(keptRequest.pHandler, kept);
	TEvent out;
	queue.Get(out); // the waiter
	queue.Get(out);
	EXPECT_EQ(out.pHandler, nullptr);
	queue.Get(out);
	EXPECT_EQ(out.pHandler, kept);
}

TEST(Dispatcher, FullRingRefusesAndReportsTheDroppedEvent)
{
	CTestReactor reactor; // never started: nothing drains the ring
	CRecordingHandler handler(&reactor);
	CRecordingSink sink;
	for (int i = 0; i < EVENT_QUEUE_CAPACITY - 1; i++)
		ASSERT_TRUE(handler.PostEvent(0x77, 0, nullptr));
	CStdoutCapture capture;
	EXPECT_FALSE(handler.PostEvent(0x78, 0, nullptr));
	EXPECT_FALSE(handler.PostEvent(0x79, 0, nullptr));
	std::string out = capture.Finish();
	EXPECT_TRUE(sink.Saw("event queue full, event [0x78] dropped"));
	EXPECT_TRUE(sink.Saw("event queue full, event [0x79] dropped"));
	// One visible line for the run of drops.
	EXPECT_EQ(out, "zelvo_zrk::CEventDispatcher::PostEvent, event queue full, event [0x78] dropped\n");
}

TEST(Dispatcher, SendEventRunsOnTheLoopAndReturnsTheResult)
{
	CTestReactor reactor;
	CRecordingHandler handler(&reactor);
	ASSERT_TRUE(reactor.Create());
	ASSERT_TRUE(WaitFor([&] { return reactor.IsRunning(); }));
	EXPECT_EQ(handler.SendEvent(0x10, 41, nullptr), 42);
	EXPECT_TRUE(handler.m_bOnReactorThread);
	reactor.Stop(0);
	EXPECT_FALSE(reactor.Join());
}

TEST(Dispatcher, SendEventBeforeTheLoopRunsOnTheCaller)
{
	CTestReactor reactor;
	CRecordingHandler handler(&reactor);
	EXPECT_EQ(handler.SendEvent(0x10, 1, nullptr), 2);
	EXPECT_FALSE(handler.m_bOnReactorThread);
	EXPECT_EQ(handler.Events(), std::vector<int>{0x10});
}

namespace {
// Throws from its event 1 (memory that cannot be had, say), after making the loop's
// thread when told to (which then waits to start the loop); answers the others.
class CThrowingHandler : public CRecordingHandler
{
public:
	CThrowingHandler(CReactor *reactor, bool makeThread) : CRecordingHandler(reactor), m_bMakeThread(makeThread) {}
	int HandleEvent(int id, uint32_t dwParam, void *pParam) override
	{
		if (id != 1)
			return CRecordingHandler::HandleEvent(id, dwParam, pParam);
		if (m_bMakeThread && !GetReactor()->Create())
			return -1;
		throw std::bad_alloc();
	}
	const bool m_bMakeThread;
};
} // namespace

// An event run on the caller's thread before the loop runs, whose handler throws: the
// exception reaches the caller, and the loop (its thread made before the throw, or after
// it) still starts, serves and stops. The event is sent from a thread that then ends, so
// that a lock it left held would stop every other thread, the loop's and the test's,
// instead of being taken again by its holder.
TEST(Dispatcher, AnEventThatThrowsBeforeTheLoopRunsLeavesTheLoopFreeToStartAndStop)
{
	for (bool threadMadeInside : {false, true}) {
		SCOPED_TRACE(threadMadeInside ? "the loop's thread made inside the event" : "the thread made after it");
		// Freed once the loop has run and stopped: else its thread waits for ever.
		CTestReactor *reactor = new CTestReactor;
		CThrowingHandler *handler = new CThrowingHandler(reactor, threadMadeInside);
		std::atomic<bool> thrown(false);
		std::thread sender([&] {
			try {
				handler->SendEvent(1, 0, nullptr);
			} catch (const std::bad_alloc &) {
				thrown = true;
			}
		});
		sender.join();
		EXPECT_TRUE(thrown);
		ASSERT_TRUE(reactor->Create());
		if (!WaitFor([&] { return reactor->IsRunning(); })) {
			ADD_FAILURE() << "the loop never started: the event that threw left the loop's lock held";
			return;
		}
		EXPECT_EQ(handler->SendEvent(2, 6, nullptr), 7);
		EXPECT_TRUE(handler->m_bOnReactorThread);
		reactor->Stop(0);
		EXPECT_FALSE(reactor->Join());
		delete handler;
		delete reactor;
	}
}

namespace {
// Sends an event to its own reactor from inside an event: served at once, not queued.
class CReentrantHandler : public CRecordingHandler
{
public:
	using CRecordingHandler::CRecordingHandler;
	int HandleEvent(int id, uint32_t dwParam, void *pParam) override
	{
		if (id == 1)
			return SendEvent(2, dwParam, pParam) * 10;
		return CRecordingHandler::HandleEvent(id, dwParam, pParam);
	}
};
} // namespace

TEST(Dispatcher, SendEventFromTheOwnThreadIsDirect)
{
	CTestReactor reactor;
	CReentrantHandler handler(&reactor);
	ASSERT_TRUE(reactor.Create());
	ASSERT_TRUE(WaitFor([&] { return reactor.IsRunning(); }));
	EXPECT_EQ(handler.SendEvent(1, 4, nullptr), 50);
	reactor.Stop(0);
	reactor.Join();
}

namespace {
// Blocks the loop inside an event until released, so the test can queue behind it.
class CGateHandler : public CRecordingHandler
{
public:
	using CRecordingHandler::CRecordingHandler;
	int HandleEvent(int id, uint32_t dwParam, void *pParam) override
	{
		if (id == 0x100) {
			m_bInside = true;
			while (!m_bOpen)
				PlatformSleepMs(1);
			return 0;
		}
		return CRecordingHandler::HandleEvent(id, dwParam, pParam);
	}
	std::atomic<bool> m_bInside{false};
	std::atomic<bool> m_bOpen{false};
};
} // namespace

TEST(Dispatcher, SendIsServedBeforeEarlierPosts)
{
	CTestReactor reactor;
	CGateHandler handler(&reactor);
	ASSERT_TRUE(reactor.Create());
	ASSERT_TRUE(WaitFor([&] { return reactor.IsRunning(); }));
	handler.PostEvent(0x100, 0, nullptr);
	ASSERT_TRUE(WaitFor([&] { return handler.m_bInside.load(); }));
	handler.PostEvent(0x201, 0, nullptr);
	handler.PostEvent(0x202, 0, nullptr);
	std::thread sender([&] { handler.SendEvent(0x300, 0, nullptr); });
	ASSERT_TRUE(WaitFor([&] { return reactor.GetEventQueue()->GetWaiterCount() == 1; }));
	handler.m_bOpen = true;
	sender.join();
	reactor.Stop(0);
	reactor.Join();
	EXPECT_EQ(handler.Events(), (std::vector<int>{0x300, 0x201, 0x202}));
}

TEST(Dispatcher, StopFromAnotherThreadAnswersWaitersQueuedBefore)
{
	CTestReactor reactor;
	CGateHandler handler(&reactor);
	ASSERT_TRUE(reactor.Create());
	ASSERT_TRUE(WaitFor([&] { return reactor.IsRunning(); }));
	handler.PostEvent(0x100, 0, nullptr);
	ASSERT_TRUE(WaitFor([&] { return handler.m_bInside.load(); }));
	std::atomic<int> result(-1);
	std::thread sender([&] { result = handler.SendEvent(0x300, 5, nullptr); });
	ASSERT_TRUE(WaitFor([&] { return reactor.GetEventQueue()->GetWaiterCount() == 1; }));
	std::thread stopper([&] { reactor.Stop(0); });
	ASSERT_TRUE(WaitFor([&] { return reactor.GetEventQueue()->GetWaiterCount() == 2; }));
	handler.m_bOpen = true;
	stopper.join();
	EXPECT_FALSE(reactor.IsRunning()); // Stop returned after the loop stopped running
	sender.join();
	EXPECT_EQ(result, 6);
	EXPECT_FALSE(reactor.Join());
}

TEST(Dispatcher, StopBeforeStartStillStops)
{
	// Release right after Init must not hang in Join.
	CTestReactor reactor;
	CRecordingHandler handler(&reactor);
	reactor.Stop(0);
	EXPECT_TRUE(reactor.IsStopping());
	handler.SetTimer(1, 100); // ignored once stopping
	ASSERT_TRUE(reactor.Create());
	EXPECT_FALSE(reactor.Join());
	EXPECT_TRUE(reactor.GetEventQueue()->IsEmpty());
}

TEST(Dispatcher, StopRightAfterStartFromAnotherThread)
{
	for (int i = 0; i < 50; i++) {
		CTestReactor reactor;
		ASSERT_TRUE(reactor.Create());
		reactor.Stop(0);
		ASSERT_FALSE(reactor.Join());
	}
}

TEST(Dispatcher, StopOnTheOwnThread)
{
	class CStopper : public CEventHandler
	{
	public:
		using CEventHandler::CEventHandler;
		int HandleEvent(int, uint32_t, void *) override
		{
			GetReactor()->Stop(0);
			return 0;
		}
	};
	CTestReactor reactor;
	CStopper stopper(&reactor);
	ASSERT_TRUE(reactor.Create());
	stopper.PostEvent(1, 0, nullptr);
	EXPECT_FALSE(reactor.Join());
	EXPECT_FALSE(reactor.IsRunning());
}

namespace {

const int DISPATCHER_DELETE_EVENT = 0x7701;

// Deletes itself on its delete event; counts its other events in the test's counter
// and says there when it is gone. Its event 0x100 holds the loop until the test opens
// the gate.
class CSelfDeletingHandler : public CEventHandler
{
public:
	CSelfDeletingHandler(CReactor *reactor, std::atomic<int> *events, std::atomic<bool> *deleted)
		: CEventHandler(reactor), m_pEvents(events), m_pDeleted(deleted)
	{
	}
	~CSelfDeletingHandler() override { *m_pDeleted = true; }
	int HandleEvent(int id, uint32_t, void *) override
	{
		if (id == DISPATCHER_DELETE_EVENT) {
			delete this;
			return 0;
		}
		if (id == 0x100) {
			m_bInside = true;
			while (!m_bOpen)
				PlatformSleepMs(1);
			return 0;
		}
		(*m_pEvents)++;
		return 0;
	}
	std::atomic<bool> m_bInside{false};
	std::atomic<bool> m_bOpen{false};

private:
	std::atomic<int> *m_pEvents;
	std::atomic<bool> *m_pDeleted;
};

// Where the loop stands when the handler's deletion is asked for (as the connect
// thread is inside a connect), and whether the ring has room.
struct TDeleteHandler
{
	const char *name;
	bool loopInsideTheHandler;
	bool ringFull;
};

class DeleteHandlerBehindABusyLoop : public ::testing::TestWithParam<TDeleteHandler>
{
};

} // namespace

TEST_P(DeleteHandlerBehindABusyLoop, ReturnsAtOnceAndTheHandlerGoesAsSoonAsTheLoopLeavesIt)
{
	const TDeleteHandler &param = GetParam();
	const int limit = 8;
	CTestReactor reactor;
	reactor.GetEventQueue()->SetLimitForTesting(limit);
	CGateHandler gate(&reactor);
	CGateHandler after(&reactor);
	std::atomic<int> events{0};
	std::atomic<bool> deleted{false};
	CSelfDeletingHandler *handler = new CSelfDeletingHandler(&reactor, &events, &deleted);
	std::atomic<bool> *inside = param.loopInsideTheHandler ? &handler->m_bInside : &gate.m_bInside;
	std::atomic<bool> *open = param.loopInsideTheHandler ? &handler->m_bOpen : &gate.m_bOpen;
	ASSERT_TRUE(reactor.Create());
	ASSERT_TRUE(WaitFor([&] { return reactor.IsRunning(); }));
	if (param.loopInsideTheHandler)
		handler->PostEvent(0x100, 0, nullptr);
	else
		gate.PostEvent(0x100, 0, nullptr);
	ASSERT_TRUE(WaitFor([&] { return inside->load(); }));
	// Behind it: another held event, then the handler's own events.
	ASSERT_TRUE(after.PostEvent(0x100, 0, nullptr));
	int queued = 0;
	{
		CStdoutCapture quiet; // the line of the first dropped event
		while (queued < (param.ringFull ? limit : 2) && handler->PostEvent(0x55, 0, nullptr))
			queued++;
		if (param.ringFull) {
			ASSERT_FALSE(handler->PostEvent(0x55, 0, nullptr));
		}
		quiet.Finish();
	}

	CRecordingSink sink;
	CStdoutCapture capture;
	std::atomic<bool> returned{false};
	std::thread deleting([&] {
		reactor.DeleteHandler(handler, DISPATCHER_DELETE_EVENT);
		returned = true;
	});
	bool prompt = WaitFor([&] { return returned.load(); });
	EXPECT_TRUE(prompt) << "the deletion waited for the loop";
	// A handler the loop is not inside goes at once, its queued events with it. One the
	// loop is inside gets its delete event queued behind its other events, or, with the
	// ring full, goes right after the event the loop is in, before the next.
	bool queuedBehind = param.loopInsideTheHandler && !param.ringFull;
	EXPECT_EQ(deleted.load(), !param.loopInsideTheHandler);
	*open = true;
	deleting.join();
	ASSERT_TRUE(WaitFor([&] { return after.m_bInside.load(); }));
	EXPECT_EQ(deleted.load(), !queuedBehind);
	std::string out = capture.Finish();
	after.m_bOpen = true;
	EXPECT_TRUE(WaitFor([&] { return deleted.load(); }));
	reactor.Stop(0);
	reactor.Join();
	// Nothing of the handler ran after it was gone (the address sanitizer would say so).
	EXPECT_EQ(events.load(), queuedBehind ? queued : 0);
	std::string line = "zelvo_zrk::CEventDispatcher::DeleteHandler, event queue full, event [0x7701] not "
					   "queued: the handler is deleted at the loop's next turn";
	if (param.loopInsideTheHandler && param.ringFull) {
		EXPECT_EQ(out, line + "\n");
		EXPECT_TRUE(sink.Saw("event queue full, event [0x7701] not queued: the handler is deleted at the loop's "
							 "next turn"));
	} else {
		EXPECT_EQ(out, "");
	}
	EXPECT_FALSE(sink.Saw("dropped"));
}

INSTANTIATE_TEST_SUITE_P(Dispatcher, DeleteHandlerBehindABusyLoop,
	::testing::Values(TDeleteHandler{"InsideAnotherRingWithRoom", false, false},
		TDeleteHandler{"InsideAnotherRingFull", false, true}, TDeleteHandler{"InsideItRingWithRoom", true, false},
		TDeleteHandler{"InsideItRingFull", true, true}),
	[](const ::testing::TestParamInfo<TDeleteHandler> &info) { return std::string(info.param.name); });

namespace {

// Marks itself deleted on its delete event instead of freeing itself, and counts the
// events it is given after that (each would have run on freed memory).
class CDeletionWitness : public CEventHandler
{
public:
	using CEventHandler::CEventHandler;
	int HandleEvent(int id, uint32_t, void *) override
	{
		if (id == DISPATCHER_DELETE_EVENT)
			m_bDeleted = true;
		else if (m_bDeleted)
			m_nAfterDeletion++;
		else
			m_nBefore++;
		return 0;
	}
	std::atomic<bool> m_bDeleted{false};
	std::atomic<int> m_nBefore{0};
	std::atomic<int> m_nAfterDeletion{0};
};

} // namespace

// A loop told to stop still runs what was queued before; a deletion asked for while it
// does (a release racing the connect thread's stop at exit) must come after the
// handler's queued events, not on the caller's thread at once.
TEST(Dispatcher, ADeletionWhileTheStoppingLoopDrainsComesAfterTheHandlersEvents)
{
	CTestReactor reactor;
	CGateHandler first(&reactor);
	CGateHandler second(&reactor);
	CDeletionWitness witness(&reactor);
	ASSERT_TRUE(reactor.Create());
	ASSERT_TRUE(WaitFor([&] { return reactor.IsRunning(); }));
	first.PostEvent(0x100, 0, nullptr);
	ASSERT_TRUE(WaitFor([&] { return first.m_bInside.load(); }));
	second.PostEvent(0x100, 0, nullptr);
	witness.PostEvent(0x55, 0, nullptr);
	std::thread stopper([&] { reactor.Stop(0); });
	ASSERT_TRUE(WaitFor([&] { return reactor.GetEventQueue()->GetWaiterCount() == 1; }));
	first.m_bOpen = true;
	// The stop has been run; the loop is held inside the second gate with the witness's
	// event still queued.
	ASSERT_TRUE(WaitFor([&] { return second.m_bInside.load(); }));
	std::thread deleting([&] { reactor.DeleteHandler(&witness, DISPATCHER_DELETE_EVENT); });
	deleting.join(); // never waits for the loop
	EXPECT_TRUE(reactor.IsRunning()) << "the loop counted as stopped with events still queued";
	second.m_bOpen = true;
	stopper.join();
	EXPECT_FALSE(reactor.IsRunning());
	reactor.Join();
	EXPECT_TRUE(witness.m_bDeleted.load());
	EXPECT_EQ(witness.m_nAfterDeletion.load(), 0) << "the handler's event ran after its deletion";
}

TEST(Dispatcher, DeleteHandlerWithoutALoopDeletesAtOnce)
{
	CTestReactor reactor; // never started
	std::atomic<int> events{0};
	std::atomic<bool> deleted{false};
	CSelfDeletingHandler *handler = new CSelfDeletingHandler(&reactor, &events, &deleted);
	ASSERT_TRUE(handler->PostEvent(0x55, 0, nullptr));
	reactor.DeleteHandler(handler, DISPATCHER_DELETE_EVENT);
	EXPECT_TRUE(deleted.load());
	EXPECT_EQ(events.load(), 0);
}

TEST_F(ManualClockDispatcher, TimerFiresOncePerIntervalFromThePassThatFiredIt)
{
	Start();
	m_pHandler->SetTimer(1, 1000);
	Settle();
	Advance(999);
	EXPECT_EQ(m_pHandler->TimerCount(1), 0);
	Advance(1);
	EXPECT_EQ(m_pHandler->TimerCount(1), 1);
	Advance(2500); // missed periods are not caught up
	EXPECT_EQ(m_pHandler->TimerCount(1), 2);
	Advance(999);
	EXPECT_EQ(m_pHandler->TimerCount(1), 2);
	Advance(1);
	EXPECT_EQ(m_pHandler->TimerCount(1), 3);
}

TEST_F(ManualClockDispatcher, SetTimerTwiceKeepsOneAndKillZeroRemovesAll)
{
	Start();
	m_pHandler->SetTimer(1, 100);
	m_pHandler->SetTimer(1, 100);
	m_pHandler->SetTimer(2, 100);
	Settle();
	Advance(100);
	EXPECT_EQ(m_pHandler->TimerCount(1), 1);
	EXPECT_EQ(m_pHandler->TimerCount(2), 1);
	m_pHandler->KillTimer(0);
	Settle();
	Advance(500);
	EXPECT_EQ(m_pHandler->Timers().size(), 2u);
}

TEST_F(ManualClockDispatcher, NonPositiveIntervalIsRefused)
{
	CRecordingSink sink;
	Start();
	m_pHandler->SetTimer(1, 0);
	m_pHandler->SetTimer(2, -5);
	Settle();
	Advance(10);
	EXPECT_TRUE(m_pHandler->Timers().empty());
	EXPECT_EQ(static_cast<CTimerHeap *>(m_pReactor->GetTimerQueue())->GetNodeCount(), 0);
	EXPECT_TRUE(sink.Saw("interval [0] is not positive"));
}

TEST_F(ManualClockDispatcher, DestroyedHandlerLosesItsTimersAndEvents)
{
	Start();
	CRecordingHandler *other = new CRecordingHandler(m_pReactor);
	other->SetTimer(1, 100);
	m_pHandler->SetTimer(1, 100);
	Settle();
	m_pReactor->Stop(0);
	m_pReactor->Join();
	other->PostEvent(5, 0, nullptr); // stays queued, never run
	delete other;					 // after the loop ended: safe
	CTimerHeap *heap = static_cast<CTimerHeap *>(m_pReactor->GetTimerQueue());
	heap->Expire(static_cast<uint32_t>(m_clock.MonotonicMilliseconds()) + 1000);
	EXPECT_EQ(m_pHandler->TimerCount(1), 1);
}

namespace {
class CCountingTimerHandler : public CEventHandler
{
public:
	CCountingTimerHandler() : CEventHandler(nullptr) {}
	void OnTimer(int id) override { m_fired.push_back(id); }
	std::vector<int> m_fired;
};
} // namespace

TEST(TimerHeap, RebasesAfterADayAndKeepsIntervals)
{
	const uint32_t base = 0xfffff000u; // the 32-bit clock wraps during the day
	CTimerHeap heap(base);
	CCountingTimerHandler h;
	heap.Add(&h, 1, 1000);
	heap.Add(&h, 2, 86400000);
	uint32_t now = base;
	for (int i = 0; i < 86400; i++) {
		now += 1000;
		heap.Expire(now);
	}
	EXPECT_EQ(std::count(h.m_fired.begin(), h.m_fired.end(), 1), 86400);
	EXPECT_EQ(std::count(h.m_fired.begin(), h.m_fired.end(), 2), 1);
	EXPECT_EQ(heap.GetBase(), base); // exactly one day: not yet rebased
	now += 1;
	heap.Expire(now); // 86400001 ms: rebase
	EXPECT_EQ(heap.GetBase(), now);
	EXPECT_EQ(heap.GetRelativeNow(), 0u);
	now += 999;
	heap.Expire(now);
	EXPECT_EQ(std::count(h.m_fired.begin(), h.m_fired.end(), 1), 86401);
}

TEST(TimerHeap, NodeDueAtTheRebaseFiresInThatPass)
{
	CTimerHeap heap(0);
	CCountingTimerHandler h;
	heap.Add(&h, 1, 86400000);
	heap.Expire(86400000u + 5000); // due, and a rebase in the same pass
	ASSERT_EQ(h.m_fired.size(), 1u);
	EXPECT_EQ(heap.GetRelativeNow(), 0u);
	heap.Expire(86400000u + 5000 + 86399999);
	EXPECT_EQ(h.m_fired.size(), 1u);
	heap.Expire(86400000u + 5000 + 86400000);
	EXPECT_EQ(h.m_fired.size(), 2u);
}

TEST(TimerHeap, RemovedNodesAreDroppedAndHasExpiredUsesTheLastRebase)
{
	CTimerHeap heap(100);
	CCountingTimerHandler a, b;
	heap.Add(&a, 1, 10);
	heap.Add(&a, 2, 10);
	heap.Add(&b, 1, 10);
	heap.Remove(&a, 2);
	heap.Expire(105);
	EXPECT_FALSE(heap.HasExpired(1000000)); // the argument is not used
	heap.Expire(110);
	EXPECT_EQ(a.m_fired, std::vector<int>{1});
	EXPECT_EQ(b.m_fired, std::vector<int>{1});
	EXPECT_EQ(heap.GetNodeCount(), 2);
	heap.Remove(&a, 0);
	heap.Remove(&b, 0);
	heap.Expire(120);
	EXPECT_EQ(heap.GetNodeCount(), 0);
}
