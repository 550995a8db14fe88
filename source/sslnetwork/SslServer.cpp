/*
 * Turns each connection the TCP server accepts into a TLS channel. The listening socket is made
 * blocking again after the TCP constructor set it non-blocking, and each accepted socket is made
 * non-blocking. SslHandshake then runs the server side, either on a context the server holds a
 * reference to or on one taken from the factory for that accept. Accept clears the failure text
 * first, so GetFailureDetail only ever describes the latest accepted connection.
 */
#include "sslnetwork/SslServer.h"

#include <cstdio>

#include "event/EventMonitor.h"
#include "event/FatalStop.h"
#include "network/ServiceName.h"
#include "platform/ForkGate.h"
#include "platform/PlatformSocket.h"
#include "sslnetwork/SslHandshake.h"
#include "sslnetwork/SslNetworkFactory.h"

namespace zelvo_zrk {

CSslServer::CSslServer(CServiceName *serviceName, SSL_CTX *context)
	: CTcpServer(serviceName), m_pContext(context), m_pFactory(nullptr)
{
	m_szFailure[0] = '\0';
	if (m_pContext != nullptr) {
		// The reference is taken inside the fork gate, like every OpenSSL call, and the
		// destructor's SSL_CTX_free under the gate balances it.
		CForkGateSection gate;
		SSL_CTX_up_ref(m_pContext);
	}
	ListenBlocking();
}

CSslServer::CSslServer(CServiceName *serviceName, CSslNetworkFactory *factory)
	: CTcpServer(serviceName), m_pContext(nullptr), m_pFactory(factory)
{
	m_szFailure[0] = '\0';
	ListenBlocking();
}

void CSslServer::ListenBlocking()
{
	// A value of 0 means the TCP constructor already failed and closed the socket, so there is
	// nothing to switch.
	if (m_nListenFd <= 0)
		return;
	if (!PlatformSetNonBlocking(m_nListenFd, false)) {
		int error = PlatformLastSocketError();
		// A failure leaves the server as a failed TCP setup would: no socket, GetId 0, and a
		// reason set.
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

CSslServer::~CSslServer()
{
	CForkGateSection gate;
	SSL_CTX_free(m_pContext);
}

CChannel *CSslServer::Accept()
{
	m_szFailure[0] = '\0';
	return CTcpServer::Accept();
}

const char *CSslServer::GetFailureDetail() const
{
	return m_szFailure[0] != '\0' ? m_szFailure : nullptr;
}

CChannel *CSslServer::CreateChannel(int fd)
{
	// Only a socket the library itself failed to open can get here; that is its own fault.
	if (!PlatformSetNonBlocking(fd, true))
		ZRK_RUNTIME_ERROR("Can not set FIONBIO\n");
	const char *reason = nullptr;
	char failure[256];
	// With a factory, each accept takes its own reference to the context of the moment, so a
	// registration that replaces the context during this handshake cannot free it.
	SSL_CTX *acquired = m_pFactory != nullptr ? m_pFactory->AcquireContext(true) : nullptr;
	CChannel *channel = SslHandshake(m_pFactory != nullptr ? acquired : m_pContext, fd, true, nullptr, nullptr,
		&reason, failure, sizeof(failure));
	// The reference is dropped after the handshake; per the factory's contract, the connection
	// holds one of its own.
	if (acquired != nullptr) {
		CForkGateSection gate;
		SSL_CTX_free(acquired);
	}
	m_pszReason = reason;
	FormatHandshakeFailure(m_szFailure, sizeof(m_szFailure), channel == nullptr ? failure : "");
	return channel;
}

} // namespace zelvo_zrk
