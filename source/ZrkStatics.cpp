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
#include <pthread.h>

#include "channelprotocol/SessionFactory.h"
#include "deepsupervise/TerminalProbe.h"
#include "event/EventMonitor.h"
#include "event/Logger.h"
#include "event/Thread.h"
#include "multinetwork/MultiNetworkFactory.h"
#include "network/SocketInit.h"
#include "platform/Clock.h"
#include "platform/ForkGate.h"
#include "platform/RecordWrite.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "sslnetwork/SslSocketBio.h"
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

// The library's fork handlers. A process may fork at any moment of its use of the
// library, from any thread, and the child may make and use objects of its own: no lock
// or once-guard the child may take can be left held, or half made, by a thread the child
// does not have. Each one is in one of these groups.
//
// Taken before the fork, in this order, and released after it in both processes. Each is
// held only for short work (no file, no socket, no long computation), so the fork waits
// for that at most:
//   1. the connect reactor holder's start lock, 2. its manager-list lock
//      (LockConnectReactorForFork);
//   3. the SSL network factory's lock (its contexts are made and its certificate
//      settings put in place under it; the files are read and parsed before it is taken);
//   4. the fork gate (platform/ForkGate.h), closed last and opened first, so that it
//      stays closed for little more than the clone: every call of the library into
//      OpenSSL and into the C library's local time, whose locks a fork leaves as they
//      were, one short call per section (a key generation lets the fork go ahead between
//      its steps); the child opens its gate with nothing of the parent's other threads
//      in it.
//   A thread holding one of them waits for none before it: under 1 a thread takes only 2,
//   under 3 only 4, under 4 nothing of the library's.
// Never taken by a child on the instance it inherited:
//   - the inherited connect reactor's own locks (its loop, queue, parked handlers and
//     join) and the connecter managers' (owner, cancel): the child sets them aside and
//     makes its own (RenewInChild, BindToThisProcess);
//   - every lock of an API object started in the parent (its reactor, the dispatcher's
//     queue and the semaphore a synchronous send waits on, the API mutex, the request
//     flows, subscribers, request and response logs, and its deep-supervise object's):
//     the child refuses every call on such an object;
//   - the thread table's, the event monitor registry's and the standard-output logger's
//     locks: no thread of the library takes them.
// Made when the library loads, before any thread of it exists, so that none is being
// made at a fork: every function-local static of the library (the connect reactor
// holder, the event monitor's registry, the factory chain's tail, the field registry,
// the clock, the terminal probe, the TLS socket BIO's method), made by the statics below;
// the fork gate is constant-initialised, and the fork generation's page is made by a
// constructor that runs before all of these.
// Left to the C library, which makes them whole in a child itself: malloc, stdio, the
// dynamic loader (thread-local objects register under it), thread stacks, pthread_once.
// Not covered: an object the parent made and did not start, or a deep-supervise object
// the application made itself, in use by another thread of the parent at the fork (its
// own locks: the application's concern); OpenSSL calls of the application's own; a main
// thread that called the library and ends with pthread_exit while the process goes on
// (the C library runs no thread-local destructor for it, only the key destructors, so
// OpenSSL frees its state of that thread outside the gate, under OpenSSL's process-wide
// lock of its threads, and a fork at that moment leaves the lock held in the child); a child
// made without these handlers (_Fork, the fork system call), which may only make calls
// that are safe after such a fork (it knows itself from its parent all the same, and its
// exit ends nothing of the parent's).
void PrepareFork()
{
	LockConnectReactorForFork();
	g_SslNetworkFactory.LockForFork();
	CloseForkGate();
}

void ResumeParentAfterFork()
{
	OpenForkGateInParent();
	g_SslNetworkFactory.UnlockAfterFork();
	UnlockConnectReactorAfterFork();
}

void StartChildAfterFork()
{
	RenewForkGateInChild();
	g_SslNetworkFactory.UnlockAfterFork();
	UnlockConnectReactorAfterFork();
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

// 12. What the library would otherwise make on first use, on whichever thread comes
//     first: the clock, the terminal probe, the TLS socket BIO's method.
static bool g_bMadeAtLoad = GetClock() != nullptr &&
	zelvo_deep_supervise::GetLinuxTerminalProbe() != nullptr && MakeSslSocketBioMethod();

// 13. The fork handlers (above), once everything they take exists.
static bool g_bForkHandlersRegistered =
	pthread_atfork(PrepareFork, ResumeParentAfterFork, StartChildAfterFork) == 0;

} // namespace zelvo_zrk
