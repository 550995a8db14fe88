// The framework's statics of one library, in their load order. They all live in this
// one file so the order is fixed (C++ orders statics only within a translation unit).
// Registries that other statics need earlier are function-local statics of their own.
//
// None of what the libraries' threads use is ever destroyed: a process may end, by exit
// or by returning from main, with API objects still running, and their threads (and the
// connect thread) go on until the process is gone, after its static destructors have
// run. Each such object is made with new and named by a reference (the uses read as for
// an object), which also keeps it reachable for a leak check; what it holds (memory, TLS
// contexts) goes with the process.
#include <cstdio>

#include "channelprotocol/SessionFactory.h"
#include "event/EventMonitor.h"
#include "event/Logger.h"
#include "event/Thread.h"
#include "multinetwork/MultiNetworkFactory.h"
#include "network/SocketInit.h"
#include "platform/RecordWrite.h"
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
CMutex &g_ThreadTableMutex = *new CMutex;

// 2. The connect reactor object (constructed, not started; a function-local static of
//    the session factory, made here so it exists before any factory).
static CReactor *g_pConnectReactor = GetStaticConnectReactor();

// 3. The event monitor, then 4. the standard-output logger.
CEventMonitor &g_EventMonitor = *new CEventMonitor;
CStdLogger &g_StdLogger = *new CStdLogger;

// 5. Socket start-up (its destructor has nothing to undo; made like the others so that
//    no static of the library has an exit-time destructor).
CSocketInit &g_SocketInit = *new CSocketInit;

// 6. The SSL network factory: OpenSSL's initialisation (in its constructor), then its
//    registration, so it is the last factory of the chain ("ssl").
CSslNetworkFactory &g_SslNetworkFactory = *new CSslNetworkFactory;
static bool g_bSslNetworkFactoryRegistered = RegisterFactory(g_SslNetworkFactory);

// 7. The load-time line.
static CZrkRegister g_ZrkRegister;

// 8. The TCP network factory ("tcp", ahead of "ssl").
CTcpNetworkFactory &g_TcpNetworkFactory = *new CTcpNetworkFactory;
static bool g_bTcpNetworkFactoryRegistered = RegisterFactory(g_TcpNetworkFactory);

// 9. The UDP network factory ("udp", ahead of "tcp").
CUdpNetworkFactory &g_UdpNetworkFactory = *new CUdpNetworkFactory;
static bool g_bUdpNetworkFactoryRegistered = RegisterFactory(g_UdpNetworkFactory);

// 10. The multicast network factory ("multi", the head of the chain).
CMultiNetworkFactory &g_MultiNetworkFactory = *new CMultiNetworkFactory;
static bool g_bMultiNetworkFactoryRegistered = RegisterFactory(g_MultiNetworkFactory);

// 11. The step at exit after which no counter or resume file is written (a record under
//     way is finished first).
static bool g_bRecordWriteStopRegistered = RegisterRecordWriteStopAtExit();

} // namespace zelvo_zrk
