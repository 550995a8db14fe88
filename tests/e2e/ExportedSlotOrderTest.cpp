// Every operation of both exported API classes called once through the class an
// application compiles against, and every callback of both exported callback classes
// reached, against a test front in this program. An operation that sits in another
// place of the library's table than in the header calls another operation: its request
// reaches the front with another TID or record, or its effect is missing; a callback in
// another place is called for another answer. So each request row below says, typed by
// hand from the interface tables (never from the table the libraries are generated
// from), the TID and record the front must see and the callback its answer must reach.
//
// The name-server registration and the lost connection are checked in tests of their
// own: a name server is asked only after a five-second pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DeepSuperviseUserApi.h"
#include "MdTestSupport.h"
#include "QorvFtdcMduserApi.h"
#include "QorvFtdcTraderApi.h"
#include "TraderTestSupport.h"
#include "support/DatagramPorts.h"
#include "support/RelayedTerminal.h"
#include "support/StdoutCapture.h"
#include "support/TestCertificates.h"
#include "testfront/CertificationAnswers.h"
#include "testfront/MarketDataFeed.h"
#include "testfront/TestFront.h"

using qorv_testfront::CMarketDataFeed;
using qorv_testfront::CPackageSpec;
using qorv_testfront::CTestFront;
using qorv_testfront::TFrontRequest;

namespace {

const int DIALOG = 1;
const int QUERY = 4;
const int PRIVATE_TOPIC = 2;

// A record of the type with every byte set to fill: each row's record is told apart by
// its byte, in texts and numbers alike.
template <class T>
T Filled(char fill)
{
	T record;
	memset(static_cast<void *>(&record), fill, sizeof(record));
	return record;
}

template <class T>
std::string Text(const T &record)
{
	return Dump(&record, zelvo_zrk::GetFtdDescribe<T>());
}

// What the front received for a request: the request itself and the text of its one
// record of the expected type ("" when it holds another count of them).
struct TReceived
{
	const TFrontRequest *Request = nullptr;
	std::string Record;
};

// One request operation of an exported class: what it is called with, what the front must
// receive and which callback its answer must reach.
template <class TApi>
struct TRequestRow
{
	const char *Name;
	uint32_t Tid;
	int Series;
	const char *Answer;
	// Calls the operation with a record filled with the byte and the request id; the
	// record's text into *sent.
	std::function<int(TApi *api, char fill, int requestId, std::string *sent)> Call;
	// The text of the request's record of the row's type.
	std::function<std::string(const TFrontRequest &request)> Received;
};

template <class TApi, class T>
TRequestRow<TApi> Row(const char *name, int (TApi::*operation)(T *, int), uint32_t tid, int series,
	const char *answer)
{
	TRequestRow<TApi> row;
	row.Name = name;
	row.Tid = tid;
	row.Series = series;
	row.Answer = answer;
	row.Call = [operation](TApi *api, char fill, int requestId, std::string *sent) {
		T record = Filled<T>(fill);
		*sent = Text(record);
		return (api->*operation)(&record, requestId);
	};
	row.Received = [](const TFrontRequest &request) {
		std::vector<T> records = request.Records<T>();
		return records.size() == 1 ? Text(records[0]) : std::string();
	};
	return row;
}

// The request rows of the trader class after the login, in its order (the login, the
// certification and the proxy submission, which need records of their own, are called
// apart).
std::vector<TRequestRow<CQorvFtdcTraderApi>> TraderRequestRows()
{
	typedef CQorvFtdcTraderApi A;
	return {
		Row("ReqUserLogout", &A::ReqUserLogout, 0x5003, DIALOG, "OnRspUserLogout"),
		Row("ReqUserPasswordUpdate", &A::ReqUserPasswordUpdate, 0x5005, DIALOG, "OnRspUserPasswordUpdate"),
		Row("ReqOrderInsert", &A::ReqOrderInsert, 0x5020, DIALOG, "OnRspOrderInsert"),
		Row("ReqOrderAction", &A::ReqOrderAction, 0x5022, DIALOG, "OnRspOrderAction"),
		Row("ReqQuoteInsert", &A::ReqQuoteInsert, 0x5024, DIALOG, "OnRspQuoteInsert"),
		Row("ReqQuoteAction", &A::ReqQuoteAction, 0x5026, DIALOG, "OnRspQuoteAction"),
		Row("ReqForQuote", &A::ReqForQuote, 0x5028, DIALOG, "OnRspForQuote"),
		Row("ReqMarginCombAction", &A::ReqMarginCombAction, 0x502a, DIALOG, "OnRspMarginCombAction"),
		Row("ReqUserDeposit", &A::ReqUserDeposit, 0x502c, DIALOG, "OnRspUserDeposit"),
		Row("ReqQryOrder", &A::ReqQryOrder, 0x5041, QUERY, "OnRspQryOrder"),
		Row("ReqQryTrade", &A::ReqQryTrade, 0x5043, QUERY, "OnRspQryTrade"),
		Row("ReqQryUserInvestor", &A::ReqQryUserInvestor, 0x5045, QUERY, "OnRspQryUserInvestor"),
		Row("ReqQryTradingCode", &A::ReqQryTradingCode, 0x5047, QUERY, "OnRspQryTradingCode"),
		Row("ReqQryInvestorAccount", &A::ReqQryInvestorAccount, 0x5049, QUERY, "OnRspQryInvestorAccount"),
		Row("ReqQryInstrument", &A::ReqQryInstrument, 0x504b, QUERY, "OnRspQryInstrument"),
		Row("ReqQryExchange", &A::ReqQryExchange, 0x504d, QUERY, "OnRspQryExchange"),
		Row("ReqQryInvestorPosition", &A::ReqQryInvestorPosition, 0x504f, QUERY, "OnRspQryInvestorPosition"),
		Row("ReqQryComplianceParam", &A::ReqQryComplianceParam, 0x5053, QUERY, "OnRspQryComplianceParam"),
		Row("ReqQryInvestorFee", &A::ReqQryInvestorFee, 0x5059, QUERY, "OnRspQryInvestorFee"),
		Row("ReqQryInvestorMargin", &A::ReqQryInvestorMargin, 0x5061, QUERY, "OnRspQryInvestorMargin"),
		Row("ReqQryInvestorCombPosition", &A::ReqQryInvestorCombPosition, 0x5063, QUERY,
			"OnRspQryInvestorCombPosition"),
		Row("ReqQryInvestorLegPosition", &A::ReqQryInvestorLegPosition, 0x5065, QUERY, "OnRspQryInvestorLegPosition"),
		Row("ReqQryInstrumentGroup", &A::ReqQryInstrumentGroup, 0x5067, QUERY, "OnRspQryInstrumentGroup"),
		Row("ReqQryClientMarginCombType", &A::ReqQryClientMarginCombType, 0x5069, QUERY,
			"OnRspQryClientMarginCombType"),
		Row("ReqExecOrderInsert", &A::ReqExecOrderInsert, 0x506b, DIALOG, "OnRspExecOrderInsert"),
		Row("ReqExecOrderAction", &A::ReqExecOrderAction, 0x506d, DIALOG, "OnRspExecOrderAction"),
		Row("ReqQrySystemTime", &A::ReqQrySystemTime, 0x5080, QUERY, "OnRspQrySystemTime"),
		Row("ReqQryMarginPrefParam", &A::ReqQryMarginPrefParam, 0x5086, QUERY, "OnRspQryMarginPrefParam"),
	};
}

// A notification the front publishes on a topic, and the callback it must reach.
struct TNotificationRow
{
	uint32_t Tid;
	const char *Callback;
	bool WithRspInfo;
	// The package (a record filled with the byte, after an RspInfo for an error
	// notification) and the record's text.
	std::function<CPackageSpec(char fill, const CFTDQorvRspInfoField &rspInfo, std::string *text)> Make;
};

template <class T>
TNotificationRow Notice(uint32_t tid, const char *callback, bool withRspInfo)
{
	return {tid, callback, withRspInfo, [tid, withRspInfo](char fill, const CFTDQorvRspInfoField &rspInfo,
											 std::string *text) {
				CPackageSpec package(tid);
				if (withRspInfo)
					package.Add(rspInfo);
				T record = Filled<T>(fill);
				*text = Text(record);
				package.Add(record);
				return package;
			}};
}

// The notifications of the trader callback class, in its order.
std::vector<TNotificationRow> TraderNotificationRows()
{
	return {
		Notice<CFTDQorvFlowMessageCancelField>(0x5030, "OnRtnFlowMessageCancel", false),
		Notice<CFTDQorvTradeField>(0x5032, "OnRtnTrade", false),
		Notice<CFTDQorvOrderField>(0x5033, "OnRtnOrder", false),
		Notice<CFTDQorvInputOrderField>(0x5034, "OnErrRtnOrderInsert", true),
		Notice<CFTDQorvOrderActionField>(0x5035, "OnErrRtnOrderAction", true),
		Notice<CFTDQorvInstrumentStatusField>(0x5036, "OnRtnInstrumentStatus", false),
		Notice<CFTDQorvInvestorAccountDepositResField>(0x5037, "OnRtnInvestorAccountDeposit", false),
		Notice<CFTDQorvRtnQuoteField>(0x5038, "OnRtnQuote", false),
		Notice<CFTDQorvInputQuoteField>(0x5039, "OnErrRtnQuoteInsert", true),
		Notice<CFTDQorvQuoteActionField>(0x503a, "OnErrRtnQuoteAction", true),
		Notice<CFTDQorvReqForQuoteField>(0x503b, "OnRtnForQuote", false),
		Notice<CFTDQorvMarginCombinationLegField>(0x503c, "OnRtnMarginCombinationLeg", false),
		Notice<CFTDQorvInputMarginCombActionField>(0x503d, "OnRtnMarginCombAction", false),
		Notice<CFTDAPIQorvUserDepositField>(0x503e, "OnRtnUserDeposit", false),
		Notice<CFTDQorvExecOrderField>(0x506f, "OnRtnExecOrder", false),
		Notice<CFTDQorvInputExecOrderField>(0x7001, "OnErrRtnExecOrderInsert", true),
		Notice<CFTDQorvInputExecOrderActionField>(0x7002, "OnErrRtnExecOrderAction", true),
		Notice<CFTDQorvSyncMoneyTransferField>(0x7003, "OnRtnTransferMoney", false),
	};
}

// The callbacks of the trader callback class (written from the interface table) that
// the trader test reaches: every one but the lost connection (its own test) and the two
// query-front callbacks, which nothing calls.
const std::set<std::string> TRADER_CALLBACKS_REACHED = {"OnFrontConnected", "OnHeartBeatWarning", "OnPackageStart",
	"OnPackageEnd", "OnRspError", "OnRspUserLogin", "OnRspUserLogout", "OnRspUserPasswordUpdate", "OnRspOrderInsert",
	"OnRspOrderAction", "OnRspQuoteInsert", "OnRspQuoteAction", "OnRspForQuote", "OnRspMarginCombAction",
	"OnRspUserDeposit", "OnRtnFlowMessageCancel", "OnRtnTrade", "OnRtnOrder", "OnErrRtnOrderInsert",
	"OnErrRtnOrderAction", "OnRtnInstrumentStatus", "OnRtnInvestorAccountDeposit", "OnRtnQuote",
	"OnErrRtnQuoteInsert", "OnErrRtnQuoteAction", "OnRtnForQuote", "OnRtnMarginCombinationLeg",
	"OnRtnMarginCombAction", "OnRtnUserDeposit", "OnRspQueryUserLogin", "OnRspQryOrder", "OnRspQryTrade",
	"OnRspQryUserInvestor", "OnRspQryTradingCode", "OnRspQryInvestorAccount", "OnRspQryInstrument",
	"OnRspQryExchange", "OnRspQryInvestorPosition", "OnRspQryComplianceParam", "OnRspQryInvestorFee",
	"OnRspQryInvestorMargin", "OnRspQryInvestorCombPosition", "OnRspQryInvestorLegPosition",
	"OnRspQryInstrumentGroup", "OnRspQryClientMarginCombType", "OnRspExecOrderInsert", "OnRspExecOrderAction",
	"OnRtnExecOrder", "OnErrRtnExecOrderInsert", "OnErrRtnExecOrderAction", "OnRtnTransferMoney",
	"OnRspQrySystemTime", "OnRspQryMarginPrefParam", "OnRspDSUserCertification", "OnRspDSProxySubmitInfo",
	"OnRspQryQuote"};

// The market-data callback class, every callback recorded.
class CRecordingMdCallSpi : public CQorvFtdcMduserSpi, public CCallLog
{
public:
	void OnFrontConnected() override { Add(Plain("OnFrontConnected")); }
	void OnFrontDisconnected(int nReason) override { Add(Plain("OnFrontDisconnected", nReason)); }
	void OnHeartBeatWarning(int nTimeLapse) override { Add(Plain("OnHeartBeatWarning", nTimeLapse)); }
	void OnPackageStart(int nTopicID, int nSequenceNo) override { PackageStart(nTopicID, nSequenceNo); }
	void OnPackageEnd(int nTopicID, int nSequenceNo) override { PackageEnd(nTopicID, nSequenceNo); }
	void OnRspError(CFTDQorvRspInfoField *pRspInfo, int nRequestID, bool bIsLast) override
	{
		Add(Response<CFTDQorvRspInfoField>("OnRspError", nullptr, pRspInfo, nRequestID, bIsLast));
	}
	void OnRspUserLogin(CFTDQorvRspUserLoginField *pRecord, CFTDQorvRspInfoField *pRspInfo, int nRequestID,
		bool bIsLast) override
	{
		Add(Response("OnRspUserLogin", pRecord, pRspInfo, nRequestID, bIsLast));
	}
	void OnRspUserLogout(CFTDQorvRspUserLogoutField *pRecord, CFTDQorvRspInfoField *pRspInfo, int nRequestID,
		bool bIsLast) override
	{
		Add(Response("OnRspUserLogout", pRecord, pRspInfo, nRequestID, bIsLast));
	}
	void OnRtnDepthMarketData(CFTDQorvDepthMarketDataField *pRecord) override
	{
		Add(Notification("OnRtnDepthMarketData", pRecord, nullptr));
	}
	void OnRspSubMarketData(CFTDQorvSpecificInstrumentField *pRecord, CFTDQorvRspInfoField *pRspInfo, int nRequestID,
		bool bIsLast) override
	{
		Add(Response("OnRspSubMarketData", pRecord, pRspInfo, nRequestID, bIsLast));
	}
	void OnRspUnSubMarketData(CFTDQorvSpecificInstrumentField *pRecord, CFTDQorvRspInfoField *pRspInfo,
		int nRequestID, bool bIsLast) override
	{
		Add(Response("OnRspUnSubMarketData", pRecord, pRspInfo, nRequestID, bIsLast));
	}
	void OnRspGetMarketTopic(CFTDQorvRspMarketTopicField *pRecord, CFTDQorvRspInfoField *pRspInfo, int nRequestID,
		bool bIsLast) override
	{
		Add(Response("OnRspGetMarketTopic", pRecord, pRspInfo, nRequestID, bIsLast));
	}
	void OnRspGetMarketData(CFTDQorvRspDepthMarketDataField *pRecord, CFTDQorvRspInfoField *pRspInfo,
		int nRequestID, bool bIsLast) override
	{
		Add(Response("OnRspGetMarketData", pRecord, pRspInfo, nRequestID, bIsLast));
	}
};

// A name server: answers the first connection with the text and a NUL, then closes it.
class CNameServer
{
public:
	explicit CNameServer(const std::string &answer) : m_Answer(answer), m_nConnections(0)
	{
		m_Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in address{};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t length = sizeof(address);
		if (bind(m_Listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
			listen(m_Listener, 4) == 0 && getsockname(m_Listener, reinterpret_cast<sockaddr *>(&address), &length) == 0)
			m_nPort = ntohs(address.sin_port);
		m_Thread = std::thread([this] {
			int client = accept(m_Listener, nullptr, nullptr);
			if (client < 0)
				return;
			m_nConnections++;
			(void)!write(client, m_Answer.c_str(), m_Answer.size() + 1);
			char byte;
			// The client closes once it has read the answer.
			while (read(client, &byte, 1) > 0) {
			}
			close(client);
		});
	}
	~CNameServer()
	{
		shutdown(m_Listener, SHUT_RDWR);
		close(m_Listener);
		m_Thread.join();
	}
	std::string Address() const { return "tcp://127.0.0.1:" + std::to_string(m_nPort); }
	int Connections() const { return m_nConnections.load(); }

private:
	std::string m_Answer;
	int m_Listener;
	int m_nPort = 0;
	std::atomic<int> m_nConnections;
	std::thread m_Thread;
};

CFTDQorvApiReqLimitField GenerousLimits()
{
	CFTDQorvApiReqLimitField limits;
	limits.TradeMaxPerSec = 1000;
	limits.QueryMaxPerSec = 1000;
	limits.TradeUnFinishPerSec = 1000;
	limits.QueryUnFinishPerSec = 1000;
	return limits;
}

// The calls with the series of a topic, as "name sequenceNo".
std::vector<std::string> TopicShape(const std::vector<TTraderCall> &calls, int series)
{
	std::vector<std::string> shape;
	for (const TTraderCall &call : calls) {
		if (call.Series == series)
			shape.push_back(call.Name + " " + std::to_string(call.SequenceNo));
	}
	return shape;
}

} // namespace

TEST(ExportedSlotOrder, EveryTraderOperationAndCallback)
{
	CScratchFolder folder;
	CTestFront front;
	CTestFront queryFront;
	ASSERT_TRUE(front.Start()) << front.GetError();
	ASSERT_TRUE(queryFront.Start()) << queryFront.GetError();
	CFTDQorvApiReqLimitField limits = GenerousLimits();
	front.SetRequestLimits(&limits);
	CTestCertificates certificates;
	CRecordingTraderSpi spi;
	CTraderApiHolder holder(folder.FlowPath());
	CQorvFtdcTraderApi *api = holder.Get();
	ASSERT_NE(api, nullptr);
	const std::string requestLog = folder.FlowPath() + "request.log";
	const std::string responseLog = folder.FlowPath() + "response.log";

	// The set-up operations, each with what shows it took effect.
	EXPECT_EQ(api->Join(), 1);                              // Join: never started
	EXPECT_STREQ(api->GetTradingDay(), "");                  // GetTradingDay: no login yet
	api->RegisterFront(front.GetAddress().c_str());          // RegisterFront: the session below
	api->RegisterQryFront(queryFront.GetAddress().c_str());  // RegisterQryFront: nothing
	api->RegisterSpi(&spi);                                  // RegisterSpi: the callbacks below
	EXPECT_LT(api->RegisterCertificateFile("/nonexistent/cert.pem", "/nonexistent/key.pem", "/nonexistent/ca.pem", ""),
		0);                                                  // RegisterCertificateFile
	EXPECT_EQ(api->RegisterCertificateFile(certificates.Path("client.pem").c_str(),
				  certificates.Path("client.key").c_str(), certificates.Path("ca.pem").c_str(),
				  CTestCertificates::KEY_PASSWORD),
		0);
	api->SubscribePrivateTopic(RESUME_FROM_START);   // each subscription puts its series with
	api->SubscribePublicTopic(RESUME_NEW_ONLY);      // its resume point into the login
	api->SubscribeUserTopic(RESUME_FROM_RECEIVED);
	api->SubscribeForQuoteTopic(RESUME_NEW_ONLY);
	api->SetHeartbeatTimeout(2);                     // the warning below, after 2 s, not 6
	EXPECT_EQ(api->OpenRequestLog(requestLog.c_str()), 0);
	EXPECT_EQ(api->OpenResponseLog(responseLog.c_str()), 0);
	CFTDQorvDSUserInfoField relayedInfo;
	CFTDQorvDSProxyUserCertInField certIn;
	CFTDQorvDSProxyUserCertOutField certOut;
	CStdoutCapture notCertified;
	EXPECT_EQ(api->RegisterDSProxyUserCert(&relayedInfo, &certIn, &certOut), -3); // not certified
	EXPECT_EQ(notCertified.FinishWithoutThreadLines(),
		"CFtdcUserApiImpl::RegisterDSProxyUserCert, local Api not certficate.\n");
	api->Init();
	ASSERT_TRUE(WaitFor([&] { return spi.Count("OnFrontConnected") == 1; }));

	// ReqUserLogin: the login with its dissemination list.
	CFTDQorvReqUserLoginField login;
	snprintf(login.BrokerID, sizeof(login.BrokerID), "0001");
	snprintf(login.UserID, sizeof(login.UserID), "slot-user");
	ASSERT_EQ(api->ReqUserLogin(&login, 117), 0);
	ASSERT_TRUE(WaitFor([&] { return spi.Answered("OnRspUserLogin", 117); }));
	std::vector<TFrontRequest> logins = front.GetRequests(0x5001);
	ASSERT_EQ(logins.size(), 1u);
	EXPECT_EQ(logins[0].RequestId, 117u);
	ASSERT_EQ(logins[0].Records<CFTDQorvReqUserLoginField>().size(), 1u);
	EXPECT_STREQ(logins[0].Records<CFTDQorvReqUserLoginField>()[0].UserID, "slot-user");
	std::vector<std::pair<int, int>> points;
	for (const CFTDQorvDisseminationField &field : logins[0].Records<CFTDQorvDisseminationField>())
		points.emplace_back(field.SequenceSeries, field.SequenceNo);
	EXPECT_EQ(points, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {3, -1}, {4, 0}, {5, 0}, {6, -1}}));
	EXPECT_EQ(std::string(api->GetTradingDay()), front.GetTradingDay());

	// Every request: the front receives the row's TID on its series with the request id
	// and the caller's record, and the answer reaches the row's callback.
	std::vector<TRequestRow<CQorvFtdcTraderApi>> rows = TraderRequestRows();
	ASSERT_EQ(rows.size(), 28u);
	for (size_t i = 0; i < rows.size(); i++) {
		const TRequestRow<CQorvFtdcTraderApi> &row = rows[i];
		SCOPED_TRACE(row.Name);
		int requestId = 200 + static_cast<int>(i);
		char fill = static_cast<char>('A' + i);
		std::string sent;
		ASSERT_EQ(row.Call(api, fill, requestId, &sent), 0);
		ASSERT_TRUE(WaitFor([&] { return spi.Answered(row.Answer, requestId); })) << row.Answer;
		std::vector<TFrontRequest> received = front.GetRequests(row.Tid);
		ASSERT_EQ(received.size(), 1u);
		EXPECT_EQ(received[0].Series, row.Series);
		EXPECT_EQ(received[0].RequestId, static_cast<uint32_t>(requestId));
		EXPECT_EQ(received[0].Chain, 'L');
		EXPECT_EQ(row.Received(received[0]), sent);
	}

	// ReqDSUserCertification: the request in pieces, the answer verified; then
	// RegisterDSProxyUserCert checks a relayed terminal's request, and ReqDSProxySubmitInfo
	// goes.
	CFTDQorvDSUserInfoField info;
	snprintf(info.AppID, sizeof(info.AppID), "%s", qorv_testfront::FRONT_DEFAULT_APP_ID);
	snprintf(info.AuthCode, sizeof(info.AuthCode), "%s", qorv_testfront::FRONT_DEFAULT_AUTH_CODE);
	info.EncryptType = '1';
	ASSERT_EQ(api->ReqDSUserCertification(&info, 146), 0);
	ASSERT_TRUE(WaitFor([&] { return spi.Answered("OnRspDSUserCertification", 146); }));
	EXPECT_EQ(spi.Answers("OnRspDSUserCertification", 146)[0].ErrorID, 0);
	std::vector<TFrontRequest> pieces = front.GetRequests(0x5090);
	ASSERT_FALSE(pieces.empty());
	for (const TFrontRequest &piece : pieces)
		EXPECT_EQ(piece.RequestId, 146u);
	std::unique_ptr<zelvo_deep_supervise::CDeepSuperviseUserApi> relayed(
		zelvo_deep_supervise::CDeepSuperviseUserApi::CreateDeepSuperviseUserApi());
	ASSERT_EQ(PrepareRelayedRequest(relayed.get(), &certIn), 0);
	snprintf(relayedInfo.AppID, sizeof(relayedInfo.AppID), "relayed-app");
	snprintf(relayedInfo.AuthCode, sizeof(relayedInfo.AuthCode), "relayed-code");
	relayedInfo.EncryptType = '1';
	EXPECT_EQ(api->RegisterDSProxyUserCert(&relayedInfo, &certIn, &certOut), 0);
	EXPECT_EQ(relayed->RegisterRspUserCertificate(certOut.UserCertRspInfo), 0);
	CFTDQorvDSProxySubmitDataField submit = Filled<CFTDQorvDSProxySubmitDataField>('p');
	ASSERT_EQ(api->ReqDSProxySubmitInfo(&submit, 147), 0);
	ASSERT_TRUE(WaitFor([&] { return spi.Answered("OnRspDSProxySubmitInfo", 147); }));
	std::vector<TFrontRequest> submitted = front.GetRequests(0x5093);
	ASSERT_EQ(submitted.size(), 1u);
	ASSERT_EQ(submitted[0].Records<CFTDQorvDSProxySubmitDataField>().size(), 1u);
	EXPECT_EQ(Text(submitted[0].Records<CFTDQorvDSProxySubmitDataField>()[0]), Text(submit));
	// ReqQryQuote, the last operation.
	TRequestRow<CQorvFtdcTraderApi> quote =
		Row("ReqQryQuote", &CQorvFtdcTraderApi::ReqQryQuote, 0x5098, QUERY, "OnRspQryQuote");
	std::string sentQuote;
	ASSERT_EQ(quote.Call(api, 'q', 148, &sentQuote), 0);
	ASSERT_TRUE(WaitFor([&] { return spi.Answered("OnRspQryQuote", 148); }));
	std::vector<TFrontRequest> quotes = front.GetRequests(0x5098);
	ASSERT_EQ(quotes.size(), 1u);
	EXPECT_EQ(quotes[0].Series, QUERY);
	EXPECT_EQ(quote.Received(quotes[0]), sentQuote);

	// Answers the trader class cannot ask for: a query-login answer and an error answer,
	// given to logouts.
	front.SetAnswer(0x5003, [](qorv_testfront::CFrontSession *session, zelvo_zrk::CFTDCPackage *request) {
		CFTDQorvRspUserLoginField answer = Filled<CFTDQorvRspUserLoginField>('u');
		CFTDQorvRspInfoField ok;
		session->Reply(request, 0x5040, &zelvo_zrk::g_CFTDQorvRspUserLoginFieldDescribe, {&answer}, &ok);
	});
	CFTDQorvReqUserLogoutField logout;
	ASSERT_EQ(api->ReqUserLogout(&logout, 300), 0);
	ASSERT_TRUE(WaitFor([&] { return spi.Answered("OnRspQueryUserLogin", 300); }));
	EXPECT_EQ(spi.Answers("OnRspQueryUserLogin", 300)[0].Record, Text(Filled<CFTDQorvRspUserLoginField>('u')));
	front.ClearAnswer(0x5003);
	ASSERT_EQ(api->ReqUserLogout(&logout, 301), 0);
	ASSERT_TRUE(WaitFor([&] { return spi.Answered("OnRspError", 301); }));
	EXPECT_EQ(spi.Answers("OnRspError", 301)[0].ErrorID, 1);

	// Every notification on the private topic reaches its callback with its record (and
	// its RspInfo), between the package's start and end. Depth market data reaches no
	// callback of the trader class.
	CMarketDataFeed *feed = front.GetMarketDataFeed();
	std::vector<TNotificationRow> notices = TraderNotificationRows();
	ASSERT_EQ(notices.size(), 18u);
	std::vector<std::string> texts;
	for (size_t i = 0; i < notices.size(); i++) {
		CFTDQorvRspInfoField rspInfo;
		rspInfo.ErrorID = 70 + static_cast<int>(i);
		std::string text;
		feed->PublishPackage(PRIVATE_TOPIC, notices[i].Make(static_cast<char>('a' + i), rspInfo, &text));
		texts.push_back(text);
	}
	feed->PublishPackage(PRIVATE_TOPIC, CPackageSpec(0x5071).Add(Filled<CFTDQorvDepthMarketDataField>('z')));
	int published = front.GetTopicCount(PRIVATE_TOPIC);
	ASSERT_TRUE(WaitFor([&] {
		std::vector<TTraderCall> ends = spi.Calls("OnPackageEnd");
		return !ends.empty() && ends.back().SequenceNo == published;
	}));
	std::vector<TTraderCall> calls = spi.Calls();
	for (size_t i = 0; i < notices.size(); i++) {
		SCOPED_TRACE(notices[i].Callback);
		const TTraderCall *found = nullptr;
		for (const TTraderCall &call : calls) {
			if (call.Record == texts[i])
				found = &call;
		}
		ASSERT_NE(found, nullptr);
		EXPECT_EQ(found->Name, notices[i].Callback);
		EXPECT_EQ(found->Series, PRIVATE_TOPIC);
		EXPECT_EQ(found->HasRspInfo, notices[i].WithRspInfo);
		if (notices[i].WithRspInfo) {
			EXPECT_EQ(found->ErrorID, 70 + static_cast<int>(i));
		}
		std::vector<std::string> shape = TopicShape(calls, PRIVATE_TOPIC);
		std::string number = " " + std::to_string(found->SequenceNo);
		std::vector<std::string> expected = {"OnPackageStart" + number, found->Name + number, "OnPackageEnd" + number};
		EXPECT_NE(std::search(shape.begin(), shape.end(), expected.begin(), expected.end()), shape.end());
	}
	std::vector<std::string> last(TopicShape(calls, PRIVATE_TOPIC));
	ASSERT_GE(last.size(), 2u);
	EXPECT_EQ(last[last.size() - 2], "OnPackageStart " + std::to_string(published));
	EXPECT_EQ(last[last.size() - 1], "OnPackageEnd " + std::to_string(published));

	// SetHeartbeatTimeout: a silent front is reported after 2 seconds (6 by default).
	front.GoSilent();
	ASSERT_TRUE(WaitFor([&] { return spi.Count("OnHeartBeatWarning") > 0; }));
	int lapse = spi.Calls("OnHeartBeatWarning")[0].Value;
	EXPECT_GE(lapse, 2);
	EXPECT_LE(lapse, 4);

	// Release: the session ends without a callback.
	holder.Release();
	EXPECT_TRUE(WaitFor([&] { return front.GetSessionCount() == 0; }));

	// The query front saw nothing; every callback reached was one the test expects, and
	// each of them was reached.
	EXPECT_EQ(queryFront.GetAcceptedCount(), 0);
	std::set<std::string> reached;
	for (const TTraderCall &call : spi.Calls())
		reached.insert(call.Name);
	EXPECT_EQ(reached, TRADER_CALLBACKS_REACHED);
	// The logs: dialog requests in the request log, answers and notifications in the
	// response log.
	std::string requests = ReadWholeFile(requestLog);
	EXPECT_NE(requests.find(",ReqOrderInsert,0,[CFTDQorvInputOrderField,"), std::string::npos);
	EXPECT_EQ(requests.find("ReqQryOrder"), std::string::npos);
	std::string responses = ReadWholeFile(responseLog);
	EXPECT_NE(responses.find(",OnRspUserLogin,0,,[CFTDQorvRspUserLoginField,"), std::string::npos);
	EXPECT_NE(responses.find(",OnRtnTransferMoney,[CFTDQorvSyncMoneyTransferField,"), std::string::npos);
}

TEST(ExportedSlotOrder, EveryMarketDataOperationAndCallback)
{
	const int TOPIC = 0x123;
	const int MULTICAST_TOPIC = 7;
	CScratchFolder folder;
	CTestFront front;
	ASSERT_TRUE(front.Start()) << front.GetError();
	CMarketDataFeed *feed = front.GetMarketDataFeed();
	feed->SetTopicID(TOPIC);
	feed->AddInstrument("IF2606", 3000);
	int port = FreeDatagramPortPair();
	ASSERT_GT(port, 0);
	std::string group = "udp://127.0.0.1:" + std::to_string(port);
	CRecordingMdCallSpi spi;
	CMdApiHolder holder(folder.FlowPath());
	CQorvFtdcMduserApi *api = holder.Get();
	ASSERT_NE(api, nullptr);

	EXPECT_EQ(api->Join(), 1);                            // Join: never started
	api->EnableMulticast(true);                           // EnableMulticast and
	api->RegisterMulticastFront(group.c_str());           // RegisterMulticastFront: the group's record
	EXPECT_STREQ(api->GetTradingDay(), "");               // GetTradingDay
	api->RegisterFront(front.GetAddress().c_str());       // RegisterFront
	api->RegisterSpi(&spi);                               // RegisterSpi
	EXPECT_LT(api->RegisterCertificateFile("/nonexistent/cert.pem", "/nonexistent/key.pem", "/nonexistent/ca.pem", ""),
		0);                                               // RegisterCertificateFile
	api->SubscribeTopic(TOPIC, RESUME_FROM_START);        // SubscribeTopic: in the login's list
	api->SetHeartbeatTimeout(2);                          // the warning after 2 s
	api->Init();
	ASSERT_TRUE(WaitFor([&] { return spi.Count("OnFrontConnected") == 1; }));

	// ReqUserLogin
	CFTDQorvReqUserLoginField login;
	snprintf(login.UserID, sizeof(login.UserID), "md-slot");
	ASSERT_EQ(api->ReqUserLogin(&login, 116), 0);
	ASSERT_TRUE(WaitFor([&] { return spi.Answered("OnRspUserLogin", 116); }));
	std::vector<TFrontRequest> logins = front.GetRequests(0x5001);
	ASSERT_EQ(logins.size(), 1u);
	EXPECT_STREQ(logins[0].Records<CFTDQorvReqUserLoginField>()[0].UserID, "md-slot");
	std::vector<CFTDQorvDisseminationField> list = logins[0].Records<CFTDQorvDisseminationField>();
	ASSERT_EQ(list.size(), 3u);
	EXPECT_EQ(list[2].SequenceSeries, TOPIC);
	EXPECT_EQ(std::string(api->GetTradingDay()), front.GetTradingDay());

	// SubMarketData: the instruments, then the dissemination list; each answered, the
	// new instrument's record on the topic, whole and as an incremental package of every
	// group.
	char first[] = "IF2606";
	char *ids[] = {first};
	ASSERT_EQ(api->SubMarketData(ids, 1), 0);
	ASSERT_TRUE(WaitFor([&] { return spi.Answered("OnRspSubMarketData", 0) && spi.Count("OnRtnDepthMarketData") == 2; }));
	std::vector<TFrontRequest> subscriptions = front.GetRequests(0x5072);
	ASSERT_EQ(subscriptions.size(), 2u);
	EXPECT_EQ(subscriptions[0].Records<CFTDQorvSpecificInstrumentField>().size(), 1u);
	EXPECT_EQ(subscriptions[1].Records<CFTDQorvDisseminationField>().size(), 3u);
	EXPECT_STREQ(spi.Calls("OnRspSubMarketData")[0].As<CFTDQorvSpecificInstrumentField>().InstrumentID, "IF2606");
	for (const TTraderCall &depth : spi.Calls("OnRtnDepthMarketData")) {
		EXPECT_EQ(depth.Series, TOPIC);
		EXPECT_STREQ(depth.As<CFTDQorvDepthMarketDataField>().InstrumentID, "IF2606");
	}

	// UnSubMarketData, ReqMarketTopic, ReqQryMarketData: each request reaches the front
	// and its answer its callback.
	ASSERT_EQ(api->UnSubMarketData(ids, 1), 0);
	ASSERT_TRUE(WaitFor([&] { return spi.Answered("OnRspUnSubMarketData", 0); }));
	ASSERT_EQ(front.GetRequests(0x5074).size(), 1u);
	EXPECT_STREQ(spi.Calls("OnRspUnSubMarketData")[0].As<CFTDQorvSpecificInstrumentField>().InstrumentID, "IF2606");
	ASSERT_EQ(api->ReqMarketTopic("QFEX"), 0);
	ASSERT_TRUE(WaitFor([&] { return spi.Answered("OnRspGetMarketTopic", 0); }));
	ASSERT_EQ(front.GetRequests(0x5082).size(), 1u);
	CFTDQorvRspMarketTopicField topic = spi.Calls("OnRspGetMarketTopic")[0].As<CFTDQorvRspMarketTopicField>();
	EXPECT_STREQ(topic.ExchangeID, "QFEX");
	EXPECT_EQ(topic.TopicID, TOPIC);
	ASSERT_EQ(api->ReqQryMarketData("QFEX", "IF2606"), 0);
	ASSERT_TRUE(WaitFor([&] { return spi.Answered("OnRspGetMarketData", 0); }));
	std::vector<TFrontRequest> snapshots = front.GetRequests(0x5084);
	ASSERT_EQ(snapshots.size(), 1u);
	EXPECT_STREQ(snapshots[0].Records<CFTDQorvReqQryMarketDataField>()[0].InstrumentID, "IF2606");
	EXPECT_STREQ(spi.Calls("OnRspGetMarketData")[0].As<CFTDQorvRspDepthMarketDataField>().InstrumentID, "IF2606");

	// The group: a whole record with its topic in the request id.
	ASSERT_TRUE(feed->OpenMulticast(group.c_str()));
	CFTDQorvDepthMarketDataField grouped = Filled<CFTDQorvDepthMarketDataField>('g');
	ASSERT_TRUE(feed->SendFull(MULTICAST_TOPIC, {grouped}));
	// The package's end comes after its record: wait for the whole bracket.
	ASSERT_TRUE(WaitFor([&] { return TopicShape(spi.Calls(), MULTICAST_TOPIC).size() >= 3; }));
	std::vector<TTraderCall> calls = spi.Calls();
	std::vector<std::string> shape = TopicShape(calls, MULTICAST_TOPIC);
	EXPECT_EQ(shape, (std::vector<std::string>{"OnPackageStart 0", "OnRtnDepthMarketData 0", "OnPackageEnd 0"}));
	EXPECT_EQ(spi.Calls("OnRtnDepthMarketData")[2].Record, Text(grouped));

	// ReqUserLogout, and an error answer.
	CFTDQorvReqUserLogoutField logout = Filled<CFTDQorvReqUserLogoutField>('o');
	ASSERT_EQ(api->ReqUserLogout(&logout, 117), 0);
	ASSERT_TRUE(WaitFor([&] { return spi.Answered("OnRspUserLogout", 117); }));
	std::vector<TFrontRequest> logouts = front.GetRequests(0x5003);
	ASSERT_EQ(logouts.size(), 1u);
	EXPECT_EQ(Text(logouts[0].Records<CFTDQorvReqUserLogoutField>()[0]), Text(logout));
	front.ClearAnswer(0x5003);
	ASSERT_EQ(api->ReqUserLogout(&logout, 118), 0);
	ASSERT_TRUE(WaitFor([&] { return spi.Answered("OnRspError", 118); }));

	// SetHeartbeatTimeout: a silent front is reported after 2 seconds.
	front.GoSilent();
	ASSERT_TRUE(WaitFor([&] { return spi.Count("OnHeartBeatWarning") > 0; }));
	int lapse = spi.Calls("OnHeartBeatWarning")[0].Value;
	EXPECT_GE(lapse, 2);
	EXPECT_LE(lapse, 4);

	// Release: the session ends without a callback.
	holder.Release();
	EXPECT_TRUE(WaitFor([&] { return front.GetSessionCount() == 0; }));
	std::set<std::string> reached;
	for (const TTraderCall &call : spi.Calls())
		reached.insert(call.Name);
	EXPECT_EQ(reached, (std::set<std::string>{"OnFrontConnected", "OnHeartBeatWarning", "OnPackageStart",
						   "OnPackageEnd", "OnRspError", "OnRspUserLogin", "OnRspUserLogout", "OnRtnDepthMarketData",
						   "OnRspSubMarketData", "OnRspUnSubMarketData", "OnRspGetMarketTopic", "OnRspGetMarketData"}));
}

// RegisterNameServer and the lost connection, for both classes: an API object with a
// name server only asks it for the fronts (after the five-second pause that follows a
// round without fronts), connects to the front it names, and reports the session's loss.
template <class THolder, class TSpi>
void ExpectNameServerConnectAndLoss(TSpi &spi)
{
	CScratchFolder folder;
	CTestFront front;
	ASSERT_TRUE(front.Start()) << front.GetError();
	CNameServer nameServer(front.GetAddress());
	THolder api(folder.FlowPath());
	api->RegisterNameServer(nameServer.Address().c_str());
	api->RegisterSpi(&spi);
	api->Init();
	ASSERT_TRUE(WaitFor([&] { return spi.Count("OnFrontConnected") == 1; }, 30000));
	EXPECT_EQ(nameServer.Connections(), 1);
	front.CloseSessions();
	ASSERT_TRUE(WaitFor([&] { return spi.Count("OnFrontDisconnected") == 1; }));
	EXPECT_EQ(spi.Calls("OnFrontDisconnected")[0].Value, 0x1001);
}

TEST(ExportedSlotOrder, NameServerAndLostConnectionOfTheTraderClass)
{
	CRecordingTraderSpi spi;
	ExpectNameServerConnectAndLoss<CTraderApiHolder>(spi);
	EXPECT_EQ(spi.Count("OnQryFrontDisconnected"), 0);
}

TEST(ExportedSlotOrder, NameServerAndLostConnectionOfTheMarketDataClass)
{
	CRecordingMdCallSpi spi;
	ExpectNameServerConnectAndLoss<CMdApiHolder>(spi);
}
