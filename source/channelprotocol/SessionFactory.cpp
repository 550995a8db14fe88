#include "channelprotocol/SessionFactory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "channelprotocol/ConnecterManager.h"
#include "event/EventIds.h"
#include "event/EventMonitor.h"
#include "event/Mutex.h"
#include "event/SelectReactor.h"
#include "network/Channel.h"
#include "platform/Random.h"

namespace zelvo_zrk {

namespace {

std::atomic<int> g_nRetryIntervalMs{SESSION_FACTORY_RETRY_INTERVAL_MS};

// The connect reactor with the lock that serialises its starts, and the connecter
// managers whose connects run on it.
struct TConnectReactor
{
	CSelectReactor reactor{false};
	CMutex startLock;
	bool bStarted = false;
	std::mutex managersLock;
	std::vector<CConnecterManager *> managers;

	~TConnectReactor() { Stop(); }

	// Ends every connect in flight at once, then the thread. The connect thread never
	// waits for another thread, so this returns promptly wherever it is called.
	void Stop()
	{
		{
			std::lock_guard<std::mutex> guard(managersLock);
			for (CConnecterManager *manager : managers)
				manager->Cancel();
		}
		reactor.Stop();
		reactor.Join();
	}
};

TConnectReactor &ConnectReactor()
{
	static TConnectReactor holder;
	return holder;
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
	return &ConnectReactor().reactor;
}

void StartStaticConnectReactor()
{
	TConnectReactor &holder = ConnectReactor();
	CLockGuard guard(&holder.startLock);
	if (!holder.bStarted) {
		holder.reactor.SetName("con");
		holder.bStarted = holder.reactor.Create();
		if (holder.bStarted)
			atexit(StopConnectReactorAtExit);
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
	// Then every manager ends its connect in flight (all of them first: the one thread
	// serves them in turn, so a barrier sent before a later manager's cancel would wait
	// for that manager's connect) and, as the barrier, deletes itself on the connect
	// thread once that connect has returned.
	for (CConnecterManager *manager : released)
		manager->Cancel();
	for (CConnecterManager *manager : released)
		m_pConnectReactor->SendEvent(manager, EVENT_CONNECTER_RELEASE, 0, nullptr);
	// No result comes any more. One the connect thread posted before the barrier and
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
