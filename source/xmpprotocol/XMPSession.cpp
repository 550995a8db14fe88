/*
 * Puts an XMP layer on top of the session's channel protocol. The layer's heartbeat time-out,
 * heartbeat send failure and package error events become a disconnect, with the event id as the
 * reason.
 */
#include "xmpprotocol/XMPSession.h"

#include "channelprotocol/ChannelProtocol.h"
#include "event/EventIds.h"
#include "event/EventMonitor.h"
#include "xmpprotocol/XMPProtocol.h"

namespace zelvo_zrk {

CXMPSession::CXMPSession(CReactor *reactor, CChannel *channel)
	: CSession(reactor, channel, XMP_SESSION_MAX_PACKAGE_SIZE), m_pXMPProtocol(nullptr)
{
	m_pXMPProtocol = new CXMPProtocol(reactor);
	// The XMP layer is attached above the channel protocol with id 0, and it raises its events at
	// this session.
	m_pXMPProtocol->AttachLower(m_pChannelProtocol, 0);
	m_pXMPProtocol->SetEventTarget(this);
}

CXMPSession::~CXMPSession()
{
	delete m_pXMPProtocol;
}

int CXMPSession::HandleEvent(int id, uint32_t dwParam, void *pParam)
{
	switch (id) {
	case EVENT_HEARTBEAT_TIMEOUT:
	case EVENT_HEARTBEAT_SEND_ERROR:
	case EVENT_XMP_PACKAGE_ERROR:
		Disconnect(id);
		return 0;
	default:
		// Every other event goes to the base session's handling.
		return CSession::HandleEvent(id, dwParam, pParam);
	}
}

void CXMPSession::SetHeartbeatTimeout(int seconds)
{
	m_pXMPProtocol->SetHeartbeatTimeout(static_cast<uint32_t>(seconds));
	g_EventMonitor.ReportEvent(LOG_INFO, "zrk_frame", "XMPSession::SetHeartbeatTimeout[%d]s, SessionID[0x%08x]", seconds,
		m_nSessionID);
}

} // namespace zelvo_zrk
