// Connects a TCP socket to a service name's dotted IPv4 host and port.
#ifndef ZRK_TCP_CLIENT_H
#define ZRK_TCP_CLIENT_H

#include "network/ClientBase.h"

namespace zelvo_zrk {

// How long a connect may take before it counts as failed.
const int TCP_CONNECT_TIMEOUT_MS = 5000;

class CTcpClient : public CClientBase
{
public:
	CTcpClient() {}
	~CTcpClient() override {}

	// Blocks the calling thread until the connect is done, refused, or the time-out
	// passes. Null with a reason on failure: "Can not connect to CServer" (refused at
	// once, unreachable, a service name that is not valid), "Can not connect to CServer
	// due to timeout", "Invalid port" (port 0, refused with a diagnostic line), "Invalid
	// host" (a host that is not a dotted IPv4 address, such as a host name: refused with
	// the line "Invalid host, connect refused: <location> (the host must be a dotted IPv4
	// address)"), "Can not create socket for tcp CClient" (the system gave no socket),
	// "Connect cancelled" (the client's cancel was set before or during the wait).
	CChannel *Connect(CServiceName *serviceName) override;
	// The channel on the connected socket; a TLS client makes its own.
	virtual CChannel *CreateChannel(int fd);

	// Shortens the connect time-out for tests; 0 or below brings the default back.
	static void SetConnectTimeoutForTesting(int timeoutMs);
};

} // namespace zelvo_zrk

#endif
