#include "qorvuserapi/FtdcUserApiImplBase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <openssl/crypto.h>
#include <vector>

#include "DeepSuperviseUserApi.h"
#include "datastruct/CSVParser.h"
#include "datastruct/Utility.h"
#include "event/EventIds.h"
#include "event/PipeEventHandler.h"
#include "event/SelectReactor.h"
#include "ftdfield/FtdData.h"
#include "ftdprotocol/DumpField.h"
#include "ftdprotocol/FTDCSession.h"
#include "ftdprotocol/MulticastSession.h"
#include "network/Channel.h"
#include "platform/PlatformFile.h"
#include "platform/PlatformHost.h"
#include "platform/RecordWrite.h"
#include "qorvuserapi/FtdcUserApiImpl.h"
#include "qorvuserapi/FtdcUserDialogFlow.h"
#include "qorvuserapi/FtdcUserSubscriber.h"
#include "qorvuserapi/MDMultiPackageHandler.h"
#include "qorvuserapi/ResponseDispatch.h"
#include "qorvuserapi/TopicDepthMarketDataStorage.h"
#include "qorvuserapi/UserApiVersion.h"
#include "qorvuserapi/UserFlow.h"
#include "sslnetwork/SslNetworkFactory.h"

using namespace zelvo_zrk;

namespace {

// The request package: room for the header and any request's fields, and in front of
// it for the headers of the lower layers.
const int REQUEST_PACKAGE_CAPACITY = 4000;
const int REQUEST_PACKAGE_RESERVE = 1000;
// The resume file is read up to this many bytes.
const int RESUME_FILE_READ_MAX = 99;

const char *const RESUME_FILE_NAME = "resume.con";

// The first 8 characters of a trading day (fewer when it ends sooner), terminated.
void CopyTradingDay(char *to, const char *from)
{
	size_t length = strnlen(from, 8);
	memcpy(to, from, length);
	to[length] = '\0';
}

// At most maxLength characters of a text (up to its first NUL) into a member, the rest
// of the member zero; a text is never read past maxLength characters.
template <size_t N>
void CopyBoundedText(char (&to)[N], const char *from, size_t maxLength)
{
	memset(to, 0, N);
	if (maxLength > N - 1)
		maxLength = N - 1;
	memcpy(to, from, strnlen(from, maxLength));
}

} // namespace

CQorvFtdcUserApi *CQorvFtdcUserApi::CreateFtdcUserApi(const char *pszFlowPath, const char *pszInstanceName,
	const TUserApiProfile &profile)
{
	CSelectReactor *reactor = new (std::nothrow) CSelectReactor(false);
	if (reactor == nullptr)
		return nullptr;
	CFtdcUserApiImpl *api;
	try {
		api = new (std::nothrow) CFtdcUserApiImpl(reactor, pszFlowPath, pszInstanceName, profile);
	} catch (...) {
		// The object's construction failed inside (the facade reports it): the reactor,
		// made for it alone, goes too.
		delete reactor;
		throw;
	}
	if (api == nullptr) {
		delete reactor;
		return nullptr;
	}
	return api;
}

bool ReleaseFtdcUserApi(CQorvFtdcUserApi *api)
{
	if (api == nullptr)
		return true;
	return static_cast<CFtdcUserApiImplBase *>(api)->ReleaseObject();
}

bool IsFtdcUserApiRefused(CQorvFtdcUserApi *api, const char *operation)
{
	return api != nullptr && static_cast<CFtdcUserApiImplBase *>(api)->IsRefusedHere(operation);
}

CFtdcUserApiImplBase::CFtdcUserApiImplBase(CReactor *reactor, const char *pszFlowPath, const char *pszInstanceName,
	const TUserApiProfile &profile)
	: CNsSessionFactory(reactor, 1), m_Profile(profile), m_Spi(nullptr),
	  m_bUserCertRspOverflow(false), m_LocalCertified(false), m_DeepSupervise(nullptr), m_DialogFlow(nullptr),
	  m_QueryFlow(nullptr), m_PrivateFlow(nullptr), m_UserFlow(nullptr), m_PublicFlow(nullptr),
	  m_ForQuoteFlow(nullptr), m_MulticastEnabled(false), m_MulticastHandler(nullptr), m_MulticastClient(nullptr),
	  m_SessionID(0), m_bHasSession(false), m_FlowPath(pszFlowPath != nullptr ? pszFlowPath : ""),
	  m_HeartbeatTimeout(USER_API_DEFAULT_HEARTBEAT_TIMEOUT), m_DepthMarketData(nullptr), m_Subscribed(false),
	  m_InstanceName(pszInstanceName != nullptr ? pszInstanceName : ""),
	  m_MaxSubInstruments(USER_API_MAX_SUB_INSTRUMENTS), m_MaxUnSubInstruments(USER_API_MAX_SUB_INSTRUMENTS),
	  m_PipeHandler(nullptr), m_bThreadMade(false), m_bInitFailed(false)
{
	m_DepthMarketData = new CTopicDepthMarketDataStorage();
	LoadResume();
	m_Package.Allocate(REQUEST_PACKAGE_CAPACITY, REQUEST_PACKAGE_RESERVE);
	memset(m_CertAppID, 0, sizeof(m_CertAppID));
	memset(m_SessionLocalAddress, 0, sizeof(m_SessionLocalAddress));
	m_Subscribers[SERIES_DIALOG] = new CFtdcUserSubscriber(this, nullptr, SERIES_DIALOG);
	m_Subscribers[SERIES_QUERY] = new CFtdcUserSubscriber(this, nullptr, SERIES_QUERY);
	m_DeepSupervise = zelvo_deep_supervise::CDeepSuperviseUserApi::CreateDeepSuperviseUserApi();
}

CFtdcUserApiImplBase::~CFtdcUserApiImplBase()
{
	// The sessions' endpoints use the subscribers and the request flows: they end first.
	// Release has disconnected them already; a list of them that cannot be made here
	// (memory that cannot be had) must not end the process, as an exception out of a
	// destructor would.
	try {
		EndSessions();
	} catch (...) {
	}
	for (auto &entry : m_Subscribers)
		delete entry.second;
	m_Subscribers.clear();
	delete m_DialogFlow;
	delete m_QueryFlow;
	m_DialogFlow = nullptr;
	m_QueryFlow = nullptr;
	delete m_PrivateFlow;
	delete m_UserFlow;
	delete m_PublicFlow;
	delete m_ForQuoteFlow;
	for (auto &entry : m_TopicFlows)
		delete entry.second;
	m_TopicFlows.clear();
	delete m_DeepSupervise;
	// The multicast clients deliver to the handlers, which reach this object: clients
	// first (the reactor no longer runs, or never ran), then handlers, then the store.
	for (CMulticastClientApi *client : m_MulticastClients)
		delete client;
	for (CMDMultiPackageHandler *handler : m_MulticastHandlers)
		delete handler;
	delete m_DepthMarketData;
}

void CFtdcUserApiImplBase::EndSessions()
{
	std::vector<CSession *> sessions;
	m_SessionMap.ForEach([&](uint32_t, CSession *session) { sessions.push_back(session); });
	for (CSession *session : sessions)
		session->Disconnect(0);
}

// ---------------------------------------------------------------------------------------
// Resume file

void CFtdcUserApiImplBase::LoadResume()
{
	m_Resume.Version = RESUME_FILE_VERSION;
	m_Resume.TradingDay[0] = '\0';
	m_Resume.DataCenterID = 0;
	m_Resume.Path = m_FlowPath + m_InstanceName + RESUME_FILE_NAME;

	// Only a regular file is read, and through links only where another user cannot have
	// planted them: anything else at the name (a pipe, which would hold the open until a
	// writer came, a device, a folder, another user's link in a shared folder) is read as
	// no record.
	bool valid = false;
	char buffer[RESUME_FILE_READ_MAX + 1];
	memset(buffer, 0, sizeof(buffer));
	long long length = NormalizedReadStart(m_Resume.Path.c_str(), buffer, RESUME_FILE_READ_MAX);
	// No record there is told by the read's result: errno may have changed in the clean-up
	// after the call that failed.
	const bool missing = length == PLATFORM_READ_NO_FILE;
	if (length > 0) {
		CCSVParser parser(buffer);
		int tokens = 0;
		for (char *token = parser.GetNextToken(); token != nullptr; token = parser.GetNextToken()) {
			tokens++;
			if (tokens == 1)
				m_Resume.Version = atoi(token);
			else if (tokens == 2)
				CopyTradingDay(m_Resume.TradingDay, token);
			else if (tokens == 3)
				m_Resume.DataCenterID = atoi(token);
		}
		valid = tokens == 3 && m_Resume.Version == RESUME_FILE_VERSION;
	}
	if (!valid) {
		m_Resume.Version = RESUME_FILE_VERSION;
		m_Resume.TradingDay[0] = '\0';
		m_Resume.DataCenterID = 0;
		// The defaults are written where there is no record, or one that holds no valid
		// record; a record that is there but could not be read (an I/O error, no descriptor
		// or memory left, a file the process may not read) is left as it is for the next
		// start, and the next login's record replaces it.
		if (missing || length >= 0)
			SaveResume();
	}
}

void CFtdcUserApiImplBase::SaveResume()
{
	// A file that cannot be written (one the process may not write, a device, a folder) is
	// left as it is; the record in memory still holds.
	char record[64];
	int length =
		snprintf(record, sizeof(record), "%d,%s,%d\n", m_Resume.Version, m_Resume.TradingDay, m_Resume.DataCenterID);
	if (length <= 0 || length >= static_cast<int>(sizeof(record)))
		return;
	// The file is replaced whole or not at all: the record goes to a new file of this
	// writer's own beside it, which is synced and renamed over it, so a kill or a refused
	// write at any moment leaves the previous record (and at most the new file, named
	// after the record's with ".tmp-" and six characters), and two objects of the same
	// name never mix their records. A link is followed to the record it names, which keeps
	// its mode, owner and group, unless another user may have planted it (in a shared
	// folder with the sticky bit); a record of other names, or one no new file can take
	// the place of whole (no file may be made beside it, nor given its owner, nor written
	// on a full disk), is written in place instead. The record goes with one write to a
	// descriptor, nothing of it waiting in a stream that a process forked meanwhile would
	// write again when it ends; and before the process's exit goes on.
	CRecordWrite write;
	if (!write.Allowed())
		return;
	NormalizedReplaceWhole(m_Resume.Path.c_str(), record, static_cast<size_t>(length));
}

// ---------------------------------------------------------------------------------------
// Set-up

const char *CFtdcUserApiImplBase::GetTradingDay()
{
	return m_Resume.TradingDay;
}

void CFtdcUserApiImplBase::EnableMulticast(bool enable)
{
	// Each call makes a new handler the current one; clients opened before keep theirs.
	m_MulticastEnabled = enable;
	m_MulticastHandler = new CMDMultiPackageHandler(this);
	m_MulticastHandlers.push_back(m_MulticastHandler);
}

void CFtdcUserApiImplBase::RegisterMulticastFront(const char *pszMulticastAddress)
{
	if (!m_MulticastEnabled || pszMulticastAddress == nullptr)
		return;
	// A refused address opens nothing (the framework has printed its line).
	CMulticastClientApi *client =
		CMulticastClientApi::CreateClientApi(GetReactor(), pszMulticastAddress, 0, MULTICAST_CHECK_CYCLE_MS);
	if (client == nullptr)
		return;
	client->RegisterCallback(m_MulticastHandler);
	m_MulticastClient = client;
	m_MulticastClients.push_back(client);
}

void CFtdcUserApiImplBase::RegisterFront(const char *pszFrontAddress)
{
	if (pszFrontAddress == nullptr)
		return;
	RegisterConnecter(pszFrontAddress, 0);
}

void CFtdcUserApiImplBase::RegisterQryFront(const char *pszFrontAddress)
{
	RegisterFront(pszFrontAddress);
}

void CFtdcUserApiImplBase::RegisterNameServer(const char *pszNsAddress)
{
	if (pszNsAddress == nullptr)
		return;
	AddNameServer(pszNsAddress, 0);
}

void CFtdcUserApiImplBase::RegisterSpi(CQorvFtdcUserSpi *pSpi)
{
	m_Spi.store(pSpi, std::memory_order_release);
}

int CFtdcUserApiImplBase::RegisterCertificateFile(const char *pszCertFileName, const char *pszKeyFileName,
	const char *pszCaFileName, const char *pszKeyFilePassword)
{
	return CSslNetworkFactory::GetInstance()->RegisterStaticCertificate(true, pszCertFileName, pszKeyFileName,
		pszCaFileName, pszKeyFilePassword);
}

void CFtdcUserApiImplBase::SetHeartbeatTimeout(unsigned int timeout)
{
	m_HeartbeatTimeout = timeout;
}

int CFtdcUserApiImplBase::OpenRequestLog(const char *pszReqLogFileName)
{
	return m_RequestLog.Open(pszReqLogFileName);
}

int CFtdcUserApiImplBase::OpenResponseLog(const char *pszRspLogFileName)
{
	return m_ResponseLog.Open(pszRspLogFileName);
}

// ---------------------------------------------------------------------------------------
// Topic subscriptions

void CFtdcUserApiImplBase::SubscribeFixedTopic(CUserFlow **flow, const char *name, unsigned short series,
	int resumeType)
{
	if (*flow == nullptr) {
		CUserFlow *opened = new CUserFlow();
		opened->Open(name, m_FlowPath.c_str(), true);
		*flow = opened;
	}
	RegisterSubscriber(series, *flow, resumeType);
}

void CFtdcUserApiImplBase::SubscribePrivateTopic(int nResumeType)
{
	SubscribeFixedTopic(&m_PrivateFlow, "Private", SERIES_PRIVATE, nResumeType);
}

void CFtdcUserApiImplBase::SubscribePublicTopic(int nResumeType)
{
	SubscribeFixedTopic(&m_PublicFlow, "Public", SERIES_PUBLIC, nResumeType);
}

void CFtdcUserApiImplBase::SubscribeUserTopic(int nResumeType)
{
	SubscribeFixedTopic(&m_UserFlow, "User", SERIES_USER, nResumeType);
}

void CFtdcUserApiImplBase::SubscribeForQuoteTopic(int nResumeType)
{
	SubscribeFixedTopic(&m_ForQuoteFlow, "ForQuote", SERIES_FORQUOTE, nResumeType);
}

void CFtdcUserApiImplBase::SubscribeTopic(int nTopicID, int nResumeType)
{
	unsigned short series = static_cast<unsigned short>(nTopicID & 0xFFFF);
	if (series == 0) {
		// Its subscriber would take the login answers, which come on series 0 and must
		// reach the login handling unsequenced.
		printf("CFtdcUserApiImplBase::SubscribeTopic, topic [%d] names the login answers' series [0]: not "
			   "subscribed\n",
			nTopicID);
		fflush(stdout);
		return;
	}
	CUserFlow *&flow = m_TopicFlows[nTopicID];
	if (flow == nullptr) {
		char name[16];
		snprintf(name, sizeof(name), "%08x", static_cast<unsigned>(nTopicID));
		CUserFlow *opened = new CUserFlow();
		opened->Open(name, m_FlowPath.c_str(), true);
		flow = opened;
	}
	// A topic on the dialog or query series (1 or 4) finds that series' subscriber and
	// only sets its resume type.
	RegisterSubscriber(series, flow, nResumeType);
}

void CFtdcUserApiImplBase::RegisterSubscriber(unsigned short series, CUserFlow *flow, int resumeType)
{
	m_Subscribed = true;
	auto found = m_Subscribers.find(series);
	if (found != m_Subscribers.end()) {
		found->second->SetResumeType(resumeType);
		return;
	}
	CFtdcUserSubscriber *subscriber = new CFtdcUserSubscriber(this, flow, series);
	subscriber->SetResumeType(resumeType);
	m_Subscribers[series] = subscriber;
}

CFtdcUserSubscriber *CFtdcUserApiImplBase::GetSubscriber(unsigned short series) const
{
	auto found = m_Subscribers.find(series);
	return found != m_Subscribers.end() ? found->second : nullptr;
}

// ---------------------------------------------------------------------------------------
// Life

bool CFtdcUserApiImplBase::IsRefusedHere(const char *operation)
{
	if (!IsStartedInAnotherProcess())
		return false;
	printf("CFtdcUserApiImplBase::%s, refused: this API object was started in the process this one was forked "
		   "from, where its thread and its connection stayed; create and start an object in this process\n",
		operation);
	fflush(stdout);
	return true;
}

void CFtdcUserApiImplBase::Init(int createPipe)
{
	// Counted as started before anything of the start exists: a process forked from
	// this one from here on, while the thread is being made included, refuses the object.
	// Started already, the object is left as it is, unless the start failed inside
	// (memory that cannot be had): then this call goes on with it, and a call made while
	// another goes on with it returns at once.
	if (!MarkStarted() && (IsStartedInAnotherProcess() || !m_bInitFailed.exchange(false, std::memory_order_acq_rel)))
		return;
	// Each step is made once, or may be made again: the pipe and the thread are kept
	// from a start that failed after them, and the first connect round is asked for
	// again (a round under way is left to end).
	try {
		if (m_PipeHandler == nullptr)
			m_PipeHandler = new CPipeEventHandler(GetReactor(), createPipe != 0);
		if (!m_bThreadMade) {
			GetReactor()->SetName("api");
			m_bThreadMade = GetReactor()->Create();
		}
		Start();
	} catch (...) {
		m_bInitFailed.store(true, std::memory_order_release);
		throw;
	}
}

int CFtdcUserApiImplBase::Join()
{
	return GetReactor()->Join() ? 1 : 0;
}

bool CFtdcUserApiImplBase::IsApiThread() const
{
	return GetReactor()->IsCurrentThread();
}

void CFtdcUserApiImplBase::Release()
{
	ReleaseObject();
}

bool CFtdcUserApiImplBase::ReleaseObject()
{
	if (IsApiThread()) {
		printf("CFtdcUserApiImplBase::Release, refused: called from a callback of this API object, whose "
			   "thread cannot wait for itself; release it from another thread\n");
		fflush(stdout);
		return false;
	}
	// No new connect, and the one in flight ends at once.
	StopConnecting();
	CReactor *reactor = GetReactor();
	reactor->Stop();
	reactor->Join();
	// The reactor no longer runs: the sessions end without telling the callback object.
	DisconnectAll();
	CPipeEventHandler *pipe = m_PipeHandler;
	delete this;
	delete pipe;
	delete reactor;
	return true;
}

time_t CFtdcUserApiImplBase::GetReactorTime() const
{
	return static_cast<time_t>(GetReactor()->GetTime());
}

// ---------------------------------------------------------------------------------------
// Sessions

CSession *CFtdcUserApiImplBase::CreateSession(CChannel *channel, int)
{
	CFTDCSession *session = new CFTDCSession(GetReactor(), channel);
	CFtdcUserDialogFlow *dialogFlow = new CFtdcUserDialogFlow();
	CFtdcUserDialogFlow *queryFlow = new CFtdcUserDialogFlow();
	// An append to the dialog flow wakes the reactor thread at once; a query waits for
	// the next round.
	if (m_PipeHandler != nullptr)
		dialogFlow->AttachObserver(m_PipeHandler);
	{
		CLockGuard guard(&m_ApiMutex);
		delete m_DialogFlow;
		delete m_QueryFlow;
		m_DialogFlow = dialogFlow;
		m_QueryFlow = queryFlow;
		// The logins report the address this connection leaves from.
		m_bHasSession = true;
		snprintf(m_SessionLocalAddress, sizeof(m_SessionLocalAddress), "%s",
			channel->GetLocalName() != nullptr ? channel->GetLocalName() : "");
	}
	session->Publish(dialogFlow, SERIES_DIALOG, 0);
	session->Publish(queryFlow, SERIES_QUERY, 0);
	for (auto &entry : m_Subscribers)
		session->RegisterSubscriber(entry.second);
	session->SetRspHandler(this);
	if (m_HeartbeatTimeout != 0)
		session->SetHeartbeatTimeout(static_cast<int>(m_HeartbeatTimeout));
	return session;
}

void CFtdcUserApiImplBase::OnSessionConnected(CSession *session)
{
	static_cast<CFTDCSession *>(session)->SetTcpSendNoDelayFlag(NO_DELAY_GROUP);
	CFtdcUserSubscriber *dialog = GetSubscriber(SERIES_DIALOG);
	CFtdcUserSubscriber *query = GetSubscriber(SERIES_QUERY);
	dialog->ResetFlowControl();
	query->ResetFlowControl();
	// The new session's answers are numbered from 1.
	dialog->SetReceivedCount(0);
	query->SetReceivedCount(0);
	m_SessionID.store(session->GetSessionID());
	CNsSessionFactory::OnSessionConnected(session);
	if (CQorvFtdcUserSpi *spi = GetSpi())
		spi->OnFrontConnected();
}

void CFtdcUserApiImplBase::OnSessionDisconnected(CSession *session, int reason)
{
	CFtdcUserDialogFlow *dialogFlow;
	CFtdcUserDialogFlow *queryFlow;
	{
		CLockGuard guard(&m_ApiMutex);
		CNsSessionFactory::OnSessionDisconnected(session, reason);
		m_SessionID.store(0);
		m_bHasSession = false;
		memset(m_SessionLocalAddress, 0, sizeof(m_SessionLocalAddress));
		dialogFlow = m_DialogFlow;
		queryFlow = m_QueryFlow;
		m_DialogFlow = nullptr;
		m_QueryFlow = nullptr;
	}
	// Requests from now on find no flow; the session's endpoints went with its
	// disconnect, so nothing reads these any more.
	delete dialogFlow;
	delete queryFlow;
	if (CQorvFtdcUserSpi *spi = GetSpi())
		spi->OnFrontDisconnected(reason);
}

void CFtdcUserApiImplBase::OnSessionWarning(CSession *, int eventId, int param)
{
	if (eventId != EVENT_HEARTBEAT_WARNING)
		return;
	if (CQorvFtdcUserSpi *spi = GetSpi())
		spi->OnHeartBeatWarning(param);
}

void CFtdcUserApiImplBase::HandleLoginAnswer(CFTDCPackage *package, bool *drop)
{
	CFTDQorvRspUserLoginField login;
	CFTDQorvRspInfoField rspInfo;
	if (package->GetSingleField(&g_CFTDQorvRspUserLoginFieldDescribe, &login) <= 0 ||
		package->GetSingleField(&g_CFTDQorvRspInfoFieldDescribe, &rspInfo) <= 0) {
		*drop = true;
		return;
	}
	// The server's rate limits hold whatever the answer says.
	CFTDQorvApiReqLimitField limits;
	if (package->GetSingleField(&g_CFTDQorvApiReqLimitFieldDescribe, &limits) > 0) {
		CFtdcUserSubscriber *dialog = GetSubscriber(SERIES_DIALOG);
		CFtdcUserSubscriber *query = GetSubscriber(SERIES_QUERY);
		dialog->SetLimits(limits.TradeUnFinishPerSec, limits.TradeMaxPerSec);
		query->SetLimits(limits.QueryUnFinishPerSec, limits.QueryMaxPerSec);
		dialog->ResetFlowControl();
		query->ResetFlowControl();
	}
	if (rspInfo.ErrorID != 0)
		return;
	CopyTradingDay(m_Resume.TradingDay, login.TradingDay);
	m_Resume.DataCenterID = login.DataCenterID;
	SaveResume();
	// A new trading day starts every topic's count again.
	uint16_t phase = static_cast<uint16_t>(DateToDayNumber(m_Resume.TradingDay));
	for (auto &entry : m_Subscribers) {
		if (entry.first != SERIES_DIALOG && entry.first != SERIES_QUERY)
			entry.second->SetCommPhaseNo(phase);
	}
}

int CFtdcUserApiImplBase::HandleResponse(CFTDCPackage *package, CFTDCSession *)
{
	uint32_t tid = package->GetTID();
	unsigned short series = package->GetSequenceSeries();
	if (tid == TID_RspUserLogin || tid == TID_RspQueryUserLogin) {
		bool drop = false;
		HandleLoginAnswer(package, &drop);
		if (drop)
			return 0;
	} else if (tid == TID_RtnDepthMarketData) {
		// Full depth market data names its topic in the low 16 bits of the request id.
		series = static_cast<unsigned short>(package->GetRequestId() & 0xFFFF);
	}
	DispatchPackage(package, series);
	return 0;
}

// ---------------------------------------------------------------------------------------
// Requests

int CFtdcUserApiImplBase::SendToFlow(CFtdcUserDialogFlow *flow, unsigned short series)
{
	if (flow == nullptr)
		return -1;
	int result = GetSubscriber(series)->CheckFlowControl();
	if (result != 0)
		return result;
	m_Package.MakePackage();
	if (flow->Append(m_Package.Address(), m_Package.Length()) < 0)
		return -1;
	return 0;
}

int CFtdcUserApiImplBase::SendToDialogFlow()
{
	return SendToFlow(m_DialogFlow, SERIES_DIALOG);
}

int CFtdcUserApiImplBase::SendToQueryFlow()
{
	return SendToFlow(m_QueryFlow, SERIES_QUERY);
}

int CFtdcUserApiImplBase::SendRequest(uint32_t tid, const CFieldDescribe *describe, const void *record,
	int requestId, unsigned short series, const char *logName)
{
	// A null record sends nothing and writes no line.
	if (record == nullptr)
		return -1;
	CLockGuard guard(&m_ApiMutex);
	return SendRequestLocked(tid, describe, record, requestId, series, logName);
}

int CFtdcUserApiImplBase::SendRequestLocked(uint32_t tid, const CFieldDescribe *describe, const void *record,
	int requestId, unsigned short series, const char *logName)
{
	if (record == nullptr)
		return -1;
	m_Package.PreparePackage(tid, FTDC_CHAIN_LAST);
	m_Package.SetRequestId(static_cast<uint32_t>(requestId));
	int result;
	if (!m_Package.AddField(describe, record))
		result = -1;
	else
		result = series == SERIES_QUERY ? SendToQueryFlow() : SendToDialogFlow();
	if (logName != nullptr && m_RequestLog.IsOpen())
		WriteRequestLog(logName, result, describe, record);
	return result;
}

void CFtdcUserApiImplBase::WriteRequestLog(const char *logName, int result, const CFieldDescribe *describe,
	const void *record)
{
	if (!m_RequestLog.IsOpen())
		return;
	char timeText[32];
	FormatLogTime(GetReactorTime(), timeText, sizeof(timeText));
	CUserLog::CLine line(&m_RequestLog);
	if (line.File() == nullptr)
		return;
	fprintf(line.File(), "%s,%s,%d,", timeText, logName, result);
	DumpField(record, describe, line.File());
	fputc('\n', line.File());
}

void CFtdcUserApiImplBase::AppendDisseminationList(const char *operation)
{
	int leftOut = 0;
	for (auto &entry : m_Subscribers) {
		CFtdcUserSubscriber *subscriber = entry.second;
		CFTDQorvDisseminationField field;
		field.SequenceSeries = entry.first;
		switch (subscriber->GetResumeType()) {
		case RESUME_FROM_START:
			field.SequenceNo = 0;
			break;
		case RESUME_NEW_ONLY:
			field.SequenceNo = -1;
			break;
		default:
			// RESUME_FROM_RECEIVED, also for a type the application made up: the
			// subscriber's default.
			field.SequenceNo = subscriber->GetReceivedCount();
			break;
		}
		// A field the package has no room for is left out; the package still goes.
		if (!m_Package.AddField(&g_CFTDQorvDisseminationFieldDescribe, &field))
			leftOut++;
	}
	if (leftOut > 0) {
		printf("CFtdcUserApiImplBase::%s, %d of %d subscribed series left out of the dissemination list: the "
			   "package has no room for them\n",
			operation, leftOut, static_cast<int>(m_Subscribers.size()));
		fflush(stdout);
	}
}

void CFtdcUserApiImplBase::AppendInstruments(uint32_t tid, char *instrumentIds[], int count, int limit)
{
	m_Package.PreparePackage(tid, FTDC_CHAIN_CONTINUE);
	for (int i = 0; i < count && i < limit; i++) {
		CFTDQorvSpecificInstrumentField field;
		if (instrumentIds[i] != nullptr)
			CopyBoundedText(field.InstrumentID, instrumentIds[i], sizeof(field.InstrumentID) - 1);
		if (m_Package.AddField(&g_CFTDQorvSpecificInstrumentFieldDescribe, &field))
			continue;
		// The full package goes; the field starts the next one.
		SendToDialogFlow();
		m_Package.PreparePackage(tid, FTDC_CHAIN_CONTINUE);
		m_Package.AddField(&g_CFTDQorvSpecificInstrumentFieldDescribe, &field);
	}
}

int CFtdcUserApiImplBase::GetLocalMacAddress(char *out)
{
	if (out == nullptr)
		return -1;
	CLockGuard guard(&m_ApiMutex);
	if (!m_bHasSession)
		return -1;
	// An adapter list that cannot be read examines no adapter: nothing matched.
	std::vector<TPlatformAdapter> adapters;
	if (!PlatformListAdapters(&adapters))
		return 0;
	// The caller's buffer holds at least 50 bytes; a MAC text needs at most 24.
	return FormatAdapterHardwareAddress(adapters, m_SessionLocalAddress, out, 50);
}

int ExecutableFileSize(const char *link)
{
	std::string path;
	int error = 0;
	if (!PlatformReadLink(link, &path, &error)) {
		printf("GetModuleFileName:[%d]\n", error);
		fflush(stdout);
		return 0;
	}
	long long size = 0;
	if (!PlatformFileSize(path.c_str(), &size, &error)) {
		printf("FindFirstFile:[%s]\n", path.c_str());
		fflush(stdout);
		return 0;
	}
	return static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long long>(size) & 0xFFFFFFFFu));
}

int CFtdcUserApiImplBase::SendLogin(uint32_t tid, const CFTDQorvReqUserLoginField *pReqUserLogin, int nRequestID,
	unsigned short series, bool userLogin)
{
	// The caller's record is copied whole (its members are read within their widths
	// from here on); what the login fills in goes into the copy.
	CFTDQorvReqUserLoginField login;
	memcpy(&login, pReqUserLogin, sizeof(login));
	m_Package.PreparePackage(tid, FTDC_CHAIN_LAST);
	// With topics subscribed, the server learns the trading day and data center the
	// topics' counts belong to.
	if (m_Subscribed) {
		CopyTradingDay(login.TradingDay, m_Resume.TradingDay);
		login.DataCenterID = m_Resume.DataCenterID;
	}
	// "GM": the password goes as the SM3 text of the user id followed by the password.
	if (userLogin && memcmp(login.PasswordEncrypt, "GM", 3) == 0) {
		// Each text up to its NUL, at most its member's whole width.
		char userId[sizeof(login.UserID) + 1];
		char password[sizeof(login.Password) + 1];
		CopyBoundedText(userId, login.UserID, sizeof(login.UserID));
		CopyBoundedText(password, login.Password, sizeof(login.Password));
		char digest[SM3_DIGEST_TEXT_LENGTH + 1];
		memset(digest, 0, sizeof(digest));
		SM3DigestText(digest, userId, password);
		CopyBoundedText(login.Password, digest, SM3_DIGEST_TEXT_LENGTH);
		OPENSSL_cleanse(password, sizeof(password));
	}
	CopyBoundedText(login.InterfaceProductInfo, USER_API_VERSION, 40);
	char protocol[64];
	snprintf(protocol, sizeof(protocol), "FTDC %d", m_Package.GetVersion());
	CopyBoundedText(login.ProtocolInfo, protocol, 40);
	char mac[64];
	memset(mac, 0, sizeof(mac));
	if (GetLocalMacAddress(mac) > 0)
		CopyBoundedText(login.MacAddress, mac, 20);
	CopyBoundedText(login.IPAddress, m_bHasSession ? m_SessionLocalAddress : "", 20);
	if (userLogin)
		login.UserProductFileSize = ExecutableFileSize(PLATFORM_SELF_EXECUTABLE_LINK);
	m_Package.SetRequestId(static_cast<uint32_t>(nRequestID));
	bool built = m_Package.AddField(&g_CFTDQorvReqUserLoginFieldDescribe, &login);
	OPENSSL_cleanse(&login, sizeof(login));
	if (!built)
		return -1;
	AppendDisseminationList(userLogin ? "ReqUserLogin" : "ReqQueryUserLogin");
	return series == SERIES_QUERY ? SendToQueryFlow() : SendToDialogFlow();
}

// ---------------------------------------------------------------------------------------
// Handlers of the dispatch

void CFtdcUserApiImplBase::HandleDissemination(CFTDCPackage *package, unsigned short)
{
	CFTDQorvDisseminationField field;
	for (CFieldIterator it = package->GetFieldIterator(&g_CFTDQorvDisseminationFieldDescribe); !it.IsEnd();
		 it.Next()) {
		if (it.Retrieve(&field) <= 0)
			continue;
		CFtdcUserSubscriber *subscriber = GetSubscriber(static_cast<unsigned short>(field.SequenceSeries & 0xFFFF));
		if (subscriber != nullptr)
			subscriber->SetReceivedCount(field.SequenceNo);
	}
}

void CFtdcUserApiImplBase::HandleMarketDataUpdate(CFTDCPackage *package, unsigned short series)
{
	// Merged into the stored record of the topic and instrument, which goes to the
	// callback whole; incremental data is never logged.
	CTopicDepthMarketDataField *record = m_DepthMarketData->MergeUpdate(package, series);
	CQorvFtdcUserSpi *spi = GetSpi();
	if (record == nullptr || spi == nullptr)
		return;
	int sequenceNo = static_cast<int>(package->GetSequenceNo());
	spi->OnPackageStart(series, sequenceNo);
	spi->OnRtnDepthMarketData(record);
	spi->OnPackageEnd(series, sequenceNo);
}

void CFtdcUserApiImplBase::SetDeepSuperviseForTesting(zelvo_deep_supervise::CDeepSuperviseUserApi *deepSupervise)
{
	CLockGuard guard(&m_ApiMutex);
	delete m_DeepSupervise;
	m_DeepSupervise = deepSupervise;
}

void CFtdcUserApiImplBase::HandleUserCertification(CFTDCPackage *package, unsigned short)
{
	// Every answer package ends the certified state until its last piece verifies.
	m_LocalCertified.store(false, std::memory_order_release);
	CQorvFtdcUserSpi *spi = GetSpi();
	int requestId = static_cast<int>(package->GetRequestId());
	CFTDQorvRspInfoField rspInfoRecord;
	CFTDQorvRspInfoField *rspInfo = CResponseDispatch::ReadRspInfo(package, &rspInfoRecord);
	CFTDQorvDSUserCertRspDataField record;
	if (package->GetSingleField(&g_CFTDQorvDSUserCertRspDataFieldDescribe, &record) <= 0) {
		if (spi != nullptr)
			spi->OnRspDSUserCertification(nullptr, rspInfo, requestId, true);
		return;
	}
	// One line per package, before anything is decided.
	CResponseDispatch log(spi, GetResponseLog(), GetReactorTime());
	log.WriteLogLine("OnRspDSUserCertification", true, rspInfo, &g_CFTDQorvDSUserCertRspDataFieldDescribe, &record);
	if (rspInfo != nullptr && rspInfo->ErrorID != 0) {
		// An error answer goes on at once; the pieces joined so far stay.
		if (spi != nullptr)
			spi->OnRspDSUserCertification(&record, rspInfo, requestId, true);
		return;
	}
	if (record.CurrentNum == 1) {
		m_UserCertRspData.clear();
		m_bUserCertRspOverflow = false;
	}
	// The piece up to its first NUL, never past its 801 characters. A join that would
	// grow beyond its bound is dropped and stays refused until a new first piece.
	size_t piece = strnlen(record.UserCertRspData, sizeof(record.UserCertRspData));
	if (!m_bUserCertRspOverflow) {
		if (m_UserCertRspData.size() + piece > USER_CERT_ANSWER_MAX) {
			m_bUserCertRspOverflow = true;
			std::string().swap(m_UserCertRspData);
		} else {
			m_UserCertRspData.append(record.UserCertRspData, piece);
		}
	}
	if (record.CurrentNum != record.TotalNum)
		return;
	int result = -1;
	if (!m_bUserCertRspOverflow && m_DeepSupervise != nullptr)
		result = m_DeepSupervise->RegisterRspUserCertificate(m_UserCertRspData.c_str());
	CFTDQorvRspInfoField failed;
	if (result < 0) {
		// "Local certification failed" (GBK), also in place of a received ErrorID 0.
		failed.ErrorID = -1;
		static const char FAILED_TEXT[] = "\xB1\xBE\xB5\xD8\xC8\xCF\xD6\xA4\xCA\xA7\xB0\xDC";
		memcpy(failed.ErrorMsg, FAILED_TEXT, sizeof(FAILED_TEXT));
		rspInfo = &failed;
	} else {
		m_UserCertRspData.clear();
		m_LocalCertified.store(true, std::memory_order_release);
	}
	if (spi != nullptr)
		spi->OnRspDSUserCertification(&record, rspInfo, requestId, true);
}
