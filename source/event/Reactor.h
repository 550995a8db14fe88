// A dispatcher whose I/O round serves registered event handlers. The handler list has
// no lock: it is changed on the reactor's thread, or before it runs, or after it ended.
#ifndef ZRK_REACTOR_H
#define ZRK_REACTOR_H

#include <atomic>
#include <list>

#include "event/EventDispatcher.h"

namespace zelvo_zrk {

class CEventHandler;

// Answers whether work outside the queue and the timers is pending.
class CPendingWorkChecker
{
public:
	virtual ~CPendingWorkChecker() {}
	virtual bool HasPendingWork() = 0;
};

class CReactor : public CEventDispatcher
{
public:
	CReactor();
	~CReactor() override;

	// Appends the handler (no duplicate check: a handler registered twice is served twice).
	virtual void RegisterIO(CEventHandler *handler);
	// Empties every entry of the handler; the entries are purged by the next I/O round,
	// so handlers may remove themselves or others while the round serves them.
	virtual void RemoveIO(CEventHandler *handler);
	virtual void SetFlag(bool flag);
	virtual bool GetFlag();
	virtual void SetPendingWorkChecker(CPendingWorkChecker *checker);
	// Queued events or a due timer mean the next I/O round must not wait.
	virtual bool HasPendingWork();

protected:
	// Removes the emptied entries when a removal happened since the last purge.
	void PurgeRemovedHandlers();

	std::list<CEventHandler *> m_handlers;
	bool m_bPurge;
	std::atomic<bool> m_bNotifyFlag;
	CPendingWorkChecker *m_pPendingWorkChecker;
};

} // namespace zelvo_zrk

#endif
