// The "server" side of a multicast pair on the service name's port P: it joins the
// group and receives on P, and sends to the group on P+1. The name's host is a
// local-address prefix, an at sign and the group (192.168.1@239.1.1.1). It has one
// channel to give, on its own socket.
#ifndef ZRK_MULTI_SERVER_H
#define ZRK_MULTI_SERVER_H

#include "network/ServerBase.h"
#include "network/ServiceName.h"
#include "platform/PlatformSocket.h"

namespace zelvo_zrk {

const int MULTI_SERVER_TTL = 10;
const int MULTI_LOCAL_ADDRESS_LENGTH = 50;

class CMultiServer : public CServerBase
{
public:
	// Keeps its own copy of the name, then at once: a datagram socket with address reuse
	// and multicast TTL 10, bound to every local address on P; prints "pLocation <host>";
	// chooses the local address by the prefix; sends multicast from it; prints "bind to
	// multiaddr:<group>"; receives only the groups it joined itself and joins the group
	// on the local address. A step that fails leaves GetReason set to its text ("set TTL
	// failed", "bind fail", "parse hostip failed", "gethostbyname error", "get hostip
	// failed", "setsockopt error,join IP_MULTICAST_IF failed", "setsockopt error,join
	// multicast failed") after a diagnostic line; Accept then gives nothing and the
	// process goes on.
	explicit CMultiServer(CServiceName *serviceName);
	// Closes the socket only when no channel took it.
	~CMultiServer() override;

	// The first call hands out the one channel (the socket, group:P+1, with the group and
	// local address as its names); later calls and a server that could not be set up
	// give null.
	CChannel *Accept() override;
	// -1 until the channel is taken, 0 afterwards.
	int GetId() override { return m_bTaken ? 0 : -1; }

	const char *GetGroupText() const { return m_szGroup; }
	const char *GetLocalAddressText() const { return m_szLocalAddress; }

private:
	void Refuse(const char *reason, int error);

	int m_nSocket;
	CServiceName m_ServiceName;
	bool m_bTaken;
	char m_szGroup[MULTI_LOCAL_ADDRESS_LENGTH];
	char m_szLocalAddress[MULTI_LOCAL_ADDRESS_LENGTH];
};

} // namespace zelvo_zrk

#endif
