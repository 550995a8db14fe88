#include "channelprotocol/SessionFactory.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <unordered_set>

#include "channelprotocol/ConnecterManager.h"
#include "event/EventIds.h"
#include "event/EventMonitor.h"
#include "event/SelectReactor.h"
#include "network/Channel.h"
#include "platform/PlatformThread.h"
#include "platform/Random.h"

namespace zelvo_zrk {

namespace {

std::atomic<int> g_nRetryIntervalMs{SESSION_FACTORY_RETRY_INTERVAL_MS};

// The connect reactor with the lock that serialises its starts, and the connecter
// managers whose connects run on it.
//
// A process forked from another inherits all of it: the reactor's memory with its
// queue and locks, and the managers, whose cancels are sockets it shares with the
// process it was forked from. A thread of that process may have held any of those locks
// at the moment of the fork, and the reactor may be marked running with its thread left
// behind. So the holder belongs to one process, known by its identity (its fork
// generation with its process id: never by the id alone, which a descendant may be given
// again): the one that made it, or took it over since. Only that process starts or stops
// the reactor, or cancels the managers' connects, at exit: a process that inherited it
// never ends the connects of another. It takes the holder over when it first makes a factory or starts one, and
// then sets the inherited reactor aside for good, whether it ever ran or not, with the
// other process's managers; a fresh reactor takes its place, which the first start runs
// on a thread of this process's own. A factory made before the fork and started here
// makes managers of this process's own on it (CSessionFactory::BindToThisProcess).
//
// Never destroyed: an API object's thread may still post to the reactor while a
// process that ends without releasing its objects runs its static destructors. The
// reactor's thread is stopped at exit all the same (StopConnectReactorAtExit).
struct TConnectReactor
{
	std::atomic<CSelectReactor *> pReactor{new CSelectReactor(false)};
	std::mutex startLock;
	bool bStarted = false;
	bool bStopAtExit = false;
	// The identity of the process the holder belongs to.
	std::atomic<uint64_t> nOwner{PlatformProcessIdentity()};
	std::mutex managersLock;
	std::unordered_set<CConnecterManager *> managers;
	// What this process inherited and never touches again: reactors of the processes it
	// descends from, and the managers its factories made there, only kept reachable.
	// Under the start lock.
	std::vector<CSelectReactor *> inheritedReactors;
	std::vector<CConnecterManager *> inheritedManagers;

	// Whether the holder belongs to another process (this one was forked from it and
	// has not taken the holder over).
	bool IsInherited() const
	{
		return nOwner.load(std::memory_order_acquire) != PlatformProcessIdentity();
	}

	// Under the start lock: in a forked child, the holder becomes the child's. The
	// reactor it inherited is set aside and a fresh one, not started, takes its place;
	// the other process's managers are forgotten (their factories make new ones here).
	void RenewInChild()
	{
		if (!IsInherited())
			return;
		inheritedReactors.push_back(pReactor.load());
		pReactor.store(new CSelectReactor(false));
		bStarted = false;
		{
			std::lock_guard<std::mutex> guard(managersLock);
			managers.clear();
		}
		nOwner.store(PlatformProcessIdentity(), std::memory_order_release);
	}

	// Ends every connect in flight at once, then the thread. The connect thread never
	// waits for another thread, so this returns promptly wherever it is called. Nothing
	// in a process that inherited the holder: the thread, if any, is the other
	// process's, and so are the connects the managers' cancels would end.
	void Stop()
	{
		if (IsInherited())
			return;
		{
			std::lock_guard<std::mutex> guard(managersLock);
			for (CConnecterManager *manager : managers)
				manager->Cancel();
		}
		CSelectReactor *reactor = pReactor.load();
		reactor->Stop();
		reactor->Join();
	}
};

TConnectReactor &ConnectReactor()
{
	static TConnectReactor *holder = new TConnectReactor;
	return *holder;
}

// Registered when the thread starts, so it runs at exit (or when the library unloads)
// before any static the connect thread uses is destroyed.
void StopConnectReactorAtExit()
{
	ConnectReactor().Stop();
}

} // namespace

CReactor *GetStaticConnectReactor()
{
	TConnectReactor &holder = ConnectReactor();
	std::lock_guard<std::mutex> guard(holder.startLock);
	holder.RenewInChild();
	return holder.pReactor.load();
}

void StartStaticConnectReactor()
{
	{
		TConnectReactor &holder = ConnectReactor();
		std::lock_guard<std::mutex> guard(holder.startLock);
		holder.RenewInChild();
		if (!holder.bStarted) {
			CSelectReactor *reactor = holder.pReactor.load();
			reactor->SetName("con");
			holder.bStarted = reactor->Create();
			if (holder.bStarted) {
				// Once per process: a forked child keeps its parent's registration.
				if (!holder.bStopAtExit)
					holder.bStopAtExit = atexit(StopConnectReactorAtExit) == 0;
			}
		}
	}
	// Not under the start lock, which a fork takes: a blocked standard output holds up
	// nobody but this thread.
	printf("static connect reactor start. \n");
	fflush(stdout);
}

void LockConnectReactorForFork()
{
	TConnectReactor &holder = ConnectReactor();
	holder.startLock.lock();
	holder.managersLock.lock();
}

void UnlockConnectReactorAfterFork()
{
	TConnectReactor &holder = ConnectReactor();
	holder.managersLock.unlock();
	holder.startLock.unlock();
}

void RegisterConnecterManager(CConnecterManager *manager)
{
	TConnectReactor &holder = ConnectReactor();
	std::lock_guard<std::mutex> guard(holder.managersLock);
	holder.managers.insert(manager);
}

void UnregisterConnecterManager(CConnecterManager *manager)
{
	TConnectReactor &holder = ConnectReactor();
	std::lock_guard<std::mutex> guard(holder.managersLock);
	holder.managers.erase(manager);
}

void SetAsideInheritedConnecterManager(CConnecterManager *manager)
{
	TConnectReactor &holder = ConnectReactor();
	std::lock_guard<std::mutex> guard(holder.startLock);
	holder.inheritedManagers.push_back(manager);
}

void CSessionFactory::SetRetryIntervalForTesting(int intervalMs)
{
	g_nRetryIntervalMs.store(intervalMs > 0 ? intervalMs : SESSION_FACTORY_RETRY_INTERVAL_MS);
}

int CSessionFactory::GetRetryInterval()
{
	return g_nRetryIntervalMs.load();
}

CSessionFactory::CSessionFactory(CReactor *reactor, int maxSessions)
	: CEventHandler(reactor), m_SessionMap(SESSION_MAP_BUCKETS), m_pConnecterManager(nullptr),
	  m_nMaxSessions(maxSessions), m_bRandomStart(true), m_bConnectEnabled(true), m_bAcceptEnabled(true),
	  m_pConnectReactor(GetStaticConnectReactor()), m_bStopped(false), m_nProcess(PlatformProcessIdentity()),
	  m_bStarted(false)
{
	ZrkSeedRandom(static_cast<unsigned int>(time(nullptr)));
	m_pConnecterManager = new CConnecterManager(m_pConnectReactor, this);
}

CSessionFactory::~CSessionFactory()
{
	StopConnecting();
	// A destructor lets nothing out (an exception here would end the process): when the
	// list of sessions cannot be made (memory that cannot be had), they are left.
	std::vector<CSession *> sessions;
	try {
		sessions = Sessions();
	} catch (...) {
	}
	for (CSession *session : sessions)
		session->Disconnect(0);
	for (CSession *session : sessions)
		delete session;
}

std::vector<CSession *> CSessionFactory::Sessions() const
{
	std::vector<CSession *> sessions;
	m_SessionMap.ForEach([&](uint32_t, CSession *session) { sessions.push_back(session); });
	return sessions;
}

bool CSessionFactory::BindToThisProcess()
{
	if (m_nProcess.load(std::memory_order_acquire) == PlatformProcessIdentity())
		return true;
	// Started in the process this one was forked from: its reactor's thread, its
	// sessions and its connects are that process's.
	if (m_bStarted.load(std::memory_order_acquire))
		return false;
	m_pConnectReactor = GetStaticConnectReactor();
	RebindConnecterManagers();
	m_nProcess.store(PlatformProcessIdentity(), std::memory_order_release);
	return true;
}

bool CSessionFactory::IsStartedInAnotherProcess() const
{
	return m_bStarted.load(std::memory_order_acquire) &&
		m_nProcess.load(std::memory_order_acquire) != PlatformProcessIdentity();
}

void CSessionFactory::RebindConnecterManagers()
{
	m_pConnecterManager = RebindConnecterManager(m_pConnecterManager);
}

CConnecterManager *CSessionFactory::RebindConnecterManager(CConnecterManager *inherited)
{
	if (inherited == nullptr)
		return nullptr;
	CConnecterManager *manager = new CConnecterManager(m_pConnectReactor, this);
	manager->TakeConnecters(inherited);
	SetAsideInheritedConnecterManager(inherited);
	return manager;
}

void CSessionFactory::RegisterConnecter(const char *location, int tag)
{
	CConnecter *connecter = new CConnecter(location, tag);
	if (!connecter->m_ServiceName.IsValid() || !BindToThisProcess() || m_pConnecterManager == nullptr) {
		delete connecter;
		return;
	}
	m_pConnecterManager->AddConnecter(connecter);
}

bool CSessionFactory::MarkStarted()
{
	if (!BindToThisProcess())
		return false;
	return !m_bStarted.exchange(true, std::memory_order_acq_rel);
}

void CSessionFactory::Start()
{
	if (!BindToThisProcess())
		return;
	m_bStarted.store(true, std::memory_order_release);
	StartStaticConnectReactor();
	// The round starts on the reactor's thread, which owns the connect lists.
	SendEvent(EVENT_CONNECT_START, 0, nullptr);
}

void CSessionFactory::EnableConnect(bool enable)
{
	if (IsStopped())
		return;
	m_bConnectEnabled.store(enable, std::memory_order_release);
	if (enable)
		SendEvent(EVENT_CONNECT_START, 0, nullptr);
	else
		KillTimer(TIMER_ID_DEFAULT);
}

void CSessionFactory::DisconnectAll()
{
	m_bConnectEnabled.store(false, std::memory_order_release);
	OnTimer(TIMER_ID_DEFAULT);
	for (CSession *session : Sessions())
		session->Disconnect(0);
}

void CSessionFactory::StopConnecting()
{
	// A factory started in the process this one was forked from is left as it is: its
	// reactor and the connect thread are that process's, and waiting for either would
	// never end here.
	if (!BindToThisProcess()) {
		m_bStopped.store(true, std::memory_order_release);
		return;
	}
	if (m_bStopped.exchange(true, std::memory_order_acq_rel))
		return;
	m_bConnectEnabled.store(false, std::memory_order_release);
	// First on the reactor's thread: from then on nothing there touches the managers.
	std::vector<CConnecterManager *> released;
	SendEvent(EVENT_CONNECT_STOP, 0, &released);
	// Then every manager ends its connect in flight (all of them first, so they end
	// together) and is detached: from then on nothing on the connect thread reaches this
	// factory. A detach waits only for its own manager's cancelled connect, never for
	// another factory's connect that the shared connect thread may be busy with.
	for (CConnecterManager *manager : released)
		manager->Cancel();
	for (CConnecterManager *manager : released) {
		manager->Detach();
		// The manager is deleted on the connect thread, after the connects it still has
		// queued there have been skipped; posted, so this factory does not wait for that
		// thread (deleted at once when the thread does not run). With the thread's queue
		// full it is parked, and the thread deletes it when it is next free: never a wait
		// behind another factory's connect.
		m_pConnectReactor->DeleteHandler(manager, EVENT_CONNECTER_RELEASE);
	}
	// No result comes any more. One the connect thread posted before the detach and
	// the reactor has not taken yet is taken back here, its channel closed (the
	// reactor may have stopped, and this factory may go before it runs again).
	std::vector<void *> results;
	GetReactor()->GetEventQueue()->TakeEvents(this, EVENT_CONNECT_RESULT, &results);
	for (void *channel : results)
		delete static_cast<CChannel *>(channel);
}

void CSessionFactory::OnStopConnecting(std::vector<CConnecterManager *> *released)
{
	KillTimer(TIMER_ID_DEFAULT);
	if (m_pConnecterManager != nullptr) {
		released->push_back(m_pConnecterManager);
		m_pConnecterManager = nullptr;
	}
}

void CSessionFactory::OnTimer(int id)
{
	if (id != TIMER_ID_DEFAULT)
		return;
	KillTimer(TIMER_ID_DEFAULT);
	if (GetSessionCount() >= m_nMaxSessions || !IsConnectEnabled() || IsStopped())
		return;
	if (m_pConnecterManager == nullptr || m_pConnecterManager->IsConnecting())
		return;
	m_pConnecterManager->StartRound(m_bRandomStart);
}

int CSessionFactory::HandleEvent(int id, uint32_t dwParam, void *pParam)
{
	switch (id) {
	case EVENT_CONNECT_RESULT:
		OnConnectResult(static_cast<int>(dwParam), static_cast<CChannel *>(pParam));
		break;
	case EVENT_CONNECT_ROUND_END:
		if (!IsStopped())
			SetTimer(TIMER_ID_DEFAULT, GetRetryInterval());
		break;
	case EVENT_CHANNEL_ACCEPTED:
		OnChannelAccepted(static_cast<int>(dwParam), static_cast<CChannel *>(pParam));
		break;
	case EVENT_CONNECT_START:
		OnTimer(TIMER_ID_DEFAULT);
		break;
	case EVENT_CONNECT_STOP:
		if (pParam != nullptr)
			OnStopConnecting(static_cast<std::vector<CConnecterManager *> *>(pParam));
		break;
	default:
		break;
	}
	return 0;
}

void CSessionFactory::OnConnectResult(int tag, CChannel *channel)
{
	if (IsStopped() || m_pConnecterManager == nullptr || GetReactor()->IsStopping()) {
		// Nobody takes the channel any more.
		delete channel;
		return;
	}
	if (channel != nullptr) {
		m_pConnecterManager->SetCurrentChannel(channel);
		OnChannelCreated(channel, tag);
	}
	if (m_pConnecterManager == nullptr)
		return;
	if (GetSessionCount() < m_nMaxSessions && IsConnectEnabled())
		m_pConnecterManager->ConnectNext();
	else
		m_pConnecterManager->EndRound();
}

void CSessionFactory::OnChannelAccepted(int tag, CChannel *channel)
{
	if (channel == nullptr)
		return;
	if (IsStopped() || !m_bAcceptEnabled || GetSessionCount() >= m_nMaxSessions) {
		delete channel;
		return;
	}
	OnChannelCreated(channel, tag);
}

CSession *CSessionFactory::OnChannelCreated(CChannel *channel, int tag)
{
	CSession *session = nullptr;
	if (!GetReactor()->IsStopping())
		session = CreateSession(channel, tag);
	if (session == nullptr) {
		// The connecter is tried again by later rounds.
		if (m_pConnecterManager != nullptr)
			m_pConnecterManager->ForgetChannel(channel);
		delete channel;
		return nullptr;
	}
	GetReactor()->RegisterIO(session);
	session->SetCallback(this);
	session->GetCallback()->OnSessionConnected(session);
	return session;
}

void CSessionFactory::OnSessionConnected(CSession *session)
{
	g_EventMonitor.ReportEvent(LOG_INFO, "Connect", "Session 0x%08x Connected, IP=%s", session->GetSessionID(),
		session->GetChannel()->GetRemoteName());
	m_SessionMap.Insert(session->GetSessionID(), session);
}

void CSessionFactory::OnSessionDisconnected(CSession *session, int reason)
{
	g_EventMonitor.ReportEvent(LOG_INFO, "Connect", "Session 0x%08x Disconnected, reason = [0x%08x], IP=%s",
		session->GetSessionID(), static_cast<unsigned>(reason), session->GetChannel()->GetRemoteName());
	m_SessionMap.Remove(session->GetSessionID());
	if (m_pConnecterManager != nullptr)
		m_pConnecterManager->ForgetChannel(session->GetChannel());
	if (!IsStopped())
		PostEvent(EVENT_CONNECT_ROUND_END, 0, nullptr);
}

} // namespace zelvo_zrk
