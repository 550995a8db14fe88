#include "network/NetworkFactory.h"

#include <cstdio>
#include <cstring>

#include "event/EventMonitor.h"
#include "network/Channel.h"
#include "network/ClientBase.h"
#include "network/ServerBase.h"
#include "network/ServiceName.h"

namespace zelvo_zrk {

namespace {

// The head of the chain; null until the first registration (constant-initialised).
CNetworkFactory *g_pHead = nullptr;

CNetworkFactory *DefaultTail()
{
	// Never destroyed, like the factories ahead of it: a connect may walk the chain
	// while the process ends.
	static CNetworkFactory *tail = new CNetworkFactory;
	return tail;
}

// A name no factory takes comes from outside (an application's or a name server's
// address): it is refused, the process goes on.
void RefuseUnknownChannel(CServiceName *serviceName, const char *operation)
{
	if (serviceName == nullptr || !serviceName->IsValid())
		return; // already refused when it was parsed
	printf("Unknown channel in CServiceName, refused: %s\n", serviceName->GetLocation());
	fflush(stdout);
	g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame", "%s, Unknown channel in CServiceName, refused: %s",
		operation, serviceName->GetLocation());
}

} // namespace

CServerBase *CNetworkFactory::CreateServer(CServiceName *serviceName)
{
	RefuseUnknownChannel(serviceName, "zelvo_zrk::CNetworkFactory::CreateServer");
	return nullptr;
}

CClientBase *CNetworkFactory::CreateClient(CServiceName *serviceName)
{
	RefuseUnknownChannel(serviceName, "zelvo_zrk::CNetworkFactory::CreateClient");
	return nullptr;
}

CChannel *CNetworkFactory::Connect(CServiceName *serviceName)
{
	CClientBase *client = CreateClient(serviceName);
	if (client == nullptr)
		return nullptr;
	CChannel *channel = client->Connect(serviceName);
	delete client;
	return channel;
}

void CNetworkFactory::Register()
{
	// A factory already in the chain stays where it is: linked in a second time it
	// would close the chain into a loop, which a name it does not take would walk
	// until the stack overflowed.
	for (CNetworkFactory *factory = g_pHead; factory != nullptr; factory = factory->m_pNext) {
		if (factory == this)
			return;
	}
	m_pNext = g_pHead != nullptr ? g_pHead : DefaultTail();
	g_pHead = this;
}

CNetworkFactory *CNetworkFactory::GetInstance()
{
	if (g_pHead == nullptr)
		g_pHead = DefaultTail();
	return g_pHead;
}

bool CNetworkFactory::IsChannel(CServiceName *serviceName, const char *word)
{
	return serviceName != nullptr && serviceName->IsValid() && strcmp(serviceName->GetChannel(), word) == 0;
}

CServerBase *CNetworkFactory::PassServer(CServiceName *serviceName)
{
	if (m_pNext != nullptr)
		return m_pNext->CreateServer(serviceName);
	return CNetworkFactory::CreateServer(serviceName);
}

CClientBase *CNetworkFactory::PassClient(CServiceName *serviceName)
{
	if (m_pNext != nullptr)
		return m_pNext->CreateClient(serviceName);
	return CNetworkFactory::CreateClient(serviceName);
}

} // namespace zelvo_zrk
