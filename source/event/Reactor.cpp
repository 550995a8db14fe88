/*
 * Keeps the reactor's handler list, the notify flag and the pending-work check. Removal only nulls
 * entries and PurgeRemovedHandlers erases them later, so a round iterating the list never holds an
 * invalid iterator.
 */
#include "event/Reactor.h"

#include "event/EventHandler.h"

namespace zelvo_zrk {

CReactor::CReactor() : m_bPurge(false), m_bNotifyFlag(false), m_pPendingWorkChecker(nullptr)
{
}

CReactor::~CReactor()
{
	// Drops the pointers only; no handler is destroyed here.
	m_handlers.clear();
}

void CReactor::RegisterIO(CEventHandler *handler)
{
	m_handlers.push_back(handler);
}

void CReactor::RemoveIO(CEventHandler *handler)
{
	for (CEventHandler *&entry : m_handlers) {
		if (entry == handler) {
			entry = nullptr;
			m_bPurge = true;
		}
	}
}

void CReactor::PurgeRemovedHandlers()
{
	if (!m_bPurge)
		return;
	// Erases every null entry at once, including both entries RemoveIO left for a handler
	// registered twice.
	m_handlers.remove(nullptr);
	m_bPurge = false;
}

void CReactor::SetFlag(bool flag)
{
	m_bNotifyFlag.store(flag, std::memory_order_relaxed);
}

bool CReactor::GetFlag()
{
	return m_bNotifyFlag.load(std::memory_order_relaxed);
}

void CReactor::SetPendingWorkChecker(CPendingWorkChecker *checker)
{
	m_pPendingWorkChecker = checker;
}

bool CReactor::HasPendingWork()
{
	if (m_pPendingWorkChecker != nullptr && m_pPendingWorkChecker->HasPendingWork())
		return true;
	if (!m_queue.IsEmpty())
		return true;
	return GetTimerQueue()->HasExpired(GetMilliTime());
}

} // namespace zelvo_zrk
