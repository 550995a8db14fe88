#include "tcpnetwork/TcpClient.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <sys/socket.h>

#include "event/EventMonitor.h"
#include "event/FatalStop.h"
#include "network/ConnectCancel.h"
#include "network/ServiceName.h"
#include "platform/PlatformSocket.h"
#include "platform/PlatformThread.h"
#include "tcpnetwork/TcpChannel.h"

namespace zelvo_zrk {

namespace {

std::atomic<int> g_nConnectTimeoutMs{TCP_CONNECT_TIMEOUT_MS};

const char *const REASON_CONNECT = "Can not connect to CServer";
const char *const REASON_TIMEOUT = "Can not connect to CServer due to timeout";

} // namespace

void CTcpClient::SetConnectTimeoutForTesting(int timeoutMs)
{
	g_nConnectTimeoutMs.store(timeoutMs > 0 ? timeoutMs : TCP_CONNECT_TIMEOUT_MS);
}

CChannel *CTcpClient::Connect(CServiceName *serviceName)
{
	if (serviceName == nullptr || !serviceName->IsValid()) {
		m_pszReason = REASON_CONNECT;
		return nullptr;
	}
	if (m_pCancel != nullptr && m_pCancel->IsCancelled()) {
		m_pszReason = CONNECT_REASON_CANCELLED;
		return nullptr;
	}
	// Port 0 comes from an application's or a name server's address: refused, not fatal.
	if (serviceName->GetPort() == 0) {
		printf("Invalid port, connect refused: %s\n", serviceName->GetLocation());
		fflush(stdout);
		g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame", "%s, Invalid port, connect refused: %s",
			"zelvo_zrk::CTcpClient::Connect", serviceName->GetLocation());
		m_pszReason = "Invalid port";
		return nullptr;
	}
	// Only a dotted IPv4 host connects (names are not looked up): any other host, from an
	// application's or a name server's address, is refused with a line that says so.
	uint32_t address = 0;
	if (!PlatformParseAddress(serviceName->GetHost(), &address)) {
		printf("Invalid host, connect refused: %s (the host must be a dotted IPv4 address)\n",
			serviceName->GetLocation());
		fflush(stdout);
		g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame",
			"%s, Invalid host, connect refused: %s (the host must be a dotted IPv4 address)",
			"zelvo_zrk::CTcpClient::Connect", serviceName->GetLocation());
		m_pszReason = "Invalid host";
		return nullptr;
	}

	int fd = PlatformCreateSocket(SOCK_STREAM);
	if (fd < 0) {
		// The descriptor limit, for example: this connect fails, the process goes on.
		int error = PlatformLastSocketError();
		printf("zrk_frame, CTcpClient::%s, Can not create socket for tcp CClient. errorno [%d]\n",
			"zelvo_zrk::CTcpClient::Connect", error);
		fflush(stdout);
		g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame", "%s, Can not create socket for tcp CClient, errno [%d]",
			"zelvo_zrk::CTcpClient::Connect", error);
		m_pszReason = "Can not create socket for tcp CClient";
		return nullptr;
	}
	// The socket is this process's: a connect that fails from here on is ended, not only
	// closed, so it never completes in the copy a child forked meanwhile holds.
	uint64_t owner = PlatformProcessIdentity();
	PlatformSetReuseAddress(fd);
	if (!PlatformSetNonBlocking(fd, true)) {
		printf("zrk_frame, CTcpClient::%s, ioctl error. errorno [%d]\n", "zelvo_zrk::CTcpClient::Connect",
			PlatformLastSocketError());
		fflush(stdout);
		ZRK_CHANNEL_ERROR("Can not set FIONBIO for socket");
	}

	uint16_t port = static_cast<uint16_t>(serviceName->GetPort());
	int started = PlatformStartConnect(fd, address, port);
	if (started < 0) {
		// Refused or unreachable at once: a failed connect now, not after the time-out.
		PlatformEndConnection(fd, owner);
		m_pszReason = REASON_CONNECT;
		return nullptr;
	}
	if (started == 0) {
		int cancelFd = m_pCancel != nullptr ? m_pCancel->GetWaitId() : 0;
		int ready = PlatformWaitWritableUnless(fd, cancelFd, g_nConnectTimeoutMs.load());
		if (ready == -2) {
			PlatformEndConnection(fd, owner);
			m_pszReason = CONNECT_REASON_CANCELLED;
			return nullptr;
		}
		if (ready == 0) {
			PlatformEndConnection(fd, owner);
			m_pszReason = REASON_TIMEOUT;
			return nullptr;
		}
		// A refused connect shows as writability with a pending error: failed at once.
		if (ready < 0 || PlatformConnectResult(fd) != 0 || !PlatformPeerAddress(fd, nullptr, nullptr)) {
			PlatformEndConnection(fd, owner);
			m_pszReason = REASON_CONNECT;
			return nullptr;
		}
	}
	m_pszReason = nullptr;
	return CreateChannel(fd);
}

CChannel *CTcpClient::CreateChannel(int fd)
{
	return new CTcpChannel(fd);
}

} // namespace zelvo_zrk
