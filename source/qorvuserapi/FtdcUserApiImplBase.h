// The user API object behind both facades: it owns a select reactor and the thread that
// runs it, is itself the session factory that keeps one session to a front (through the
// name-server client), builds the FTDC session on each new connection, publishes the
// dialog and query request flows, holds the topic subscribers with their counter files,
// receives every package no subscriber takes, and keeps the trading day of the last
// login in a resume file under the flow path.
//
// Threads: the reactor thread "api" runs the sessions, every subscriber and every
// callback to the callback object; request methods run on the application's threads
// under the API mutex; set-up calls are made before Init.
#ifndef QORV_FTDC_USER_API_IMPL_BASE_H
#define QORV_FTDC_USER_API_IMPL_BASE_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "QorvFtdcUserApiStruct.h"
#include "event/Mutex.h"
#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/FTDCSubscriber.h"
#include "qorvuserapi/NsSessionFactory.h"
#include "qorvuserapi/QorvFtdcUserApi.h"
#include "qorvuserapi/UserApiProfile.h"
#include "qorvuserapi/UserLog.h"

namespace zelvo_zrk {
class CFieldDescribe;
class CMulticastClientApi;
class CPipeEventHandler;
class CReactor;
} // namespace zelvo_zrk

namespace zelvo_deep_supervise {
class CDeepSuperviseUserApi;
}

class CFtdcUserSubscriber;
class CFtdcUserDialogFlow;
class CUserFlow;
class CMDMultiPackageHandler;
class CTopicDepthMarketDataStorage;

// The sequence series of the dialog and query flows and of the four fixed topics.
const unsigned short SERIES_DIALOG = 1;
const unsigned short SERIES_PRIVATE = 2;
const unsigned short SERIES_PUBLIC = 3;
const unsigned short SERIES_QUERY = 4;
const unsigned short SERIES_USER = 5;
const unsigned short SERIES_FORQUOTE = 6;

// The resume file: the trading day and data center of the last successful login. Its
// path is the flow path, the instance name and "resume.con" joined; it holds one line,
// "%d,%s,%d\n" with the version (1), the trading day and the data center.
struct TResumeRecord
{
	std::string Path;
	int Version;
	char TradingDay[9];
	int DataCenterID;
};

// The version of the resume file's line.
const int RESUME_FILE_VERSION = 1;
// The most instrument ids one SubMarketData or UnSubMarketData call sends.
const int USER_API_MAX_SUB_INSTRUMENTS = 100;
// The heartbeat timeout a session gets unless the application sets another (seconds).
const unsigned int USER_API_DEFAULT_HEARTBEAT_TIMEOUT = 10;
// The certification request text is prepared in a buffer of this size and sent in
// pieces of at most this many characters.
const int USER_CERT_REQUEST_BUFFER_SIZE = 10240;
const int USER_CERT_PIECE_LENGTH = 800;
// The joined certification answer holds at most this many characters (the size of the
// request text's buffer, which an answer never needs to exceed): a longer join is
// refused like an answer that does not verify.
const size_t USER_CERT_ANSWER_MAX = 10240;
// The terminal's information is collected into a buffer of this size and sent when it
// holds at most this many characters.
const int TERMINAL_INFO_BUFFER_SIZE = 4096;
const int TERMINAL_INFO_MAX_LENGTH = 800;
// The proxy check writes its answer text into a buffer of this size.
const int PROXY_CERT_ANSWER_BUFFER_SIZE = 4097;

// The size of the running program's file (the target of the link), its low 32 bits as
// a signed number, for the login's UserProductFileSize. When the link or the file
// cannot be read, 0 and one line: "GetModuleFileName:[<error number>]" when the link
// cannot be read, "FindFirstFile:[<path>]" when the file it names cannot.
int ExecutableFileSize(const char *link);

class CFtdcUserApiImplBase : public CQorvFtdcUserApi,
							 public zelvo_zrk::CNsSessionFactory,
							 public zelvo_zrk::CFtdcRspCallback
{
	friend class CMDMultiPackageHandler; // reads GetSpi for its heartbeat warning

public:
	// On the reactor (owned from now on, not yet running): loads the resume file,
	// creates the dialog and query subscribers and the deep-supervise object.
	CFtdcUserApiImplBase(zelvo_zrk::CReactor *reactor, const char *pszFlowPath, const char *pszInstanceName,
		const TUserApiProfile &profile);
	// Added right after the interface's 69 operations, in slots 69 and 70 (declared
	// before the destructor, whose entries follow them): the response dispatch by TID
	// and the terminal-information step of the login.
	virtual void DispatchPackage(zelvo_zrk::CFTDCPackage *pPackage, unsigned short nSeries) = 0;
	virtual bool ReqDSSubmitLocalSystemInfo(int nRequestID) = 0;
	// After the reactor's loop has ended (or before it ever ran): the subscribers, the
	// request and counter flows, the logs and the deep-supervise object go; then the
	// session-factory bases end their sessions.
	~CFtdcUserApiImplBase() override;

	// Set-up and life.
	void Release() override;
	void Init(int createPipe) override;
	int Join() override;
	const char *GetTradingDay() override;
	void EnableMulticast(bool enable) override;
	void RegisterMulticastFront(const char *pszMulticastAddress) override;
	void RegisterFront(const char *pszFrontAddress) override;
	void RegisterQryFront(const char *pszFrontAddress) override;
	void RegisterNameServer(const char *pszNsAddress) override;
	void RegisterSpi(CQorvFtdcUserSpi *pSpi) override;
	int RegisterCertificateFile(const char *pszCertFileName, const char *pszKeyFileName, const char *pszCaFileName,
		const char *pszKeyFilePassword) override;
	// A topic id whose low 16 bits are 0 (the login answers' series) is refused with one
	// line: nothing is subscribed. One on the dialog or query series (1 or 4) opens its
	// counter file and sets that series' resume type.
	void SubscribeTopic(int nTopicID, int nResumeType) override;
	void SubscribePrivateTopic(int nResumeType) override;
	void SubscribePublicTopic(int nResumeType) override;
	void SubscribeUserTopic(int nResumeType) override;
	void SubscribeForQuoteTopic(int nResumeType) override;
	void SetHeartbeatTimeout(unsigned int timeout) override;
	int OpenRequestLog(const char *pszReqLogFileName) override;
	int OpenResponseLog(const char *pszRspLogFileName) override;

	// Stops and frees the object, unless the caller is the object's own reactor thread
	// (a callback, which the stop would wait for): then one line says so, nothing
	// changes and the result is false.
	bool ReleaseObject();
	// For an object started in the process this one was forked from (whose thread and
	// connection stayed there): one line naming the operation, and true. False otherwise.
	// The facades ask it first in every operation (IsFtdcUserApiRefused), and then return
	// at once.
	bool IsRefusedHere(const char *operation);

	// Session factory and session callbacks (reactor thread).
	zelvo_zrk::CSession *CreateSession(zelvo_zrk::CChannel *channel, int tag) override;
	void OnSessionConnected(zelvo_zrk::CSession *session) override;
	// The request flows go under the API mutex first; the callback object is told
	// afterwards, without the mutex, so a request made from OnFrontDisconnected returns
	// -1 and a callback may wait for threads that make requests.
	void OnSessionDisconnected(zelvo_zrk::CSession *session, int reason) override;
	void OnSessionWarning(zelvo_zrk::CSession *session, int eventId, int param) override;
	// Packages on a series without a subscriber: login answers first apply the server's
	// limits and the new trading day; everything is then dispatched. Always 0.
	int HandleResponse(zelvo_zrk::CFTDCPackage *package, zelvo_zrk::CFTDCSession *session) override;

	// True on the object's own reactor thread, where Release must not be called.
	bool IsApiThread() const;

	// The hardware address of the adapter whose first IPv4 address is the session's
	// local address, as "XX:XX:XX:XX:XX:XX", into out (at least 50 bytes, cleared by the
	// caller): its length, 0 when no adapter matched (a loopback connection among
	// them, or adapters that cannot be listed), -1 without a session.
	int GetLocalMacAddress(char *out);

	// Whether a certification answer has been accepted (and no answer package came since).
	bool IsLocalCertified() const { return m_LocalCertified.load(std::memory_order_acquire); }
	// Replaces the deep-supervise object (the old one is deleted, the new one owned).
	// For tests, before Init.
	void SetDeepSuperviseForTesting(zelvo_deep_supervise::CDeepSuperviseUserApi *deepSupervise);

	const TUserApiProfile &GetProfile() const { return m_Profile; }
	// The subscriber of a series, or null.
	CFtdcUserSubscriber *GetSubscriber(unsigned short series) const;
	int GetSubscriberCount() const { return static_cast<int>(m_Subscribers.size()); }
	const TResumeRecord &GetResume() const { return m_Resume; }
	const std::string &GetFlowPath() const { return m_FlowPath; }
	const std::string &GetInstanceName() const { return m_InstanceName; }
	unsigned int GetHeartbeatTimeout() const { return m_HeartbeatTimeout; }
	bool IsSubscribed() const { return m_Subscribed; }

protected:
	// The common request path: the request package prepared for the TID with chain 'L'
	// and the request id, one field packed from the record, sent on the dialog or the
	// query flow under its flow control; with a log name and an open request log, the
	// request-log line. Takes the API mutex. 0, -1, -2 or -3; -1 for a null record.
	int SendRequest(uint32_t tid, const zelvo_zrk::CFieldDescribe *describe, const void *record, int requestId,
		unsigned short series, const char *logName);
	// The same with the API mutex held by the caller.
	int SendRequestLocked(uint32_t tid, const zelvo_zrk::CFieldDescribe *describe, const void *record, int requestId,
		unsigned short series, const char *logName);

	// The send path of a request built in m_Package (API mutex held): flow control,
	// header finished, appended to the flow. 0, -1 (no session, or the flow holds 10000
	// unsent requests), -2 or -3.
	int SendToDialogFlow();
	int SendToQueryFlow();

	// A request-log line (API mutex held): reactor time, log name, result, the record's
	// dump with secret members empty.
	void WriteRequestLog(const char *logName, int result, const zelvo_zrk::CFieldDescribe *describe,
		const void *record);

	// Appends the dissemination list of a login to m_Package (API mutex held): one
	// field per subscriber in ascending series order with the point to resume from:
	// 0 from the start, the received count, or -1 for new packages only. Fields the
	// package has no room for are left out, with one line naming the operation.
	void AppendDisseminationList(const char *operation);

	// Appends the instrument ids (at most limit of them, each cut to 30 characters, a
	// null id empty) to m_Package, prepared for the TID with chain 'C'; a field the
	// package has no room for goes into a fresh 'C' package after the full one is sent
	// on the dialog flow (API mutex held).
	void AppendInstruments(uint32_t tid, char *instrumentIds[], int count, int limit);

	// The login package (API mutex held): a copy of the caller's record, with the resume
	// file's trading day and data center when topics are subscribed, the version, the
	// protocol, the session's MAC and IP addresses, and for the user login (not the
	// query login) the "GM" password digest and the executable's size; then the
	// dissemination list; sent on the dialog or the query flow, never logged.
	int SendLogin(uint32_t tid, const CFTDQorvReqUserLoginField *pReqUserLogin, int nRequestID,
		unsigned short series, bool userLogin);

	// Handlers the dispatch calls for TIDs without a callback shape of their own.
	// The dissemination notice: each listed series that has a subscriber takes the
	// listed count (in its counter file too); no callback, no log line.
	void HandleDissemination(zelvo_zrk::CFTDCPackage *package, unsigned short series);
	void HandleMarketDataUpdate(zelvo_zrk::CFTDCPackage *package, unsigned short series);
	void HandleUserCertification(zelvo_zrk::CFTDCPackage *package, unsigned short series);

	// What the dispatch reads on the reactor thread.
	CQorvFtdcUserSpi *GetSpi() const { return m_Spi.load(std::memory_order_acquire); }
	CUserLog *GetResponseLog() { return &m_ResponseLog; }
	time_t GetReactorTime() const;

	const TUserApiProfile m_Profile;
	std::atomic<CQorvFtdcUserSpi *> m_Spi;
	// The request package every request method builds in (API mutex held).
	zelvo_zrk::CFTDCPackage m_Package;
	zelvo_zrk::CMutex m_ApiMutex;
	// Opened at any moment on any thread; each line goes whole to the file open then.
	CUserLog m_RequestLog;
	CUserLog m_ResponseLog;
	// The certification answer joined so far (reactor thread), and whether the pieces
	// since the last first piece went beyond USER_CERT_ANSWER_MAX.
	std::string m_UserCertRspData;
	bool m_bUserCertRspOverflow;
	// Written by the certification answer on the reactor thread, read by the proxy
	// requests on the application's threads.
	std::atomic<bool> m_LocalCertified;
	zelvo_deep_supervise::CDeepSuperviseUserApi *m_DeepSupervise;
	char m_CertAppID[64];
	CFtdcUserDialogFlow *m_DialogFlow;
	CFtdcUserDialogFlow *m_QueryFlow;
	CUserFlow *m_PrivateFlow;
	CUserFlow *m_UserFlow;
	CUserFlow *m_PublicFlow;
	CUserFlow *m_ForQuoteFlow;
	bool m_MulticastEnabled;
	CMDMultiPackageHandler *m_MulticastHandler;
	zelvo_zrk::CMulticastClientApi *m_MulticastClient;
	// Every handler and client made, kept until the object goes: a client keeps
	// delivering to the handler it was given.
	std::vector<CMDMultiPackageHandler *> m_MulticastHandlers;
	std::vector<zelvo_zrk::CMulticastClientApi *> m_MulticastClients;
	std::map<unsigned short, CFtdcUserSubscriber *> m_Subscribers;
	std::map<int, CUserFlow *> m_TopicFlows;
	std::atomic<uint32_t> m_SessionID;
	// The current session's local address text (API mutex): set when its session is
	// made, cleared when it is lost.
	bool m_bHasSession;
	char m_SessionLocalAddress[64];
	std::string m_FlowPath;
	unsigned int m_HeartbeatTimeout;
	CTopicDepthMarketDataStorage *m_DepthMarketData;
	TResumeRecord m_Resume;
	std::atomic<bool> m_Subscribed;
	std::string m_InstanceName;
	int m_MaxSubInstruments;
	int m_MaxUnSubInstruments;
	zelvo_zrk::CPipeEventHandler *m_PipeHandler;
	// Whether Init has made the reactor's thread, and whether its last start failed
	// inside (a later Init then takes the start up again).
	bool m_bThreadMade;
	std::atomic<bool> m_bInitFailed;

private:
	// The resume file: read at construction (an invalid or missing file gives the
	// defaults, written back at once); written after each login answer without error,
	// replaced whole or left as it was (a name that is not a regular file is never
	// written).
	void LoadResume();
	void SaveResume();
	// A fixed topic's counter flow (opened on its first subscription) and subscriber.
	void SubscribeFixedTopic(CUserFlow **flow, const char *name, unsigned short series, int resumeType);
	// Creates the series' subscriber, or only sets its resume type when it exists.
	void RegisterSubscriber(unsigned short series, CUserFlow *flow, int resumeType);
	// A login answer's rate limits, trading day and communication phase.
	void HandleLoginAnswer(zelvo_zrk::CFTDCPackage *package, bool *drop);
	int SendToFlow(CFtdcUserDialogFlow *flow, unsigned short series);
	// Every session of the factory disconnected with reason 0 (the reactor no longer
	// runs, so no callback follows): their endpoints stop using the flows.
	void EndSessions();
};

#endif
