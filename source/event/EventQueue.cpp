/*
 * Keeps a fixed ring of posted events and a linked list of synchronous waiters under one recursive
 * mutex. Add and AddWaiter fill them, and Get serves every waiter before any posted event. Removal
 * calls clear handler pointers in place rather than shortening the ring. Get records the handler
 * it hands out, so TakeHandler can refuse to forget one that may be running.
 */
#include "event/EventQueue.h"

#include <cstring>

#include "event/EventIds.h"

namespace zelvo_zrk {

// A capacity below 2 becomes 2, since one slot always stays empty to tell a full ring from an
// empty one.
CEventQueue::CEventQueue(int capacity)
	: m_nCapacity(capacity < 2 ? 2 : capacity), m_nReadPos(0), m_nWritePos(0), m_nLimit(m_nCapacity - 1),
	  m_pRunning(nullptr), m_pWaiterHead(nullptr), m_pWaiterTail(nullptr)
{
	m_pEvents = new TEvent[m_nCapacity];
	memset(static_cast<void *>(m_pEvents), 0, sizeof(TEvent) * m_nCapacity);
}

CEventQueue::~CEventQueue()
{
	delete[] m_pEvents;
}

bool CEventQueue::Add(const TEvent &event)
{
	CLockGuard guard(&m_lock);
	int next = m_nWritePos + 1;
	if (next >= m_nCapacity)
		next = 0;
	// The ring is full when advancing would meet the read position. With capacity 4, read 0 and
	// write 3, the next index wraps to 0, so the ring stops at 3 events.
	if (next == m_nReadPos)
		return false;
	// The test limit applies only when set below capacity - 1. With capacity 2048, limit 5, read
	// 2046 and write 3, (3 - 2046 + 2048) % 2048 = 5 events are queued, so the event is refused.
	if (m_nLimit < m_nCapacity - 1 && (m_nWritePos - m_nReadPos + m_nCapacity) % m_nCapacity >= m_nLimit)
		return false;
	TEvent &slot = m_pEvents[m_nWritePos];
	slot.pHandler = event.pHandler;
	slot.nEventID = event.nEventID;
	slot.dwParam = event.dwParam;
	slot.pParam = event.pParam;
	slot.pWaiter = nullptr;
	m_nWritePos = next;
	return true;
}

void CEventQueue::AddWaiter(TSyncEvent *waiter)
{
	CLockGuard guard(&m_lock);
	waiter->pNext = nullptr;
	if (m_pWaiterTail == nullptr)
		m_pWaiterHead = waiter;
	else
		m_pWaiterTail->pNext = waiter;
	m_pWaiterTail = waiter;
}

bool CEventQueue::Get(TEvent &event)
{
	CLockGuard guard(&m_lock);
	if (m_pWaiterHead != nullptr) {
		TSyncEvent *waiter = m_pWaiterHead;
		event.pHandler = waiter->pHandler;
		event.nEventID = waiter->nEventID;
		event.dwParam = waiter->dwParam;
		event.pParam = waiter->pParam;
		event.pWaiter = waiter;
		m_pWaiterHead = waiter->pNext;
		if (m_pWaiterHead == nullptr)
			m_pWaiterTail = nullptr;
		m_pRunning = event.pHandler;
		return true;
	}
	if (m_nReadPos == m_nWritePos) {
		m_pRunning = nullptr;
		return false;
	}
	event = m_pEvents[m_nReadPos];
	event.pWaiter = nullptr;
	m_pRunning = event.pHandler;
	if (++m_nReadPos >= m_nCapacity)
		m_nReadPos = 0;
	return true;
}

void CEventQueue::RemoveHandler(CEventHandler *handler)
{
	CLockGuard guard(&m_lock);
	for (TSyncEvent *waiter = m_pWaiterHead; waiter != nullptr; waiter = waiter->pNext) {
		if (waiter->pHandler == handler)
			waiter->pHandler = nullptr;
	}
	for (int i = m_nReadPos; i != m_nWritePos; i = (i + 1 < m_nCapacity) ? i + 1 : 0) {
		TEvent &slot = m_pEvents[i];
		if (slot.pHandler == handler)
			slot.pHandler = nullptr;
		// Timer requests name their target inside the request, so any handlerless set or kill
		// request naming this handler loses that target too.
		if (slot.pHandler == nullptr &&
			(slot.nEventID == EVENT_DISPATCHER_SET_TIMER || slot.nEventID == EVENT_DISPATCHER_KILL_TIMER)) {
			TTimerRequest *request = static_cast<TTimerRequest *>(slot.pParam);
			if (request != nullptr && request->pHandler == handler)
				request->pHandler = nullptr;
		}
	}
}

bool CEventQueue::TakeHandler(CEventHandler *handler)
{
	CLockGuard guard(&m_lock);
	if (handler == nullptr || handler == m_pRunning)
		return false;
	// Locking again here works because CMutex is recursive. Keeping the running check and the
	// removal under one hold means Get cannot hand this handler out in between.
	RemoveHandler(handler);
	return true;
}

void CEventQueue::TakeEvents(CEventHandler *handler, int id, std::vector<void *> *params)
{
	CLockGuard guard(&m_lock);
	for (int i = m_nReadPos; i != m_nWritePos; i = (i + 1 < m_nCapacity) ? i + 1 : 0) {
		TEvent &slot = m_pEvents[i];
		if (handler == nullptr || slot.pHandler != handler || slot.nEventID != id)
			continue;
		params->push_back(slot.pParam);
		// The slot stays in the ring as an event for nobody, which the loop skips.
		slot.pHandler = nullptr;
		slot.nEventID = 0;
		slot.pParam = nullptr;
	}
}

void CEventQueue::SetLimitForTesting(int events)
{
	CLockGuard guard(&m_lock);
	m_nLimit = events > 0 && events < m_nCapacity - 1 ? events : m_nCapacity - 1;
}

int CEventQueue::GetWaiterCount()
{
	CLockGuard guard(&m_lock);
	int count = 0;
	for (TSyncEvent *waiter = m_pWaiterHead; waiter != nullptr; waiter = waiter->pNext)
		count++;
	return count;
}

bool CEventQueue::IsEmpty()
{
	CLockGuard guard(&m_lock);
	return m_pWaiterHead == nullptr && m_nReadPos == m_nWritePos;
}

} // namespace zelvo_zrk
