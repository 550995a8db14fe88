/*
 * Builds the server end of a multicast pair, all in the constructor. The steps are socket, bind on
 * P, local address chosen by the prefix, sending interface, then group join. Failures go through
 * Refuse, which closes the socket, sets m_nSocket to 0 and reports, so Accept returns null
 * afterwards. Accept gives the socket out once. m_bTaken then moves the duty of closing it from
 * the destructor to the channel.
 */
#include "multinetwork/MultiServer.h"

#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>

#include "multinetwork/MultiChannel.h"
#include "multinetwork/MulticastHost.h"
#include "network/SetupRefusal.h"
#include "platform/PlatformDatagram.h"

namespace zelvo_zrk {

namespace {

const char *LocationOf(CServiceName *serviceName)
{
	// Member initialisers run before the constructor body checks for null, so this must accept a
	// null name.
	return serviceName != nullptr ? serviceName->GetLocation() : nullptr;
}

} // namespace

CMultiServer::CMultiServer(CServiceName *serviceName)
	: CServerBase(serviceName), m_nSocket(0), m_ServiceName(LocationOf(serviceName)), m_bTaken(false)
{
	m_szGroup[0] = '\0';
	m_szLocalAddress[0] = '\0';
	// Invalid names stop before any socket exists; m_nSocket stays 0, so Accept refuses.
	if (serviceName == nullptr || !serviceName->IsValid()) {
		m_pszReason = "bind fail";
		return;
	}

	// A socket the system refuses shows as the first option that fails.
	int fd = PlatformCreateSocket(SOCK_DGRAM);
	if (fd < 0) {
		Refuse("set TTL failed", PlatformLastSocketError());
		return;
	}
	// Stored before any further step, so that Refuse can close it.
	m_nSocket = fd;
	PlatformSetReuseAddress(fd);
	if (!PlatformSetMulticastTtl(fd, MULTI_SERVER_TTL, false)) {
		Refuse("set TTL failed", PlatformLastSocketError());
		return;
	}
	if (!PlatformBind(fd, htonl(INADDR_ANY), static_cast<uint16_t>(m_ServiceName.GetPort()))) {
		Refuse("bind fail", PlatformLastSocketError());
		return;
	}

	printf("pLocation %s\n", m_ServiceName.GetHost());
	fflush(stdout);
	TMulticastHost host;
	const char *reason = ResolveMulticastHost(m_ServiceName.GetHost(), &host);
	if (reason != nullptr) {
		Refuse(reason, reason == MULTICAST_REASON_HOSTNAME ? PlatformLastSocketError() : 0);
		return;
	}
	snprintf(m_szGroup, sizeof(m_szGroup), "%s", host.group.c_str());
	snprintf(m_szLocalAddress, sizeof(m_szLocalAddress), "%s", host.szLocalAddress);

	// Here the sending interface is set before the join, and a failure to set it ends the setup.
	if (!PlatformSetMulticastInterface(fd, host.nLocalAddress)) {
		Refuse("setsockopt error,join IP_MULTICAST_IF failed", PlatformLastSocketError());
		return;
	}
	// A group that is not a dotted IPv4 address cannot be joined.
	uint32_t group = 0;
	if (!PlatformParseAddress(host.group.c_str(), &group)) {
		Refuse("setsockopt error,join multicast failed", 0);
		return;
	}
	char groupText[PLATFORM_ADDRESS_TEXT_LENGTH];
	PlatformFormatAddress(group, groupText, sizeof(groupText));
	printf("bind to multiaddr:%s\n", groupText);
	fflush(stdout);
	// Without this a socket bound to every address on P would also receive the groups
	// that other sockets of the computer joined on P.
	PlatformSetMulticastAll(fd, false);
	if (!PlatformJoinMulticastGroup(fd, group, host.nLocalAddress)) {
		Refuse("setsockopt error,join multicast failed", PlatformLastSocketError());
		return;
	}
}

CMultiServer::~CMultiServer()
{
	// Once Accept has run, the channel owns the socket and closes it when it disconnects.
	if (!m_bTaken)
		PlatformCloseSocket(m_nSocket);
}

void CMultiServer::Refuse(const char *reason, int error)
{
	PlatformCloseSocket(m_nSocket);
	m_nSocket = 0;
	m_pszReason = reason;
	ReportSetupRefusal("zelvo_zrk::CMultiServer::CMultiServer", reason, error, m_ServiceName.GetLocation());
}

CChannel *CMultiServer::Accept()
{
	// A socket value of 0 marks a server that has no socket, since Refuse resets it to 0.
	if (m_bTaken || m_nSocket <= 0)
		return nullptr;
	m_bTaken = true;
	// Writes go to P+1, where the client side receives.
	CMultiChannel *channel = new CMultiChannel(m_nSocket, m_szGroup, NextPort(m_ServiceName.GetPort()));
	channel->SetNames(m_szGroup, m_szLocalAddress);
	return channel;
}

} // namespace zelvo_zrk
