// The factory of the channel word "udp": UDP clients and servers.
#ifndef ZRK_UDP_NETWORK_FACTORY_H
#define ZRK_UDP_NETWORK_FACTORY_H

#include "network/NetworkFactory.h"

namespace zelvo_zrk {

class CUdpNetworkFactory : public CNetworkFactory
{
public:
	CUdpNetworkFactory() {}
	~CUdpNetworkFactory() override {}

	// A bound CUdpServer for "udp" names (null, with a diagnostic line, when it could
	// not be set up); other names go down the chain.
	CServerBase *CreateServer(CServiceName *serviceName) override;
	// A new CUdpClient for "udp" names; other names go down the chain.
	CClientBase *CreateClient(CServiceName *serviceName) override;

	// The library's UDP factory.
	static CUdpNetworkFactory *GetInstance();
};

// The library's object, defined with the other load-time statics (never destroyed).
extern CUdpNetworkFactory &g_UdpNetworkFactory;

} // namespace zelvo_zrk

#endif
