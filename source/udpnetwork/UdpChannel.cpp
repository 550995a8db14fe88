/*
 * A UDP socket as a datagram channel. Writes go to a fixed peer parsed from the host given at
 * construction. Reads record the sender of each datagram so GetRemoteName can report it. A
 * datagram the platform reports as dropped is logged with its size and the room that was offered.
 */
#include "udpnetwork/UdpChannel.h"

#include <cerrno>

#include "event/EventMonitor.h"
#include "event/FatalStop.h"
#include "platform/PlatformDatagram.h"
#include "platform/PlatformSocket.h"

namespace zelvo_zrk {

CUdpChannel::CUdpChannel(int fd, const char *host, int port)
	: CChannel(CT_DATAGRAM, fd), m_nPeerAddress(0), m_nPeerPort(static_cast<uint16_t>(port)), m_bHasPeer(false),
	  m_nSenderAddress(0), m_nSenderPort(0)
{
	// Only a socket the library itself failed to open can get here; that is its own fault.
	if (!PlatformSetNonBlocking(fd, true))
		ZRK_CHANNEL_ERROR("Can not set FIONBIO\n");
	// A host that does not parse as dotted IPv4 leaves the channel without a peer, so every write
	// then fails with EDESTADDRREQ.
	m_bHasPeer = PlatformParseAddress(host, &m_nPeerAddress);
	if (!m_bHasPeer)
		m_nPeerAddress = 0;
	PlatformFormatAddress(m_nSenderAddress, m_szSender, sizeof(m_szSender));
}

CUdpChannel::~CUdpChannel()
{
	Disconnect();
}

const char *CUdpChannel::GetRemoteName()
{
	// The sender is formatted on each call because every successful read may change it.
	PlatformFormatAddress(m_nSenderAddress, m_szSender, sizeof(m_szSender));
	return m_szSender;
}

int CUdpChannel::ReadImp(int size, char *buffer)
{
	uint32_t address = 0;
	uint16_t port = 0;
	int dropped = -1;
	int result = PlatformReceiveDatagram(m_nFd, buffer, size, &address, &port, &dropped);
	// Only a datagram that was actually received updates the sender; a dropped one leaves the
	// previous sender in place.
	if (result > 0) {
		m_nSenderAddress = address;
		m_nSenderPort = port;
	} else if (dropped >= 0) {
		g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame", "CUdpChannel, datagram of [%d] bytes dropped, room [%d]",
			dropped, size);
	}
	return result;
}

int CUdpChannel::WriteImp(int length, const char *data)
{
	int result;
	if (!m_bHasPeer) {
		errno = EDESTADDRREQ;
		result = -1;
	} else {
		result = PlatformSendDatagram(m_nFd, data, length, m_nPeerAddress, m_nPeerPort);
	}
	if (result < 0)
		g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame", "GET_LAST_SOCK_ERROR()=%d", PlatformLastSocketError());
	return result;
}

bool CUdpChannel::DisconnectImp()
{
	PlatformCloseSocket(m_nFd);
	return false;
}

} // namespace zelvo_zrk
