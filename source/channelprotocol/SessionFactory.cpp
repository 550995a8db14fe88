#include "channelprotocol/SessionFactory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <pthread.h>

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
// A process forked from another inherits the reactor's memory and the managers, whose
// cancels are sockets it shares with the process it was forked from; a reactor that
// ran there comes with its "running" state and queue, but not the thread. The holder
// belongs to the process that made it (or took it over since), and only that process
// stops the reactor or cancels the managers' connects, at exit or when the statics
// go: a process that inherited it never ends the connects of another. There it is
// taken over when the process first makes a factory or starts one: a reactor that
// never ran is kept, with the managers (objects made before the fork, which may be
// started here); one that ran is set aside for good, with the managers of the other
// process, and a fresh reactor takes its place, which the first start runs on a thread
// of this process's own.
struct TConnectReactor
{
	std::atomic<CSelectReactor *> pReactor{new CSelectReactor(false)};
	std::mutex startLock;
	bool bStarted = false;
	bool bStopAtExit = false;
	// The process the holder belongs to: the one that made it, or took it over.
	std::atomic<long> nOwnerProcess{PlatformCurrentProcessId()};
	std::mutex managersLock;
	std::vector<CConnecterManager *> managers;
	// Reactors inherited from the process this one was forked from: never touched
	// again, only kept reachable.
	std::vector<CSelectReactor *> *pInherited = nullptr;

	TConnectReactor();

	~TConnectReactor()
	{
		if (IsInherited())
			return;
		Stop();
		delete pReactor.load();
	}

	// Whether the holder belongs to another process (this one was forked from it and
	// has not taken the holder over).
	bool IsInherited() const
	{
		return nOwnerProcess.load(std::memory_order_acquire) != PlatformCurrentProcessId();
	}

	// Under the start lock: in a forked child, the holder becomes the child's. A reactor
	// that ran in the other process is set aside and a fresh one, not started, takes its
	// place; the other process's managers are forgotten.
	void RenewInChild()
	{
		if (!IsInherited())
			return;
		if (bStarted) {
			if (pInherited == nullptr)
				pInherited = new std::vector<CSelectReactor *>;
			pInherited->push_back(pReactor.load());
			pReactor.store(new CSelectReactor(false));
			bStarted = false;
			std::lock_guard<std::mutex> guard(managersLock);
			managers.clear();
		}
		nOwnerProcess.store(PlatformCurrentProcessId(), std::memory_order_release);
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
	static TConnectReactor holder;
	return holder;
}

// The locks are taken around a fork, so the child never inherits one held by a thread
// it does not have. (Plain mutexes: the child's thread has an id of its own, and a
// recursive mutex would refuse the unlock as not its owner's.)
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

TConnectReactor::TConnectReactor()
{
	pthread_atfork(LockConnectReactorForFork, UnlockConnectReactorAfterFork, UnlockConnectReactorAfterFork);
}

// Registered when the thread starts, so it runs at exit (or when the library unloads)
// before any static the connect thread uses is destroyed: the clock, the factories and
// their TLS contexts, the monitor.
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
	printf("static connect reactor start. \n");
	fflush(stdout);
}

void RegisterConnecterManager(CConnecterManager *manager)
{
	TConnectReactor &holder = ConnectReactor();
	std::lock_guard<std::mutex> guard(holder.managersLock);
	holder.managers.push_back(manager);
}

void UnregisterConnecterManager(CConnecterManager *manager)
{
	TConnectReactor &holder = ConnectReactor();
	std::lock_guard<std::mutex> guard(holder.managersLock);
	holder.managers.erase(std::remove(holder.managers.begin(), holder.managers.end(), manager), holder.managers.end());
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
	  m_pConnectReactor(GetStaticConnectReactor()), m_bStopped(false)
{
	ZrkSeedRandom(static_cast<unsigned int>(time(nullptr)));
	m_pConnecterManager = new CConnecterManager(m_pConnectReactor, this);
}

CSessionFactory::~CSessionFactory()
{
	StopConnecting();
	std::vector<CSession *> sessions = Sessions();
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

void CSessionFactory::RegisterConnecter(const char *location, int tag)
{
	CConnecter *connecter = new CConnecter(location, tag);
	if (!connecter->m_ServiceName.IsValid() || m_pConnecterManager == nullptr) {
		delete connecter;
		return;
	}
	m_pConnecterManager->AddConnecter(connecter);
}

void CSessionFactory::Start()
{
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
