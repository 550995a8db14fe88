/*
 * Forwards a handler's post, send and timer calls to its reactor, and on destruction takes the
 * handler off that reactor's timers, I/O watch and event queue.
 */
#include "event/EventHandler.h"

#include "event/Reactor.h"

namespace zelvo_zrk {

CEventHandler::~CEventHandler()
{
	// Null after DeleteHandler off the loop's thread: then none of the loop's lists are touched.
	if (m_pReactor == nullptr)
		return;
	// Id 0 removes every timer of this handler.
	m_pReactor->GetTimerQueue()->Remove(this, 0);
	m_pReactor->RemoveIO(this);
	m_pReactor->GetEventQueue()->RemoveHandler(this);
}

bool CEventHandler::PostEvent(int id, uint32_t dwParam, void *pParam)
{
	return m_pReactor->PostEvent(this, id, dwParam, pParam);
}

int CEventHandler::SendEvent(int id, uint32_t dwParam, void *pParam)
{
	return m_pReactor->SendEvent(this, id, dwParam, pParam);
}

void CEventHandler::SetTimer(int id, int interval)
{
	m_pReactor->SetTimer(this, id, interval);
}

void CEventHandler::KillTimer(int id)
{
	m_pReactor->KillTimer(this, id);
}

} // namespace zelvo_zrk
