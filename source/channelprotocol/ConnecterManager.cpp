#include "channelprotocol/ConnecterManager.h"

#include <algorithm>
#include <cstdio>

#include "channelprotocol/SessionFactory.h"
#include "event/EventIds.h"
#include "event/EventMonitor.h"
#include "event/Reactor.h"
#include "network/Channel.h"
#include "network/ClientBase.h"
#include "network/NetworkFactory.h"
#include "platform/PlatformThread.h"
#include "platform/Random.h"

namespace zelvo_zrk {

CConnecterManager::CConnecterManager(CReactor *reactor, CSessionFactory *owner)
	: CEventHandler(reactor), m_pOwner(owner), m_bConnecting(false), m_nIndex(-1), m_bRoundWarned(false)
{
	RegisterConnecterManager(this);
}

CConnecterManager::~CConnecterManager()
{
	UnregisterConnecterManager(this);
	Clear();
}

void CConnecterManager::AddConnecter(CConnecter *connecter)
{
	if (connecter != nullptr)
		m_connecters.push_back(connecter);
}

void CConnecterManager::Clear()
{
	for (CConnecter *connecter : m_connecters)
		delete connecter;
	m_connecters.clear();
	m_nIndex = -1;
}

void CConnecterManager::TakeConnecters(CConnecterManager *inherited)
{
	for (CConnecter *connecter : inherited->m_connecters) {
		// Nothing was connected in this process.
		connecter->m_pChannel = nullptr;
		m_connecters.push_back(connecter);
	}
	inherited->m_connecters.clear();
}

void CConnecterManager::Rotate()
{
	int count = GetCount();
	if (count <= 0)
		return;
	int places = ZrkRandom() % count;
	std::rotate(m_connecters.begin(), m_connecters.end() - places, m_connecters.end());
}

void CConnecterManager::StartRound(bool random)
{
	m_bRoundWarned.store(false, std::memory_order_release);
	if (random)
		Rotate();
	m_nIndex = -1;
	ConnectNext();
}

int CConnecterManager::ConnectNext()
{
	for (int i = m_nIndex + 1; i < GetCount(); i++) {
		if (m_connecters[static_cast<size_t>(i)]->m_pChannel != nullptr)
			continue;
		m_nIndex = i;
		if (!GetReactor()->PostEvent(this, EVENT_TRY_CONNECT, 0, m_connecters[static_cast<size_t>(i)])) {
			// The connect reactor's queue is full: the round ends and is tried again.
			m_nIndex = -1;
			break;
		}
		return i;
	}
	m_nIndex = -1;
	m_pOwner->SendEvent(EVENT_CONNECT_ROUND_END, 0, this);
	return -1;
}

void CConnecterManager::SetCurrentChannel(CChannel *channel)
{
	if (m_nIndex >= 0 && m_nIndex < GetCount())
		m_connecters[static_cast<size_t>(m_nIndex)]->m_pChannel = channel;
}

void CConnecterManager::ForgetChannel(CChannel *channel)
{
	if (channel == nullptr)
		return;
	for (CConnecter *connecter : m_connecters) {
		if (connecter->m_pChannel == channel)
			connecter->m_pChannel = nullptr;
	}
}

void CConnecterManager::OnDisconnected(CChannel *channel)
{
	ForgetChannel(channel);
	m_pOwner->PostEvent(EVENT_CONNECT_ROUND_END, 0, this);
}

void CConnecterManager::Detach()
{
	m_Cancel.Cancel();
	std::unique_lock<std::mutex> guard(m_ownerLock);
	m_pOwner = nullptr;
	// On the connect thread no connect of this manager can be in flight.
	if (!GetReactor()->IsCurrentThread())
		m_connectEnded.wait(guard, [this] { return !m_bConnecting; });
	// No connect of this manager runs any more: its sockets go now, not when the
	// connect thread gets round to deleting it.
	m_Cancel.Close();
}

namespace {

// One line about a connect, naming its service name, printed and reported.
void SayOfConnect(const char *text, CServiceName *name)
{
	printf("%s, ServiceName string: %s\n", text, name->GetLocation());
	fflush(stdout);
	g_EventMonitor.ReportEvent(LOG_WARNING, "Connect", "%s, ServiceName string: %s", text, name->GetLocation());
}

} // namespace

int CConnecterManager::HandleEvent(int id, uint32_t, void *pParam)
{
	if (id == EVENT_CONNECTER_RELEASE) {
		delete this;
		return 0;
	}
	if (id != EVENT_TRY_CONNECT || pParam == nullptr)
		return 0;

	{
		std::lock_guard<std::mutex> guard(m_ownerLock);
		// Detached: the factory is going or gone; the connects it had queued are skipped.
		if (m_pOwner == nullptr)
			return 0;
		// In a process forked from the one that made the manager, the cancel's sockets
		// are shared with that process: the connect waits on sockets of this one's own,
		// which no cancel of the other process reaches.
		m_Cancel.Renew();
		m_bConnecting = true;
	}
	// The connecter stays alive until the result has been taken: the factory changes
	// its list only on its own thread, never while one of its connects is in flight.
	CConnecter *connecter = static_cast<CConnecter *>(pParam);
	int tag = connecter->m_nTag;
	CServiceName *name = &connecter->m_ServiceName;
	CChannel *channel = nullptr;
	if (!m_Cancel.IsCancelled()) {
		// The chain refuses (with its own diagnostic line) a name that is not valid or
		// whose channel no factory takes; such an address is a failed connect.
		CClientBase *client = CNetworkFactory::GetInstance()->CreateClient(name);
		if (client != nullptr) {
			const char *warning = client->GetConnectWarning();
			if (warning != nullptr && !m_bRoundWarned.exchange(true, std::memory_order_acq_rel))
				SayOfConnect(warning, name);
			client->SetCancel(&m_Cancel);
			channel = client->Connect(name);
			// A connection the peer or the security layer refused (a TLS handshake)
			// says why, once per connect.
			const char *failure = channel == nullptr ? client->GetFailureDetail() : nullptr;
			if (failure != nullptr)
				SayOfConnect(failure, name);
			delete client;
		}
		if (channel != nullptr)
			g_EventMonitor.ReportEvent(LOG_INFO, "Connect", "Connect to %s:%d", name->GetHost(), name->GetPort());
		else
			g_EventMonitor.ReportEvent(LOG_INFO, "Connect", "Connect to %s:%d Error", name->GetHost(), name->GetPort());
	}
	HandOver(tag, channel);
	return 0;
}

void CConnecterManager::HandOver(int tag, CChannel *channel)
{
	// Posted, never waited for: the factory's thread may itself be waiting for this one
	// (a stop of the factory or an exit on that thread), and it takes the result on its
	// next turn. A factory that is stopping closes the channel, or takes it back from
	// its queue; once the factory has detached this manager the channel is closed here.
	for (;;) {
		{
			std::unique_lock<std::mutex> guard(m_ownerLock);
			bool posted = m_pOwner != nullptr &&
				m_pOwner->PostEvent(EVENT_CONNECT_RESULT, static_cast<uint32_t>(tag), channel);
			// Else, unless given up, the factory's queue is full: its thread is busy and
			// frees room soon.
			if (posted || m_pOwner == nullptr || m_Cancel.IsCancelled()) {
				if (!posted)
					delete channel;
				m_bConnecting = false;
				guard.unlock();
				// The manager lives on: only this thread deletes it.
				m_connectEnded.notify_all();
				return;
			}
		}
		PlatformSleepMs(1);
	}
}

} // namespace zelvo_zrk
