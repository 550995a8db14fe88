/*
 * Hands out TCP clients and servers for "tcp" service names and passes any other name down the
 * factory chain.
 */
#include "tcpnetwork/TcpNetworkFactory.h"

#include "tcpnetwork/TcpClient.h"
#include "tcpnetwork/TcpServer.h"

namespace zelvo_zrk {

CServerBase *CTcpNetworkFactory::CreateServer(CServiceName *serviceName)
{
	if (!IsChannel(serviceName, "tcp"))
		return PassServer(serviceName);
	CTcpServer *server = new CTcpServer(serviceName);
	// GetId is 0 when the constructor could not make, bind or listen on the socket, so the
	// half-made server is deleted.
	if (server->GetId() <= 0) {
		// The server already wrote its diagnostic line.
		delete server;
		return nullptr;
	}
	return server;
}

CClientBase *CTcpNetworkFactory::CreateClient(CServiceName *serviceName)
{
	if (!IsChannel(serviceName, "tcp"))
		return PassClient(serviceName);
	return new CTcpClient();
}

CTcpNetworkFactory *CTcpNetworkFactory::GetInstance()
{
	return &g_TcpNetworkFactory;
}

} // namespace zelvo_zrk
