// A UDP socket as a channel: every read is one received datagram, every write one
// datagram sent to the peer address, so the channel protocol takes each as one package.
#ifndef ZRK_UDP_CHANNEL_H
#define ZRK_UDP_CHANNEL_H

#include <cstdint>

#include "network/Channel.h"

namespace zelvo_zrk {

// The reason a UDP client or server gives when its socket cannot be opened or bound.
inline const char *const UDP_BIND_REASON = "udp bind fail";

const int UDP_ADDRESS_TEXT_LENGTH = 64;

class CUdpChannel : public CChannel
{
public:
	// Takes the bound socket (closed when the channel disconnects); every write goes to
	// host:port. A host that is not a dotted IPv4 address leaves the channel without a
	// peer: it still receives, and each write fails (-1) with a warning.
	CUdpChannel(int fd, const char *host, int port);
	~CUdpChannel() override;

	// The last sender's address as dotted text (all zeros before anything arrived).
	const char *GetRemoteName() override;
	// The last sender's port (host order) and address (network order); 0 before anything
	// arrived.
	int GetRemotePort() override { return m_nSenderPort; }
	uint32_t GetRemoteAddress() override { return m_nSenderAddress; }
	const char *GetLocalName() override { return ""; }

	// One whole datagram: its length, 0 when none is pending or one was dropped (an
	// empty datagram, or one longer than size), -1 when the socket failed.
	int ReadImp(int size, char *buffer) override;
	// One datagram to the peer: length, 0 when the socket cannot take it now, -1 (with a
	// warning) when the send failed.
	int WriteImp(int length, const char *data) override;
	bool AvailableImp(int *, int *) override { return true; }
	bool DisconnectImp() override;
	bool CheckConnectionImp() override { return true; }

	bool HasPeer() const { return m_bHasPeer; }
	uint32_t GetPeerAddress() const { return m_nPeerAddress; }
	int GetPeerPort() const { return m_nPeerPort; }

private:
	uint32_t m_nPeerAddress;
	uint16_t m_nPeerPort;
	bool m_bHasPeer;
	uint32_t m_nSenderAddress;
	uint16_t m_nSenderPort;
	char m_szSender[UDP_ADDRESS_TEXT_LENGTH];
};

} // namespace zelvo_zrk

#endif
