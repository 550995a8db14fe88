// The event queue of a dispatcher: a fixed ring of posted events and an unbounded list
// of synchronous waiters, which are served first.
#ifndef ZRK_EVENT_QUEUE_H
#define ZRK_EVENT_QUEUE_H

#include <cstdint>
#include <vector>

#include "event/Mutex.h"
#include "event/Semaphore.h"

namespace zelvo_zrk {

class CEventHandler;

// A sender waiting in CEventDispatcher::SendEvent; lives on the sender's stack.
struct TSyncEvent
{
	CEventHandler *pHandler;
	int nEventID;
	uint32_t dwParam;
	void *pParam;
	CSemaphore *pSemaphore;
	int nResult;
	TSyncEvent *pNext;
};

struct TEvent
{
	CEventHandler *pHandler;
	int nEventID;
	uint32_t dwParam;
	void *pParam;
	TSyncEvent *pWaiter;
};

// A timer change travelling through the queue (EVENT_DISPATCHER_SET_TIMER/KILL_TIMER).
struct TTimerRequest
{
	CEventHandler *pHandler;
	int nTimerID;
	int nInterval;
};

const int EVENT_QUEUE_CAPACITY = 2048;

class CEventQueue
{
public:
	explicit CEventQueue(int capacity = EVENT_QUEUE_CAPACITY);
	virtual ~CEventQueue();
	CEventQueue(const CEventQueue &) = delete;
	CEventQueue &operator=(const CEventQueue &) = delete;

	// False when the ring is full (it holds capacity - 1 events).
	bool Add(const TEvent &event);
	void AddWaiter(TSyncEvent *waiter);
	// Waiters first, then posted events in order of posting. The handler of the event
	// taken counts as running until the next Get (none once the queue is empty).
	bool Get(TEvent &event);
	// Unless the handler counts as running (the loop's thread took one of its events
	// and may be inside it): forgets it in every queued event and waiter, as
	// RemoveHandler does, and returns true; from then on the loop never reaches it.
	// False, changing nothing, while it runs.
	bool TakeHandler(CEventHandler *handler);
	// Forgets the handler in every queued event and waiter; its queued timer requests
	// become requests without handler.
	void RemoveHandler(CEventHandler *handler);
	// Takes the posted events of the handler with the id out of the queue (they will not
	// run) and appends their pointer parameters to params, so the caller can free what
	// they carry.
	void TakeEvents(CEventHandler *handler, int id, std::vector<void *> *params);
	bool IsEmpty();
	// Synchronous senders waiting for their event to be run.
	int GetWaiterCount();
	// Lets the ring hold at most this many posted events, fewer than its capacity allows
	// (0 or below: capacity - 1 again), so tests fill it quickly.
	void SetLimitForTesting(int events);

private:
	TEvent *m_pEvents;
	int m_nCapacity;
	int m_nReadPos;
	int m_nWritePos;
	// Posted events the ring takes at most (capacity - 1 unless a test says fewer).
	int m_nLimit;
	// The handler of the event Get took last; null once Get found the queue empty.
	CEventHandler *m_pRunning;
	TSyncEvent *m_pWaiterHead;
	TSyncEvent *m_pWaiterTail;
	CMutex m_lock;
};

} // namespace zelvo_zrk

#endif
