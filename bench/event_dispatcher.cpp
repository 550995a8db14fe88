// The dispatcher's hot paths: posting and draining events, and the timer heap.
#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

#include "event/EventHandler.h"
#include "event/EventQueue.h"
#include "event/Reactor.h"
#include "event/TimerHeap.h"
#include "platform/PlatformThread.h"

using namespace zelvo_zrk;

namespace {

class CBusyReactor : public CReactor
{
public:
	void DispatchIOEvents() override
	{
		if (!HasPendingWork())
			PlatformSleepMs(0);
	}
};

class CCountingHandler : public CEventHandler
{
public:
	explicit CCountingHandler(CReactor *reactor) : CEventHandler(reactor) {}
	int HandleEvent(int, uint32_t, void *) override
	{
		m_nHandled.fetch_add(1, std::memory_order_relaxed);
		return 0;
	}
	void OnTimer(int) override { m_nFired++; }
	std::atomic<long> m_nHandled{0};
	long m_nFired = 0;
};

} // namespace

// Add and Get on the queue alone, one thread.
static void BM_EventQueueAddGet(benchmark::State &state)
{
	CEventQueue queue;
	TEvent event = {nullptr, 1, 0, nullptr, nullptr};
	TEvent out;
	for (auto _ : state) {
		queue.Add(event);
		queue.Get(out);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventQueueAddGet);

// Posting from this thread while the dispatcher thread drains and handles, in the
// steady state: at most half a queue of events is outstanding, so the queue never fills
// and no post takes the path that drops an event.
static void BM_PostAndDispatch(benchmark::State &state)
{
	const long window = EVENT_QUEUE_CAPACITY / 2;
	CBusyReactor reactor;
	CCountingHandler handler(&reactor);
	reactor.Create();
	long posted = 0;
	for (auto _ : state) {
		while (posted - handler.m_nHandled.load(std::memory_order_acquire) >= window) {
		}
		if (!handler.PostEvent(1, 0, nullptr)) {
			state.SkipWithError("the event queue was full");
			break;
		}
		posted++;
	}
	while (handler.m_nHandled.load() < posted)
		PlatformSleepMs(0);
	reactor.Stop(0);
	reactor.Join();
	state.SetItemsProcessed(posted);
}
BENCHMARK(BM_PostAndDispatch)->UseRealTime();

// A synchronous event round trip to a running dispatcher.
static void BM_SendEvent(benchmark::State &state)
{
	CBusyReactor reactor;
	CCountingHandler handler(&reactor);
	reactor.Create();
	while (!reactor.IsRunning())
		PlatformSleepMs(0);
	for (auto _ : state)
		handler.SendEvent(1, 0, nullptr);
	reactor.Stop(0);
	reactor.Join();
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendEvent)->UseRealTime();

// Setting timers into a heap that already holds range(0) of them.
static void BM_TimerHeapAdd(benchmark::State &state)
{
	std::vector<CCountingHandler *> handlers;
	for (auto _ : state) {
		state.PauseTiming();
		CTimerHeap heap(0);
		CCountingHandler handler(nullptr);
		state.ResumeTiming();
		for (int i = 0; i < state.range(0); i++)
			heap.Add(&handler, i + 1, 1 + (i * 37) % 5000);
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TimerHeapAdd)->Arg(16)->Arg(1024);

// Expiring a heap of range(0) timers, one millisecond at a time.
static void BM_TimerHeapExpire(benchmark::State &state)
{
	CTimerHeap heap(0);
	CCountingHandler handler(nullptr);
	for (int i = 0; i < state.range(0); i++)
		heap.Add(&handler, i + 1, 1 + (i * 37) % 100);
	uint32_t now = 0;
	for (auto _ : state)
		heap.Expire(++now);
	state.counters["fired_per_ms"] = benchmark::Counter(static_cast<double>(handler.m_nFired) / state.iterations());
}
BENCHMARK(BM_TimerHeapExpire)->Arg(16)->Arg(1024);
