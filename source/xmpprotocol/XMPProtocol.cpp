/*
 * Implements the XMP layer's send, receive and heartbeat paths. Push puts the header on an upper
 * layer's package inside the shared send package, and SendControl builds separate control
 * packages; both stamp the last send time. OnRecvPackage stamps the receive and warning times
 * before it routes a package. OnTimer compares these stamps with the send interval, the time-out
 * and the warning interval, which SetHeartbeatTimeout and a peer's notice can change.
 */
#include "xmpprotocol/XMPProtocol.h"

#include <endian.h>

#include "event/EventIds.h"
#include "event/EventMonitor.h"
#include "event/FatalStop.h"
#include "event/Reactor.h"

namespace zelvo_zrk {

CXMPProtocol::CXMPProtocol(CReactor *reactor)
	: CProtocol(reactor, XMP_HEADER_RESERVE, new CXMPPackage, new CXMPPackage), m_nSendInterval(XMP_DEFAULT_SEND_INTERVAL),
	  m_nTimeout(XMP_DEFAULT_TIMEOUT), m_nWarningInterval(XMP_DEFAULT_WARNING_INTERVAL), m_nNegotiationFlags(0)
{
	m_nLastSendTime = m_nLastRecvTime = m_nLastWarningTime = Now();
	SetTimer(TIMER_ID_DEFAULT, 1000);
}

CXMPProtocol::~CXMPProtocol()
{
}

// Heartbeat intervals count on the monotonic clock: a system clock set back (or forward)
// must neither end every session with a time-out nor hide a silent peer.
uint32_t CXMPProtocol::Now() const
{
	return m_pReactor->GetMonotonicTime();
}

int CXMPProtocol::Push(CPackage *package, CProtocol *upper)
{
	CXMPPackage *send = static_cast<CXMPPackage *>(m_pSendPackage);
	send->Attach(package);
	send->EncodeHeader(send->Push(XMP_HEADER_LENGTH));
	send->SetType(static_cast<uint8_t>(upper->GetProtocolId()));
	m_nLastSendTime = Now();
	int rc = Send(send);
	// The package is detached whatever the send returned, so the shared send package is free for
	// the next Push.
	send->Detach();
	return rc;
}

int CXMPProtocol::SendControl(uint8_t tag, const void *data, uint8_t length)
{
	// A local package with its own buffer; the header reserve leaves room in front for the
	// extension and the 4-byte header.
	CXMPPackage package;
	package.Allocate(0, m_nHeaderReserve);
	package.AddExtension(tag, data, length);
	package.EncodeHeader(package.Push(XMP_HEADER_LENGTH));
	m_nLastSendTime = Now();
	return Send(&package);
}

int CXMPProtocol::SendTimeoutNotice(uint32_t value)
{
	uint32_t wire = htobe32(value);
	return SendControl(XMP_TAG_HEARTBEAT_TIMEOUT, &wire, sizeof(wire));
}

int CXMPProtocol::OnRecvPackage(CPackage *package)
{
	uint32_t now = Now();
	// Any package, data or control, counts as a sign of life and restarts both the time-out count
	// and the warning count.
	m_nLastRecvTime = now;
	m_nLastWarningTime = now;
	CXMPPackage *xmp = static_cast<CXMPPackage *>(package);
	if (xmp->GetType() != XMP_TYPE_CONTROL || xmp->GetExtension() == nullptr ||
		xmp->GetExtensionTag() != XMP_TAG_HEARTBEAT_TIMEOUT)
		return CProtocol::OnRecvPackage(package);
	if (xmp->GetExtensionDataLength() != sizeof(uint32_t))
		return 0;
	const uint8_t *data = xmp->GetExtensionData();
	uint32_t value = (static_cast<uint32_t>(data[0]) << 24) | (static_cast<uint32_t>(data[1]) << 16) |
					 (static_cast<uint32_t>(data[2]) << 8) | data[3];
	// A peer may ask for any value; an interval of 0 or of years would stop the layer
	// from keeping the connection alive (and overflow the negotiation below).
	if (value < XMP_MIN_PEER_INTERVAL)
		value = XMP_MIN_PEER_INTERVAL;
	if (value > XMP_MAX_PEER_INTERVAL)
		value = XMP_MAX_PEER_INTERVAL;
	m_nSendInterval = value;
	if ((m_nNegotiationFlags & XMP_NEGOTIATE_TIMEOUT) == 0)
		return 0;
	// Adopting the peer's interval v makes the time-out 3v + 4. For example, v = 10 gives 34, and
	// the notice sent back asks for (34 - 1) / 3 = 11.
	uint32_t timeout = 3 * value + 4;
	// An unchanged time-out sends no notice. Each answer asks for one second more than it
	// received, so the clamp at 60 together with this check ends an exchange between two
	// negotiating peers: 60 gives 184, the answer of 61 is clamped to 60, and 184 repeats.
	if (timeout == m_nTimeout)
		return 0;
	m_nTimeout = timeout < XMP_MIN_TIMEOUT ? XMP_MIN_TIMEOUT : timeout;
	m_nWarningInterval = timeout / 2;
	SendTimeoutNotice((m_nTimeout - 1) / 3);
	return 0;
}

int CXMPProtocol::OnRecvErrorPackage(CPackage *)
{
	RaiseEvent(EVENT_XMP_PACKAGE_ERROR, 0);
	return 0;
}

void CXMPProtocol::SetHeartbeatTimeout(uint32_t timeout)
{
	if (timeout == m_nTimeout)
		return;
	m_nTimeout = timeout < XMP_MIN_TIMEOUT ? XMP_MIN_TIMEOUT : timeout;
	m_nWarningInterval = timeout / 2;
	SendTimeoutNotice((m_nTimeout - 1) / 3);
}

void CXMPProtocol::OnTimer(int id)
{
	if (id != TIMER_ID_DEFAULT)
		return;
	uint32_t now = Now();
	// A time-out returns before any heartbeat is sent or any warning is given.
	if (now - m_nLastRecvTime > m_nTimeout) {
		g_EventMonitor.ReportEvent(LOG_INFO, "zrk_frame", "Heartbeat Receive Timeout, CurrentTime=%lu LastTime=%lu\n",
			static_cast<unsigned long>(now), static_cast<unsigned long>(m_nLastRecvTime));
		RaiseEvent(EVENT_HEARTBEAT_TIMEOUT, 0);
		return;
	}
	if (now - m_nLastSendTime >= m_nSendInterval) {
		if (SendControl(XMP_TAG_HEARTBEAT, nullptr, 0) < 0) {
			RaiseEvent(EVENT_HEARTBEAT_SEND_ERROR, 0);
			return;
		}
	}
	if (now - m_nLastWarningTime > m_nWarningInterval) {
		g_EventMonitor.ReportEvent(LOG_INFO, "zrk_frame", "Heartbeat Receive Warning, CurrentTime=%lu LastTime=%lu\n",
			static_cast<unsigned long>(now), static_cast<unsigned long>(m_nLastWarningTime));
		RaiseEvent(EVENT_HEARTBEAT_WARNING, now - m_nLastWarningTime);
		m_nLastWarningTime = now;
	}
}

} // namespace zelvo_zrk
