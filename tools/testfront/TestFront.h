// A small front for developing and testing against the trading libraries on one
// machine. It listens on a service name (tcp://127.0.0.1:0 picks a free port; an ssl://
// front serves TLS with the certificate SetCertificate gives it), speaks FTDC over the
// framework's own sessions (XMP heartbeats, compress layer) and behaves as a front does:
//
//   - a login (0x5001) or query login (0x503f) is answered on series 0, a series no
//     client subscribes, with the login record, an RspInfo and the request limits;
//     after a login without error a dissemination notice (0x5031, series 0) tells the
//     client where each topic it asked for starts, and the topic is published from
//     there: 0 from the start, N after N packages, -1 new packages only;
//   - dialog requests (series 1) are answered on series 1 and queries (series 4) on
//     series 4, each numbered per session from 1, with chained answers ('C' ... 'L');
//   - topics (private 2, public 3, user 5, for-quote 6 or any other number) are flows
//     the front appends notifications to; every logged-in session that asked for a
//     topic receives them in order.
//
// Requests are answered through a table from request TID to an answer function; a TID
// without an entry gets an error answer (0x5000) on its series. Every request is also
// recorded for inspection. By default the table holds the answers of the front's three
// desks: the trading desk's (TradingAnswers.h: orders, quotes, deposits, every query,
// with their notifications on the topics), the certification desk's
// (CertificationAnswers.h) and the market-data feed's (MarketDataFeed.h: instrument
// subscriptions, the market-data topic and snapshots, and the depth market data it
// publishes). A test may script an error answer for the next requests of a TID
// (ScriptError). Faults can be scripted for tests: close a session after so many
// packages, go silent (no heartbeats), stop reading, send a duplicate, skip a sequence
// number, send a malformed package, reset the connection (at once, or when a
// session is about to send chosen records of a topic, or after the alert of a TLS
// handshake it refuses).
//
// A topic may also publish a flow of the caller's (SetTopicFlow), for streams too long to
// hold, such as a generated million notifications.
//
// The front runs on its own reactor thread ("front"). Every public operation may be
// called from any thread: it runs on the front's thread and has taken effect when it
// returns. Answer functions run on the front's thread.
#ifndef QORV_TEST_FRONT_H
#define QORV_TEST_FRONT_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "QorvFtdcUserApiStruct.h"
#include "event/EventHandler.h"
#include "event/SelectReactor.h"
#include "flow/CachedFlow.h"
#include "ftdfield/FtdData.h"
#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/FTDCSession.h"
#include "network/ServiceName.h"

namespace zelvo_zrk {
class CServerBase;
}

namespace qorv_testfront {

// The ErrorMsg (with ErrorID 1) of a request the front has no answer for, and of a
// market-data snapshot of an instrument the feed does not carry.
extern const char *const FRONT_UNSUPPORTED_REQUEST;
extern const char *const FRONT_NO_MARKET_DATA;

class CTestFront;
class CFrontHandler;
class CSessionFlowView;
class CTradingDesk;
class CCertificationDesk;
class CMarketDataFeed;

// One request as the front received it.
struct TFrontRequest
{
	uint32_t SessionID;
	uint16_t Series;
	uint32_t SequenceNo;
	uint32_t TID;
	uint32_t RequestId;
	uint8_t Chain;
	// The whole package, header in front.
	std::string Bytes;

	// The records of the type that the package carries, in order.
	template <class T>
	std::vector<T> Records() const;
};

// One client connection of the front (front thread only).
class CFrontSession : public zelvo_zrk::CFTDCSession, public zelvo_zrk::CFtdcRspCallback
{
public:
	// sendLimit: the session closes once it has sent that many packages (-1: never).
	CFrontSession(CTestFront *front, zelvo_zrk::CReactor *reactor, zelvo_zrk::CChannel *channel, int sendLimit);
	~CFrontSession() override;

	// Sends the package at once on series 0, outside any sequence (login answers,
	// dissemination notices).
	void SendDirect(zelvo_zrk::CFTDCPackage *package);
	// Answers a request on its series (dialog 1 or query 4): the records in packages of
	// perPackage records each, every package with the RspInfo when one is given, chain
	// 'C' on all but the last package, 'L' on the last; no records: one package with
	// the RspInfo alone. The request id is the request's.
	void Reply(const zelvo_zrk::CFTDCPackage *request, uint32_t tid, const zelvo_zrk::CFieldDescribe *describe,
		const std::vector<const void *> &records, const CFTDQorvRspInfoField *rspInfo, int perPackage = 1);
	// Publishes a flow on a topic series from startId (a record id: the next package
	// sent is record startId, numbered startId + 1).
	void PublishFlow(zelvo_zrk::CReadOnlyFlow *flow, uint16_t series, int startId);
	// Sends now what the session's flows hold and it has not sent (one round, up to 40
	// packages a flow), so that an answer made next goes out after the topic packages
	// made before it, as a front sends its packages in the order it made them.
	void SendPublished();

	// Faults (one-way for this session).
	void GoSilent();
	void StopReading(bool stop) { m_bStopReading = stop; }
	// Sends the last package sent on the series again with its number.
	void SendDuplicate(uint16_t series);
	// Sends the last package sent on the series numbered one past the next number.
	void SkipSequenceNumber(uint16_t series);
	// Sends a package whose FTDC header is invalid.
	void SendMalformed();
	// An orderly close: what is queued is written first.
	void Close();
	// An abortive close: nothing more is sent, and the connection is reset (the peer gets
	// a TCP reset; what is still queued or in flight is dropped).
	void Reset();

	bool IsLoggedIn() const { return m_bLoggedIn; }
	void SetLoggedIn() { m_bLoggedIn = true; }
	// The session's number on its front (1 for the first accepted) and its client's
	// address ("127.0.0.1:PORT"), as the front's session log names it.
	int GetNumber() const { return m_nNumber; }
	const std::string &GetPeer() const { return m_Peer; }
	void SetNumber(int number) { m_nNumber = number; }
	// True once the session publishes something on the series.
	bool IsPublishing(uint16_t series) const { return View(series) != nullptr; }
	int GetSentCount() const { return m_nSent; }
	CTestFront *GetFront() const { return m_pFront; }

	// A package the client sent: recorded and answered by the front's table.
	int HandleResponse(zelvo_zrk::CFTDCPackage *package, zelvo_zrk::CFTDCSession *session) override;
	void GetIds(int *readId, int *writeId) override;
	int HandleEvent(int id, uint32_t dwParam, void *pParam) override;

	// A package may go out: false once the send limit is reached (the session then
	// closes after what it has queued).
	bool TakeSendBudget();
	// Resets the connection on the next turn of the front's loop; nothing more is sent.
	void ResetSoon();

private:
	CSessionFlowView *View(uint16_t series) const;
	// A copy of the last record sent on the series, or false when none was sent.
	bool CopyLastSent(uint16_t series, zelvo_zrk::CFTDCPackage *package, int *recordId);

	CTestFront *m_pFront;
	zelvo_zrk::CCachedFlow m_DialogAnswers;
	zelvo_zrk::CCachedFlow m_QueryAnswers;
	std::map<uint16_t, CSessionFlowView *> m_Views;
	int m_nSendLimit;
	int m_nSent;
	bool m_bSilent;
	bool m_bStopReading;
	bool m_bLoggedIn;
	bool m_bClosing;
	bool m_bResetting;
	int m_nNumber;
	std::string m_Peer;
};

class CTestFront
{
public:
	// An answer: called on the front's thread with the session and the request.
	typedef std::function<void(CFrontSession *session, zelvo_zrk::CFTDCPackage *request)> TAnswer;

	// A front for the service name; nothing listens before Start.
	explicit CTestFront(const char *listenAddress = "tcp://127.0.0.1:0");
	// Stops the front when it runs.
	~CTestFront();
	CTestFront(const CTestFront &) = delete;
	CTestFront &operator=(const CTestFront &) = delete;

	// The front's certificate and private key (PEM files, the key not encrypted) for an
	// ssl:// address, and the CA file client certificates must be signed by (empty:
	// clients are not asked for a certificate). Before Start. A handshake that fails
	// prints one line, "testfront: TLS handshake failed: <OpenSSL's reason>".
	void SetCertificate(const std::string &certificateFile, const std::string &keyFile,
		const std::string &caFile = std::string());

	// Where the front says what its clients do (null, the default: nowhere), one line each,
	// flushed: "testfront: session N from HOST:PORT opened" when it accepts a connection,
	// "testfront: session N from HOST:PORT logged in: BrokerID '...', UserID '...'" for a
	// login it accepts ("login refused [ErrorID] ErrorMsg: BrokerID ..." for one it
	// refuses), and "testfront: session N from HOST:PORT closed: reason 0x... (what it
	// means)" when the session ends, also when Stop ends it. Before Start.
	void SetSessionLog(FILE *out) { m_pSessionLog = out; }

	// Listens and starts the front's thread; false (with GetError) when the address
	// cannot be listened on, or is an ssl:// address without a certificate or with one
	// that cannot be loaded.
	bool Start();
	// Closes every session and ends the front's thread.
	void Stop();
	const std::string &GetError() const { return m_Error; }
	// Writes what a new front accepts of a login, then what its desks trade, refuse and
	// certify (the trading desk's and the certification desk's Describe) and the errors
	// the front answers itself, for users of the testfront program.
	static void Describe(FILE *out);
	// The port listened on (the one the system chose for port 0).
	int GetPort() const { return m_ListenName.GetPort(); }
	// The address clients register: the listen address with the port filled in.
	std::string GetAddress() const;

	// The login answer: trading day (8 digits), data center, error (0: accepted), and
	// the request limits sent with it (null: none).
	void SetTradingDay(const char *tradingDay);
	std::string GetTradingDay();
	void SetDataCenterID(int dataCenterID);
	void SetLoginError(int errorID, const char *errorMsg);
	void SetRequestLimits(const CFTDQorvApiReqLimitField *limits);
	// The request limits a login answer carries unless SetRequestLimits sets others.
	static CFTDQorvApiReqLimitField DefaultRequestLimits();
	// The XMP heartbeat timeout of sessions accepted from now on (seconds).
	void SetHeartbeatTimeout(int seconds);

	// The answer to a request TID; an empty function leaves the request unanswered.
	void SetAnswer(uint32_t requestTid, TAnswer answer);
	// Removes the entry: the TID gets an error answer again.
	void ClearAnswer(uint32_t requestTid);

	// The next count requests of the TID are answered with this RspInfo instead of their
	// usual answer (a request record echoed back with it where the answer carries one).
	void ScriptError(uint32_t requestTid, int errorID, const char *errorMsg, int count = 1);
	// Front thread: takes one scripted error of the TID into rspInfo; false when none.
	bool TakeScriptedError(uint32_t requestTid, CFTDQorvRspInfoField *rspInfo);

	// The desks whose answers the table holds by default (their settings and what they
	// hold can be read and set from any thread). The market-data feed starts on the
	// default market-data topic (CMarketDataFeed::SetTopicID changes it).
	CTradingDesk *GetTradingDesk() { return m_pTradingDesk.get(); }
	CCertificationDesk *GetCertificationDesk() { return m_pCertificationDesk.get(); }
	CMarketDataFeed *GetMarketDataFeed() { return m_pMarketDataFeed.get(); }

	// Appends a notification of one record to a topic (chain 'L').
	void Publish(uint16_t series, uint32_t tid, const zelvo_zrk::CFieldDescribe *describe, const void *record);
	template <class T>
	void Publish(uint16_t series, uint32_t tid, const T &record)
	{
		Publish(series, tid, zelvo_zrk::GetFtdDescribe<T>(), &record);
	}
	// Packages the topic holds.
	int GetTopicCount(uint16_t series);
	// Publishes the caller's flow on the topic in place of the front's own, to sessions
	// whose login asks for the topic from now on (null: the front's own again). The flow
	// is read on the front's thread and must outlive the front's sessions.
	void SetTopicFlow(uint16_t series, zelvo_zrk::CReadOnlyFlow *flow);

	// Sends a dissemination notice to every logged-in session.
	void SendDissemination(const std::vector<CFTDQorvDisseminationField> &counts);

	// Faults. The next session accepted closes once it has sent that many packages
	// (its login answer and notices included).
	void CloseNextSessionAfter(int packages);
	// For every current session:
	void CloseSessions();
	void GoSilent();
	void StopReading(bool stop);
	void SendDuplicate(uint16_t series);
	void SkipSequenceNumber(uint16_t series);
	void SendMalformed();
	// A session that is about to send one of these records (ids) of the topic resets its
	// connection instead, without sending it; each point is used once, in ascending order.
	// Replaces the points scripted before for the topic.
	void ResetWhenSending(uint16_t series, const std::vector<int> &recordIds);
	// Connections reset at scripted points so far.
	int GetScriptedResetCount() const { return m_nScriptedResets.load(); }
	// A connection whose TLS handshake the front refuses (a client certificate it does not
	// take) ends with a reset rather than an orderly close: its alert, then the reset, as a
	// front that aborts such connections does. Sessions it accepts close as before.
	void ResetRefusedConnections(bool reset);

	// What happened so far.
	int GetSessionCount();
	int GetAcceptedCount() const { return m_nAccepted.load(); }
	int GetLoginCount() const { return m_nLogins.load(); }
	std::vector<TFrontRequest> GetRequests();
	// The requests of one TID.
	std::vector<TFrontRequest> GetRequests(uint32_t tid);
	// Forgets the requests recorded so far, so a long run keeps the front's memory flat.
	void ClearRequests();

	// Runs the task on the front's thread and waits for it (at once when the thread
	// does not run). For answer functions and tests that look at sessions.
	void Run(const std::function<void()> &task);

	// The front's reactor, for handlers that run on the front's thread.
	zelvo_zrk::CReactor *GetReactor() { return &m_Reactor; }
	// Front thread: the topic's flow (made when first asked for).
	zelvo_zrk::CCachedFlow *TopicFlow(uint16_t series);
	// Front thread: the flow sessions receive on the topic: the caller's (SetTopicFlow),
	// else the front's own.
	zelvo_zrk::CReadOnlyFlow *PublishedFlow(uint16_t series);
	// Front thread: true when a session about to send the record of the topic must reset
	// its connection instead (a scripted point, used up by this call).
	bool TakeResetPoint(uint16_t series, int recordId);
	// Front thread: the built-in login answer.
	void AnswerLogin(CFrontSession *session, zelvo_zrk::CFTDCPackage *request);
	// Front thread: a request arrived on a session.
	void OnRequest(CFrontSession *session, zelvo_zrk::CFTDCPackage *request);
	// Front thread: a connection is waiting on the listening socket, a session ended.
	void Accept();
	void OnSessionEnded(CFrontSession *session, int reason);
	int GetListenId() const;

private:
	void ForEachSession(const std::function<void(CFrontSession *)> &visit);
	// A line of the session log about the session (nothing without a log).
	void LogSession(const CFrontSession *session, const std::string &what);
	// The text of a certificate that could not be loaded (-1 to -4).
	std::string CertificateError(int result) const;

	zelvo_zrk::CSelectReactor m_Reactor;
	// The front's handler on its reactor: the listening socket, tasks, session ends.
	CFrontHandler *m_pHandler;
	zelvo_zrk::CServiceName m_ListenName;
	zelvo_zrk::CServerBase *m_pServer;
	std::string m_CertificateFile;
	std::string m_KeyFile;
	std::string m_CaFile;
	std::string m_Error;
	bool m_bRunning;
	FILE *m_pSessionLog;
	// Stop has begun: the sessions that end from now on end because the front stops.
	bool m_bStopping;
	std::set<CFrontSession *> m_Sessions;
	std::map<uint16_t, zelvo_zrk::CCachedFlow *> m_Topics;
	std::map<uint16_t, zelvo_zrk::CReadOnlyFlow *> m_OuterTopics;
	// Scripted reset points by topic, ascending, and the next one to use.
	std::map<uint16_t, std::pair<std::vector<int>, size_t>> m_ResetPoints;
	std::atomic<int> m_nScriptedResets;
	bool m_bResetRefused;
	std::map<uint32_t, TAnswer> m_Answers;
	std::string m_TradingDay;
	int m_nDataCenterID;
	int m_nLoginErrorID;
	std::string m_LoginErrorMsg;
	bool m_bHasLimits;
	CFTDQorvApiReqLimitField m_Limits;
	int m_nHeartbeatTimeout;
	int m_nNextSendLimit;
	std::mutex m_RequestLock;
	std::vector<TFrontRequest> m_Requests;
	std::atomic<int> m_nAccepted;
	std::atomic<int> m_nLogins;
	// Scripted errors by request TID: the RspInfo and how many requests remain.
	std::map<uint32_t, std::pair<CFTDQorvRspInfoField, int>> m_ScriptedErrors;
	std::unique_ptr<CTradingDesk> m_pTradingDesk;
	std::unique_ptr<CCertificationDesk> m_pCertificationDesk;
	std::unique_ptr<CMarketDataFeed> m_pMarketDataFeed;
};

template <class T>
std::vector<T> TFrontRequest::Records() const
{
	std::vector<T> records;
	zelvo_zrk::CFTDCPackage package;
	package.Allocate(static_cast<int>(Bytes.size()), 0);
	package.Reset();
	package.Truncate(0);
	package.Append(Bytes.data(), static_cast<int>(Bytes.size()));
	if (package.ValidPackage() <= 0)
		return records;
	const zelvo_zrk::CFieldDescribe *describe = zelvo_zrk::GetFtdDescribe<T>();
	for (zelvo_zrk::CFieldIterator it = package.GetFieldIterator(describe); !it.IsEnd(); it.Next()) {
		T record;
		if (it.Retrieve(&record) > 0)
			records.push_back(record);
	}
	return records;
}

} // namespace qorv_testfront

#endif
