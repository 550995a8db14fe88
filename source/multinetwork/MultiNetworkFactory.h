// The factory of the channel word "multi": IPv4 multicast clients and servers.
#ifndef ZRK_MULTI_NETWORK_FACTORY_H
#define ZRK_MULTI_NETWORK_FACTORY_H

#include "network/NetworkFactory.h"

namespace zelvo_zrk {

class CMultiNetworkFactory : public CNetworkFactory
{
public:
	CMultiNetworkFactory() {}
	~CMultiNetworkFactory() override {}

	// A CMultiServer that has joined its group, for "multi" names (null, with a
	// diagnostic line, when it could not be set up); other names go down the chain.
	CServerBase *CreateServer(CServiceName *serviceName) override;
	// A new CMultiClient for "multi" names; other names go down the chain.
	CClientBase *CreateClient(CServiceName *serviceName) override;

	// The library's multicast factory.
	static CMultiNetworkFactory *GetInstance();
};

// The library's object, defined with the other load-time statics (never destroyed).
extern CMultiNetworkFactory &g_MultiNetworkFactory;

} // namespace zelvo_zrk

#endif
