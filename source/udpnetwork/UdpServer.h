// The "server" side of a UDP pair on the service name's port P: it receives on P and
// sends to the name's host on P+1. It has one channel to give, on its own socket.
#ifndef ZRK_UDP_SERVER_H
#define ZRK_UDP_SERVER_H

#include "network/ServerBase.h"
#include "network/ServiceName.h"

namespace zelvo_zrk {

class CUdpServer : public CServerBase
{
public:
	// Keeps its own copy of the name and binds a datagram socket (address reuse,
	// broadcast allowed) to every local address on P at once. When the socket cannot be
	// made or bound, GetReason is "udp bind fail" (after a diagnostic line) and Accept
	// gives nothing; the process goes on.
	explicit CUdpServer(CServiceName *serviceName);
	// Closes the socket only when no channel took it.
	~CUdpServer() override;

	// The first call hands out the one channel (the socket, peer host:P+1); later calls
	// and a server that could not be set up give null.
	CChannel *Accept() override;
	// -1 until the channel is taken, 0 afterwards.
	int GetId() override { return m_bTaken ? 0 : -1; }

private:
	int m_nSocket;
	CServiceName m_ServiceName;
	bool m_bTaken;
};

} // namespace zelvo_zrk

#endif
