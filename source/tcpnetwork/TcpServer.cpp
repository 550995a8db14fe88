/*
 * Sets up a listening TCP socket in the constructor and turns each pending connection into a
 * channel through the overridable CreateChannel. Every setup failure after the socket exists goes
 * through Fail. Fail closes the socket, sets m_nListenFd to 0, and writes the reason both to
 * stdout and to the event monitor, so the object stays usable but inert.
 */
#include "tcpnetwork/TcpServer.h"

#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>

#include "event/EventMonitor.h"
#include "network/ServiceName.h"
#include "platform/PlatformSocket.h"
#include "tcpnetwork/TcpChannel.h"

namespace zelvo_zrk {

CTcpServer::CTcpServer(CServiceName *serviceName) : CServerBase(serviceName), m_nListenFd(0)
{
	// A name that is not valid only sets the reason: no socket exists yet, and no diagnostic line
	// is written.
	if (serviceName == nullptr || !serviceName->IsValid()) {
		m_pszReason = "Can not bind port for tcp CServer";
		return;
	}
	int fd = PlatformCreateSocket(SOCK_STREAM);
	if (fd < 0) {
		Fail("Can not create socket for tcp CServer");
		return;
	}
	// The socket is stored before binding, so that Fail, which closes m_nListenFd, also closes it
	// when a later step fails.
	m_nListenFd = fd;
	PlatformSetReuseAddress(fd);

	uint32_t address = htonl(INADDR_ANY);
	const char *host = serviceName->GetHost();
	if (host[0] != '\0' && !PlatformParseAddress(host, &address)) {
		Fail("Can not bind port for tcp CServer");
		return;
	}
	if (!PlatformBind(fd, address, static_cast<uint16_t>(serviceName->GetPort()))) {
		Fail("Can not bind port for tcp CServer");
		return;
	}
	if (!PlatformSetNonBlocking(fd, true)) {
		Fail("Can not set FIONBIO for socket");
		return;
	}
	if (!PlatformListen(fd, TCP_LISTEN_BACKLOG)) {
		Fail("Server can not listen");
		return;
	}
	if (serviceName->GetPort() == 0) {
		uint16_t port = 0;
		if (!PlatformLocalAddress(fd, nullptr, &port)) {
			Fail("getsockname failed...");
			return;
		}
		serviceName->SetPort(port);
	}
}

CTcpServer::~CTcpServer()
{
	PlatformCloseSocket(m_nListenFd);
}

void CTcpServer::Fail(const char *reason)
{
	// The socket error is read before the socket is closed, since closing it could change the
	// error.
	int error = PlatformLastSocketError();
	PlatformCloseSocket(m_nListenFd);
	m_nListenFd = 0;
	m_pszReason = reason;
	const char *location = m_pServiceName != nullptr ? m_pServiceName->GetLocation() : "";
	printf("zrk_frame, CTcpServer::%s, %s. errorno [%d], ServiceName string: %s\n", "zelvo_zrk::CTcpServer::CTcpServer",
		reason, error, location);
	fflush(stdout);
	g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame", "%s, %s, errno [%d], ServiceName string: %s",
		"zelvo_zrk::CTcpServer::CTcpServer", reason, error, location);
}

CChannel *CTcpServer::Accept()
{
	// A server whose setup failed accepts nothing.
	if (m_nListenFd <= 0)
		return nullptr;
	int fd = PlatformAccept(m_nListenFd);
	if (fd < 0)
		return nullptr;
	return CreateChannel(fd);
}

CChannel *CTcpServer::CreateChannel(int fd)
{
	return new CTcpChannel(fd);
}

} // namespace zelvo_zrk
