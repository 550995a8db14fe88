// Multicast sessions: market data over IP multicast (or UDP), one FTDC package per
// datagram. The stack is the channel protocol and the FTDC protocol only (no XMP framing,
// no compress layer, no endpoints, no version transfer); every package goes to one
// registered callback. The extended session adds a heartbeat: in server mode it sends an
// empty heartbeat package every cycle, in client mode it checks every cycle whether
// anything arrived and reports the silence when nothing did.
#ifndef ZRK_MULTICAST_SESSION_H
#define ZRK_MULTICAST_SESSION_H

#include <atomic>
#include <cstdint>

#include "channelprotocol/Protocol.h"
#include "channelprotocol/Session.h"
#include "ftdprotocol/FTDCPackage.h"

namespace zelvo_zrk {

class CFTDCProtocol;
class CMulticastClientApi;

// The largest package (datagram) a multicast session receives.
const int MULTICAST_MAX_PACKAGE_SIZE = 4352;
// TID of the heartbeat package: a version-10 header, Chain 'L', no content.
const DWORD TID_MULTICAST_HEARTBEAT = 0x10000001;
// The heartbeat package's buffer.
const int MULTICAST_HEARTBEAT_CAPACITY = 4000;
const int MULTICAST_HEARTBEAT_RESERVE = 1000;
// Timer ids: the server's heartbeat and the client's silence check.
const int MULTICAST_TIMER_HEARTBEAT = 1;
const int MULTICAST_TIMER_CHECK = 2;

// Receives what a multicast session takes in; called on the session's reactor thread.
class CMDMultiSessionCallback
{
public:
	// A received package other than a heartbeat, while delivery is on; header in front.
	virtual int HandlePackage(CFTDCPackage *package, CMulticastClientApi *session, int tag) = 0;
	// A heartbeat package arrived (whatever the delivery switch says).
	virtual void OnHeartbeat(CFTDCPackage *package) = 0;
	// Nothing at all arrived during one check cycle (client mode).
	virtual void OnTimeout() = 0;
	// For the owner's use; the session never calls it.
	virtual void Reset() = 0;

protected:
	// Not deleted through this interface.
	~CMDMultiSessionCallback() {}
};

// The receiving face of a multicast session.
class CMulticastClientApi
{
public:
	// Stores the callback (not owned), replacing any earlier one; any thread.
	virtual void RegisterCallback(CMDMultiSessionCallback *callback) = 0;
	// Deletes the session: on its reactor's thread, or once that reactor has stopped.
	virtual ~CMulticastClientApi() {}

	// Opens a multicast client on the reactor for the location ("multi://prefix@group:port"
	// for IP multicast, "udp://host:port" for UDP): the network factory chain's server on
	// it (which joins the group), the server's one channel, and a client-mode session with
	// the given tag and check cycle, registered with the reactor on the reactor's thread.
	// Callable from any thread. Null (after a diagnostic line) when the location is
	// refused or no channel can be opened on it; the process goes on.
	static CMulticastClientApi *CreateClientApi(CReactor *reactor, const char *location, int tag, int cycleMs);
};

// The sending face of a multicast session.
class CMulticastServerApi
{
public:
	// Finishes the package's ContentLength and sends it as one datagram; the result of
	// the FTDC protocol's send (0, or negative when the package cannot be finished).
	virtual int SendPackage(CFTDCPackage *package) = 0;
	// Received packages other than heartbeats are dropped / delivered again.
	virtual void StopDeliver() = 0;
	virtual void StartDeliver() = 0;
	// The tag.
	virtual int GetId() = 0;
	virtual ~CMulticastServerApi() {}
};

class CMulticastSession : public CSession,
						  public CProtocolCallback,
						  public CMulticastClientApi,
						  public CMulticastServerApi
{
public:
	// The session takes the channel; the FTDC protocol sits on the channel protocol under
	// protocol id 0, with this session as its event target and default callback. The
	// session is not registered with the reactor here.
	CMulticastSession(CReactor *reactor, CChannel *channel, int tag);
	~CMulticastSession() override;

	// Every package the FTDC protocol takes in (it has no endpoints): to the callback with
	// the tag while delivery is on; else dropped (0).
	int HandlePackage(CPackage *package, CProtocol *from) override;
	// A multicast session belongs to its owner and never deletes itself: a channel error
	// closes the channel (the session then waits, silent, until its owner deletes it), an
	// invalid datagram is dropped, and EVENT_SESSION_REGISTER_IO registers the session
	// with its reactor.
	int HandleEvent(int id, uint32_t dwParam, void *pParam) override;

	void RegisterCallback(CMDMultiSessionCallback *callback) override;
	int SendPackage(CFTDCPackage *package) override;
	void StopDeliver() override;
	void StartDeliver() override;
	int GetId() override { return m_nTag; }

	CFTDCProtocol *GetFTDCProtocol() const { return m_pFTDCProtocol; }
	CMDMultiSessionCallback *GetPackageCallback() const { return m_pPackageCallback.load(); }
	bool IsDelivering() const { return m_bDeliver.load(); }

protected:
	// The callback's HandlePackage when delivery is on and a callback is registered.
	int Deliver(CFTDCPackage *package);

	CFTDCProtocol *m_pFTDCProtocol;
	// Written by the owner's thread, read on the reactor's thread.
	std::atomic<CMDMultiSessionCallback *> m_pPackageCallback;
	int m_nTag;
	std::atomic<bool> m_bDeliver;
};

class CMulticastSessionExtend : public CMulticastSession
{
public:
	// With cycleMs above 0 a periodic timer of that period: the heartbeat timer in server
	// mode, the check timer in client mode (the first check one cycle after creation).
	// Reports the set-up at level 5 under "zrk_frame".
	CMulticastSessionExtend(CReactor *reactor, CChannel *channel, bool server, int tag, int cycleMs);
	~CMulticastSessionExtend() override;

	// Server mode, heartbeat timer: one heartbeat datagram. Client mode, check timer:
	// OnTimeout when nothing arrived since the last check.
	void OnTimer(int id) override;
	// Anything from the FTDC protocol counts as received; heartbeats go to OnHeartbeat,
	// other packages as in CMulticastSession.
	int HandlePackage(CPackage *package, CProtocol *from) override;

	bool IsServer() const { return m_bServer; }
	int GetCycle() const { return m_nCycle; }
	bool IsHeartbeatEnabled() const { return m_bHeartbeat; }

private:
	CFTDCPackage m_HeartbeatPackage;
	bool m_bServer;
	int m_nCycle;
	bool m_bHeartbeat;
	bool m_bReceived;
};

} // namespace zelvo_zrk

#endif
