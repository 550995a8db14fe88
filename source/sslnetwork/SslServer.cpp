#include "sslnetwork/SslServer.h"

#include <cstdio>

#include "event/EventMonitor.h"
#include "event/FatalStop.h"
#include "network/ServiceName.h"
#include "platform/PlatformSocket.h"
#include "sslnetwork/SslHandshake.h"

namespace zelvo_zrk {

CSslServer::CSslServer(CServiceName *serviceName, SSL_CTX *context) : CTcpServer(serviceName), m_pContext(context)
{
	if (m_nListenFd <= 0)
		return;
	if (!PlatformSetNonBlocking(m_nListenFd, false)) {
		int error = PlatformLastSocketError();
		PlatformCloseSocket(m_nListenFd);
		m_nListenFd = 0;
		m_pszReason = "Can not set FIONBIO for socket";
		printf("zrk_frame, CSslServer::%s, %s. errorno [%d]\n", "zelvo_zrk::CSslServer::CSslServer", m_pszReason,
			error);
		fflush(stdout);
		g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame", "%s, %s, errno [%d]", "zelvo_zrk::CSslServer::CSslServer",
			m_pszReason, error);
	}
}

CChannel *CSslServer::CreateChannel(int fd)
{
	// Only a socket the library itself failed to open can get here; that is its own fault.
	if (!PlatformSetNonBlocking(fd, true))
		ZRK_RUNTIME_ERROR("Can not set FIONBIO\n");
	const char *reason = nullptr;
	CChannel *channel = SslHandshake(m_pContext, fd, true, nullptr, nullptr, &reason);
	m_pszReason = reason;
	return channel;
}

} // namespace zelvo_zrk
