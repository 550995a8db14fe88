#include "event/EventDispatcher.h"

#include <cstdio>

#include "event/EventHandler.h"
#include "event/EventIds.h"
#include "event/EventMonitor.h"
#include "platform/Clock.h"

namespace zelvo_zrk {

CEventDispatcher::CEventDispatcher()
	: m_queue(EVENT_QUEUE_CAPACITY), m_nCurrTime(0), m_nCurrMilliTime(0), m_nCurrMonotonicTime(0), m_bRunning(false), m_bStopping(false), m_bStopRequested(false),
	  m_bQueueFull(false), m_bParkReported(false), m_bHasParked(false)
{
	SyncTime();
	m_pTimerQueue = new CTimerHeap(GetMilliTime());
}

CEventDispatcher::~CEventDispatcher()
{
	delete m_pTimerQueue;
	m_pTimerQueue = nullptr;
	// Timer requests posted after the loop ended were never run: free them.
	TEvent event;
	while (m_queue.Get(event)) {
		if (event.pWaiter == nullptr &&
			(event.nEventID == EVENT_DISPATCHER_SET_TIMER || event.nEventID == EVENT_DISPATCHER_KILL_TIMER))
			delete static_cast<TTimerRequest *>(event.pParam);
	}
}

void CEventDispatcher::SyncTime()
{
	time_t seconds;
	int milliseconds;
	CClock *clock = GetClock();
	clock->RealTime(&seconds, &milliseconds);
	m_nCurrTime.store(static_cast<uint32_t>(seconds), std::memory_order_relaxed);
	uint64_t monotonic = clock->MonotonicMilliseconds();
	m_nCurrMilliTime.store(static_cast<uint32_t>(monotonic), std::memory_order_relaxed);
	m_nCurrMonotonicTime.store(static_cast<uint32_t>(monotonic / 1000), std::memory_order_relaxed);
}

void CEventDispatcher::Run()
{
	{
		// A Stop that came before the loop started leaves it unstarted.
		CLockGuard guard(&m_lock);
		if (m_bStopping.load(std::memory_order_acquire))
			return;
		m_bRunning.store(true, std::memory_order_release);
	}
	// The stop's waiters are answered once the loop has ended.
	std::vector<TSyncEvent *> stopWaiters;
	for (;;) {
		if (!m_bStopRequested.load(std::memory_order_acquire))
			DispatchIOEvents();
		SyncTime();
		if (!m_bStopping.load(std::memory_order_acquire))
			m_pTimerQueue->Expire(GetMilliTime());
		// Drained completely, also after the stop event, so every waiter queued before
		// the stop gets its answer.
		TEvent event;
		while (m_queue.Get(event)) {
			int result;
			if (event.pHandler != nullptr)
				result = event.pHandler->HandleEvent(event.nEventID, event.dwParam, event.pParam);
			else
				result = HandleDispatcherEvent(event.nEventID, event.pParam);
			if (event.pWaiter != nullptr) {
				event.pWaiter->nResult = result;
				if (event.pHandler == nullptr && event.nEventID == EVENT_DISPATCHER_STOP)
					stopWaiters.push_back(event.pWaiter);
				else
					event.pWaiter->pSemaphore->Release();
			}
			// Between two events: no event of a parked handler is being run.
			DeleteParkedHandlers();
		}
		DeleteParkedHandlers();
		// The loop counts as running until it has run everything queued before it ends:
		// until then a handler is deleted, or an event sent, through the queue, so
		// neither meets an event this thread still runs. Under the lock SendEvent and
		// DeleteHandler decide by.
		if (m_bStopRequested.load(std::memory_order_acquire)) {
			CLockGuard guard(&m_lock);
			if (m_queue.IsEmpty()) {
				m_bRunning.store(false, std::memory_order_release);
				break;
			}
		}
	}
	// Parked while the loop still ran, before the stop took effect.
	DeleteParkedHandlers();
	for (TSyncEvent *waiter : stopWaiters)
		waiter->pSemaphore->Release();
}

void CEventDispatcher::DeleteParkedHandlers()
{
	if (!m_bHasParked.load(std::memory_order_acquire))
		return;
	std::vector<CEventHandler *> parked;
	{
		std::lock_guard<std::mutex> guard(m_parkLock);
		parked.swap(m_parked);
		m_bHasParked.store(false, std::memory_order_release);
	}
	// Each takes the events still queued for it out of the queue as it goes.
	for (CEventHandler *handler : parked)
		delete handler;
}

int CEventDispatcher::HandleDispatcherEvent(int id, void *pParam)
{
	if (id == EVENT_DISPATCHER_STOP) {
		// The loop ends once it has run what is queued (Run).
		m_bStopRequested.store(true, std::memory_order_release);
		return 1;
	}
	if (id == EVENT_DISPATCHER_SET_TIMER || id == EVENT_DISPATCHER_KILL_TIMER) {
		TTimerRequest *request = static_cast<TTimerRequest *>(pParam);
		if (request != nullptr) {
			if (request->pHandler != nullptr) {
				if (id == EVENT_DISPATCHER_SET_TIMER)
					m_pTimerQueue->Add(request->pHandler, request->nTimerID, request->nInterval);
				else
					m_pTimerQueue->Remove(request->pHandler, request->nTimerID);
			}
			delete request;
		}
		return 1;
	}
	return HandleEvent(id, 0, pParam);
}

int CEventDispatcher::HandleEvent(int id, uint32_t, void *pParam)
{
	if (!IsCurrentThread())
		return 0;
	if (id == EVENT_DISPATCHER_STOP || id == EVENT_DISPATCHER_SET_TIMER || id == EVENT_DISPATCHER_KILL_TIMER)
		return HandleDispatcherEvent(id, pParam);
	return 0;
}

bool CEventDispatcher::QueueEvent(CEventHandler *handler, int id, uint32_t dwParam, void *pParam)
{
	TEvent event;
	event.pHandler = handler;
	event.nEventID = id;
	event.dwParam = dwParam;
	event.pParam = pParam;
	event.pWaiter = nullptr;
	if (!m_queue.Add(event))
		return false;
	// The run of a full ring is over.
	if (m_bQueueFull.load(std::memory_order_relaxed))
		m_bQueueFull.store(false, std::memory_order_relaxed);
	if (m_bParkReported.load(std::memory_order_relaxed))
		m_bParkReported.store(false, std::memory_order_relaxed);
	return true;
}

bool CEventDispatcher::PostEvent(CEventHandler *handler, int id, uint32_t dwParam, void *pParam)
{
	if (QueueEvent(handler, id, dwParam, pParam))
		return true;
	g_EventMonitor.ReportEvent(LOG_CRITICAL, "zrk_frame", "%s, event queue full, event [0x%x] dropped",
		"zelvo_zrk::CEventDispatcher::PostEvent", static_cast<unsigned>(id));
	// One visible line for each run of drops, not one per dropped event.
	if (!m_bQueueFull.exchange(true)) {
		printf("zelvo_zrk::CEventDispatcher::PostEvent, event queue full, event [0x%x] dropped\n",
			static_cast<unsigned>(id));
		fflush(stdout);
	}
	return false;
}

int CEventDispatcher::SendEvent(CEventHandler *handler, int id, uint32_t dwParam, void *pParam)
{
	// Held while the event runs here, so the loop does not start meanwhile, and let go
	// whatever the event throws: the loop's thread takes it to start.
	CLockGuard guard(&m_lock);
	if (IsCurrentThread() || !m_bRunning.load(std::memory_order_acquire)) {
		if (handler != nullptr)
			return handler->HandleEvent(id, dwParam, pParam);
		return HandleEvent(id, dwParam, pParam);
	}
	CSemaphore semaphore(1);
	semaphore.Wait();
	TSyncEvent waiter;
	waiter.pHandler = handler;
	waiter.nEventID = id;
	waiter.dwParam = dwParam;
	waiter.pParam = pParam;
	waiter.pSemaphore = &semaphore;
	waiter.nResult = 0;
	waiter.pNext = nullptr;
	m_queue.AddWaiter(&waiter);
	guard.UnLock();
	semaphore.Wait();
	return waiter.nResult;
}

void CEventDispatcher::DeleteHandler(CEventHandler *handler, int deleteEventId)
{
	bool here = false;
	{
		// Under the lock the loop takes to start and to stop running, as SendEvent
		// decides: a handler parked here is deleted by the loop, at the latest when it
		// ends.
		CLockGuard guard(&m_lock);
		if (IsCurrentThread()) {
			handler->HandleEvent(deleteEventId, 0, nullptr);
			return;
		}
		if (!m_bRunning.load(std::memory_order_acquire)) {
			// Nothing reaches it once its events are out, even a loop started next.
			m_queue.RemoveHandler(handler);
			here = true;
		} else if (m_queue.TakeHandler(handler)) {
			here = true;
		} else if (QueueEvent(handler, deleteEventId, 0, nullptr)) {
			// The loop holds one of its events: the deletion follows it.
			return;
		} else {
			std::lock_guard<std::mutex> parkGuard(m_parkLock);
			m_parked.push_back(handler);
			m_bHasParked.store(true, std::memory_order_release);
		}
	}
	if (here) {
		// Not on the loop's thread: the handler leaves the reactor first, so that its
		// destructor touches none of the loop's own lists.
		handler->m_pReactor = nullptr;
		handler->HandleEvent(deleteEventId, 0, nullptr);
		return;
	}
	// Said without the loop's lock: a blocked standard output holds up only this thread.
	g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame",
		"%s, event queue full, event [0x%x] not queued: the handler is deleted at the loop's next turn",
		"zelvo_zrk::CEventDispatcher::DeleteHandler", static_cast<unsigned>(deleteEventId));
	// One visible line for each run of a full ring.
	if (!m_bParkReported.exchange(true)) {
		printf("zelvo_zrk::CEventDispatcher::DeleteHandler, event queue full, event [0x%x] not queued: the handler "
			   "is deleted at the loop's next turn\n",
			static_cast<unsigned>(deleteEventId));
		fflush(stdout);
	}
}

void CEventDispatcher::PostTimerRequest(int id, CEventHandler *handler, int timerId, int interval)
{
	TTimerRequest *request = new TTimerRequest;
	request->pHandler = handler;
	request->nTimerID = timerId;
	request->nInterval = interval;
	if (!PostEvent(nullptr, id, 0, request))
		delete request;
}

void CEventDispatcher::SetTimer(CEventHandler *handler, int id, int interval)
{
	if (m_bStopping.load(std::memory_order_acquire))
		return;
	if (interval <= 0) {
		g_EventMonitor.ReportEvent(LOG_ERROR, "zrk_frame", "%s, timer [%d] refused: interval [%d] is not positive",
			"zelvo_zrk::CEventDispatcher::SetTimer", id, interval);
		return;
	}
	PostTimerRequest(EVENT_DISPATCHER_KILL_TIMER, handler, id, interval);
	PostTimerRequest(EVENT_DISPATCHER_SET_TIMER, handler, id, interval);
}

void CEventDispatcher::KillTimer(CEventHandler *handler, int id)
{
	if (m_bStopping.load(std::memory_order_acquire))
		return;
	PostTimerRequest(EVENT_DISPATCHER_KILL_TIMER, handler, id, 0);
}

void CEventDispatcher::Stop(int)
{
	m_bStopping.store(true, std::memory_order_release);
	SendEvent(nullptr, EVENT_DISPATCHER_STOP, 0, nullptr);
}

} // namespace zelvo_zrk
