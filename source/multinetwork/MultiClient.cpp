/*
 * Builds the client end of a multicast pair. Connect opens a datagram socket and binds it on P+1.
 * It then resolves the prefix@group host to a local address, joins the group there, and wraps the
 * socket in a CMultiChannel that sends to group:P. Each failing step goes through Refuse, which
 * closes the socket, records the reason text and reports it with the location.
 */
#include "multinetwork/MultiClient.h"

#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>

#include "multinetwork/MultiChannel.h"
#include "multinetwork/MulticastHost.h"
#include "network/ServiceName.h"
#include "network/SetupRefusal.h"
#include "platform/PlatformDatagram.h"
#include "platform/PlatformSocket.h"

namespace zelvo_zrk {

CMultiClient::CMultiClient()
{
	m_szGroup[0] = '\0';
	m_szLocalAddress[0] = '\0';
}

CChannel *CMultiClient::Refuse(int fd, const char *reason, int error, CServiceName *serviceName)
{
	PlatformCloseSocket(fd);
	m_pszReason = reason;
	ReportSetupRefusal("zelvo_zrk::CMultiClient::Connect", reason, error, serviceName->GetLocation());
	return nullptr;
}

CChannel *CMultiClient::Connect(CServiceName *serviceName)
{
	// An invalid name sets the reason but opens no socket and writes no diagnostic line.
	if (serviceName == nullptr || !serviceName->IsValid()) {
		m_pszReason = "multi bind fail";
		return nullptr;
	}
	int port = serviceName->GetPort();

	// A socket the system refuses shows as the first option that fails.
	int fd = PlatformCreateSocket(SOCK_DGRAM);
	if (fd < 0)
		return Refuse(fd, "set TTL failed", PlatformLastSocketError(), serviceName);
	PlatformSetReuseAddress(fd);
	if (!PlatformSetMulticastTtl(fd, MULTI_CLIENT_TTL, true))
		return Refuse(fd, "set TTL failed", PlatformLastSocketError(), serviceName);
	// Receiving on P+1 pairs with a server that receives on P and sends to P+1.
	if (!PlatformBind(fd, htonl(INADDR_ANY), NextPort(port)))
		return Refuse(fd, "multi bind fail", PlatformLastSocketError(), serviceName);

	printf("pLocation %s\n", serviceName->GetHost());
	fflush(stdout);
	TMulticastHost host;
	const char *reason = ResolveMulticastHost(serviceName->GetHost(), &host);
	if (reason != nullptr)
		return Refuse(fd, reason, reason == MULTICAST_REASON_HOSTNAME ? PlatformLastSocketError() : 0, serviceName);
	snprintf(m_szGroup, sizeof(m_szGroup), "%s", host.group.c_str());
	snprintf(m_szLocalAddress, sizeof(m_szLocalAddress), "%s", host.szLocalAddress);

	printf("local ip address:%s\n", m_szLocalAddress);
	// A group that is not a dotted IPv4 address cannot be joined.
	uint32_t group = 0;
	if (!PlatformParseAddress(host.group.c_str(), &group)) {
		fflush(stdout);
		return Refuse(fd, "set ip to imr_interface failed", 0, serviceName);
	}
	char groupText[PLATFORM_ADDRESS_TEXT_LENGTH];
	PlatformFormatAddress(group, groupText, sizeof(groupText));
	printf("bind to multiaddr:%s\n", groupText);
	fflush(stdout);

	// Without this a socket bound to every address on P+1 would also receive the groups
	// that other sockets of the computer joined on P+1.
	PlatformSetMulticastAll(fd, false);
	if (!PlatformJoinMulticastGroup(fd, group, host.nLocalAddress))
		return Refuse(fd, "set ip to imr_interface failed", PlatformLastSocketError(), serviceName);
	// Outgoing multicast leaves from the same local address the group was joined on.
	PlatformSetMulticastInterface(fd, host.nLocalAddress);

	// Cleared on success, so a client reused after a refusal does not keep the earlier reason.
	m_pszReason = nullptr;
	// The channel takes over fd and sends to group:P, the port the server side receives on.
	CMultiChannel *channel = new CMultiChannel(fd, m_szGroup, port);
	channel->SetNames(m_szGroup, m_szLocalAddress);
	return channel;
}

} // namespace zelvo_zrk
