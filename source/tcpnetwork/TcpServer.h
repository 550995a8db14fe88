// Listens on a service name's dotted IPv4 host (every local address when the host is
// empty) and port, and hands out a channel for each accepted connection.
#ifndef ZRK_TCP_SERVER_H
#define ZRK_TCP_SERVER_H

#include "network/ServerBase.h"

namespace zelvo_zrk {

const int TCP_LISTEN_BACKLOG = 5;

class CTcpServer : public CServerBase
{
public:
	// Binds and listens at once. With port 0 the system chooses the port and it is
	// written back into the service name. When the socket cannot be made, bound or
	// listened on, the server is left without a socket (GetId 0, Accept null) and
	// GetReason names the failure; the process goes on.
	explicit CTcpServer(CServiceName *serviceName);
	~CTcpServer() override;

	// One non-blocking accept: a new channel, or null when nothing is pending.
	CChannel *Accept() override;
	// The listening socket; 0 when the server could not be set up.
	int GetId() override { return m_nListenFd; }
	// The channel on an accepted socket; a TLS server makes its own.
	virtual CChannel *CreateChannel(int fd);

protected:
	int m_nListenFd;

private:
	void Fail(const char *reason);
};

} // namespace zelvo_zrk

#endif
