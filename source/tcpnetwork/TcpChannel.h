// A connected TCP socket as a channel: non-blocking, without Nagle delay.
#ifndef ZRK_TCP_CHANNEL_H
#define ZRK_TCP_CHANNEL_H

#include <cstdint>

#include "network/Channel.h"

namespace zelvo_zrk {

const int TCP_ADDRESS_TEXT_LENGTH = 64;

class CTcpChannel : public CChannel
{
public:
	// Takes the connected socket. The process that makes the channel owns the
	// connection: its disconnect ends the connection for the peer, whatever forked
	// children hold copies of the socket; in a process that only inherited the channel a
	// disconnect closes that process's copy and leaves the connection to its owner.
	explicit CTcpChannel(int fd);
	~CTcpChannel() override;

	const char *GetRemoteName() override { return m_szRemoteAddress; }
	int GetRemotePort() override { return m_nRemotePort; }
	const char *GetLocalName() override { return m_szLocalAddress; }

	// One recv / one send with the framework's result convention.
	int ReadImp(int size, char *buffer) override;
	int WriteImp(int length, const char *data) override;
	bool AvailableImp(int *, int *) override { return true; }
	bool DisconnectImp() override;
	bool CheckConnectionImp() override { return true; }
	// recv hands over everything the socket holds up to the size asked for: a shorter
	// result leaves nothing behind, and what arrives later makes the socket readable.
	bool ShortReadEmptiesSocket() override { return true; }

protected:
	uint32_t m_nRemoteAddress;
	uint32_t m_nLocalAddress;
	uint16_t m_nRemotePort;
	char m_szRemoteAddress[TCP_ADDRESS_TEXT_LENGTH];
	char m_szLocalAddress[TCP_ADDRESS_TEXT_LENGTH];
	// The identity of the process that owns the connection (PlatformProcessIdentity).
	uint64_t m_nOwnerProcess;
};

} // namespace zelvo_zrk

#endif
