/*
 * Puts the name-server layer on a session's channel and routes its one message, or the loss of the
 * connection, to the reply callback.
 */
#include "qorvuserapi/NsSession.h"

#include "channelprotocol/ChannelProtocol.h"
#include "qorvuserapi/NsPackage.h"

namespace zelvo_zrk {

CNsSession::CNsSession(CReactor *reactor, CChannel *channel)
	: CSession(reactor, channel, NS_MAX_PACKAGE_SIZE), m_pNsProtocol(nullptr), m_pReplyCallback(nullptr)
{
	m_pNsProtocol = new CNsProtocol(reactor);
	m_pNsProtocol->AttachLower(m_pChannelProtocol, 0);
	// The session is both the layer's package callback and its event target, so the message comes
	// back through HandlePackage.
	m_pNsProtocol->SetDefaultCallback(this);
	m_pNsProtocol->SetEventTarget(this);
}

CNsSession::~CNsSession()
{
	delete m_pNsProtocol;
}

int CNsSession::HandlePackage(CPackage *package, CProtocol *from)
{
	if (from != m_pNsProtocol || m_pReplyCallback == nullptr)
		return 0;
	return m_pReplyCallback->OnNameServerReply(static_cast<CNsPackage *>(package), this);
}

void CNsSession::OnDisconnected(int reason)
{
	// The callback is cleared before it is called, so a second OnDisconnected finds none and it
	// hears of the end only once.
	CNsSessionCallback *callback = m_pReplyCallback;
	m_pReplyCallback = nullptr;
	if (callback != nullptr)
		callback->OnNameServerDisconnected(this, reason);
	CSession::OnDisconnected(reason);
}

} // namespace zelvo_zrk
