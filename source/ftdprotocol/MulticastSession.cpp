/*
 * Creates and runs multicast sessions that carry FTDC packages over a channel. CreateClientApi
 * turns a location into a channel through the network factory and wraps it in an extended client
 * session, whose I/O registration is sent as an event. Each session stacks an FTDC protocol on its
 * channel protocol and receives the protocol's packages and events. It passes packages to a
 * registered callback while delivery is on. The extended session adds a cycle timer: a server
 * sends a heartbeat each cycle, and a client reports a timeout after a cycle without any package.
 * The callback pointer and the deliver flag are atomics, so they can change while packages arrive.
 */
#include "ftdprotocol/MulticastSession.h"

#include <cstdio>

#include "channelprotocol/ChannelProtocol.h"
#include "event/EventIds.h"
#include "event/EventMonitor.h"
#include "event/Reactor.h"
#include "ftdprotocol/FTDCProtocol.h"
#include "network/Channel.h"
#include "network/NetworkFactory.h"
#include "network/ServerBase.h"
#include "network/ServiceName.h"

namespace zelvo_zrk {

namespace {

// The protocol id of the FTDC layer on the channel protocol.
const int MULTICAST_FTDC_PROTOCOL_ID = 0;

// A location that gives no session: a line on standard output and a report.
CMulticastClientApi *RefuseLocation(const char *location, const char *reason)
{
	// A null location is printed as an empty text.
	if (location == nullptr)
		location = "";
	printf("zrk_frame, %s, %s, no multicast session. location [%s]\n", "zelvo_zrk::CMulticastClientApi::CreateClientApi",
		reason, location);
	fflush(stdout);
	g_EventMonitor.ReportEvent(LOG_ERROR, "zrk_frame", "%s, %s, no multicast session. location [%s]",
		"zelvo_zrk::CMulticastClientApi::CreateClientApi", reason, location);
	return nullptr;
}

} // namespace

CMulticastClientApi *CMulticastClientApi::CreateClientApi(CReactor *reactor, const char *location, int tag, int cycleMs)
{
	if (reactor == nullptr)
		return RefuseLocation(location, "no reactor");
	CServiceName serviceName(location);
	if (!serviceName.IsValid())
		return RefuseLocation(location, "invalid location");
	CServerBase *server = CNetworkFactory::GetInstance()->CreateServer(&serviceName);
	if (server == nullptr)
		return RefuseLocation(location, "no server");
	CChannel *channel = server->Accept();
	// The channel owns the socket from here; the server is no longer needed.
	delete server;
	if (channel == nullptr)
		return RefuseLocation(location, "no channel");

	// false makes this a client session, so its timer checks for silence and it never sends
	// heartbeats.
	CMulticastSessionExtend *session = new CMulticastSessionExtend(reactor, channel, false, tag, cycleMs);
	// The reactor's handler list belongs to its thread: the registration runs there (at
	// once when this is that thread or the reactor is not running).
	session->SendEvent(EVENT_SESSION_REGISTER_IO, 0, nullptr);
	return session;
}

CMulticastSession::CMulticastSession(CReactor *reactor, CChannel *channel, int tag)
	: CSession(reactor, channel, MULTICAST_MAX_PACKAGE_SIZE), m_pFTDCProtocol(nullptr), m_pPackageCallback(nullptr),
	  m_nTag(tag), m_bDeliver(true)
{
	// The session owns the protocol and deletes it in its destructor.
	m_pFTDCProtocol = new CFTDCProtocol(reactor);
	m_pFTDCProtocol->AttachLower(m_pChannelProtocol, MULTICAST_FTDC_PROTOCOL_ID);
	// With the session as event target and default callback, the protocol's events and packages
	// come back to HandleEvent and HandlePackage.
	m_pFTDCProtocol->SetEventTarget(this);
	m_pFTDCProtocol->SetDefaultCallback(this);
}

CMulticastSession::~CMulticastSession()
{
	delete m_pFTDCProtocol;
}

int CMulticastSession::Deliver(CFTDCPackage *package)
{
	// The callback is loaded once, so the test and the call use the same pointer even if
	// RegisterCallback runs in between.
	CMDMultiSessionCallback *callback = m_pPackageCallback.load();
	// With delivery stopped or no callback, the package is dropped and 0 returned.
	if (!m_bDeliver.load() || callback == nullptr)
		return 0;
	return callback->HandlePackage(package, this, m_nTag);
}

int CMulticastSession::HandlePackage(CPackage *package, CProtocol *from)
{
	// Packages from any other protocol are ignored.
	if (from != m_pFTDCProtocol)
		return 0;
	return Deliver(static_cast<CFTDCPackage *>(package));
}

int CMulticastSession::HandleEvent(int id, uint32_t dwParam, void *)
{
	switch (id) {
	case EVENT_SESSION_REGISTER_IO:
		m_pReactor->RegisterIO(this);
		break;
	case EVENT_CHANNEL_READ_ERROR:
	case EVENT_CHANNEL_WRITE_ERROR:
		// The owner keeps its pointer to the session, so the session stays; with its
		// channel closed it is no longer polled, and a client's check reports the silence.
		g_EventMonitor.ReportEvent(LOG_ERROR, "zrk_frame",
			"MultiSession, channel error [0x%x], channel closed. sessionid [0x%08x]", static_cast<unsigned>(id),
			m_nSessionID);
		m_pChannel->Disconnect();
		break;
	case EVENT_SESSION_DISCONNECTED:
		// The disconnect reason arrives in dwParam and is passed on as an int.
		OnDisconnected(static_cast<int>(dwParam));
		break;
	case EVENT_FTDC_PACKAGE_ERROR:
		// An invalid datagram is only logged; the session keeps running.
		g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame",
			"MultiSession, invalid datagram dropped. sessionid [0x%08x]", m_nSessionID);
		break;
	default:
		break;
	}
	return 0;
}

void CMulticastSession::RegisterCallback(CMDMultiSessionCallback *callback)
{
	// Storing null also makes Deliver drop every package.
	m_pPackageCallback.store(callback);
}

int CMulticastSession::SendPackage(CFTDCPackage *package)
{
	if (package == nullptr)
		return -1;
	return m_pFTDCProtocol->Send(package);
}

void CMulticastSession::StopDeliver()
{
	m_bDeliver.store(false);
}

void CMulticastSession::StartDeliver()
{
	m_bDeliver.store(true);
}

CMulticastSessionExtend::CMulticastSessionExtend(CReactor *reactor, CChannel *channel, bool server, int tag,
	int cycleMs)
	: CMulticastSession(reactor, channel, tag), m_bServer(server), m_nCycle(cycleMs), m_bHeartbeat(false),
	  m_bReceived(false)
{
	m_HeartbeatPackage.Allocate(MULTICAST_HEARTBEAT_CAPACITY, MULTICAST_HEARTBEAT_RESERVE);
	// With a cycle of 0 or less there is no timer and m_bHeartbeat stays false, so a client never
	// reports a timeout.
	if (cycleMs > 0) {
		m_bHeartbeat = true; // before the timer exists: its first call may come at once
		SetTimer(server ? MULTICAST_TIMER_HEARTBEAT : MULTICAST_TIMER_CHECK, cycleMs);
	}
	g_EventMonitor.ReportEvent(LOG_INFO, "zrk_frame",
		"MultiSession [%s], enable heartbeat [%s]. sessionid [0x%08x], nCycleTime [%d]ms", server ? "server" : "client",
		m_bHeartbeat ? "true" : "false", m_nSessionID, cycleMs);
}

CMulticastSessionExtend::~CMulticastSessionExtend()
{
}

void CMulticastSessionExtend::OnTimer(int id)
{
	if (!m_bHeartbeat)
		return;
	// Each timer id acts only in its matching role; a mismatched id does nothing.
	if (id == MULTICAST_TIMER_HEARTBEAT && m_bServer) {
		m_HeartbeatPackage.PreparePackage(TID_MULTICAST_HEARTBEAT, FTDC_CHAIN_LAST);
		m_pFTDCProtocol->Send(&m_HeartbeatPackage);
	} else if (id == MULTICAST_TIMER_CHECK && !m_bServer) {
		// The flag is consumed by each check. With a 1000 ms cycle, a package at 400 ms makes the
		// first check clear it; if nothing arrives before 2000 ms, the second check calls
		// OnTimeout, and so does each silent check after it.
		if (m_bReceived) {
			m_bReceived = false;
		} else {
			CMDMultiSessionCallback *callback = m_pPackageCallback.load();
			if (callback != nullptr)
				callback->OnTimeout();
		}
	}
}

int CMulticastSessionExtend::HandlePackage(CPackage *package, CProtocol *from)
{
	if (from != m_pFTDCProtocol)
		return 0;
	// Any FTDC package counts as a sign of life, heartbeat or data, even while delivery is
	// stopped.
	m_bReceived = true;
	CFTDCPackage *ftdc = static_cast<CFTDCPackage *>(package);
	// Heartbeats go to OnHeartbeat and never through Deliver, so StopDeliver does not hold them
	// back.
	if (ftdc->GetTID() == TID_MULTICAST_HEARTBEAT) {
		CMDMultiSessionCallback *callback = m_pPackageCallback.load();
		if (callback != nullptr)
			callback->OnHeartbeat(ftdc);
		return 0;
	}
	return Deliver(ftdc);
}

} // namespace zelvo_zrk
