/*
 * Wraps a bound, group-joined datagram socket as a channel. The constructor sets non-blocking mode
 * and 1 MiB buffers, and parses the group text once into a numeric destination. SetNames stores
 * the display texts. Each read takes one datagram, and each write sends one datagram to
 * group:port.
 */
#include "multinetwork/MultiChannel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "event/EventMonitor.h"
#include "event/FatalStop.h"
#include "platform/PlatformDatagram.h"
#include "platform/PlatformSocket.h"

namespace zelvo_zrk {

namespace {

// A bounded copy: at most MULTI_NAME_TEXT_LENGTH - 1 characters, always terminated.
void CopyText(char *target, const char *text)
{
	// strnlen stops at the limit, so a long text is cut at 99 characters; null gives an empty
	// text.
	size_t length = text != nullptr ? strnlen(text, MULTI_NAME_TEXT_LENGTH - 1) : 0;
	if (length > 0)
		memcpy(target, text, length);
	target[length] = '\0';
}

} // namespace

CMultiChannel::CMultiChannel(int fd, const char *group, int port)
	: CChannel(CT_DATAGRAM, fd), m_nGroupAddress(0), m_bHasGroup(false), m_nPort(port)
{
	m_szGroup[0] = '\0';
	m_szLocalAddress[0] = '\0';
	m_szRemoteName[0] = '\0';
	// Only a socket the library itself failed to open can get here; that is its own fault.
	if (!PlatformSetNonBlocking(fd, true))
		ZRK_CHANNEL_ERROR("Can not set FIONBIO");
	if (!PlatformSetReceiveBuffer(fd, MULTI_SOCKET_BUFFER_SIZE))
		ZRK_CHANNEL_ERROR("Can not setsockopt revbuf");
	if (!PlatformSetSendBuffer(fd, MULTI_SOCKET_BUFFER_SIZE))
		ZRK_CHANNEL_ERROR("Can not setsockopt sndbuf");
	// When the group does not parse, m_bHasGroup stays false, and WriteImp then refuses every
	// send.
	m_bHasGroup = PlatformParseAddress(group, &m_nGroupAddress);
	if (!m_bHasGroup)
		m_nGroupAddress = 0;
}

CMultiChannel::~CMultiChannel()
{
	Disconnect();
}

void CMultiChannel::SetNames(const char *group, const char *localAddress)
{
	CopyText(m_szGroup, group);
	CopyText(m_szLocalAddress, localAddress);
	// The buffer is sized for a 99-character group, a colon and the port, so snprintf does not cut
	// the text; CopyText then fits it to the field.
	char remoteName[MULTI_NAME_TEXT_LENGTH + 16];
	snprintf(remoteName, sizeof(remoteName), "%s:%d", m_szGroup, m_nPort);
	CopyText(m_szRemoteName, remoteName);
}

int CMultiChannel::ReadImp(int size, char *buffer)
{
	// -1 means nothing was discarded. A value of 0 or more, together with a 0 result, is the
	// length of a datagram that was thrown away; it is reported with the room offered.
	int dropped = -1;
	int result = PlatformReceiveDatagram(m_nFd, buffer, size, nullptr, nullptr, &dropped);
	if (result == 0 && dropped >= 0) {
		g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame", "CMultiChannel, datagram of [%d] bytes dropped, room [%d]",
			dropped, size);
	}
	return result;
}

int CMultiChannel::WriteImp(int length, const char *data)
{
	int result;
	if (!m_bHasGroup) {
		// A channel without a destination fails each write with EDESTADDRREQ in errno and goes
		// through the same critical report.
		errno = EDESTADDRREQ;
		result = -1;
	} else {
		result = PlatformSendDatagram(m_nFd, data, length, m_nGroupAddress, static_cast<uint16_t>(m_nPort));
	}
	// The text names the destination the datagram was for.
	if (result < 0) {
		g_EventMonitor.ReportEvent(LOG_CRITICAL, "zrk_frame", "error: %s, GET_LAST_SOCK_ERROR()=%d", m_szRemoteName,
			PlatformLastSocketError());
	}
	return result;
}

bool CMultiChannel::DisconnectImp()
{
	// Closes the socket given at construction; the destructor reaches this through Disconnect.
	PlatformCloseSocket(m_nFd);
	return false;
}

} // namespace zelvo_zrk
