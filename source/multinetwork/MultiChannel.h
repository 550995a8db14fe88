// An IPv4 multicast socket as a channel: every read is one datagram received from the
// joined group, every write one datagram sent to the group address.
#ifndef ZRK_MULTI_CHANNEL_H
#define ZRK_MULTI_CHANNEL_H

#include <cstdint>

#include "network/Channel.h"

namespace zelvo_zrk {

const int MULTI_NAME_TEXT_LENGTH = 100;
// Receive and send buffers of a multicast socket.
const int MULTI_SOCKET_BUFFER_SIZE = 0x100000;

class CMultiChannel : public CChannel
{
public:
	// Takes the bound (and joined) socket, closed when the channel disconnects; every
	// write goes to group:port. A group text that is not a dotted IPv4 address leaves the
	// channel without a destination: it still receives, and each write fails (-1).
	CMultiChannel(int fd, const char *group, int port);
	~CMultiChannel() override;

	// Keeps both texts (at most 99 characters each) and makes the remote name
	// "<group>:<port>".
	void SetNames(const char *group, const char *localAddress);

	// The remote name text; the port and address of a sender are not kept.
	const char *GetRemoteName() override { return m_szRemoteName; }
	int GetRemotePort() override { return 0; }
	uint32_t GetRemoteAddress() override { return 0; }
	const char *GetLocalName() override { return ""; }

	// One whole datagram: its length, 0 when none is pending or one was dropped (an
	// empty datagram, or one longer than size), -1 when the socket failed.
	int ReadImp(int size, char *buffer) override;
	// One datagram to the group: length, 0 when the socket cannot take it now, -1 (with
	// a critical report) when the send failed.
	int WriteImp(int length, const char *data) override;
	bool AvailableImp(int *, int *) override { return true; }
	bool DisconnectImp() override;
	bool CheckConnectionImp() override { return true; }

	const char *GetGroupText() const { return m_szGroup; }
	const char *GetLocalAddressText() const { return m_szLocalAddress; }
	int GetPort() const { return m_nPort; }
	bool HasGroupAddress() const { return m_bHasGroup; }

private:
	uint32_t m_nGroupAddress;
	bool m_bHasGroup;
	char m_szGroup[MULTI_NAME_TEXT_LENGTH];
	char m_szLocalAddress[MULTI_NAME_TEXT_LENGTH];
	char m_szRemoteName[MULTI_NAME_TEXT_LENGTH];
	int m_nPort;
};

} // namespace zelvo_zrk

#endif
