// The factory of the channel word "tcp": TCP clients and servers.
#ifndef ZRK_TCP_NETWORK_FACTORY_H
#define ZRK_TCP_NETWORK_FACTORY_H

#include "network/NetworkFactory.h"

namespace zelvo_zrk {

class CTcpNetworkFactory : public CNetworkFactory
{
public:
	CTcpNetworkFactory() {}
	~CTcpNetworkFactory() override {}

	// A listening CTcpServer for "tcp" names (null, with a diagnostic line, when it
	// could not be set up); other names go down the chain.
	CServerBase *CreateServer(CServiceName *serviceName) override;
	// A new CTcpClient for "tcp" names; other names go down the chain.
	CClientBase *CreateClient(CServiceName *serviceName) override;

	// The library's TCP factory.
	static CTcpNetworkFactory *GetInstance();
};

// The library's object, defined with the other load-time statics (never destroyed).
extern CTcpNetworkFactory &g_TcpNetworkFactory;

} // namespace zelvo_zrk

#endif
