// The "client" side of a multicast pair on the service name's port P: it joins the
// group and receives on P+1, and sends to the group on P. The name's host is a
// local-address prefix, an at sign and the group (192.168.1@239.1.1.1).
#ifndef ZRK_MULTI_CLIENT_H
#define ZRK_MULTI_CLIENT_H

#include "network/ClientBase.h"

namespace zelvo_zrk {

const int MULTI_CLIENT_TTL = 255;
const int MULTI_CLIENT_TEXT_LENGTH = 50;

class CMultiClient : public CClientBase
{
public:
	CMultiClient();
	~CMultiClient() override {}

	// A datagram socket with address reuse and multicast TTL 255 (one byte), bound to
	// every local address on P+1; prints "pLocation <host>"; chooses the local address by
	// the prefix; prints "local ip address:<address>" and "bind to multiaddr:<group>";
	// receives only the groups it joined itself, joins the group on the local address
	// and sends multicast from it. Returns a new CMultiChannel to group:P with the group
	// and local address as its names. A step that fails gives null with its text as the
	// reason ("set TTL failed", "multi bind fail", "parse hostip failed", "gethostbyname
	// error", "get hostip failed", "set ip to imr_interface failed") after a diagnostic
	// line; the process goes on.
	CChannel *Connect(CServiceName *serviceName) override;

	const char *GetGroupText() const { return m_szGroup; }
	const char *GetLocalAddressText() const { return m_szLocalAddress; }

private:
	CChannel *Refuse(int fd, const char *reason, int error, CServiceName *serviceName);

	char m_szGroup[MULTI_CLIENT_TEXT_LENGTH];
	char m_szLocalAddress[MULTI_CLIENT_TEXT_LENGTH];
};

} // namespace zelvo_zrk

#endif
