/*
 * Sends service names whose channel word is "udp" to UDP servers and clients, and hands every
 * other name to the next factory in the chain.
 */
#include "udpnetwork/UdpNetworkFactory.h"

#include "udpnetwork/UdpClient.h"
#include "udpnetwork/UdpServer.h"

namespace zelvo_zrk {

CServerBase *CUdpNetworkFactory::CreateServer(CServiceName *serviceName)
{
	if (!IsChannel(serviceName, "udp"))
		return PassServer(serviceName);
	CUdpServer *server = new CUdpServer(serviceName);
	// A server whose socket could not be bound is deleted, so the caller gets null instead.
	if (server->GetReason() != nullptr) {
		// The server already wrote its diagnostic line.
		delete server;
		return nullptr;
	}
	return server;
}

CClientBase *CUdpNetworkFactory::CreateClient(CServiceName *serviceName)
{
	if (!IsChannel(serviceName, "udp"))
		return PassClient(serviceName);
	return new CUdpClient();
}

CUdpNetworkFactory *CUdpNetworkFactory::GetInstance()
{
	return &g_UdpNetworkFactory;
}

} // namespace zelvo_zrk
