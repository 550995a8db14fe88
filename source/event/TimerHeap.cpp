/*
 * Keeps periodic timers in a vector ordered as a min-heap on expiry. Expire rebases against the
 * caller's clock, then pops each due timer, pushes it back one interval later and calls its
 * handler. Remove only nulls the handler; the node leaves when it next comes due.
 */
#include "event/TimerHeap.h"

#include <algorithm>

#include "event/EventHandler.h"
#include "event/EventMonitor.h"

namespace zelvo_zrk {

CTimerHeap::CTimerHeap(uint32_t base) : m_nRelativeNow(0), m_nBase(base)
{
}

void CTimerHeap::Push(const CTimerHeapNode &node)
{
	m_nodes.push_back(node);
	std::push_heap(m_nodes.begin(), m_nodes.end(), CCompareTimerHeapNode());
}

void CTimerHeap::Add(CEventHandler *handler, int id, int interval)
{
	if (interval <= 0) {
		g_EventMonitor.ReportEvent(LOG_ERROR, "zrk_frame", "%s, timer [%d] refused: interval [%d] is not positive",
			"zelvo_zrk::CTimerHeap::Add", id, interval);
		return;
	}
	CTimerHeapNode node;
	node.pHandler = handler;
	node.nTimerID = id;
	node.nInterval = interval;
	node.nExpire = m_nRelativeNow + static_cast<uint32_t>(interval);
	Push(node);
}

void CTimerHeap::Remove(CEventHandler *handler, int id)
{
	for (CTimerHeapNode &node : m_nodes) {
		if (node.pHandler == handler && (id == 0 || node.nTimerID == id))
			node.pHandler = nullptr;
	}
}

void CTimerHeap::Rebase(uint32_t now)
{
	// Unsigned subtraction. Example: base 1000 and now 86401500 give 86400500, past the period, so
	// a timer due at 86400800 becomes 300 and the base moves to 86401500.
	m_nRelativeNow = now - m_nBase;
	if (m_nRelativeNow <= TIMER_REBASE_PERIOD)
		return;
	for (CTimerHeapNode &node : m_nodes)
		node.nExpire = node.nExpire > m_nRelativeNow ? node.nExpire - m_nRelativeNow : 0;
	std::make_heap(m_nodes.begin(), m_nodes.end(), CCompareTimerHeapNode());
	m_nBase += m_nRelativeNow;
	m_nRelativeNow = 0;
}

void CTimerHeap::Expire(uint32_t now)
{
	Rebase(now);
	while (!m_nodes.empty() && m_nodes.front().nExpire <= m_nRelativeNow) {
		std::pop_heap(m_nodes.begin(), m_nodes.end(), CCompareTimerHeapNode());
		CTimerHeapNode node = m_nodes.back();
		m_nodes.pop_back();
		if (node.pHandler == nullptr)
			continue;
		// Back in the heap before the call, so the handler may remove it (or itself).
		node.nExpire = m_nRelativeNow + static_cast<uint32_t>(node.nInterval);
		Push(node);
		node.pHandler->OnTimer(node.nTimerID);
	}
}

bool CTimerHeap::HasExpired(uint32_t)
{
	// Compares with the relative time of the last Expire; the argument is not used.
	return !m_nodes.empty() && m_nodes.front().nExpire <= m_nRelativeNow;
}

} // namespace zelvo_zrk
