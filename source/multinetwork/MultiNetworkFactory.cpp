/*
 * Routes service names with the channel word multi to multicast servers and clients, and passes
 * every other name to the next factory in the chain.
 */
#include "multinetwork/MultiNetworkFactory.h"

#include "multinetwork/MultiClient.h"
#include "multinetwork/MultiServer.h"

namespace zelvo_zrk {

CServerBase *CMultiNetworkFactory::CreateServer(CServiceName *serviceName)
{
	if (!IsChannel(serviceName, "multi"))
		return PassServer(serviceName);
	CMultiServer *server = new CMultiServer(serviceName);
	// A server whose setup failed has already closed its socket and reported, so it is deleted and
	// null is returned.
	if (server->GetReason() != nullptr) {
		// The server already wrote its diagnostic line.
		delete server;
		return nullptr;
	}
	return server;
}

CClientBase *CMultiNetworkFactory::CreateClient(CServiceName *serviceName)
{
	if (!IsChannel(serviceName, "multi"))
		return PassClient(serviceName);
	return new CMultiClient();
}

CMultiNetworkFactory *CMultiNetworkFactory::GetInstance()
{
	return &g_MultiNetworkFactory;
}

} // namespace zelvo_zrk
