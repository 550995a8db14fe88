// The "client" side of a UDP pair on the service name's port P: it receives on P+1 and
// sends to the name's host on P.
#ifndef ZRK_UDP_CLIENT_H
#define ZRK_UDP_CLIENT_H

#include "network/ClientBase.h"

namespace zelvo_zrk {

class CUdpClient : public CClientBase
{
public:
	CUdpClient() {}
	~CUdpClient() override {}

	// A datagram socket (address reuse, broadcast allowed) bound to every local address
	// on P+1 (16 bits), as a new CUdpChannel whose peer is host:P. Nothing waits. Null
	// with the reason "udp bind fail" and a diagnostic line when the socket cannot be
	// made or bound (the port taken, the descriptor limit); the process goes on.
	CChannel *Connect(CServiceName *serviceName) override;
};

} // namespace zelvo_zrk

#endif
