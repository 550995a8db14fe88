// The trader library end to end, as an application uses it: libqorvtraderapi.so through
// the public headers, against the test front running in this program. The logins with
// and without topics (the values the library fills in, the dissemination list with each
// topic's resume point), the "GM" password form, the terminal-information step, the
// certification exchange with the proxy requests that depend on it, a query front that
// connects nothing, and a whole trading day.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "DeepSuperviseUserApi.h"
#include "QorvFtdcTraderApi.h"
#include "TraderTestSupport.h"
#include "support/GmPassword.h"
#include "support/RelayedTerminal.h"
#include "support/StdoutCapture.h"
#include "testfront/CertificationAnswers.h"
#include "testfront/TestFront.h"
#include "testfront/TradingAnswers.h"

using qorv_testfront::CTestFront;
using qorv_testfront::TFrontRequest;

namespace {

const char *const VERSION_TEXT = "Win32 Zavel_Brevant_3.04 Q731";
// "Local certification failed", GBK.
const char LOCAL_FAILED[] = "\xB1\xBE\xB5\xD8\xC8\xCF\xD6\xA4\xCA\xA7\xB0\xDC";

const uint32_t TID_LOGIN = 0x5001;
const uint32_t TID_TERMINAL_INFORMATION = 0x5092;
const uint32_t TID_CERTIFICATION = 0x5090;
const uint32_t TID_PROXY_SUBMIT = 0x5093;

CFTDQorvReqUserLoginField LoginRecord(const char *userID = "trader1", const char *password = "secret")
{
	CFTDQorvReqUserLoginField login;
	snprintf(login.BrokerID, sizeof(login.BrokerID), "0001");
	snprintf(login.UserID, sizeof(login.UserID), "%s", userID);
	snprintf(login.Password, sizeof(login.Password), "%s", password);
	snprintf(login.UserProductInfo, sizeof(login.UserProductInfo), "e2e client");
	snprintf(login.TradingDay, sizeof(login.TradingDay), "20200101");
	snprintf(login.MacAddress, sizeof(login.MacAddress), "AA:BB:CC:DD:EE:FF");
	login.DataCenterID = 7;
	return login;
}

CFTDQorvDSUserInfoField UserInfo(const char *appID, const char *authCode)
{
	CFTDQorvDSUserInfoField info;
	snprintf(info.AppID, sizeof(info.AppID), "%s", appID);
	snprintf(info.AuthCode, sizeof(info.AuthCode), "%s", authCode);
	info.EncryptType = '1';
	return info;
}

// The (series, sequence number) pairs of a login's dissemination list.
std::vector<std::pair<int, int>> ResumePoints(const TFrontRequest &login)
{
	std::vector<std::pair<int, int>> points;
	for (const CFTDQorvDisseminationField &field : login.Records<CFTDQorvDisseminationField>())
		points.emplace_back(field.SequenceSeries, field.SequenceNo);
	return points;
}

class TraderEndToEnd : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(m_Front.Start()) << m_Front.GetError();
		ASSERT_NE(m_Api.Get(), nullptr);
	}

	// Registers the callback object and the front; the callback object logs in with the
	// record (request id 1) as soon as it is connected.
	void Register(CQorvFtdcTraderApi *api, CRecordingTraderSpi *spi, const CFTDQorvReqUserLoginField &login)
	{
		spi->OnConnected = [api, login] {
			CFTDQorvReqUserLoginField record = login;
			api->ReqUserLogin(&record, 1);
		};
		api->RegisterSpi(spi);
		api->RegisterFront(m_Front.GetAddress().c_str());
	}
	// Starts the fixture's API object, logged in on connection, and waits for the answer.
	void StartAndLogIn(const CFTDQorvReqUserLoginField &login = LoginRecord())
	{
		Register(m_Api.Get(), &m_Spi, login);
		m_Api->Init();
		ASSERT_TRUE(WaitFor([&] { return m_Spi.Answered("OnRspUserLogin", 1); }));
	}
	// Certifies the fixture's API object with the front's built-in test application.
	void Certify(int requestId)
	{
		CFTDQorvDSUserInfoField info =
			UserInfo(qorv_testfront::FRONT_DEFAULT_APP_ID, qorv_testfront::FRONT_DEFAULT_AUTH_CODE);
		ASSERT_EQ(m_Api->ReqDSUserCertification(&info, requestId), 0);
		ASSERT_TRUE(WaitFor([&] { return m_Spi.Answered("OnRspDSUserCertification", requestId); }));
		std::vector<TTraderCall> answer = m_Spi.Answers("OnRspDSUserCertification", requestId);
		ASSERT_EQ(answer.size(), 1u);
		ASSERT_TRUE(answer[0].HasRspInfo);
		ASSERT_EQ(answer[0].ErrorID, 0) << answer[0].ErrorMsg;
	}
	// The requests of one TID the front received, waiting for count of them.
	std::vector<TFrontRequest> WaitForRequests(uint32_t tid, size_t count)
	{
		EXPECT_TRUE(WaitFor([&] { return m_Front.GetRequests(tid).size() >= count; })) << std::hex << tid;
		return m_Front.GetRequests(tid);
	}

	CScratchFolder m_Folder;
	CTestFront m_Front;
	// The callback object outlives the API object, which calls it until released.
	CRecordingTraderSpi m_Spi;
	CTraderApiHolder m_Api{m_Folder.FlowPath()};
};

} // namespace

TEST_F(TraderEndToEnd, WithoutTopicsTheLoginKeepsTheCallersDayAndListsTheDialogAndQuerySeries)
{
	StartAndLogIn();
	std::vector<TFrontRequest> logins = WaitForRequests(TID_LOGIN, 1);
	ASSERT_EQ(logins.size(), 1u);
	EXPECT_EQ(logins[0].Series, 1);
	EXPECT_EQ(logins[0].RequestId, 1u);
	EXPECT_EQ(logins[0].Chain, 'L');
	std::vector<CFTDQorvReqUserLoginField> records = logins[0].Records<CFTDQorvReqUserLoginField>();
	ASSERT_EQ(records.size(), 1u);
	const CFTDQorvReqUserLoginField &sent = records[0];
	// The caller's values.
	EXPECT_STREQ(sent.BrokerID, "0001");
	EXPECT_STREQ(sent.UserID, "trader1");
	EXPECT_STREQ(sent.Password, "secret");
	EXPECT_STREQ(sent.UserProductInfo, "e2e client");
	EXPECT_STREQ(sent.TradingDay, "20200101");
	EXPECT_EQ(sent.DataCenterID, 7);
	// The library's: its version, the protocol, the session's local address (loopback has
	// no hardware address, so the caller's MAC stays) and the size of this program.
	EXPECT_STREQ(sent.InterfaceProductInfo, VERSION_TEXT);
	EXPECT_STREQ(sent.ProtocolInfo, "FTDC 10");
	EXPECT_STREQ(sent.IPAddress, "127.0.0.1");
	EXPECT_STREQ(sent.MacAddress, "AA:BB:CC:DD:EE:FF");
	struct stat program;
	ASSERT_EQ(stat("/proc/self/exe", &program), 0);
	EXPECT_EQ(sent.UserProductFileSize, static_cast<int>(static_cast<uint32_t>(program.st_size)));
	EXPECT_EQ(ResumePoints(logins[0]), (std::vector<std::pair<int, int>>{{1, 0}, {4, 0}}));

	// The answer: the front's day, also through GetTradingDay.
	std::vector<TTraderCall> answer = m_Spi.Answers("OnRspUserLogin", 1);
	ASSERT_EQ(answer.size(), 1u);
	EXPECT_EQ(answer[0].ErrorID, 0);
	EXPECT_STREQ(answer[0].As<CFTDQorvRspUserLoginField>().TradingDay, m_Front.GetTradingDay().c_str());
	EXPECT_EQ(std::string(m_Api->GetTradingDay()), m_Front.GetTradingDay());
}

TEST_F(TraderEndToEnd, WithTopicsTheLoginResumesEachTopicWhereItsTypeSays)
{
	m_Front.SetTradingDay("20261215");
	m_Front.SetDataCenterID(5);
	auto publishOrders = [&](int first, int last) {
		for (int i = first; i <= last; i++) {
			CFTDQorvOrderField order;
			snprintf(order.OrderSysID, sizeof(order.OrderSysID), "order-%d", i);
			m_Front.Publish(2, 0x5033, order);
		}
	};
	auto privateOrders = [](CRecordingTraderSpi &spi) {
		std::vector<std::string> orders;
		for (const TTraderCall &call : spi.Calls("OnRtnOrder"))
			orders.push_back(std::to_string(call.Series) + ":" + std::to_string(call.SequenceNo) + ":" +
							 call.As<CFTDQorvOrderField>().OrderSysID);
		return orders;
	};
	publishOrders(1, 3);
	{
		// A first run takes the private topic's three packages.
		CRecordingTraderSpi spi;
		CTraderApiHolder api(m_Folder.FlowPath());
		Register(api.Get(), &spi, LoginRecord());
		api->SubscribePrivateTopic(RESUME_FROM_RECEIVED);
		api->Init();
		ASSERT_TRUE(WaitFor([&] { return spi.Count("OnRtnOrder") == 3; }));
		EXPECT_EQ(privateOrders(spi), (std::vector<std::string>{"2:1:order-1", "2:2:order-2", "2:3:order-3"}));
		std::vector<TFrontRequest> logins = m_Front.GetRequests(TID_LOGIN);
		ASSERT_EQ(logins.size(), 1u);
		EXPECT_EQ(ResumePoints(logins[0]), (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {4, 0}}));
		// With a topic the day and data center are those of the last login that was
		// accepted, never the caller's: none yet.
		std::vector<CFTDQorvReqUserLoginField> records = logins[0].Records<CFTDQorvReqUserLoginField>();
		ASSERT_EQ(records.size(), 1u);
		EXPECT_STREQ(records[0].TradingDay, "");
		EXPECT_EQ(records[0].DataCenterID, 0);
	}
	publishOrders(4, 5);

	// The next run (an API object made now, which reads what the first left in the flow
	// path) resumes the private topic after its third package, the public and the
	// for-quote topics from their start and the user topic with new packages only, in
	// the order of the series; the day and data center are the last login's.
	CTraderApiHolder api(m_Folder.FlowPath());
	Register(api.Get(), &m_Spi, LoginRecord());
	api->SubscribeForQuoteTopic(RESUME_FROM_START);
	api->SubscribeUserTopic(RESUME_NEW_ONLY);
	api->SubscribePublicTopic(RESUME_FROM_START);
	api->SubscribePrivateTopic(RESUME_FROM_RECEIVED);
	api->Init();
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("OnRtnOrder") == 2; }));
	EXPECT_EQ(privateOrders(m_Spi), (std::vector<std::string>{"2:4:order-4", "2:5:order-5"}));
	std::vector<TFrontRequest> logins = m_Front.GetRequests(TID_LOGIN);
	ASSERT_EQ(logins.size(), 2u);
	EXPECT_EQ(ResumePoints(logins[1]),
		(std::vector<std::pair<int, int>>{{1, 0}, {2, 3}, {3, 0}, {4, 0}, {5, -1}, {6, 0}}));
	std::vector<CFTDQorvReqUserLoginField> records = logins[1].Records<CFTDQorvReqUserLoginField>();
	ASSERT_EQ(records.size(), 1u);
	EXPECT_STREQ(records[0].TradingDay, "20261215");
	EXPECT_EQ(records[0].DataCenterID, 5);
	EXPECT_STREQ(records[0].UserID, "trader1");
}

TEST_F(TraderEndToEnd, TheGmPasswordModeSendsTheDigestOfUserAndPassword)
{
	// SM3 of "abc" (the standard's example) written in the 62 characters: worked out by
	// hand from the published digest 66c7f0f4 62eeedd9 d1f2d46b dc10e4e2 4167c487 5cf2f7a2
	// 297da02b 8f4ba8e0.
	CFTDQorvReqUserLoginField login = LoginRecord("ab", "c");
	memcpy(login.PasswordEncrypt, "GM", 3);
	StartAndLogIn(login);
	CFTDQorvReqUserLoginField other = LoginRecord("trader1", "secret");
	memcpy(other.PasswordEncrypt, "GM", 3);
	CFTDQorvReqUserLoginField plain = LoginRecord("trader1", "secret");
	memcpy(plain.PasswordEncrypt, "gm", 3);
	ASSERT_EQ(m_Api->ReqUserLogin(&other, 2), 0);
	ASSERT_EQ(m_Api->ReqUserLogin(&plain, 3), 0);
	std::vector<TFrontRequest> logins = WaitForRequests(TID_LOGIN, 3);
	ASSERT_EQ(logins.size(), 3u);
	std::vector<std::string> passwords;
	for (const TFrontRequest &request : logins) {
		std::vector<CFTDQorvReqUserLoginField> records = request.Records<CFTDQorvReqUserLoginField>();
		ASSERT_EQ(records.size(), 1u);
		passwords.push_back(records[0].Password);
	}
	EXPECT_EQ(passwords, (std::vector<std::string>{"EdSWAQPvnUqJygGE3FabuUZCF1AHjdIC",
							 GmPassword("trader1", "secret"), "secret"}));
	// The caller's record keeps its password.
	EXPECT_STREQ(other.Password, "secret");
}

TEST_F(TraderEndToEnd, TheTraderLoginSubmitsTheTerminalsInformationFirstOnceCertified)
{
	// Before a certification the library holds no key to encrypt the terminal's
	// information with: it says so and the login goes alone.
	Register(m_Api.Get(), &m_Spi, LoginRecord());
	CStdoutCapture uncertified;
	m_Api->Init();
	bool loggedIn = WaitFor([&] { return m_Spi.Answered("OnRspUserLogin", 1); });
	std::string printed = uncertified.FinishWithoutThreadLines();
	ASSERT_TRUE(loggedIn);
	EXPECT_NE(printed.find("CFtdcUserApiImplBase::ReqDSSubmitLocalSystemInfo, "), std::string::npos) << printed;
	EXPECT_NE(printed.find("Error: ReqDSSubmitLocalSystemInfo failed. \n"), std::string::npos) << printed;
	EXPECT_TRUE(m_Front.GetRequests(TID_TERMINAL_INFORMATION).empty());

	// Certified, the next login puts the encrypted, tagged terminal information with the
	// certified application's id on the dialog flow first, with the login's request id.
	Certify(5);
	CFTDQorvReqUserLoginField login = LoginRecord();
	CStdoutCapture certified;
	int sent = m_Api->ReqUserLogin(&login, 6);
	loggedIn = WaitFor([&] { return m_Spi.Answered("OnRspUserLogin", 6); });
	EXPECT_EQ(certified.FinishWithoutThreadLines(), "");
	ASSERT_EQ(sent, 0);
	ASSERT_TRUE(loggedIn);
	std::vector<TFrontRequest> dialog;
	for (const TFrontRequest &request : m_Front.GetRequests()) {
		if (request.RequestId == 6)
			dialog.push_back(request);
	}
	ASSERT_EQ(dialog.size(), 2u);
	EXPECT_EQ(dialog[0].TID, TID_TERMINAL_INFORMATION);
	EXPECT_EQ(dialog[1].TID, TID_LOGIN);
	EXPECT_EQ(dialog[0].Series, 1);
	EXPECT_EQ(dialog[1].Series, 1);
	EXPECT_EQ(dialog[1].SequenceNo, dialog[0].SequenceNo + 1);
	EXPECT_EQ(dialog[0].Chain, 'L');
	std::vector<CFTDQorvDSLocalSystemDataField> records = dialog[0].Records<CFTDQorvDSLocalSystemDataField>();
	ASSERT_EQ(records.size(), 1u);
	EXPECT_STREQ(records[0].AppID, qorv_testfront::FRONT_DEFAULT_APP_ID);
	EXPECT_TRUE(records[0].ExceptionFlag == '0' || records[0].ExceptionFlag == '3') << records[0].ExceptionFlag;
	EXPECT_GT(strlen(records[0].LocalSystemData), 16u);
	EXPECT_LE(strlen(records[0].LocalSystemData), 800u);
}

TEST_F(TraderEndToEnd, CertificationInPiecesThenProxyRequestsThatPass)
{
	ASSERT_EQ(m_Api->OpenResponseLog((m_Folder.FlowPath() + "response.log").c_str()), 0);
	StartAndLogIn();
	// The answer comes in three pieces.
	m_Front.GetCertificationDesk()->SetAnswerPieceLength(300);
	// Not certified yet: the proxy requests are refused, null arguments too.
	CFTDQorvDSProxySubmitDataField submit;
	snprintf(submit.AppID, sizeof(submit.AppID), "relayed-app");
	CStdoutCapture refused;
	int result = m_Api->ReqDSProxySubmitInfo(&submit, 30);
	EXPECT_EQ(refused.FinishWithoutThreadLines(), "CFtdcUserApiImpl::ReqDSProxySubmitInfo, local Api not certficate.\n");
	EXPECT_EQ(result, -3);

	Certify(31);
	// The request text went in pieces of 800 characters, 'C' ... 'L', each with the
	// request id and its number; joined they are the text the front checked.
	std::vector<TFrontRequest> pieces = m_Front.GetRequests(TID_CERTIFICATION);
	ASSERT_GE(pieces.size(), 1u);
	std::string joined;
	for (size_t i = 0; i < pieces.size(); i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(pieces[i].Chain, i + 1 == pieces.size() ? 'L' : 'C');
		EXPECT_EQ(pieces[i].RequestId, 31u);
		std::vector<CFTDQorvDSUserCertReqDataField> records = pieces[i].Records<CFTDQorvDSUserCertReqDataField>();
		ASSERT_EQ(records.size(), 1u);
		EXPECT_STREQ(records[0].AppID, qorv_testfront::FRONT_DEFAULT_APP_ID);
		EXPECT_EQ(records[0].TotalNum, static_cast<int>(pieces.size()));
		EXPECT_EQ(records[0].CurrentNum, static_cast<int>(i + 1));
		std::string piece(records[0].UserCertReqData, strnlen(records[0].UserCertReqData, 801));
		if (i + 1 < pieces.size()) {
			EXPECT_EQ(piece.size(), 800u);
		}
		joined += piece;
	}
	EXPECT_EQ(joined, m_Front.GetCertificationDesk()->GetLastRequestText());
	EXPECT_EQ(joined.find(qorv_testfront::FRONT_DEFAULT_AUTH_CODE), std::string::npos);
	// One callback after the third piece; one response-log line per piece.
	std::vector<TTraderCall> answer = m_Spi.Calls("OnRspDSUserCertification");
	ASSERT_EQ(answer.size(), 1u);
	CFTDQorvDSUserCertRspDataField last = answer[0].As<CFTDQorvDSUserCertRspDataField>();
	EXPECT_EQ(last.TotalNum, 3);
	EXPECT_EQ(last.CurrentNum, 3);
	EXPECT_TRUE(answer[0].Last);
	std::string log = ReadWholeFile(m_Folder.FlowPath() + "response.log");
	size_t lines = 0;
	for (size_t at = log.find(",OnRspDSUserCertification,0,,["); at != std::string::npos;
		 at = log.find(",OnRspDSUserCertification,0,,[", at + 1))
		lines++;
	EXPECT_EQ(lines, 3u);

	// A relayed terminal's certification request passes the proxy check, and the
	// terminal accepts the answer.
	std::unique_ptr<zelvo_deep_supervise::CDeepSuperviseUserApi> relayed(
		zelvo_deep_supervise::CDeepSuperviseUserApi::CreateDeepSuperviseUserApi());
	ASSERT_NE(relayed, nullptr);
	CFTDQorvDSProxyUserCertInField certIn;
	ASSERT_EQ(PrepareRelayedRequest(relayed.get(), &certIn), 0);
	CFTDQorvDSProxyUserCertOutField certOut;
	CFTDQorvDSUserInfoField relayedRecord = UserInfo("relayed-app", "relayed-code");
	ASSERT_EQ(m_Api->RegisterDSProxyUserCert(&relayedRecord, &certIn, &certOut), 0);
	EXPECT_EQ(certOut.UserCertRspInfoLen, static_cast<int>(strlen(certOut.UserCertRspInfo)));
	EXPECT_EQ(relayed->RegisterRspUserCertificate(certOut.UserCertRspInfo), 0);
	// Null arguments are refused, nothing more.
	EXPECT_EQ(m_Api->RegisterDSProxyUserCert(nullptr, &certIn, &certOut), -3);
	EXPECT_EQ(m_Api->RegisterDSProxyUserCert(&relayedRecord, nullptr, &certOut), -3);
	EXPECT_EQ(m_Api->RegisterDSProxyUserCert(&relayedRecord, &certIn, nullptr), -3);
	EXPECT_EQ(m_Api->ReqDSProxySubmitInfo(nullptr, 32), -3);

	// The proxy submission goes and is answered.
	ASSERT_EQ(m_Api->ReqDSProxySubmitInfo(&submit, 33), 0);
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Answered("OnRspDSProxySubmitInfo", 33); }));
	std::vector<TTraderCall> submitted = m_Spi.Answers("OnRspDSProxySubmitInfo", 33);
	ASSERT_EQ(submitted.size(), 1u);
	EXPECT_EQ(submitted[0].ErrorID, 0);
	std::vector<TFrontRequest> sent = m_Front.GetRequests(TID_PROXY_SUBMIT);
	ASSERT_EQ(sent.size(), 1u);
	ASSERT_EQ(sent[0].Records<CFTDQorvDSProxySubmitDataField>().size(), 1u);
	EXPECT_STREQ(sent[0].Records<CFTDQorvDSProxySubmitDataField>()[0].AppID, "relayed-app");
}

TEST_F(TraderEndToEnd, AFailedVerificationAndAnErrorAnswerLeaveTheApiNotCertified)
{
	StartAndLogIn();
	CFTDQorvDSProxySubmitDataField submit;
	// A refused proxy submission says so in one line, and nothing goes.
	auto refusedSubmit = [&](int requestId) {
		CStdoutCapture line;
		int result = m_Api->ReqDSProxySubmitInfo(&submit, requestId);
		EXPECT_EQ(line.FinishWithoutThreadLines(), "CFtdcUserApiImpl::ReqDSProxySubmitInfo, local Api not certficate.\n");
		return result;
	};

	// An answer that does not verify is reported as ErrorID -1 with the library's text.
	m_Front.GetCertificationDesk()->CorruptAnswers(true);
	CFTDQorvDSUserInfoField info =
		UserInfo(qorv_testfront::FRONT_DEFAULT_APP_ID, qorv_testfront::FRONT_DEFAULT_AUTH_CODE);
	ASSERT_EQ(m_Api->ReqDSUserCertification(&info, 40), 0);
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Answered("OnRspDSUserCertification", 40); }));
	std::vector<TTraderCall> failed = m_Spi.Answers("OnRspDSUserCertification", 40);
	ASSERT_EQ(failed.size(), 1u);
	EXPECT_EQ(failed[0].ErrorID, -1);
	EXPECT_EQ(failed[0].ErrorMsg, LOCAL_FAILED);
	EXPECT_EQ(refusedSubmit(41), -3);

	// Certified, then an error answer: it reaches the application at once with the
	// front's RspInfo, and the certification is gone.
	m_Front.GetCertificationDesk()->CorruptAnswers(false);
	Certify(42);
	EXPECT_EQ(m_Api->ReqDSProxySubmitInfo(&submit, 43), 0);
	m_Front.ScriptError(TID_CERTIFICATION, 9, "app blocked");
	ASSERT_EQ(m_Api->ReqDSUserCertification(&info, 44), 0);
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Answered("OnRspDSUserCertification", 44); }));
	std::vector<TTraderCall> error = m_Spi.Answers("OnRspDSUserCertification", 44);
	ASSERT_EQ(error.size(), 1u);
	EXPECT_EQ(error[0].ErrorID, 9);
	EXPECT_EQ(error[0].ErrorMsg, "app blocked");
	EXPECT_EQ(refusedSubmit(45), -3);
	// Of the proxy submissions only the certified one reached the front.
	std::vector<TFrontRequest> sent = m_Front.GetRequests(TID_PROXY_SUBMIT);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].RequestId, 43u);
}

TEST_F(TraderEndToEnd, AQueryFrontAloneConnectsNothing)
{
	// One API object with the front as its query front only, then one with it as its
	// front: only the second connects.
	CRecordingTraderSpi querySpi;
	CTraderApiHolder queryOnly(m_Folder.FlowPath() + "query-");
	queryOnly->RegisterSpi(&querySpi);
	queryOnly->RegisterQryFront(m_Front.GetAddress().c_str());
	queryOnly->Init();
	StartAndLogIn();
	// The connect thread is the library's: by now it has served both objects.
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	EXPECT_EQ(m_Front.GetAcceptedCount(), 1);
	EXPECT_EQ(m_Front.GetLoginCount(), 1);
	EXPECT_TRUE(querySpi.Calls().empty());
	// Its requests find no session.
	CFTDQorvQryOrderField query;
	EXPECT_EQ(queryOnly->ReqQryOrder(&query, 1), -1);
}

TEST_F(TraderEndToEnd, ATradingDay)
{
	m_Api->SubscribePrivateTopic(RESUME_NEW_ONLY);
	StartAndLogIn();
	auto order = [](const char *instrument, char direction, char priceType, double price, int volume,
					 const char *localID) {
		CFTDQorvInputOrderField input;
		snprintf(input.BrokerID, sizeof(input.BrokerID), "0001");
		snprintf(input.InvestorID, sizeof(input.InvestorID), "inv1");
		snprintf(input.UserID, sizeof(input.UserID), "trader1");
		snprintf(input.InstrumentID, sizeof(input.InstrumentID), "%s", instrument);
		snprintf(input.UserOrderLocalID, sizeof(input.UserOrderLocalID), "%s", localID);
		input.OrderPriceType = priceType;
		input.Direction = direction;
		input.OffsetFlag = qorv_testfront::FRONT_OFFSET_OPEN;
		input.HedgeFlag = qorv_testfront::FRONT_HEDGE_SPECULATION;
		input.LimitPrice = price;
		input.Volume = volume;
		input.TimeCondition = '3';
		input.VolumeCondition = '1';
		return input;
	};

	// A limit order: acknowledged with the front's order number, then on the private
	// topic the order queueing, its trade and the order all traded, each in a package of
	// its own.
	CFTDQorvInputOrderField first = order("qv2703", qorv_testfront::FRONT_DIRECTION_BUY,
		qorv_testfront::FRONT_PRICE_LIMIT, 4001, 2, "1");
	ASSERT_EQ(m_Api->ReqOrderInsert(&first, 21), 0);
	// The private topic's calls as "name sequenceNo".
	auto privateShape = [&] { return m_Spi.TopicShape(2); };
	// Wait for the third package's end too: it comes after the record that is counted.
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Answered("OnRspOrderInsert", 21) && privateShape().size() >= 9; }));
	std::vector<TTraderCall> ack = m_Spi.Answers("OnRspOrderInsert", 21);
	ASSERT_EQ(ack.size(), 1u);
	EXPECT_EQ(ack[0].ErrorID, 0);
	std::string orderSysID = ack[0].As<CFTDQorvInputOrderField>().OrderSysID;
	EXPECT_FALSE(orderSysID.empty());
	EXPECT_STREQ(ack[0].As<CFTDQorvInputOrderField>().UserOrderLocalID, "1");

	EXPECT_EQ(privateShape(), (std::vector<std::string>{"OnPackageStart 1", "OnRtnOrder 1", "OnPackageEnd 1",
						 "OnPackageStart 2", "OnRtnTrade 2", "OnPackageEnd 2", "OnPackageStart 3", "OnRtnOrder 3",
						 "OnPackageEnd 3"}));
	std::vector<TTraderCall> orders = m_Spi.Calls("OnRtnOrder");
	CFTDQorvOrderField queueing = orders[0].As<CFTDQorvOrderField>();
	CFTDQorvOrderField traded = orders[1].As<CFTDQorvOrderField>();
	EXPECT_EQ(std::string(queueing.OrderSysID), orderSysID);
	EXPECT_EQ(queueing.OrderStatus, qorv_testfront::FRONT_ORDER_NO_TRADE_QUEUEING);
	EXPECT_EQ(queueing.VolumeTraded, 0);
	EXPECT_EQ(traded.OrderStatus, qorv_testfront::FRONT_ORDER_ALL_TRADED);
	EXPECT_EQ(traded.VolumeTraded, 2);
	CFTDQorvTradeField trade = m_Spi.Calls("OnRtnTrade")[0].As<CFTDQorvTradeField>();
	EXPECT_EQ(std::string(trade.OrderSysID), orderSysID);
	EXPECT_STREQ(trade.InstrumentID, "qv2703");
	EXPECT_EQ(trade.TradePrice, 4001);
	EXPECT_EQ(trade.TradeVolume, 2);

	// An order at any price in another instrument fills at the opposite best price.
	CFTDQorvInputOrderField second = order("zn2704", qorv_testfront::FRONT_DIRECTION_SELL,
		qorv_testfront::FRONT_PRICE_ANY, 0, 1, "2");
	ASSERT_EQ(m_Api->ReqOrderInsert(&second, 22), 0);
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("OnRtnTrade") == 2 && m_Spi.Count("OnRtnOrder") == 4; }));

	// The positions come in chained answers, one record each.
	CFTDQorvQryInvestorPositionField query;
	snprintf(query.BrokerID, sizeof(query.BrokerID), "0001");
	snprintf(query.InvestorID, sizeof(query.InvestorID), "inv1");
	ASSERT_EQ(m_Api->ReqQryInvestorPosition(&query, 23), 0);
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Answered("OnRspQryInvestorPosition", 23); }));
	std::vector<TTraderCall> positions = m_Spi.Answers("OnRspQryInvestorPosition", 23);
	ASSERT_EQ(positions.size(), 2u);
	EXPECT_FALSE(positions[0].Last);
	EXPECT_TRUE(positions[1].Last);
	CFTDQorvRspInvestorPositionField longQv = positions[0].As<CFTDQorvRspInvestorPositionField>();
	CFTDQorvRspInvestorPositionField shortZn = positions[1].As<CFTDQorvRspInvestorPositionField>();
	EXPECT_STREQ(longQv.InstrumentID, "qv2703");
	EXPECT_EQ(longQv.Direction, qorv_testfront::FRONT_DIRECTION_BUY);
	EXPECT_EQ(longQv.Position, 2);
	EXPECT_STREQ(shortZn.InstrumentID, "zn2704");
	EXPECT_EQ(shortZn.Direction, qorv_testfront::FRONT_DIRECTION_SELL);
	EXPECT_EQ(shortZn.Position, 1);

	// The logout is answered; the session stays until the API object is released.
	CFTDQorvReqUserLogoutField logout;
	snprintf(logout.BrokerID, sizeof(logout.BrokerID), "0001");
	snprintf(logout.UserID, sizeof(logout.UserID), "trader1");
	ASSERT_EQ(m_Api->ReqUserLogout(&logout, 24), 0);
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Answered("OnRspUserLogout", 24); }));
	EXPECT_STREQ(m_Spi.Answers("OnRspUserLogout", 24)[0].As<CFTDQorvRspUserLogoutField>().UserID, "trader1");
	// Nothing went wrong on the way.
	EXPECT_EQ(m_Spi.Count("OnRspError"), 0);
	EXPECT_EQ(m_Spi.Count("OnFrontDisconnected"), 0);
}
