/*
 * Wraps a connected TCP socket as a stream channel. The constructor makes the socket non-blocking,
 * turns off Nagle delay and caches both ends' addresses as text. Each read or write is then one
 * platform socket call.
 */
#include "tcpnetwork/TcpChannel.h"

#include "event/EventMonitor.h"
#include "event/FatalStop.h"
#include "platform/PlatformSocket.h"
#include "platform/PlatformThread.h"

namespace zelvo_zrk {

// The identity of the creating process is recorded here, so that DisconnectImp can tell the owning
// process from one that only inherited the socket.
CTcpChannel::CTcpChannel(int fd)
	: CChannel(CT_STREAM, fd), m_nRemoteAddress(0), m_nLocalAddress(0), m_nRemotePort(0),
	  m_nOwnerProcess(PlatformProcessIdentity())
{
	// Only a socket the library itself failed to open can get here; that is its own fault.
	if (!PlatformSetNonBlocking(fd, true))
		ZRK_CHANNEL_ERROR("Can not set FIONBIO\n");
	PlatformSetNoDelay(fd);
	uint32_t address = 0;
	uint16_t port = 0;
	// When the peer address cannot be read, the remote address and port stay 0, and that zero
	// address is what gets formatted.
	if (PlatformPeerAddress(fd, &address, &port)) {
		m_nRemoteAddress = address;
		m_nRemotePort = port;
	}
	PlatformFormatAddress(m_nRemoteAddress, m_szRemoteAddress, sizeof(m_szRemoteAddress));
	if (PlatformLocalAddress(fd, &address, nullptr))
		m_nLocalAddress = address;
	PlatformFormatAddress(m_nLocalAddress, m_szLocalAddress, sizeof(m_szLocalAddress));
}

CTcpChannel::~CTcpChannel()
{
	Disconnect();
}

int CTcpChannel::ReadImp(int size, char *buffer)
{
	return PlatformSocketRead(m_nFd, buffer, size);
}

int CTcpChannel::WriteImp(int length, const char *data)
{
	int result = PlatformSocketWrite(m_nFd, data, length);
	if (result < 0)
		g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame", "GET_LAST_SOCK_ERROR()=%d", PlatformLastSocketError());
	return result;
}

bool CTcpChannel::DisconnectImp()
{
	PlatformEndConnection(m_nFd, m_nOwnerProcess);
	return false;
}

} // namespace zelvo_zrk
