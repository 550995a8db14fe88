// Base of every object that owns a socket, a timer or receives events on a reactor.
#ifndef ZRK_EVENT_HANDLER_H
#define ZRK_EVENT_HANDLER_H

#include <cstdint>

namespace zelvo_zrk {

class CReactor;

class CEventHandler
{
public:
	explicit CEventHandler(CReactor *reactor) : m_pReactor(reactor) {}
	// Removes the handler's timers, its registration and its queued events. Runs on the
	// reactor's thread or after the reactor's loop has ended.
	virtual ~CEventHandler();

	// The read socket is ready.
	virtual int HandleInput() { return 0; }
	// The write socket is ready.
	virtual int HandleOutput() { return 0; }
	virtual void OnTimer(int) {}
	virtual int HandleEvent(int, uint32_t, void *) { return 0; }
	// The sockets to watch; the caller zeroes both first. Above 0: a socket; 0: none;
	// below 0: ready whenever the round sees any ready socket.
	virtual void GetIds(int *, int *) {}

	bool PostEvent(int id, uint32_t dwParam, void *pParam);
	int SendEvent(int id, uint32_t dwParam, void *pParam);
	void SetTimer(int id, int interval);
	void KillTimer(int id);

	CReactor *GetReactor() const { return m_pReactor; }

protected:
	// Cleared when the handler is deleted off its reactor's thread (DeleteHandler).
	friend class CEventDispatcher;
	CReactor *m_pReactor;
};

} // namespace zelvo_zrk

#endif
