// A connection to a name server: it reads the one message (a CNsPackage) and hands it to
// its reply callback, which also hears when the connection ends before an answer.
#ifndef QORV_NS_SESSION_H
#define QORV_NS_SESSION_H

#include "channelprotocol/Protocol.h"
#include "channelprotocol/Session.h"

namespace zelvo_zrk {

class CNsPackage;
class CNsProtocol;
class CNsSession;

class CNsSessionCallback
{
public:
	virtual ~CNsSessionCallback() {}
	// The name server's message (its NUL included); the session ends afterwards.
	virtual int OnNameServerReply(CNsPackage *reply, CNsSession *session) = 0;
	// The session ended (reason as for any session) while its callback was still set:
	// no answer came. The session deletes itself right after.
	virtual void OnNameServerDisconnected(CNsSession *session, int reason) = 0;
};

class CNsSession : public CSession, public CProtocolCallback
{
public:
	// A session with a 1024-byte read buffer and the name-server layer on its channel
	// protocol (protocol id 0), whose messages come to this session.
	CNsSession(CReactor *reactor, CChannel *channel);
	~CNsSession() override;

	void SetReplyCallback(CNsSessionCallback *callback) { m_pReplyCallback = callback; }
	CNsSessionCallback *GetReplyCallback() const { return m_pReplyCallback; }

	// A message from its own layer goes to the reply callback (its result is returned);
	// anything else, or without a callback: 0.
	int HandlePackage(CPackage *package, CProtocol *from) override;
	// Tells the reply callback, if one is still set, then the session callback.
	void OnDisconnected(int reason) override;

	CNsProtocol *GetNsProtocol() const { return m_pNsProtocol; }

private:
	CNsProtocol *m_pNsProtocol;
	CNsSessionCallback *m_pReplyCallback;
};

} // namespace zelvo_zrk

#endif
