// The user API object end to end against the test front on 127.0.0.1: connection, login
// answers, topics resumed across a restart, dissemination notices, lost sessions and
// reconnection, release, and the front's scripted faults.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "channelprotocol/SessionFactory.h"
#include "datastruct/Utility.h"
#include "event/EventIds.h"
#include "platform/Clock.h"
#include "qorvuserapi/FtdcUserSubscriber.h"
#include "qorvuserapi/UserApiTestSupport.h"
#include "support/ConnectTargets.h"
#include "support/NullUserSpi.h"
#include "support/ReactorTask.h"
#include "support/SocketTable.h"
#include "support/StdoutCapture.h"
#include "support/WaitFor.h"
#include "tcpnetwork/TcpClient.h"
#include "testfront/TestFront.h"

using namespace zelvo_zrk;
using qorv_testfront::CFrontSession;
using qorv_testfront::CTestFront;
using qorv_testfront::TFrontRequest;

namespace {

// One notification as the callback object saw it.
struct TNotice
{
	int Series;
	int SequenceNo;
	std::string OrderSysID;
	bool operator==(const TNotice &other) const
	{
		return Series == other.Series && SequenceNo == other.SequenceNo && OrderSysID == other.OrderSysID;
	}
};

std::ostream &operator<<(std::ostream &out, const TNotice &notice)
{
	return out << "(" << notice.Series << ", " << notice.SequenceNo << ", " << notice.OrderSysID << ")";
}

class CRecordingSpi : public CNullUserSpi
{
public:
	void OnFrontConnected() override
	{
		if (m_OnConnected)
			m_OnConnected();
		m_nConnected++;
	}
	void OnFrontDisconnected(int nReason) override
	{
		if (m_OnDisconnected)
			m_OnDisconnected(nReason);
		m_nLastReason = nReason;
		m_nDisconnected++;
	}
	void OnHeartBeatWarning(int) override { m_nWarnings++; }
	void OnRspUserLogin(CFTDQorvRspUserLoginField *pRspUserLogin, CFTDQorvRspInfoField *pRspInfo, int, bool) override
	{
		m_nLastLoginError = pRspInfo != nullptr ? pRspInfo->ErrorID : -12345;
		if (m_OnLogin)
			m_OnLogin(pRspUserLogin);
		m_nLogins++;
	}
	void OnRspQueryUserLogin(CFTDQorvRspUserLoginField *, CFTDQorvRspInfoField *, int, bool) override
	{
		m_nQueryLogins++;
	}
	void OnRspUserLogout(CFTDQorvRspUserLogoutField *, CFTDQorvRspInfoField *, int, bool) override { m_nLogouts++; }
	void OnRspError(CFTDQorvRspInfoField *, int, bool) override { m_nErrors++; }
	void OnRspQryOrder(CFTDQorvOrderField *, CFTDQorvRspInfoField *, int, bool bIsLast) override
	{
		if (bIsLast)
			m_nQueryAnswers++;
	}
	void OnPackageStart(int nTopicID, int nSequenceNo) override
	{
		m_nSeries = nTopicID;
		m_nSequenceNo = nSequenceNo;
	}
	void OnRtnOrder(CFTDQorvOrderField *pOrder) override
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		m_Notices.push_back({m_nSeries, m_nSequenceNo, pOrder->OrderSysID});
	}

	std::vector<TNotice> Notices()
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		return m_Notices;
	}
	int Callbacks() const
	{
		return m_nConnected + m_nDisconnected + m_nWarnings + m_nLogins + m_nQueryLogins + m_nLogouts + m_nErrors;
	}

	std::function<void()> m_OnConnected;
	std::function<void(int)> m_OnDisconnected;
	std::function<void(CFTDQorvRspUserLoginField *)> m_OnLogin;
	std::atomic<int> m_nConnected{0};
	std::atomic<int> m_nDisconnected{0};
	std::atomic<int> m_nLastReason{0};
	std::atomic<int> m_nWarnings{0};
	std::atomic<int> m_nLogins{0};
	std::atomic<int> m_nQueryLogins{0};
	std::atomic<int> m_nLastLoginError{0};
	std::atomic<int> m_nLogouts{0};
	std::atomic<int> m_nErrors{0};
	std::atomic<int> m_nQueryAnswers{0};

private:
	int m_nSeries = 0;
	int m_nSequenceNo = 0;
	std::mutex m_Lock;
	std::vector<TNotice> m_Notices;
};

CFTDQorvReqUserLoginField LoginRecord()
{
	CFTDQorvReqUserLoginField login;
	snprintf(login.BrokerID, sizeof(login.BrokerID), "0001");
	snprintf(login.UserID, sizeof(login.UserID), "u1");
	snprintf(login.Password, sizeof(login.Password), "secret");
	snprintf(login.TradingDay, sizeof(login.TradingDay), "20990101");
	login.DataCenterID = 9;
	return login;
}

CFTDQorvOrderField Order(int number)
{
	CFTDQorvOrderField order;
	snprintf(order.OrderSysID, sizeof(order.OrderSysID), "%d", number);
	return order;
}

std::vector<TNotice> PrivateNotices(int first, int last)
{
	std::vector<TNotice> notices;
	for (int i = first; i <= last; i++)
		notices.push_back({SERIES_PRIVATE, i, std::to_string(i)});
	return notices;
}

std::string CounterLine(const char *tradingDay, int count)
{
	char line[64];
	snprintf(line, sizeof(line), "%5d,%10d\n", static_cast<uint16_t>(DateToDayNumber(tradingDay)), count);
	return line;
}

class UserApiSessionTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		CSessionFactory::SetRetryIntervalForTesting(20);
		ASSERT_TRUE(m_Front.Start()) << m_Front.GetError();
	}

	void TearDown() override
	{
		m_Front.Stop();
		CSessionFactory::SetRetryIntervalForTesting(0);
	}

	// Registers the callback object and the front, then starts the object.
	void Start(CUserApiHolder &api, CRecordingSpi &spi)
	{
		api->RegisterSpi(&spi);
		api->RegisterFront(m_Front.GetAddress().c_str());
		api->Init(1);
	}

	// A login once connected; true when its answer came.
	bool Login(CUserApiHolder &api, CRecordingSpi &spi)
	{
		if (!WaitFor([&] { return spi.m_nConnected > 0; }))
			return false;
		int before = spi.m_nLogins;
		CFTDQorvReqUserLoginField login = LoginRecord();
		EXPECT_EQ(api->ReqUserLogin(&login, 7), 0);
		return WaitFor([&] { return spi.m_nLogins > before; });
	}

	// Every session logs in again when connected, as applications do.
	void LogInOnConnect(CUserApiHolder &api, CRecordingSpi &spi)
	{
		CFtdcUserApiImplBase *object = api.Get();
		spi.m_OnConnected = [object] {
			CFTDQorvReqUserLoginField login = LoginRecord();
			object->ReqUserLogin(&login, 7);
		};
	}

	void PublishOrders(int first, int last)
	{
		for (int i = first; i <= last; i++)
			m_Front.Publish(SERIES_PRIVATE, TID_RtnOrder, Order(i));
	}

	CScratchFolder m_Folder;
	CTestFront m_Front;
};

} // namespace

TEST_F(UserApiSessionTest, LoginAnswersApplyLimitsAlwaysAndTheTradingDayWhenAccepted)
{
	struct TCase
	{
		const char *name;
		int errorID;
	};
	for (const TCase &c : {TCase{"accepted", 0}, TCase{"refused", 5}}) {
		SCOPED_TRACE(c.name);
		CScratchFolder folder;
		m_Front.SetTradingDay("20261215");
		m_Front.SetDataCenterID(3);
		m_Front.SetLoginError(c.errorID, "wrong password");
		CFTDQorvApiReqLimitField limits = Limits(6, 2, 8, 3);
		m_Front.SetRequestLimits(&limits);
		ASSERT_TRUE(WriteWholeFile(folder.File("Private.con"), "    7,        42\n"));
		CRecordingSpi spi;
		CUserApiHolder api(folder.FlowPath());
		api->SubscribePrivateTopic(RESUME_FROM_RECEIVED);
		Start(api, spi);
		ASSERT_TRUE(Login(api, spi));
		EXPECT_EQ(spi.m_nLastLoginError, c.errorID);
		CFtdcUserSubscriber *dialog = api->GetSubscriber(SERIES_DIALOG);
		CFtdcUserSubscriber *query = api->GetSubscriber(SERIES_QUERY);
		EXPECT_EQ(dialog->GetPerSecondLimit(), 6);
		EXPECT_EQ(dialog->GetUnfinishedLimit(), 8);
		EXPECT_EQ(query->GetPerSecondLimit(), 2);
		EXPECT_EQ(query->GetUnfinishedLimit(), 3);
		// The limits came with an empty flow-control state.
		EXPECT_EQ(dialog->GetUnfinishedCount(), 0);
		if (c.errorID == 0) {
			EXPECT_EQ(ReadWholeFile(folder.File("TraderApiresume.con")), "1,20261215,3\n");
			EXPECT_STREQ(api->GetTradingDay(), "20261215");
			EXPECT_EQ(ReadWholeFile(folder.File("Private.con")), CounterLine("20261215", 0));
		} else {
			EXPECT_EQ(ReadWholeFile(folder.File("TraderApiresume.con")), "1,,0\n");
			EXPECT_STREQ(api->GetTradingDay(), "");
			EXPECT_EQ(ReadWholeFile(folder.File("Private.con")), "    7,        42\n");
		}
	}
}

TEST_F(UserApiSessionTest, LoginsCarryTheResumePointOfEverySubscriber)
{
	ASSERT_TRUE(WriteWholeFile(m_Folder.File("TraderApiresume.con"), "1,20261213,4\n"));
	ASSERT_TRUE(WriteWholeFile(m_Folder.File("Private.con"), CounterLine("20261213", 57)));
	CRecordingSpi spi;
	CUserApiHolder api(m_Folder.FlowPath());
	api->SubscribePrivateTopic(RESUME_FROM_RECEIVED);
	api->SubscribePublicTopic(RESUME_NEW_ONLY);
	api->SubscribeTopic(0x10009, RESUME_FROM_START);
	// An accepted login of a new day moves the resume point (the front's day, the topics
	// from their start), and a login sent after that answer rightly carries the new one.
	// Both logins here go before either answer: the front holds its answers until both
	// have come, then gives them in the order the logins came.
	std::shared_ptr<std::vector<std::string>> held = std::make_shared<std::vector<std::string>>();
	CTestFront *front = &m_Front;
	CTestFront::TAnswer holdUntilBoth = [held, front](CFrontSession *session, CFTDCPackage *request) {
		held->emplace_back(request->Address(), static_cast<size_t>(request->Length()));
		if (held->size() < 2)
			return;
		for (const std::string &bytes : *held) {
			CFTDCPackage login;
			login.Allocate(static_cast<int>(bytes.size()), 0);
			login.Reset();
			login.Truncate(0);
			login.Append(bytes.data(), static_cast<int>(bytes.size()));
			if (login.ValidPackage() > 0)
				front->AnswerLogin(session, &login);
		}
		held->clear();
	};
	m_Front.SetAnswer(TID_ReqUserLogin, holdUntilBoth);
	m_Front.SetAnswer(TID_ReqQueryUserLogin, holdUntilBoth);
	Start(api, spi);
	ASSERT_TRUE(WaitFor([&] { return spi.m_nConnected > 0; }));
	CFTDQorvReqUserLoginField login = LoginRecord();
	ASSERT_EQ(api->ReqUserLogin(&login, 11), 0);
	ASSERT_EQ(api->ReqQueryUserLogin(&login, 12), 0);
	ASSERT_TRUE(WaitFor([&] { return spi.m_nLogins == 1 && spi.m_nQueryLogins == 1; }));

	std::vector<TFrontRequest> logins = m_Front.GetRequests(TID_ReqUserLogin);
	std::vector<TFrontRequest> queryLogins = m_Front.GetRequests(TID_ReqQueryUserLogin);
	ASSERT_EQ(logins.size(), 1u);
	ASSERT_EQ(queryLogins.size(), 1u);
	EXPECT_EQ(logins[0].Series, SERIES_DIALOG);
	EXPECT_EQ(logins[0].SequenceNo, 1u);
	EXPECT_EQ(logins[0].RequestId, 11u);
	EXPECT_EQ(logins[0].Chain, 'L');
	EXPECT_EQ(queryLogins[0].Series, SERIES_QUERY);
	EXPECT_EQ(queryLogins[0].SequenceNo, 1u);
	EXPECT_EQ(queryLogins[0].RequestId, 12u);
	for (const TFrontRequest &request : {logins[0], queryLogins[0]}) {
		std::vector<CFTDQorvReqUserLoginField> records = request.Records<CFTDQorvReqUserLoginField>();
		ASSERT_EQ(records.size(), 1u);
		// With topics subscribed the resume file's day and data center go instead of the
		// caller's; the rest is the caller's.
		EXPECT_STREQ(records[0].TradingDay, "20261213");
		EXPECT_EQ(records[0].DataCenterID, 4);
		EXPECT_STREQ(records[0].UserID, "u1");
		EXPECT_STREQ(records[0].Password, "secret");
		std::vector<CFTDQorvDisseminationField> list = request.Records<CFTDQorvDisseminationField>();
		ASSERT_EQ(list.size(), 5u);
		const int expected[5][2] = {{1, 0}, {2, 57}, {3, -1}, {4, 0}, {9, 0}};
		for (int i = 0; i < 5; i++) {
			EXPECT_EQ(list[i].SequenceSeries, expected[i][0]) << i;
			EXPECT_EQ(list[i].SequenceNo, expected[i][1]) << i;
		}
	}
	// The caller's record is not changed.
	EXPECT_STREQ(login.TradingDay, "20990101");
	EXPECT_EQ(login.DataCenterID, 9);
}

TEST_F(UserApiSessionTest, WithoutSubscriptionsTheLoginKeepsTheCallersDay)
{
	ASSERT_TRUE(WriteWholeFile(m_Folder.File("TraderApiresume.con"), "1,20261213,4\n"));
	CRecordingSpi spi;
	CUserApiHolder api(m_Folder.FlowPath());
	Start(api, spi);
	ASSERT_TRUE(Login(api, spi));
	std::vector<TFrontRequest> logins = m_Front.GetRequests(TID_ReqUserLogin);
	ASSERT_EQ(logins.size(), 1u);
	std::vector<CFTDQorvReqUserLoginField> records = logins[0].Records<CFTDQorvReqUserLoginField>();
	ASSERT_EQ(records.size(), 1u);
	EXPECT_STREQ(records[0].TradingDay, "20990101");
	EXPECT_EQ(records[0].DataCenterID, 9);
	std::vector<CFTDQorvDisseminationField> list = logins[0].Records<CFTDQorvDisseminationField>();
	ASSERT_EQ(list.size(), 2u);
	EXPECT_EQ(list[0].SequenceSeries, 1);
	EXPECT_EQ(list[1].SequenceSeries, 4);
}

TEST_F(UserApiSessionTest, ATopicResumesWhereItsCounterFileSaysAcrossARestart)
{
	CSessionFactory::SetRetryIntervalForTesting(60000);
	PublishOrders(1, 5);
	// The first run's session ends after its login answer, the notice and 3 orders.
	m_Front.CloseNextSessionAfter(5);
	{
		CRecordingSpi spi;
		CUserApiHolder api(m_Folder.FlowPath());
		api->SubscribePrivateTopic(RESUME_FROM_RECEIVED);
		Start(api, spi);
		ASSERT_TRUE(Login(api, spi));
		ASSERT_TRUE(WaitFor([&] { return spi.m_nDisconnected == 1; }));
		EXPECT_EQ(spi.m_nLastReason, EVENT_CHANNEL_READ_ERROR);
		EXPECT_EQ(spi.Notices(), PrivateNotices(1, 3));
	}
	EXPECT_EQ(ReadWholeFile(m_Folder.File("Private.con")), CounterLine("20261214", 3));

	PublishOrders(6, 7);
	CRecordingSpi spi;
	CUserApiHolder api(m_Folder.FlowPath());
	api->SubscribePrivateTopic(RESUME_FROM_RECEIVED);
	Start(api, spi);
	ASSERT_TRUE(Login(api, spi));
	ASSERT_TRUE(WaitFor([&] { return api->GetSubscriber(SERIES_PRIVATE)->GetReceivedCount() == 7; }));
	EXPECT_EQ(spi.Notices(), PrivateNotices(4, 7));
	// The count is taken before its line is written: wait for the file.
	EXPECT_TRUE(WaitFor([&] { return ReadWholeFile(m_Folder.File("Private.con")) == CounterLine("20261214", 7); })) << ReadWholeFile(m_Folder.File("Private.con"));
	// The login asked for the topic after the third package.
	std::vector<TFrontRequest> logins = m_Front.GetRequests(TID_ReqUserLogin);
	ASSERT_EQ(logins.size(), 2u);
	std::vector<CFTDQorvDisseminationField> list = logins[1].Records<CFTDQorvDisseminationField>();
	ASSERT_EQ(list.size(), 3u);
	EXPECT_EQ(list[1].SequenceSeries, SERIES_PRIVATE);
	EXPECT_EQ(list[1].SequenceNo, 3);
}

TEST_F(UserApiSessionTest, ADisseminationNoticeSetsTheCounts)
{
	PublishOrders(1, 10);
	CRecordingSpi spi;
	CUserApiHolder api(m_Folder.FlowPath());
	api->SubscribePrivateTopic(RESUME_NEW_ONLY);
	api->SubscribeTopic(258, RESUME_FROM_START);
	Start(api, spi);
	ASSERT_TRUE(Login(api, spi));
	// New packages only: the front's notice moves the count to its 10 packages.
	ASSERT_TRUE(WaitFor([&] { return api->GetSubscriber(SERIES_PRIVATE)->GetReceivedCount() == 10; }));
	// The count is taken before its line is written: wait for the file.
	EXPECT_TRUE(WaitFor([&] { return ReadWholeFile(m_Folder.File("Private.con")) == CounterLine("20261214", 10); })) << ReadWholeFile(m_Folder.File("Private.con"));
	PublishOrders(11, 11);
	ASSERT_TRUE(WaitFor([&] { return api->GetSubscriber(SERIES_PRIVATE)->GetReceivedCount() == 11; }));
	EXPECT_EQ(spi.Notices(), PrivateNotices(11, 11));

	// A notice for a series without a subscriber changes nothing; one for a subscribed
	// series sets its count in memory and in its file.
	m_Front.SendDissemination({Dissemination(9, 5), Dissemination(258, 4)});
	ASSERT_TRUE(WaitFor([&] { return api->GetSubscriber(258)->GetReceivedCount() == 4; }));
	// The count is taken before its line is written: wait for the file.
	EXPECT_TRUE(WaitFor([&] { return ReadWholeFile(m_Folder.File("00000102.con")) == CounterLine("20261214", 4); })) << ReadWholeFile(m_Folder.File("00000102.con"));
	EXPECT_EQ(api->GetSubscriber(9), nullptr);
	EXPECT_EQ(api->GetSubscriber(SERIES_PRIVATE)->GetReceivedCount(), 11);
}

TEST_F(UserApiSessionTest, ALostSessionIsReportedOnceAndRequestsFailUntilTheNextSession)
{
	// No reconnect during the checks below.
	CSessionFactory::SetRetryIntervalForTesting(60000);
	CRecordingSpi spi;
	CUserApiHolder api(m_Folder.FlowPath());
	CFtdcUserApiImplBase *object = api.Get();
	std::atomic<int> onReactorThread{0};
	std::atomic<int> fromOtherThread{0};
	std::atomic<int> queryInCallback{0};
	spi.m_OnDisconnected = [&](int) {
		CFTDQorvReqUserLogoutField logout;
		onReactorThread = object->ReqUserLogout(&logout, 1);
		CFTDQorvQryOrderField query;
		queryInCallback = object->ReqQryOrder(&query, 2);
		// The callback may wait for a thread that makes a request.
		std::thread other([&] {
			CFTDQorvReqUserLogoutField logout2;
			fromOtherThread = object->ReqUserLogout(&logout2, 3);
		});
		other.join();
	};
	Start(api, spi);
	ASSERT_TRUE(Login(api, spi));

	m_Front.CloseSessions();
	ASSERT_TRUE(WaitFor([&] { return spi.m_nDisconnected == 1; }));
	EXPECT_EQ(spi.m_nLastReason, EVENT_CHANNEL_READ_ERROR);
	EXPECT_EQ(onReactorThread, -1);
	EXPECT_EQ(queryInCallback, -1);
	EXPECT_EQ(fromOtherThread, -1);
	CFTDQorvReqUserLogoutField logout;
	EXPECT_EQ(api->ReqUserLogout(&logout, 4), -1);
	CFTDQorvQryOrderField query;
	EXPECT_EQ(api->ReqQryOrder(&query, 5), -1);
	CFTDQorvReqUserLoginField login = LoginRecord();
	EXPECT_EQ(api->ReqUserLogin(&login, 6), -1);

	// The next session (started now instead of after the wait) takes requests again.
	// The factory first takes the end of the lost session's round, on its thread.
	CReactorTask task(api->GetReactor());
	ASSERT_TRUE(WaitFor([&] {
		bool waiting = false;
		task.Run([&] { waiting = api->IsNameServerPhase(); });
		return waiting;
	}));
	api->EnableConnect(true);
	ASSERT_TRUE(WaitFor([&] { return spi.m_nConnected == 2; }));
	EXPECT_EQ(api->ReqUserLogout(&logout, 7), 0);
	ASSERT_TRUE(WaitFor([&] { return spi.m_nLogouts == 1; }));
	EXPECT_EQ(spi.m_nDisconnected, 1);
	// Nothing made while disconnected reached the front.
	EXPECT_EQ(m_Front.GetRequests(TID_ReqUserLogout).size(), 1u);
}

TEST_F(UserApiSessionTest, TheObjectReconnectsByItselfAndAnswersAreNumberedPerSession)
{
	CRecordingSpi spi;
	CUserApiHolder api(m_Folder.FlowPath());
	LogInOnConnect(api, spi);
	Start(api, spi);
	for (int session = 1; session <= 3; session++) {
		SCOPED_TRACE(session);
		ASSERT_TRUE(WaitFor([&] { return spi.m_nLogins == session; }));
		CFTDQorvReqUserLogoutField logout;
		ASSERT_EQ(api->ReqUserLogout(&logout, session), 0);
		CFTDQorvQryOrderField query;
		ASSERT_EQ(api->ReqQryOrder(&query, session), 0);
		// The logout is answered on series 1, the query (matching no order) on series 4:
		// each numbered from 1 in every session.
		ASSERT_TRUE(WaitFor([&] {
			return api->GetSubscriber(SERIES_DIALOG)->GetReceivedCount() == 1 &&
				   api->GetSubscriber(SERIES_QUERY)->GetReceivedCount() == 1;
		}));
		EXPECT_EQ(spi.m_nLogouts, session);
		EXPECT_EQ(spi.m_nQueryAnswers, session);
		EXPECT_EQ(api->GetSubscriber(SERIES_DIALOG)->GetUnfinishedCount(), 0);
		EXPECT_EQ(api->GetSubscriber(SERIES_QUERY)->GetUnfinishedCount(), 0);
		if (session < 3) {
			m_Front.CloseSessions();
			ASSERT_TRUE(WaitFor([&] { return spi.m_nDisconnected == session; }));
		}
	}
	EXPECT_EQ(spi.m_nConnected, 3);
	EXPECT_EQ(spi.m_nDisconnected, 2);
}

TEST_F(UserApiSessionTest, ReleaseWhileConnectedCallsNothing)
{
	CRecordingSpi spi;
	CUserApiHolder api(m_Folder.FlowPath());
	Start(api, spi);
	ASSERT_TRUE(Login(api, spi));
	int callbacks = spi.Callbacks();
	api.Release();
	EXPECT_EQ(spi.Callbacks(), callbacks);
	EXPECT_EQ(spi.m_nDisconnected, 0);
	// The front saw the connection close.
	EXPECT_TRUE(WaitFor([&] { return m_Front.GetSessionCount() == 0; }));
}

TEST_F(UserApiSessionTest, ReleaseDuringAHangingConnectReturnsPromptly)
{
	CFullBacklogListener hanging;
	ASSERT_TRUE(hanging.IsFull());
	// Without ending the connect in flight, Release would wait for this time-out.
	CTcpClient::SetConnectTimeoutForTesting(120000);
	CRecordingSpi spi;
	CUserApiHolder api(m_Folder.FlowPath());
	api->RegisterSpi(&spi);
	api->RegisterFront(TcpLocation(hanging.GetPort()).c_str());
	int waiting = ConnectsWaitingOn(hanging.GetPort());
	api->Init(1);
	ASSERT_TRUE(WaitFor([&] { return ConnectsWaitingOn(hanging.GetPort()) > waiting; })) << "the connect never started";
	auto begin = std::chrono::steady_clock::now();
	api.Release();
	EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
	EXPECT_EQ(spi.Callbacks(), 0);
	CTcpClient::SetConnectTimeoutForTesting(0);
}

TEST_F(UserApiSessionTest, ReleaseFromACallbackIsRefused)
{
	CRecordingSpi spi;
	CUserApiHolder api(m_Folder.FlowPath());
	CFtdcUserApiImplBase *object = api.Get();
	std::atomic<int> released{-1};
	std::string printed;
	spi.m_OnLogin = [&](CFTDQorvRspUserLoginField *) {
		CStdoutCapture capture;
		released = ReleaseFtdcUserApi(object) ? 1 : 0;
		object->Release();
		printed = capture.Finish();
	};
	Start(api, spi);
	ASSERT_TRUE(Login(api, spi));
	EXPECT_EQ(released, 0);
	EXPECT_NE(printed.find("CFtdcUserApiImplBase::Release, refused"), std::string::npos) << printed;
	// The object lives on and still works.
	spi.m_OnLogin = nullptr;
	CFTDQorvReqUserLogoutField logout;
	EXPECT_EQ(api->ReqUserLogout(&logout, 2), 0);
	EXPECT_TRUE(WaitFor([&] { return spi.m_nLogouts == 1; }));
}

TEST_F(UserApiSessionTest, FrontFaults)
{
	struct TFault
	{
		const char *name;
		std::function<void(CTestFront &)> fault;
		// The reason the session ends with, or 0 when it goes on.
		int reason;
	};
	const TFault faults[] = {
		{"a duplicate is dropped", [](CTestFront &front) { front.SendDuplicate(SERIES_PRIVATE); }, 0},
		{"a skipped number ends the session", [](CTestFront &front) { front.SkipSequenceNumber(SERIES_PRIVATE); },
			EVENT_FTDC_PACKAGE_ERROR},
		{"a malformed package ends the session", [](CTestFront &front) { front.SendMalformed(); },
			EVENT_FTDC_PACKAGE_ERROR},
	};
	for (const TFault &f : faults) {
		SCOPED_TRACE(f.name);
		CScratchFolder folder;
		CTestFront front;
		ASSERT_TRUE(front.Start());
		for (int i = 1; i <= 3; i++)
			front.Publish(SERIES_PRIVATE, TID_RtnOrder, Order(i));
		CRecordingSpi spi;
		CUserApiHolder api(folder.FlowPath());
		api->SubscribePrivateTopic(RESUME_FROM_RECEIVED);
		LogInOnConnect(api, spi);
		api->RegisterSpi(&spi);
		api->RegisterFront(front.GetAddress().c_str());
		api->Init(1);
		ASSERT_TRUE(WaitFor([&] { return spi.Notices().size() == 3; }));
		f.fault(front);
		if (f.reason != 0) {
			ASSERT_TRUE(WaitFor([&] { return spi.m_nDisconnected == 1; }));
			EXPECT_EQ(spi.m_nLastReason, f.reason);
			// Reconnected and logged in again, the topic resumes after its count.
			ASSERT_TRUE(WaitFor([&] { return spi.m_nLogins == 2; }));
		}
		for (int i = 4; i <= 5; i++)
			front.Publish(SERIES_PRIVATE, TID_RtnOrder, Order(i));
		ASSERT_TRUE(WaitFor([&] { return spi.Notices().size() >= 5; }));
		// Every package once, in order.
		EXPECT_EQ(spi.Notices(), PrivateNotices(1, 5));
		EXPECT_EQ(spi.m_nDisconnected, f.reason != 0 ? 1 : 0);
		api.Release();
		front.Stop();
	}
}

TEST_F(UserApiSessionTest, RequestsQueuedWhileTheFrontDoesNotReadAreAllDelivered)
{
	CRecordingSpi spi;
	CUserApiHolder api(m_Folder.FlowPath());
	Start(api, spi);
	ASSERT_TRUE(Login(api, spi));
	m_Front.StopReading(true);
	// Requests queue on the client; none is lost once the front reads again.
	CFTDQorvReqUserLogoutField logout;
	for (int i = 0; i < 50; i++)
		ASSERT_EQ(api->ReqUserLogout(&logout, i), 0);
	m_Front.StopReading(false);
	EXPECT_TRUE(WaitFor([&] { return spi.m_nLogouts == 50; }));
	EXPECT_EQ(m_Front.GetRequests(TID_ReqUserLogout).size(), 50u);
}

// The front going silent: no heartbeat, no package. The client warns, then ends the
// session after its heartbeat timeout. Time moves only as the test says.
TEST(UserApiSilenceTest, ASilentFrontTimesOut)
{
	// The library's connect thread reads the installed clock for the rest of the
	// process, so this clock is never freed.
	static CManualClock *clock = new CManualClock;
	SetClockForTesting(clock);
	// The system's clock again when the test ends, also when it fails: the tests after
	// it run on that.
	struct TRestoreClock
	{
		~TRestoreClock() { SetClockForTesting(nullptr); }
	} restore;
	{
		CScratchFolder folder;
		CTestFront front;
		ASSERT_TRUE(front.Start());
		CRecordingSpi spi;
		CUserApiHolder api(folder.FlowPath());
		api->RegisterSpi(&spi);
		api->RegisterFront(front.GetAddress().c_str());
		api->SetHeartbeatTimeout(10);
		api->Init(1);
		ASSERT_TRUE(WaitFor([&] { return spi.m_nConnected == 1; }));
		front.GoSilent();
		// A second at a time, each once the object's thread has taken the time of the
		// last: its heartbeat check then runs at every second, the warning's among them.
		CReactor *reactor = api->GetReactor();
		for (int second = 0; second < 30 && spi.m_nDisconnected == 0; second++) {
			clock->Advance(1000);
			uint32_t now = static_cast<uint32_t>(clock->MonotonicMilliseconds() / 1000);
			ASSERT_TRUE(WaitFor([&] { return reactor->GetMonotonicTime() == now || spi.m_nDisconnected > 0; }));
		}
		ASSERT_TRUE(WaitFor([&] { return spi.m_nDisconnected == 1; }))
			<< spi.m_nDisconnected << " disconnects, " << spi.m_nWarnings << " warnings, " << spi.m_nConnected
			<< " connects; the object's time " << reactor->GetMonotonicTime() << " s, the clock's "
			<< clock->MonotonicMilliseconds() << " ms";
		EXPECT_EQ(spi.m_nLastReason, EVENT_HEARTBEAT_TIMEOUT);
		EXPECT_GE(spi.m_nWarnings, 1);
		api.Release();
		front.Stop();
	}
}
