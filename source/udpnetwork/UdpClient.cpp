/*
 * Opens the client end of a UDP pair: a datagram socket bound on the port after the service
 * name's, wrapped in a channel that sends to the name's host on the name's own port. Any failure
 * leaves the bind reason and returns null.
 */
#include "udpnetwork/UdpClient.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "network/ServiceName.h"
#include "network/SetupRefusal.h"
#include "platform/PlatformDatagram.h"
#include "platform/PlatformSocket.h"
#include "udpnetwork/UdpChannel.h"

namespace zelvo_zrk {

CChannel *CUdpClient::Connect(CServiceName *serviceName)
{
	if (serviceName == nullptr || !serviceName->IsValid()) {
		m_pszReason = UDP_BIND_REASON;
		return nullptr;
	}
	int port = serviceName->GetPort();
	int fd = PlatformCreateSocket(SOCK_DGRAM);
	if (fd >= 0) {
		PlatformSetReuseAddress(fd);
		PlatformSetBroadcast(fd);
	}
	if (fd < 0 || !PlatformBind(fd, htonl(INADDR_ANY), NextPort(port))) {
		int error = PlatformLastSocketError();
		PlatformCloseSocket(fd);
		m_pszReason = UDP_BIND_REASON;
		ReportSetupRefusal("zelvo_zrk::CUdpClient::Connect", UDP_BIND_REASON, error, serviceName->GetLocation());
		return nullptr;
	}
	// A success clears any reason left by an earlier failed call.
	m_pszReason = nullptr;
	return new CUdpChannel(fd, serviceName->GetHost(), port);
}

} // namespace zelvo_zrk
