/*
 * Wraps one channel and the channel protocol built on it; the session is the protocol's event
 * target, and reactor I/O calls are passed straight to the protocol. A channel read or write error
 * event leads to Disconnect. Disconnect closes the protocol, flushes only for reason 0,
 * disconnects the channel and posts EVENT_SESSION_DISCONNECTED to the session itself. Handling
 * that posted event calls the callback and then deletes the session.
 */
#include "channelprotocol/Session.h"

#include <atomic>
#include <ctime>

#include "channelprotocol/ChannelProtocol.h"
#include "event/EventIds.h"
#include "event/EventMonitor.h"
#include "event/FatalStop.h"
#include "network/Channel.h"
#include "platform/Clock.h"

namespace zelvo_zrk {

namespace {

// Sessions created in this process; sessions are made on several reactor threads.
std::atomic<uint32_t> g_nSessionCount{0};

} // namespace

CSession::CSession(CReactor *reactor, CChannel *channel, int maxPackageSize)
	: CEventHandler(reactor), m_nSessionID(0), m_pChannel(channel), m_pChannelProtocol(nullptr), m_pCallback(nullptr)
{
	if (channel == nullptr)
		ZRK_DESIGN_ERROR("CQlnControl can't use NULL channel");
	time_t seconds;
	int milliseconds;
	GetClock()->RealTime(&seconds, &milliseconds);
	// fetch_add returns the old value, so the first session gets n = 1.
	uint32_t n = g_nSessionCount.fetch_add(1, std::memory_order_relaxed) + 1;
	// Example: seconds 3 and n 7 give (3 << 16) + 7 = 0x30007; the count fills the low 16 bits and
	// the seconds are shifted above them.
	m_nSessionID = (static_cast<uint32_t>(seconds) << 16) + n;
	m_pChannelProtocol = new CChannelProtocol(reactor, channel, maxPackageSize);
	m_pChannelProtocol->SetEventTarget(this);
}

CSession::~CSession()
{
	// The protocol is deleted before the channel it was built on.
	delete m_pChannelProtocol;
	m_pChannel->Disconnect();
	delete m_pChannel;
}

int CSession::HandleInput()
{
	return m_pChannelProtocol->HandleInput();
}

int CSession::HandleOutput()
{
	return m_pChannelProtocol->HandleOutput();
}

void CSession::GetIds(int *readId, int *writeId)
{
	m_pChannelProtocol->GetIds(readId, writeId);
}

int CSession::Disconnect(int reason)
{
	// From now on nothing this session received is delivered, also not the rest of a
	// read whose callback is ending the session.
	m_pChannelProtocol->Close();
	// Only an orderly local disconnect flushes; the error reasons close the channel without
	// writing.
	if (reason == 0) {
		int rc = m_pChannelProtocol->Flush();
		if (rc < 0)
			return rc;
	}
	m_pChannel->Disconnect();
	// Posting defers the callback and the deletion to a later turn of the reactor; -1 when the
	// event could not be posted.
	return PostEvent(EVENT_SESSION_DISCONNECTED, static_cast<uint32_t>(reason), this) ? 0 : -1;
}

void CSession::OnDisconnected(int reason)
{
	if (m_pCallback != nullptr)
		m_pCallback->OnSessionDisconnected(this, reason);
}

int CSession::HandleEvent(int id, uint32_t dwParam, void *)
{
	switch (id) {
	case EVENT_CHANNEL_READ_ERROR:
	case EVENT_CHANNEL_WRITE_ERROR:
		Disconnect(id);
		break;
	case EVENT_SESSION_DISCONNECTED:
		OnDisconnected(static_cast<int>(dwParam));
		// Deletion comes last, and nothing of the session is touched after it.
		delete this;
		break;
	default:
		break;
	}
	return 0;
}

void CSession::EnableTcpSendNoDelay()
{
	m_pChannelProtocol->SetSendNoDelay();
	g_EventMonitor.ReportEvent(LOG_INFO, "zrk_frame", "EnableTcpSendNoDelay, SessionID[0x%08x]", m_nSessionID);
}

} // namespace zelvo_zrk
