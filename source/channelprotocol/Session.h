// A session is one live connection: it owns the channel and the protocol stack on it,
// serves them on one reactor, turns the stack's error events into one disconnect, and
// reports the end once through its callback. It deletes itself once it has reported.
#ifndef ZRK_SESSION_H
#define ZRK_SESSION_H

#include <cstdint>

#include "event/EventHandler.h"

namespace zelvo_zrk {

class CChannel;
class CChannelProtocol;
class CSession;

class CSessionCallback
{
public:
	virtual void OnSessionConnected(CSession *session) = 0;
	// The session has ended with the reason of its first disconnect (0 for a local one,
	// else the event id that ended it).
	virtual void OnSessionDisconnected(CSession *session, int reason) = 0;
	// A warning from the stack: EVENT_HEARTBEAT_WARNING with the seconds of silence.
	virtual void OnSessionWarning(CSession *session, int eventId, int param) = 0;
	virtual ~CSessionCallback() {}
};

class CSession : public CEventHandler
{
public:
	// Takes the channel (a null channel is a fatal stop); maxPackageSize is the read
	// buffer of the channel protocol.
	CSession(CReactor *reactor, CChannel *channel, int maxPackageSize);
	// Deletes the channel protocol and the channel. On the reactor's thread, or after
	// its loop has ended.
	~CSession() override;

	int HandleInput() override;
	int HandleOutput() override;
	void OnTimer(int) override {}
	int HandleEvent(int id, uint32_t dwParam, void *pParam) override;
	void GetIds(int *readId, int *writeId) override;

	// Closes the channel and posts the end of the session to itself; the session ends
	// (callback, then deletion) on the next turn of its reactor. Reason 0 is an orderly
	// local disconnect: queued bytes are flushed first, and a failed flush returns its
	// negative result (the write error has already disconnected the session). From the
	// call on, nothing the session received is delivered any more (neither to
	// subscribers nor to a response handler), also not the rest of the read under way.
	virtual int Disconnect(int reason);
	virtual void OnDisconnected(int reason);

	// Every push is written at once.
	void EnableTcpSendNoDelay();

	uint32_t GetSessionID() const { return m_nSessionID; }
	CChannel *GetChannel() const { return m_pChannel; }
	CChannelProtocol *GetChannelProtocol() const { return m_pChannelProtocol; }
	void SetCallback(CSessionCallback *callback) { m_pCallback = callback; }
	CSessionCallback *GetCallback() const { return m_pCallback; }

protected:
	uint32_t m_nSessionID;
	CChannel *m_pChannel;
	CChannelProtocol *m_pChannelProtocol;
	CSessionCallback *m_pCallback;
};

} // namespace zelvo_zrk

#endif
