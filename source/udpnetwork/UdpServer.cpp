/*
 * Binds the server end of a UDP pair on the service name's port and gives out its one socket as a
 * single channel whose peer is the name's host on the next port. The m_bTaken flag moves ownership
 * of the socket to that channel, so the destructor closes only a socket no channel took.
 */
#include "udpnetwork/UdpServer.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "network/SetupRefusal.h"
#include "platform/PlatformDatagram.h"
#include "platform/PlatformSocket.h"
#include "udpnetwork/UdpChannel.h"

namespace zelvo_zrk {

namespace {

const char *LocationOf(CServiceName *serviceName)
{
	return serviceName != nullptr ? serviceName->GetLocation() : nullptr;
}

} // namespace

CUdpServer::CUdpServer(CServiceName *serviceName)
	: CServerBase(serviceName), m_nSocket(0), m_ServiceName(LocationOf(serviceName)), m_bTaken(false)
{
	if (serviceName == nullptr || !serviceName->IsValid()) {
		m_pszReason = UDP_BIND_REASON;
		return;
	}
	int fd = PlatformCreateSocket(SOCK_DGRAM);
	if (fd >= 0) {
		PlatformSetReuseAddress(fd);
		PlatformSetBroadcast(fd);
	}
	if (fd < 0 || !PlatformBind(fd, htonl(INADDR_ANY), static_cast<uint16_t>(m_ServiceName.GetPort()))) {
		int error = PlatformLastSocketError();
		PlatformCloseSocket(fd);
		m_pszReason = UDP_BIND_REASON;
		ReportSetupRefusal("zelvo_zrk::CUdpServer::CUdpServer", UDP_BIND_REASON, error, m_ServiceName.GetLocation());
		return;
	}
	m_nSocket = fd;
}

CUdpServer::~CUdpServer()
{
	if (!m_bTaken)
		PlatformCloseSocket(m_nSocket);
}

CChannel *CUdpServer::Accept()
{
	// A second call gives null. So does a server whose bind failed, because its socket stays at
	// the initial 0.
	if (m_bTaken || m_nSocket <= 0)
		return nullptr;
	m_bTaken = true;
	return new CUdpChannel(m_nSocket, m_ServiceName.GetHost(), NextPort(m_ServiceName.GetPort()));
}

} // namespace zelvo_zrk
