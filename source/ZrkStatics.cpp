// The framework's statics of one library, in their load order. They all live in this
// one file so the order is fixed (C++ orders statics only within a translation unit);
// static destructors run in the reverse order at unload. Registries that other statics
// need earlier are function-local statics of their own.
#include <cstdio>

#include "channelprotocol/SessionFactory.h"
#include "event/EventMonitor.h"
#include "event/Logger.h"
#include "event/Thread.h"
#include "multinetwork/MultiNetworkFactory.h"
#include "network/SocketInit.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "tcpnetwork/TcpNetworkFactory.h"
#include "udpnetwork/UdpNetworkFactory.h"

// 0. The field dictionary: the 89 field descriptions, each filled and registered in the
//    FieldID registry by its constructor, then the package catalogue map. The registry
//    itself is a function-local static, created by the first registration.
#include "ftdfield/FtdDataStatics.inc"

namespace zelvo_zrk {

namespace {

// The line every library prints once at load, between the SSL factory and the TCP,
// UDP and multicast factories.
class CZrkRegister
{
public:
	CZrkRegister()
	{
		printf("CZrkRegister.....Init...\n");
		fflush(stdout);
	}
};

// Puts a factory at the head of the chain as soon as it is constructed.
template <class TFactory> bool RegisterFactory(TFactory &factory)
{
	factory.Register();
	return true;
}

} // namespace

// 1. The thread table's mutex.
CMutex g_ThreadTableMutex;

// 2. The connect reactor object (constructed, not started; a function-local static of
//    the session factory, made here so it exists before any factory).
static CReactor *g_pConnectReactor = GetStaticConnectReactor();

// 3. The event monitor, then 4. the standard-output logger.
CEventMonitor g_EventMonitor;
CStdLogger g_StdLogger;

// 5. Socket start-up.
CSocketInit g_SocketInit;

// 6. The SSL network factory: OpenSSL's initialisation (in its constructor), then its
//    registration, so it is the last factory of the chain ("ssl").
CSslNetworkFactory g_SslNetworkFactory;
static bool g_bSslNetworkFactoryRegistered = RegisterFactory(g_SslNetworkFactory);

// 7. The load-time line.
static CZrkRegister g_ZrkRegister;

// 8. The TCP network factory ("tcp", ahead of "ssl").
CTcpNetworkFactory g_TcpNetworkFactory;
static bool g_bTcpNetworkFactoryRegistered = RegisterFactory(g_TcpNetworkFactory);

// 9. The UDP network factory ("udp", ahead of "tcp").
CUdpNetworkFactory g_UdpNetworkFactory;
static bool g_bUdpNetworkFactoryRegistered = RegisterFactory(g_UdpNetworkFactory);

// 10. The multicast network factory ("multi", the head of the chain).
CMultiNetworkFactory g_MultiNetworkFactory;
static bool g_bMultiNetworkFactoryRegistered = RegisterFactory(g_MultiNetworkFactory);

} // namespace zelvo_zrk
