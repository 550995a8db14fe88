/*
 * Runs a scriptable test front: a listening server whose accepted connections become FTDC sessions
 * on one reactor thread, with each request recorded and handed to an answer chosen by its TID.
 * CTestFront owns the reactor, the handler, the sessions, the topic flows and the desks that
 * install answers. Its setters and test actions reach the reactor thread through Run, so shared
 * state is touched only there, except the request log, which a mutex guards. Each session
 * publishes its dialog (series 1) and query (series 4) answer flows from the start, and further
 * topics once a login names them. CSessionFlowView sits between each flow and its session,
 * charging every package to the session's send budget and triggering scripted resets.
 */
#include "testfront/TestFront.h"

#include "testfront/CertificationAnswers.h"
#include "testfront/FrontHelpers.h"
#include "testfront/MarketDataFeed.h"
#include "testfront/TradingAnswers.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/socket.h>

#include "compressprotocol/CompressProtocol.h"
#include "event/EventIds.h"
#include "ftdprotocol/FTDCProtocol.h"
#include "network/Channel.h"
#include "network/NetworkFactory.h"
#include "network/ServerBase.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "xmpprotocol/XMPProtocol.h"
#include "channelprotocol/ChannelProtocol.h"

using namespace zelvo_zrk;

namespace qorv_testfront {

// Error messages the front's answers carry. Describe quotes both, so the printed summary matches
// what clients receive.
const char *const FRONT_UNSUPPORTED_REQUEST = "unsupported request";
const char *const FRONT_NO_MARKET_DATA = "no market data for the instrument";

namespace {

// Events of the front and its sessions.
const int FRONT_TASK_EVENT = 0x7F5E0001;
// A session posts these to itself, so a close or reset decided inside a flow read happens after
// the current round rather than in the middle of it.
const int FRONT_SESSION_CLOSE_EVENT = 0x7F5E0002;
const int FRONT_SESSION_RESET_EVENT = 0x7F5E0003;

// Answer and topic flows: the largest record, and the blocks made ahead.
const int FRONT_FLOW_BLOCK_SIZE = 0x40000;

// The trading day a front reports until SetTradingDay changes it. The login answer uses it for
// both TradingDay and ActionDay.
const char *const DEFAULT_TRADING_DAY = "20261214";
// The name every login answer carries and Describe prints.
const char *const TRADING_SYSTEM_NAME = "qorv test front";

// A zero linger time on the socket, or none: with it the close sends a reset and drops
// what the socket still holds.
void SetHardClose(int fd, bool hard)
{
	// l_linger is 0 in both cases; only l_onoff decides. With l_onoff 0 the close is the ordinary
	// one again, which Accept uses on kept sessions. The result of setsockopt is not checked.
	struct linger linger;
	linger.l_onoff = hard ? 1 : 0;
	linger.l_linger = 0;
	(void)setsockopt(fd, SOL_SOCKET, SO_LINGER, &linger, sizeof(linger));
}

// What the session log says of the reason a session ended.
std::string CloseReasonText(int reason)
{
	// A known reason adds its meaning, and an unknown one gives only its number. For example, 0
	// gives "reason 0 (the front closed it)", because %#x prints no 0x prefix for zero.
	const char *meaning = nullptr;
	switch (reason) {
	case 0:
		meaning = "the front closed it";
		break;
	case EVENT_CHANNEL_READ_ERROR:
		meaning = "the connection was closed or broken";
		break;
	case EVENT_CHANNEL_WRITE_ERROR:
		meaning = "a write to the client failed";
		break;
	case EVENT_HEARTBEAT_TIMEOUT:
		meaning = "nothing from the client within the heartbeat time-out";
		break;
	case EVENT_HEARTBEAT_SEND_ERROR:
		meaning = "a heartbeat could not be sent";
		break;
	case EVENT_XMP_PACKAGE_ERROR:
		meaning = "the client sent a malformed XMP package";
		break;
	case EVENT_FTDC_PACKAGE_ERROR:
		meaning = "the client sent a malformed FTDC package";
		break;
	default:
		break;
	}
	char text[128];
	snprintf(text, sizeof(text), "reason %#x", static_cast<unsigned>(reason));
	return meaning != nullptr ? std::string(text) + " (" + meaning + ")" : std::string(text);
}

} // namespace

// A session's window on a flow it publishes: counts every package the session sends
// against its send limit, and remembers the last record sent.
class CSessionFlowView : public CReadOnlyFlow
{
public:
	// Starts with no record sent (-1), so CopyLastSent refuses until the session has read
	// something from this series.
	CSessionFlowView(CReadOnlyFlow *flow, CFrontSession *session, uint16_t series)
		: m_pFlow(flow), m_pSession(session), m_nSeries(series), m_nLastSent(-1)
	{
	}

	// Count and phase come straight from the flow, so the session sees every record the flow
	// holds; only the reads are gated.
	int GetCount() override { return m_pFlow->GetCount(); }
	uint16_t GetCommPhaseNo() override { return m_pFlow->GetCommPhaseNo(); }
	// Each read counts as a send. A refused read returns -1 without touching the flow, and only a
	// successful read moves the last-sent mark.
	int Get(int id, const void **data) override
	{
		if (!MaySend(id))
			return -1;
		int length = m_pFlow->Get(id, data);
		if (length >= 0)
			m_nLastSent = id;
		return length;
	}
	// The copying read follows the same rules as the pointer read above.
	int Get(int id, void *buffer, int length) override
	{
		if (!MaySend(id))
			return -1;
		int result = m_pFlow->Get(id, buffer, length);
		if (result >= 0)
			m_nLastSent = id;
		return result;
	}

	CReadOnlyFlow *GetFlow() const { return m_pFlow; }
	int GetLastSent() const { return m_nLastSent; }

private:
	// The record may go out: no scripted reset at it, and budget left.
	bool MaySend(int id)
	{
		// A scripted reset point at or below this id ends the session instead of sending. The
		// reset is only posted, and ResetSoon sets the resetting flag, so every later read fails
		// in TakeSendBudget until the reset runs.
		if (m_pSession->GetFront()->TakeResetPoint(m_nSeries, id)) {
			m_pSession->ResetSoon();
			return false;
		}
		// Otherwise the package is charged to the session's send limit.
		return m_pSession->TakeSendBudget();
	}

	CReadOnlyFlow *m_pFlow;
	CFrontSession *m_pSession;
	// The series this view is published on, which is the key for the front's reset points.
	uint16_t m_nSeries;
	// Record id of the last record read successfully, or -1 before any.
	int m_nLastSent;
};

// The front's event handler: the listening socket, tasks from other threads, and the
// callback of every session.
class CFrontHandler : public CEventHandler, public CSessionCallback
{
public:
	CFrontHandler(CReactor *reactor, CTestFront *front) : CEventHandler(reactor), m_pFront(front) {}

	// The handler reads on the listening socket's id; 0 when there is no server, which GetIds
	// elsewhere uses to mean nothing to read.
	void GetIds(int *readId, int *) override { *readId = m_pFront->GetListenId(); }
	int HandleInput() override
	{
		// Each readiness of the listening socket accepts one connection.
		m_pFront->Accept();
		return 0;
	}
	int HandleEvent(int id, uint32_t, void *pParam) override
	{
		// Run's task: pParam points at the caller's std::function, which lives only for the
		// SendEvent call, so it is run here and never kept.
		if (id == FRONT_TASK_EVENT && pParam != nullptr)
			(*static_cast<std::function<void()> *>(pParam))();
		return 0;
	}
	void OnSessionConnected(CSession *) override {}
	// Forwards the end of the session to the front, so the front forgets it and logs the reason.
	void OnSessionDisconnected(CSession *session, int reason) override
	{
		m_pFront->OnSessionEnded(static_cast<CFrontSession *>(session), reason);
	}
	void OnSessionWarning(CSession *, int, int) override {}

private:
	CTestFront *m_pFront;
};

// ---------------------------------------------------------------------------------------
// CFrontSession

CFrontSession::CFrontSession(CTestFront *front, CReactor *reactor, CChannel *channel, int sendLimit)
	: CFTDCSession(reactor, channel), m_pFront(front), m_DialogAnswers(false, 0, FRONT_FLOW_BLOCK_SIZE, 0),
	  m_QueryAnswers(false, 0, FRONT_FLOW_BLOCK_SIZE, 0), m_nSendLimit(sendLimit), m_nSent(0), m_bSilent(false),
	  m_bStopReading(false), m_bLoggedIn(false), m_bClosing(false), m_bResetting(false), m_nNumber(0)
{
	// The peer as host:port, used only in the session log lines.
	m_Peer = std::string(channel->GetRemoteName()) + ":" + std::to_string(channel->GetRemotePort());
	// Every request the session decodes comes back to HandleResponse, which passes it to the
	// front.
	SetRspHandler(this);
	// Dialog and query answers are published from record 0, so Reply's appends reach the client
	// even before a login. For the same reason AnswerLogin skips series 1 and 4 in the
	// dissemination list.
	PublishFlow(&m_DialogAnswers, 1, 0);
	PublishFlow(&m_QueryAnswers, 4, 0);
}

CFrontSession::~CFrontSession()
{
	// The endpoints go before the views they read.
	GetFTDCProtocol()->ClearEndPoints();
	// The views are owned here and created by PublishFlow. The flows they wrap are not deleted.
	for (auto &entry : m_Views)
		delete entry.second;
}

// nullptr when the series has no view yet.
CSessionFlowView *CFrontSession::View(uint16_t series) const
{
	auto found = m_Views.find(series);
	return found != m_Views.end() ? found->second : nullptr;
}

// Publishing the same flow again reuses its view and restarts from the new start. A different flow
// on a series that already has a view is ignored, so a session keeps its first flow for each
// series.
void CFrontSession::PublishFlow(CReadOnlyFlow *flow, uint16_t series, int startId)
{
	CSessionFlowView *view = View(series);
	if (view == nullptr || view->GetFlow() != flow) {
		// A series publishes one flow per session.
		if (view != nullptr)
			return;
		view = new CSessionFlowView(flow, this, series);
		m_Views[series] = view;
	}
	Publish(view, series, startId);
}

void CFrontSession::SendPublished()
{
	GetFTDCProtocol()->PublishRound(IsGroupFlush(), GetChannelProtocol());
}

bool CFrontSession::TakeSendBudget()
{
	// A session that is silent, closing or resetting sends nothing more, whichever path asks.
	if (m_bSilent || m_bClosing || m_bResetting)
		return false;
	// A negative limit, the default -1 from Accept, still counts m_nSent but never closes the
	// session.
	if (m_nSendLimit < 0) {
		m_nSent++;
		return true;
	}
	// A limit of 0 refuses every package and never posts the close.
	if (m_nSent >= m_nSendLimit)
		return false;
	// With a limit of 3, packages 1 and 2 pass. Package 3 passes and posts the close. Any later
	// package is refused, because m_bClosing is now set.
	if (++m_nSent == m_nSendLimit) {
		// Closed once this package and whatever the round queued is written.
		m_bClosing = true;
		PostEvent(FRONT_SESSION_CLOSE_EVENT, 0, nullptr);
	}
	return true;
}

// Packages sent outside every flow carry series 0 and sequence 0, yet they still use up the send
// budget.
void CFrontSession::SendDirect(CFTDCPackage *package)
{
	if (!TakeSendBudget())
		return;
	package->SetSequenceSeries(0);
	package->SetSequenceNo(0);
	GetFTDCProtocol()->Send(package);
}

void CFrontSession::Reply(const CFTDCPackage *request, uint32_t tid, const CFieldDescribe *describe,
	const std::vector<const void *> &records, const CFTDQorvRspInfoField *rspInfo, int perPackage)
{
	// The answer goes to the flow of the series the request arrived on: series 4 requests to the
	// query flow, any other to the dialog flow.
	CCachedFlow *flow = request->GetSequenceSeries() == 4 ? &m_QueryAnswers : &m_DialogAnswers;
	// A perPackage below 1 is treated as 1.
	if (perPackage < 1)
		perPackage = 1;
	CFTDCPackage package;
	NewPackage(&package);
	size_t next = 0;
	// The do-while makes an empty record list still yield one package with chain L, holding only
	// the RspInfo when given. With 5 records and perPackage 2, records 0-1 and 2-3 go out with
	// chain C and record 4 with chain L. Each package repeats the request id and RspInfo.
	do {
		size_t end = next + static_cast<size_t>(perPackage);
		if (end > records.size())
			end = records.size();
		package.PreparePackage(tid, end >= records.size() ? FTDC_CHAIN_LAST : FTDC_CHAIN_CONTINUE);
		package.SetRequestId(request->GetRequestId());
		if (rspInfo != nullptr)
			package.AddField(&g_CFTDQorvRspInfoFieldDescribe, rspInfo);
		for (; next < end; next++)
			package.AddField(describe, records[next]);
		package.MakePackage();
		// Each package becomes one flow record, so it takes one sequence number.
		flow->Append(package.Address(), package.Length());
	} while (next < records.size());
}

// Rebuilds the last record the session sent on the series into a fresh package. Fails when nothing
// was sent, the flow read fails or the bytes do not form a valid package.
bool CFrontSession::CopyLastSent(uint16_t series, CFTDCPackage *package, int *recordId)
{
	CSessionFlowView *view = View(series);
	if (view == nullptr || view->GetLastSent() < 0)
		return false;
	NewPackage(package);
	char *head = package->Reset();
	// The record is copied into the package's buffer, and the package is cut to the record's
	// length before it is validated.
	int length = view->GetFlow()->Get(view->GetLastSent(), head, package->Length());
	if (length < 0)
		return false;
	package->Truncate(length);
	if (package->ValidPackage() <= 0)
		return false;
	*recordId = view->GetLastSent();
	return true;
}

// Resends the last record under its own sequence number. Record ids count from 0 and sequence
// numbers from 1, so record n goes out again as n+1, a number the client already has. No budget is
// used when there is nothing to copy.
void CFrontSession::SendDuplicate(uint16_t series)
{
	CFTDCPackage package;
	int recordId;
	if (!CopyLastSent(series, &package, &recordId) || !TakeSendBudget())
		return;
	package.SetSequenceSeries(series);
	package.SetSequenceNo(static_cast<uint32_t>(recordId + 1));
	GetFTDCProtocol()->Send(&package);
}

// Resends the last record numbered two past its own. For example, record 4, last sent as 5, goes
// out as 7, so number 6 is never seen.
void CFrontSession::SkipSequenceNumber(uint16_t series)
{
	CFTDCPackage package;
	int recordId;
	if (!CopyLastSent(series, &package, &recordId) || !TakeSendBudget())
		return;
	package.SetSequenceSeries(series);
	package.SetSequenceNo(static_cast<uint32_t>(recordId + 3));
	GetFTDCProtocol()->Send(&package);
}

void CFrontSession::SendMalformed()
{
	if (!TakeSendBudget())
		return;
	// A version-10 header that claims to be 20 bytes long.
	CFTDCPackage package;
	NewPackage(&package);
	package.PreparePackage(0x5033, FTDC_CHAIN_LAST);
	package.GetHeader()->HeaderLength = 20;
	// Handed straight to the compress protocol, with the FTDC protocol as its source, rather than
	// through the FTDC Send the other sends use.
	GetCompressProtocol()->Push(&package, GetFTDCProtocol());
}

void CFrontSession::GoSilent()
{
	// No more packages, no heartbeats, no flushes; the client's requests are still read.
	m_bSilent = true;
	// Timer 0 is killed on both the XMP and channel protocols. GetIds also drops the write id
	// while silent, and TakeSendBudget refuses every package.
	GetXMPProtocol()->KillTimer(0);
	GetChannelProtocol()->KillTimer(0);
}

void CFrontSession::Close()
{
	// Setting closing first makes TakeSendBudget refuse every later package. Reason 0 is logged as
	// "the front closed it".
	m_bClosing = true;
	Disconnect(0);
}

void CFrontSession::Reset()
{
	// The hard close makes the socket send a reset and drop unsent data. The reason given is the
	// read error, the one a broken connection reports.
	m_bResetting = true;
	// The session ends like one whose connection broke.
	int fd = GetChannel()->GetId();
	// Only a channel with a positive socket id gets the hard close.
	if (fd > 0)
		SetHardClose(fd, true);
	Disconnect(EVENT_CHANNEL_READ_ERROR);
}

// Called from inside a flow read (MaySend), so the reset is posted and Reset runs later from
// HandleEvent. The flag makes repeated calls post only once and stops further sends in the
// meantime.
void CFrontSession::ResetSoon()
{
	if (m_bResetting)
		return;
	m_bResetting = true;
	PostEvent(FRONT_SESSION_RESET_EVENT, 0, nullptr);
}

// A silent session takes CSession's ids rather than the FTDC session's, then drops the write id.
// StopReading drops the read id, so no requests are read.
void CFrontSession::GetIds(int *readId, int *writeId)
{
	if (m_bSilent)
		CSession::GetIds(readId, writeId);
	else
		CFTDCSession::GetIds(readId, writeId);
	if (m_bSilent)
		*writeId = 0;
	if (m_bStopReading)
		*readId = 0;
}

// This file's two posted events are handled here; every other event goes to the FTDC session.
int CFrontSession::HandleEvent(int id, uint32_t dwParam, void *pParam)
{
	if (id == FRONT_SESSION_CLOSE_EVENT) {
		Disconnect(0);
		return 0;
	}
	if (id == FRONT_SESSION_RESET_EVENT) {
		Reset();
		return 0;
	}
	return CFTDCSession::HandleEvent(id, dwParam, pParam);
}

int CFrontSession::HandleResponse(CFTDCPackage *package, CFTDCSession *)
{
	// Every decoded request, whatever its TID, goes to the front's OnRequest.
	m_pFront->OnRequest(this, package);
	return 0;
}

// ---------------------------------------------------------------------------------------
// CTestFront

CTestFront::CTestFront(const char *listenAddress)
	: m_Reactor(false), m_pHandler(nullptr), m_ListenName(listenAddress, true), m_pServer(nullptr),
	  m_bRunning(false), m_pSessionLog(nullptr), m_bStopping(false), m_nScriptedResets(0), m_bResetRefused(false),
	  m_TradingDay(DEFAULT_TRADING_DAY), m_nDataCenterID(1), m_nLoginErrorID(0), m_bHasLimits(true),
	  m_nHeartbeatTimeout(10), m_nNextSendLimit(-1), m_nAccepted(0), m_nLogins(0)
{
	// The handler comes first: sessions use it as their callback, and Run sends its events through
	// it.
	m_pHandler = new CFrontHandler(&m_Reactor, this);
	m_Limits = DefaultRequestLimits();
	// Login and query login share one answer, which picks the response TID from the request's TID.
	m_Answers[TID_ReqUserLogin] = [this](CFrontSession *session, CFTDCPackage *request) {
		AnswerLogin(session, request);
	};
	m_Answers[TID_ReqQueryUserLogin] = m_Answers[TID_ReqUserLogin];
	// Logout is always accepted. The answer echoes BrokerID and UserID with an RspInfo left as
	// constructed.
	m_Answers[TID_ReqUserLogout] = [](CFrontSession *session, CFTDCPackage *request) {
		CFTDQorvReqUserLogoutField logout;
		request->GetSingleField(&g_CFTDQorvReqUserLogoutFieldDescribe, &logout);
		CFTDQorvRspUserLogoutField answer;
		CopyMember(answer.BrokerID, logout.BrokerID);
		CopyMember(answer.UserID, logout.UserID);
		CFTDQorvRspInfoField ok;
		session->Reply(request, TID_RspUserLogout, &g_CFTDQorvRspUserLogoutFieldDescribe, {&answer}, &ok);
	};
	// Every other request as a front answers it.
	m_pTradingDesk.reset(new CTradingDesk(this));
	m_pTradingDesk->Install();
	m_pCertificationDesk.reset(new CCertificationDesk(this));
	m_pCertificationDesk->Install();
	// Made last, after the desks. From here on the feed answers the market-data requests.
	m_pMarketDataFeed.reset(new CMarketDataFeed(this));
}

CTestFront::~CTestFront()
{
	// Stop ends the thread and deletes the sessions first, so nothing reads the topic flows or
	// uses the server while they are deleted.
	Stop();
	// Its multicast sender belongs to the reactor: it goes while the reactor is there.
	m_pMarketDataFeed.reset();
	// The front owns only the topic flows it made. The outer flows from SetTopicFlow belong to the
	// caller and are left alone.
	for (auto &entry : m_Topics)
		delete entry.second;
	delete m_pServer;
	// Before the reactor it is registered with.
	delete m_pHandler;
}

bool CTestFront::Start()
{
	if (m_bRunning)
		return true;
	// A listen address the service-name parser rejected fails before any socket is made.
	if (!m_ListenName.IsValid()) {
		m_Error = std::string("not a service name: ") + m_ListenName.GetLocation();
		return false;
	}
	// An ssl front gets a server of its own from the files set by SetCertificate. CertificateError
	// turns the loader's result into text.
	if (m_pServer == nullptr && strcmp(m_ListenName.GetChannel(), "ssl") == 0) {
		// A server context of the front's own, with the front's certificate.
		if (m_CertificateFile.empty() || m_KeyFile.empty()) {
			m_Error = "an ssl:// front needs its certificate and private key";
			return false;
		}
		int loaded = 0;
		m_pServer = CSslNetworkFactory::GetInstance()->CreateServer(&m_ListenName, m_CertificateFile.c_str(),
			m_KeyFile.c_str(), m_CaFile.c_str(), "", &loaded);
		if (loaded != 0) {
			m_Error = CertificateError(loaded);
			return false;
		}
	} else if (m_pServer == nullptr) {
		m_pServer = CNetworkFactory::GetInstance()->CreateServer(&m_ListenName);
	}
	// A server with no socket id could not listen. Its reason is added when given, and the server
	// is dropped so a later Start tries again.
	if (m_pServer == nullptr || m_pServer->GetId() <= 0) {
		m_Error = std::string("cannot listen on ") + m_ListenName.GetLocation();
		if (m_pServer != nullptr && m_pServer->GetReason() != nullptr)
			m_Error += std::string(": ") + m_pServer->GetReason();
		delete m_pServer;
		m_pServer = nullptr;
		return false;
	}
	// Refused connections are reset only when asked. Accepted sockets inherit the listening
	// socket's linger.
	if (m_bResetRefused)
		SetHardClose(m_pServer->GetId(), true);
	m_Reactor.RegisterIO(m_pHandler);
	m_Reactor.SetName("front");
	// The reactor's thread starts here; every later Run goes to it.
	m_bRunning = m_Reactor.Create();
	if (!m_bRunning)
		m_Error = "the front's thread cannot be started";
	return m_bRunning;
}

void CTestFront::SetCertificate(const std::string &certificateFile, const std::string &keyFile,
	const std::string &caFile)
{
	m_CertificateFile = certificateFile;
	m_KeyFile = keyFile;
	m_CaFile = caFile;
}

std::string CTestFront::CertificateError(int result) const
{
	// The SSL loader's result: -1 is the CA file, -2 the certificate, -3 the key. Any other
	// nonzero value is read as a key that does not match the certificate.
	switch (result) {
	case -1:
		return "cannot load the CA file " + m_CaFile;
	case -2:
		return "cannot load the certificate " + m_CertificateFile;
	case -3:
		return "cannot read the private key " + m_KeyFile;
	default:
		return "the private key " + m_KeyFile + " does not belong to the certificate " + m_CertificateFile;
	}
}

void CTestFront::Stop()
{
	if (!m_bRunning)
		return;
	// Closing runs on the front thread, where the sessions live. The set is copied because a close
	// may reach OnSessionEnded, which erases from m_Sessions.
	Run([this] {
		// While this is set, OnSessionEnded logs "the front stopped" instead of the disconnect
		// reason.
		m_bStopping = true;
		for (CFrontSession *session : std::set<CFrontSession *>(m_Sessions))
			session->Close();
	});
	m_Reactor.Stop();
	m_Reactor.Join();
	m_bRunning = false;
	// The loop has ended: sessions still open go now, without their callback.
	for (CFrontSession *session : m_Sessions) {
		LogSession(session, "closed: the front stopped");
		// The callback is cleared so that nothing these sessions do while being deleted reaches
		// OnSessionEnded, which would erase from the set being walked.
		session->SetCallback(nullptr);
		delete session;
	}
	m_Sessions.clear();
	m_bStopping = false;
}

std::string CTestFront::GetAddress() const
{
	return std::string(m_ListenName.GetChannel()) + "://" + m_ListenName.GetHost() + ":" +
		   std::to_string(m_ListenName.GetPort());
}

void CTestFront::Run(const std::function<void()> &task)
{
	// Passes the caller's std::function by address. The lambdas capture locals by reference, so
	// this relies on SendEvent returning only after HandleEvent has run the task.
	m_pHandler->SendEvent(FRONT_TASK_EVENT, 0, const_cast<std::function<void()> *>(&task));
}

void CTestFront::SetTradingDay(const char *tradingDay)
{
	// A null day is stored as an empty string.
	Run([&] { m_TradingDay = tradingDay != nullptr ? tradingDay : ""; });
}

std::string CTestFront::GetTradingDay()
{
	std::string day;
	Run([&] { day = m_TradingDay; });
	return day;
}

void CTestFront::SetDataCenterID(int dataCenterID)
{
	Run([&] { m_nDataCenterID = dataCenterID; });
}

void CTestFront::SetLoginError(int errorID, const char *errorMsg)
{
	Run([&] {
		m_nLoginErrorID = errorID;
		m_LoginErrorMsg = errorMsg != nullptr ? errorMsg : "";
	});
}

CFTDQorvApiReqLimitField CTestFront::DefaultRequestLimits()
{
	// The limits a login answer carries until SetRequestLimits replaces them. Describe always
	// prints these defaults.
	CFTDQorvApiReqLimitField limits;
	limits.TradeMaxPerSec = 500;
	limits.QueryMaxPerSec = 50;
	limits.TradeUnFinishPerSec = 200;
	limits.QueryUnFinishPerSec = 10;
	return limits;
}

void CTestFront::SetRequestLimits(const CFTDQorvApiReqLimitField *limits)
{
	Run([&] {
		// A null pointer removes the limits field from later login answers entirely, instead of
		// sending zero limits.
		m_bHasLimits = limits != nullptr;
		if (limits != nullptr)
			m_Limits = *limits;
	});
}

void CTestFront::SetHeartbeatTimeout(int seconds)
{
	Run([&] { m_nHeartbeatTimeout = seconds; });
}

void CTestFront::SetAnswer(uint32_t requestTid, TAnswer answer)
{
	// A null answer is stored as a no-op, so the request is recorded and left unanswered.
	// ClearAnswer instead brings back the unsupported-request error.
	Run([&] { m_Answers[requestTid] = answer ? answer : TAnswer([](CFrontSession *, CFTDCPackage *) {}); });
}

void CTestFront::ClearAnswer(uint32_t requestTid)
{
	Run([&] { m_Answers.erase(requestTid); });
}

void CTestFront::ScriptError(uint32_t requestTid, int errorID, const char *errorMsg, int count)
{
	Run([&] {
		CFTDQorvRspInfoField rspInfo;
		rspInfo.ErrorID = errorID;
		CopyText(rspInfo.ErrorMsg, errorMsg);
		// Replaces any earlier script for the TID. count is how many of its requests get the
		// error.
		m_ScriptedErrors[requestTid] = std::make_pair(rspInfo, count);
	});
}

// Uses up one scripted error. With count 2, the first two requests of the TID get it, and the
// second removes the entry. A count of 0 or less is stored but never used.
bool CTestFront::TakeScriptedError(uint32_t requestTid, CFTDQorvRspInfoField *rspInfo)
{
	auto found = m_ScriptedErrors.find(requestTid);
	if (found == m_ScriptedErrors.end() || found->second.second <= 0)
		return false;
	*rspInfo = found->second.first;
	if (--found->second.second <= 0)
		m_ScriptedErrors.erase(found);
	return true;
}

CCachedFlow *CTestFront::TopicFlow(uint16_t series)
{
	// operator[] inserts a null pointer for a new series, and it is filled in here. Publishing to
	// a series or counting it therefore creates the series' flow.
	CCachedFlow *&flow = m_Topics[series];
	if (flow == nullptr)
		flow = new CCachedFlow(false, 0, FRONT_FLOW_BLOCK_SIZE, 0);
	return flow;
}

// Each record becomes one package with chain L. It is appended to the front's own flow for the
// series, never to an outer flow set by SetTopicFlow.
void CTestFront::Publish(uint16_t series, uint32_t tid, const CFieldDescribe *describe, const void *record)
{
	Run([&] {
		CFTDCPackage package;
		NewPackage(&package);
		package.PreparePackage(tid, FTDC_CHAIN_LAST);
		package.AddField(describe, record);
		package.MakePackage();
		TopicFlow(series)->Append(package.Address(), package.Length());
	});
}

void CTestFront::SetTopicFlow(uint16_t series, CReadOnlyFlow *flow)
{
	Run([&] {
		// An outer flow replaces the front's own flow for later publishing to sessions. A session
		// that already publishes the series keeps its view, as PublishFlow ignores a different
		// flow.
		if (flow != nullptr)
			m_OuterTopics[series] = flow;
		else
			m_OuterTopics.erase(series);
	});
}

CReadOnlyFlow *CTestFront::PublishedFlow(uint16_t series)
{
	// Outer flows win over the front's own; the front's own is made when neither exists.
	auto found = m_OuterTopics.find(series);
	if (found != m_OuterTopics.end())
		return found->second;
	return TopicFlow(series);
}

void CTestFront::ResetWhenSending(uint16_t series, const std::vector<int> &recordIds)
{
	// Per series, the record ids at which a read ends in a reset, in rising order. The index into
	// them is front-wide, so each id is used once, by whichever session reaches it first.
	Run([&] { m_ResetPoints[series] = std::make_pair(recordIds, static_cast<size_t>(0)); });
}

void CTestFront::ResetRefusedConnections(bool reset)
{
	// The handshake runs inside the listening server's accept, which closes a refused
	// connection itself: a connection accepted takes its linger time from the listening
	// socket, and a session the front keeps is given the orderly close back.
	Run([&] {
		// Kept so that Start applies it to a server made later.
		m_bResetRefused = reset;
		if (m_pServer != nullptr && m_pServer->GetId() > 0)
			SetHardClose(m_pServer->GetId(), reset);
	});
}

bool CTestFront::TakeResetPoint(uint16_t series, int recordId)
{
	if (m_ResetPoints.empty())
		return false;
	auto found = m_ResetPoints.find(series);
	if (found == m_ResetPoints.end())
		return false;
	const std::vector<int> &points = found->second.first;
	size_t &next = found->second.second;
	// An id counts as reached when the read id is at or past it. With points {3, 10}, a session
	// reading id 5 resets once, and the next point becomes 10.
	if (next >= points.size() || recordId < points[next])
		return false;
	next++;
	m_nScriptedResets++;
	return true;
}

int CTestFront::GetTopicCount(uint16_t series)
{
	int count = 0;
	// Counts the front's own flow, creating it if needed, even when an outer flow is set.
	Run([&] { count = TopicFlow(series)->GetCount(); });
	return count;
}

void CTestFront::ForEachSession(const std::function<void(CFrontSession *)> &visit)
{
	Run([&] {
		// The set is copied because a visit may close a session and so change m_Sessions.
		for (CFrontSession *session : std::set<CFrontSession *>(m_Sessions))
			visit(session);
	});
}

void CTestFront::SendDissemination(const std::vector<CFTDQorvDisseminationField> &counts)
{
	ForEachSession([&](CFrontSession *session) {
		// Only logged-in sessions get the notice. It is sent directly, as series 0, so no flow
		// records it; all the fields go into one package.
		if (!session->IsLoggedIn())
			return;
		CFTDCPackage package;
		NewPackage(&package);
		package.PreparePackage(TID_RtnDissemination, FTDC_CHAIN_LAST);
		for (const CFTDQorvDisseminationField &field : counts)
			package.AddField(&g_CFTDQorvDisseminationFieldDescribe, &field);
		session->SendDirect(&package);
	});
}

void CTestFront::CloseNextSessionAfter(int packages)
{
	// Applies only to the next accepted connection; Accept sets it back to -1.
	Run([&] { m_nNextSendLimit = packages; });
}

void CTestFront::CloseSessions()
{
	ForEachSession([](CFrontSession *session) { session->Close(); });
}

void CTestFront::GoSilent()
{
	ForEachSession([](CFrontSession *session) { session->GoSilent(); });
}

void CTestFront::StopReading(bool stop)
{
	ForEachSession([&](CFrontSession *session) { session->StopReading(stop); });
}

void CTestFront::SendDuplicate(uint16_t series)
{
	ForEachSession([&](CFrontSession *session) { session->SendDuplicate(series); });
}

void CTestFront::SkipSequenceNumber(uint16_t series)
{
	ForEachSession([&](CFrontSession *session) { session->SkipSequenceNumber(series); });
}

void CTestFront::SendMalformed()
{
	ForEachSession([](CFrontSession *session) { session->SendMalformed(); });
}

int CTestFront::GetSessionCount()
{
	int count = 0;
	Run([&] { count = static_cast<int>(m_Sessions.size()); });
	return count;
}

std::vector<TFrontRequest> CTestFront::GetRequests()
{
	// Returns a copy under the lock: requests are recorded on the front thread while tests read
	// from their own threads.
	std::lock_guard<std::mutex> guard(m_RequestLock);
	return m_Requests;
}

std::vector<TFrontRequest> CTestFront::GetRequests(uint32_t tid)
{
	std::vector<TFrontRequest> requests;
	std::lock_guard<std::mutex> guard(m_RequestLock);
	for (const TFrontRequest &request : m_Requests) {
		if (request.TID == tid)
			requests.push_back(request);
	}
	return requests;
}

void CTestFront::ClearRequests()
{
	std::vector<TFrontRequest> none;
	std::lock_guard<std::mutex> guard(m_RequestLock);
	// none is destroyed after guard, so the old requests are freed after the lock is released.
	m_Requests.swap(none);
}

int CTestFront::GetListenId() const
{
	return m_pServer != nullptr ? m_pServer->GetId() : 0;
}

void CTestFront::Accept()
{
	CChannel *channel = m_pServer != nullptr ? m_pServer->Accept() : nullptr;
	if (channel == nullptr) {
		// A connection that came but was refused (a TLS handshake) says why.
		const char *failure = m_pServer != nullptr ? m_pServer->GetFailureDetail() : nullptr;
		if (failure != nullptr) {
			printf("testfront: %s\n", failure);
			fflush(stdout);
		}
		return;
	}
	// Undoes the hard close the kept socket inherited from the listening socket.
	if (m_bResetRefused)
		SetHardClose(channel->GetId(), false);
	// The one-shot send limit goes to this session only.
	CFrontSession *session = new CFrontSession(this, &m_Reactor, channel, m_nNextSendLimit);
	m_nNextSendLimit = -1;
	session->SetCallback(m_pHandler);
	// A timeout of 0 or less leaves the session's timeout as the session sets it.
	if (m_nHeartbeatTimeout > 0)
		session->SetHeartbeatTimeout(m_nHeartbeatTimeout);
	m_Reactor.RegisterIO(session);
	m_Sessions.insert(session);
	// Numbers count accepted connections from 1, are never reused, and name the session in the
	// log.
	session->SetNumber(++m_nAccepted);
	LogSession(session, "opened");
}

void CTestFront::OnSessionEnded(CFrontSession *session, int reason)
{
	// The session deletes itself right after.
	m_Sessions.erase(session);
	LogSession(session, "closed: " + (m_bStopping ? std::string("the front stopped") : CloseReasonText(reason)));
}

void CTestFront::LogSession(const CFrontSession *session, const std::string &what)
{
	// Logging is off while m_pSessionLog is null. Each line is flushed so it shows while the test
	// runs.
	if (m_pSessionLog == nullptr)
		return;
	fprintf(m_pSessionLog, "testfront: session %d from %s %s\n", session->GetNumber(), session->GetPeer().c_str(),
		what.c_str());
	fflush(m_pSessionLog);
}

void CTestFront::OnRequest(CFrontSession *session, CFTDCPackage *request)
{
	TFrontRequest record;
	record.SessionID = session->GetSessionID();
	record.Series = request->GetSequenceSeries();
	record.SequenceNo = request->GetSequenceNo();
	record.TID = request->GetTID();
	record.RequestId = request->GetRequestId();
	record.Chain = request->GetChain();
	// Each request is recorded with its raw bytes before it is answered, so tests see even
	// unanswered or unsupported ones.
	record.Bytes.assign(request->Address(), static_cast<size_t>(request->Length()));
	{
		std::lock_guard<std::mutex> guard(m_RequestLock);
		m_Requests.push_back(record);
	}
	auto found = m_Answers.find(request->GetTID());
	// A registered answer, even an empty one, takes the request. Only a TID with no entry gets the
	// unsupported error: one package on the request's series, holding RspInfo ErrorID 1 and no
	// records.
	if (found != m_Answers.end()) {
		if (found->second)
			found->second(session, request);
		return;
	}
	CFTDQorvRspInfoField error;
	error.ErrorID = 1;
	CopyText(error.ErrorMsg, FRONT_UNSUPPORTED_REQUEST);
	session->Reply(request, TID_RspError, &g_CFTDQorvRspInfoFieldDescribe, {}, &error);
}

void CTestFront::Describe(FILE *out)
{
	CFTDQorvApiReqLimitField limits = DefaultRequestLimits();
	fprintf(out,
		"Logins: every login is accepted; the front checks no BrokerID, UserID or Password and\n"
		"needs no certification first. The answer carries the trading day, the login's BrokerID\n"
		"and UserID, the system name \"%s\" and the request limits: %d trading requests\n"
		"and %d queries a second, at most %d and %d unanswered.\n\n",
		TRADING_SYSTEM_NAME, limits.TradeMaxPerSec, limits.QueryMaxPerSec, limits.TradeUnFinishPerSec,
		limits.QueryUnFinishPerSec);
	CTradingDesk::Describe(out);
	fprintf(out, "\n");
	CCertificationDesk::Describe(out);
	fprintf(out,
		"\nA request the front has no answer for gets an error answer (TID 0x%04x) with ErrorID 1,\n"
		"ErrorMsg \"%s\"; a market-data snapshot of an instrument the feed does\n"
		"not carry gets ErrorID 1, ErrorMsg \"%s\".\n",
		static_cast<unsigned>(TID_RspError), FRONT_UNSUPPORTED_REQUEST, FRONT_NO_MARKET_DATA);
}

void CTestFront::AnswerLogin(CFrontSession *session, CFTDCPackage *request)
{
	CFTDQorvReqUserLoginField login;
	request->GetSingleField(&g_CFTDQorvReqUserLoginFieldDescribe, &login);
	// Any nonzero error set by SetLoginError refuses every login with that error in the RspInfo.
	// The answer field is filled in either way.
	bool accepted = m_nLoginErrorID == 0;

	CFTDQorvRspUserLoginField answer;
	CopyText(answer.TradingDay, m_TradingDay.c_str());
	CopyText(answer.ActionDay, m_TradingDay.c_str());
	CopyMember(answer.BrokerID, login.BrokerID);
	CopyMember(answer.UserID, login.UserID);
	CopyText(answer.LoginTime, LocalTimeText("%H:%M:%S").c_str());
	CopyMember(answer.ExchangeTime, answer.LoginTime);
	CopyText(answer.MaxOrderLocalID, "0");
	CopyText(answer.TradingSystemName, TRADING_SYSTEM_NAME);
	answer.DataCenterID = m_nDataCenterID;
	// The counts of series 2 and 5 as sessions would be given them, outer flows included.
	answer.PrivateFlowSize = PublishedFlow(2)->GetCount();
	answer.UserFlowSize = PublishedFlow(5)->GetCount();
	CFTDQorvRspInfoField rspInfo;
	rspInfo.ErrorID = m_nLoginErrorID;
	CopyText(rspInfo.ErrorMsg, accepted ? "" : m_LoginErrorMsg.c_str());

	CFTDCPackage package;
	NewPackage(&package);
	package.PreparePackage(request->GetTID() == TID_ReqQueryUserLogin ? TID_RspQueryUserLogin : TID_RspUserLogin,
		FTDC_CHAIN_LAST);
	package.SetRequestId(request->GetRequestId());
	package.AddField(&g_CFTDQorvRspUserLoginFieldDescribe, &answer);
	package.AddField(&g_CFTDQorvRspInfoFieldDescribe, &rspInfo);
	// The limits field is left out after SetRequestLimits(nullptr).
	if (m_bHasLimits)
		package.AddField(&g_CFTDQorvApiReqLimitFieldDescribe, &m_Limits);
	// Sent outside the flows, so it uses up the budget and carries sequence 0.
	session->SendDirect(&package);
	std::string who = "BrokerID '" + Str(login.BrokerID) + "', UserID '" + Str(login.UserID) + "'";
	if (!accepted) {
		LogSession(session, "login refused [" + std::to_string(m_nLoginErrorID) + "] " + m_LoginErrorMsg + ": " + who);
		return;
	}
	LogSession(session, "logged in: " + who);
	m_nLogins++;
	// Only an accepted login marks the session, which SendDissemination requires.
	session->SetLoggedIn();

	// The topics the login asks for, each from where the client wants it: the notice
	// tells the client the count each one starts after.
	std::vector<std::pair<uint16_t, int>> starts;
	CFTDQorvDisseminationField field;
	for (CFieldIterator it = request->GetFieldIterator(&g_CFTDQorvDisseminationFieldDescribe); !it.IsEnd();
		 it.Next()) {
		if (it.Retrieve(&field) <= 0)
			continue;
		// Only the low 16 bits name the series. Series 1 and 4 are skipped because the constructor
		// already publishes them.
		uint16_t series = static_cast<uint16_t>(field.SequenceSeries & 0xFFFF);
		if (series == 1 || series == 4)
			continue;
		int count = PublishedFlow(series)->GetCount();
		// A start below 0 or past the end begins at the end. With 10 records, SequenceNo 4 starts
		// at 4, while -1 or 12 start at 10, so only new records follow.
		int start = field.SequenceNo < 0 || field.SequenceNo > count ? count : field.SequenceNo;
		starts.emplace_back(series, start);
	}
	// A login that names no topic, or only series 1 and 4, gets no notice.
	if (starts.empty())
		return;
	NewPackage(&package);
	package.PreparePackage(TID_RtnDissemination, FTDC_CHAIN_LAST);
	for (const auto &start : starts) {
		field.SequenceSeries = start.first;
		field.SequenceNo = start.second;
		package.AddField(&g_CFTDQorvDisseminationFieldDescribe, &field);
	}
	// The notice is sent directly before the topics are published, so the client learns each start
	// before any of that topic's records.
	session->SendDirect(&package);
	// A series this session already publishes keeps its flow and restarts from the new start.
	for (const auto &start : starts)
		session->PublishFlow(PublishedFlow(start.first), start.first, start.second);
}

} // namespace qorv_testfront
