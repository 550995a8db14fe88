/*
 * Finds front addresses through name servers and feeds them to the base factory's front connecter
 * manager. Connect rounds alternate between a name-server round, run by the factory's own
 * connecter manager, and a front round of the base, because each EVENT_CONNECT_ROUND_END flips
 * m_bNameServerPhase. A connected name server gets a CNsSession and an answer timer. Its reply
 * replaces the front list with the parsed addresses. A reply, a timeout or a closed connection all
 * end in ForgetNameServer, which clears m_pNsSession, kills the timer and detaches the callback.
 */
#include "qorvuserapi/NsSessionFactory.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "channelprotocol/ConnecterManager.h"
#include "event/EventIds.h"
#include "event/EventMonitor.h"
#include "event/Reactor.h"
#include "network/Channel.h"
#include "network/ClientBase.h"
#include "network/NetworkFactory.h"
#include "qorvuserapi/NsPackage.h"

namespace zelvo_zrk {

namespace {

// Process-wide and shared by every factory; it is atomic so a test can change it while reactors
// read it.
std::atomic<int> g_nAnswerTimeoutMs{NS_ANSWER_TIMEOUT_MS};

bool IsSeparator(char c)
{
	// NUL counts as a separator, so the reply's ending NUL closes the last address without
	// becoming part of it.
	return c == '\r' || c == '\n' || c == '\0';
}

} // namespace

// Each run of non-separator bytes becomes one address, and empty lines or CR LF pairs give
// nothing. Example: "a:1\r\n\r\nb:2" followed by NUL gives "a:1" and "b:2". Spaces are not
// trimmed.
std::vector<std::string> SplitNameServerReply(const char *bytes, int length)
{
	std::vector<std::string> addresses;
	int start = -1;
	for (int i = 0; i < length; i++) {
		if (IsSeparator(bytes[i])) {
			if (start >= 0)
				addresses.push_back(std::string(bytes + start, static_cast<size_t>(i - start)));
			start = -1;
		} else if (start < 0) {
			start = i;
		}
	}
	// An address that runs to the end with no separator after it is kept too.
	if (start >= 0)
		addresses.push_back(std::string(bytes + start, static_cast<size_t>(length - start)));
	return addresses;
}

void CNsSessionFactory::SetAnswerTimeoutForTesting(int timeoutMs)
{
	// Zero or a negative value restores the default.
	g_nAnswerTimeoutMs.store(timeoutMs > 0 ? timeoutMs : NS_ANSWER_TIMEOUT_MS);
}

int CNsSessionFactory::GetAnswerTimeout()
{
	return g_nAnswerTimeoutMs.load();
}

CNsSessionFactory::CNsSessionFactory(CReactor *reactor, int maxSessions)
	: CSessionFactory(reactor, maxSessions), m_pNsConnecterManager(nullptr), m_pNsSession(nullptr),
	  m_bNameServerPhase(false)
{
	m_pNsConnecterManager = new CConnecterManager(GetConnectReactor(), this);
	SetRandomConnect(false);
}

CNsSessionFactory::~CNsSessionFactory()
{
	StopConnecting();
}

void CNsSessionFactory::AddNameServer(const char *address, int tag)
{
	CConnecter *connecter = new CConnecter(address, tag);
	// A refused address is dropped silently, and BindToThisProcess runs only for a valid name.
	if (!connecter->m_ServiceName.IsValid() || !BindToThisProcess() || m_pNsConnecterManager == nullptr) {
		delete connecter;
		return;
	}
	m_pNsConnecterManager->AddConnecter(connecter);
}

void CNsSessionFactory::RebindConnecterManagers()
{
	// The manager may come back as a different object, so the pointer is replaced before the base
	// rebinds its own.
	m_pNsConnecterManager = RebindConnecterManager(m_pNsConnecterManager);
	CSessionFactory::RebindConnecterManagers();
}

void CNsSessionFactory::OnStopConnecting(std::vector<CConnecterManager *> *released)
{
	// The timer is killed first, so an answer timeout cannot fire on a session deleted below.
	KillTimer(NS_ANSWER_TIMER_ID);
	if (m_pNsSession != nullptr) {
		// Waiting for an answer nobody needs any more: the session goes now, on the
		// reactor's thread (or with its loop ended).
		m_pNsSession->SetReplyCallback(nullptr);
		delete m_pNsSession;
		m_pNsSession = nullptr;
	}
	if (m_pNsConnecterManager != nullptr) {
		// The manager is handed to the caller, not deleted here. With the pointer cleared, a later
		// connect result makes OnNameServerConnected delete its channel.
		released->push_back(m_pNsConnecterManager);
		m_pNsConnecterManager = nullptr;
	}
	CSessionFactory::OnStopConnecting(released);
}

void CNsSessionFactory::OnTimer(int id)
{
	if (id == NS_ANSWER_TIMER_ID) {
		KillTimer(NS_ANSWER_TIMER_ID);
		if (m_pNsSession != nullptr) {
			g_EventMonitor.ReportEvent(LOG_WARNING, "Connect", "Name server %s gave no answer within %d ms",
				m_pNsSession->GetChannel()->GetRemoteName(), GetAnswerTimeout());
			// true: the session is still open and must be closed here.
			ForgetNameServer(true);
		}
		return;
	}
	// In the name-server phase the default timer starts a name-server round instead of the base's
	// work. It does so only while connecting is enabled, no name-server session is waiting and the
	// manager is not already connecting.
	if (id == TIMER_ID_DEFAULT && m_bNameServerPhase) {
		KillTimer(TIMER_ID_DEFAULT);
		if (IsConnectEnabled() && !IsStopped() && m_pNsSession == nullptr && m_pNsConnecterManager != nullptr &&
			!m_pNsConnecterManager->IsConnecting())
			m_pNsConnecterManager->StartRound(true);
		return;
	}
	CSessionFactory::OnTimer(id);
}

int CNsSessionFactory::HandleEvent(int id, uint32_t dwParam, void *pParam)
{
	// In this phase every connect result comes from the name-server manager; a null channel is a
	// failed attempt.
	if (id == EVENT_CONNECT_RESULT && m_bNameServerPhase) {
		OnNameServerConnected(static_cast<CChannel *>(pParam));
		return 0;
	}
	if (id == EVENT_CONNECT_ROUND_END) {
		bool wasNameServerPhase = m_bNameServerPhase;
		m_bNameServerPhase = !m_bNameServerPhase;
		if (wasNameServerPhase) {
			// A name-server round ended, with or without an answer: a front round now.
			OnTimer(TIMER_ID_DEFAULT);
			return 0;
		}
		// A front round ended without a session, or the session was lost: the wait,
		// then a name-server round.
	}
	return CSessionFactory::HandleEvent(id, dwParam, pParam);
}

void CNsSessionFactory::OnNameServerConnected(CChannel *channel)
{
	// The channel belongs here until a session takes it, so this early exit deletes it; a null
	// channel is harmless to delete.
	if (IsStopped() || m_pNsConnecterManager == nullptr || GetReactor()->IsStopping()) {
		delete channel;
		return;
	}
	if (channel == nullptr) {
		// The next name server; with none left the manager ends the round.
		m_pNsConnecterManager->ConnectNext();
		return;
	}
	m_pNsConnecterManager->SetCurrentChannel(channel);
	m_pNsSession = new CNsSession(GetReactor(), channel);
	GetReactor()->RegisterIO(m_pNsSession);
	m_pNsSession->SetReplyCallback(this);
	// The round ends as soon as one name server connects; from here the answer timer bounds the
	// wait for its message.
	SetTimer(NS_ANSWER_TIMER_ID, GetAnswerTimeout());
	m_pNsConnecterManager->EndRound();
}

void CNsSessionFactory::ForgetNameServer(bool disconnect)
{
	// The pointer is cleared before anything else, so later callbacks for this session fail the
	// session checks and are ignored.
	CNsSession *session = m_pNsSession;
	m_pNsSession = nullptr;
	KillTimer(NS_ANSWER_TIMER_ID);
	if (session == nullptr)
		return;
	session->SetReplyCallback(nullptr);
	if (m_pNsConnecterManager != nullptr)
		m_pNsConnecterManager->OnDisconnected(session->GetChannel());
	// false only from OnNameServerDisconnected; the timeout and the reply both close the session
	// here.
	if (disconnect)
		session->Disconnect(0);
}

void CNsSessionFactory::OnNameServerDisconnected(CNsSession *session, int reason)
{
	// A session already forgotten after a timeout or a reply is ignored.
	if (session != m_pNsSession)
		return;
	g_EventMonitor.ReportEvent(LOG_WARNING, "Connect", "Name server %s closed without an answer, reason = [0x%08x]",
		session->GetChannel()->GetRemoteName(), static_cast<unsigned>(reason));
	// The session is ending by itself.
	ForgetNameServer(false);
}

void CNsSessionFactory::AddReplyAddress(const std::string &address)
{
	// Parsed quietly: a bad address is skipped with one line, never a stop.
	std::unique_ptr<CConnecter> connecter(new CConnecter(address.c_str(), 0, true));
	CServiceName *name = &connecter->m_ServiceName;
	if (!name->IsValid())
		return; // the parse wrote its refusal line
	// The parse can accept port 0, so it is refused here, once on stdout and once in the event
	// log.
	if (name->GetPort() == 0) {
		printf("Invalid port in name server reply, address skipped: %s\n", address.c_str());
		fflush(stdout);
		g_EventMonitor.ReportEvent(LOG_WARNING, "Connect", "Invalid port in name server reply, address skipped: %s",
			address.c_str());
		return;
	}
	// A channel no factory takes is refused by the chain with its own line.
	std::unique_ptr<CClientBase> client(CNetworkFactory::GetInstance()->CreateClient(name));
	if (client == nullptr)
		return;
	// Only now does the front manager own the connecter; every earlier return frees it through the
	// unique_ptr.
	m_pConnecterManager->AddConnecter(connecter.release());
}

int CNsSessionFactory::OnNameServerReply(CNsPackage *reply, CNsSession *session)
{
	if (session != m_pNsSession || m_pConnecterManager == nullptr)
		return -1;
	// The old front list is cleared before parsing, so a reply with no usable address leaves the
	// front manager empty.
	m_pConnecterManager->Clear();
	for (const std::string &address : SplitNameServerReply(reply->Address(), reply->Length()))
		AddReplyAddress(address);
	g_EventMonitor.ReportEvent(LOG_INFO, "Connect", "Name server %s gave %d front addresses",
		session->GetChannel()->GetRemoteName(), m_pConnecterManager->GetCount());
	ForgetNameServer(true);
	return -1;
}

} // namespace zelvo_zrk
