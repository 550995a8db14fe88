// The XMP layer: frames the byte stream of a session into packages and keeps the
// connection alive. A 1-second timer sends a heartbeat when nothing was sent for the
// send interval, warns when the peer has been silent for the warning interval, and
// raises the time-out when it has been silent longer than the time-out. A peer asks
// for a heartbeat interval with a heartbeat-timeout notice. Times are seconds of the
// reactor's clock.
#ifndef ZRK_XMP_PROTOCOL_H
#define ZRK_XMP_PROTOCOL_H

#include <cstdint>

#include "channelprotocol/Protocol.h"
#include "xmpprotocol/XMPPackage.h"

namespace zelvo_zrk {

// Front room for the XMP header and the largest extension.
const int XMP_HEADER_RESERVE = 133;
const uint32_t XMP_DEFAULT_SEND_INTERVAL = 60;
const uint32_t XMP_DEFAULT_TIMEOUT = 120;
const uint32_t XMP_DEFAULT_WARNING_INTERVAL = 80;
// The smallest time-out a layer keeps.
const uint32_t XMP_MIN_TIMEOUT = 4;
// The range a peer's requested heartbeat interval is kept in: never less often than
// the default interval, and never more often than each timer tick.
const uint32_t XMP_MIN_PEER_INTERVAL = 1;
const uint32_t XMP_MAX_PEER_INTERVAL = XMP_DEFAULT_SEND_INTERVAL;
// Negotiation flag: adopt and answer the peer's heartbeat-timeout notices.
const uint32_t XMP_NEGOTIATE_TIMEOUT = 1;

class CXMPProtocol : public CProtocol
{
public:
	explicit CXMPProtocol(CReactor *reactor);
	~CXMPProtocol() override;

	// A new local time-out (4 at least): the warning interval becomes half of it and
	// the peer is sent a notice asking for a heartbeat every (time-out - 1) / 3 seconds.
	// Nothing happens when it equals the current time-out.
	void SetHeartbeatTimeout(uint32_t timeout);

	// A package of the upper layer: the XMP header in front, Type = the upper's id.
	int Push(CPackage *package, CProtocol *upper) override;
	// Refreshes the receive time, takes heartbeat-timeout notices, routes the rest.
	int OnRecvPackage(CPackage *package) override;
	// Raises EVENT_XMP_PACKAGE_ERROR.
	int OnRecvErrorPackage(CPackage *package) override;
	void OnTimer(int id) override;

	uint32_t GetLastSendTime() const { return m_nLastSendTime; }
	uint32_t GetLastRecvTime() const { return m_nLastRecvTime; }
	uint32_t GetLastWarningTime() const { return m_nLastWarningTime; }
	uint32_t GetSendInterval() const { return m_nSendInterval; }
	uint32_t GetTimeout() const { return m_nTimeout; }
	uint32_t GetWarningInterval() const { return m_nWarningInterval; }
	uint32_t GetNegotiationFlags() const { return m_nNegotiationFlags; }
	void SetNegotiationFlags(uint32_t flags) { m_nNegotiationFlags = flags; }

private:
	uint32_t Now() const;
	// Builds and sends a control package with one extension; the send's result.
	int SendControl(uint8_t tag, const void *data, uint8_t length);
	int SendTimeoutNotice(uint32_t value);

	uint32_t m_nLastSendTime;
	uint32_t m_nLastRecvTime;
	uint32_t m_nLastWarningTime;
	uint32_t m_nSendInterval;
	uint32_t m_nTimeout;
	uint32_t m_nWarningInterval;
	uint32_t m_nNegotiationFlags;
};

} // namespace zelvo_zrk

#endif
