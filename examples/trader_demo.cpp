// A small trading application on libqorvtraderapi.so, built as any application is: the
// public headers in include/ and the shared library, nothing else.
//
//   trader_demo                    starts a local test front (the testfront program, as
//                                  a child process) and trades against it
//   trader_demo tcp://HOST:PORT    trades against a front that runs already
//
// One trading day, each event printed in one line as it comes: the application is
// certified for look-through supervision (the front's built-in test application), logs
// in with the private topic subscribed, inserts a limit order, prints the order and
// trade notifications of the private topic, queries its positions and logs out. The
// demo ends with status 0 only when the whole day went through.
//
// The one-character codes printed as words (buy, open, queueing, ...) are those the test
// front uses; another front may use others, which are printed as they are.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "QorvFtdcTraderApi.h"
#include "support/DemoLine.h"
#include "support/FrontProcess.h"

namespace {

// Who trades what.
const char *const BROKER_ID = "0001";
const char *const USER_ID = "demo01";
const char *const INVESTOR_ID = "inv01";
const char *const INSTRUMENT_ID = "qv2703";
const char DIRECTION = '0'; // buy
const char OFFSET = '0';    // open
const double LIMIT_PRICE = 4001;
const int VOLUME = 2;
// The application the test front knows for look-through supervision.
const char *const APP_ID = "qorv_test_app";
const char *const AUTH_CODE = "QORVTESTAUTHCODE";
// The longest wait for the day to go through.
const int WAIT_SECONDS = 20;

// A text member as a string, without the blanks around it (order numbers come
// right-aligned in their member).
template <size_t N>
std::string Text(const char (&member)[N])
{
	std::string text(member, strnlen(member, N));
	size_t first = text.find_first_not_of(' ');
	size_t last = text.find_last_not_of(' ');
	return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

template <size_t N>
void SetText(char (&member)[N], const char *text)
{
	snprintf(member, N, "%s", text);
}

// "1 trade", "2 trades".
std::string Count(int count, const char *what)
{
	return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

std::string Code(char code)
{
	return code == 0 ? std::string("-") : std::string(1, code);
}

std::string DirectionText(char direction)
{
	return direction == '0' ? "buy" : direction == '1' ? "sell" : Code(direction);
}

std::string OffsetText(char offset)
{
	return offset == '0' ? "open" : offset == 0 ? "-" : "close";
}

std::string StatusText(char status)
{
	switch (status) {
	case '0':
		return "all traded";
	case '1':
		return "part traded";
	case '3':
		return "queueing";
	case '5':
		return "canceled";
	default:
		return "status " + Code(status);
	}
}

// The application's callback object: each answer leads to the next step of the day.
class CDemoSpi : public CQorvFtdcTraderSpi
{
public:
	explicit CDemoSpi(CQorvFtdcTraderApi *api) : m_pApi(api) {}

	void OnFrontConnected() override
	{
		Line("connected", "certifying the application %s for look-through supervision", APP_ID);
		CFTDQorvDSUserInfoField info;
		SetText(info.AppID, APP_ID);
		SetText(info.AuthCode, AUTH_CODE);
		info.EncryptType = '1';
		int result = m_pApi->ReqDSUserCertification(&info, NextRequestId());
		if (result != 0) {
			Line("not certified", "the request could not be sent (%d); logging in without", result);
			LogIn();
		}
	}

	void OnFrontDisconnected(int nReason) override
	{
		Line("disconnected", "reason 0x%x; the library connects again by itself", nReason);
	}

	void OnHeartBeatWarning(int nTimeLapse) override
	{
		Line("quiet front", "nothing received for %d seconds", nTimeLapse);
	}

	void OnRspError(CFTDQorvRspInfoField *pRspInfo, int nRequestID, bool) override
	{
		Line("error", "request %d: %d %s", nRequestID, pRspInfo != nullptr ? pRspInfo->ErrorID : 0,
			pRspInfo != nullptr ? Text(pRspInfo->ErrorMsg).c_str() : "");
		Finish(false);
	}

	void OnRspDSUserCertification(CFTDQorvDSUserCertRspDataField *, CFTDQorvRspInfoField *pRspInfo, int,
		bool) override
	{
		if (pRspInfo != nullptr && pRspInfo->ErrorID != 0)
			Line("not certified", "%d %s; logging in without", pRspInfo->ErrorID, Text(pRspInfo->ErrorMsg).c_str());
		else
			Line("certified", "the terminal's information now goes with every login");
		LogIn();
	}

	void OnRspUserLogin(CFTDQorvRspUserLoginField *pRspUserLogin, CFTDQorvRspInfoField *pRspInfo, int,
		bool) override
	{
		if (pRspUserLogin == nullptr || (pRspInfo != nullptr && pRspInfo->ErrorID != 0)) {
			Line("login refused", "%d %s", pRspInfo != nullptr ? pRspInfo->ErrorID : 0,
				pRspInfo != nullptr ? Text(pRspInfo->ErrorMsg).c_str() : "");
			Finish(false);
			return;
		}
		Line("logged in", "user %s of broker %s, trading day %s, %s", Text(pRspUserLogin->UserID).c_str(),
			Text(pRspUserLogin->BrokerID).c_str(), Text(pRspUserLogin->TradingDay).c_str(),
			Text(pRspUserLogin->TradingSystemName).c_str());
		m_bLoggedIn = true;
		InsertOrder();
	}

	void OnRspOrderInsert(CFTDQorvInputOrderField *pInputOrder, CFTDQorvRspInfoField *pRspInfo, int,
		bool) override
	{
		std::string local = pInputOrder != nullptr ? Text(pInputOrder->UserOrderLocalID) : "?";
		if (pInputOrder == nullptr || (pRspInfo != nullptr && pRspInfo->ErrorID != 0)) {
			Line("order refused", "#%s  %d %s", local.c_str(), pRspInfo != nullptr ? pRspInfo->ErrorID : 0,
				pRspInfo != nullptr ? Text(pRspInfo->ErrorMsg).c_str() : "");
			Finish(false);
			return;
		}
		Line("order accepted", "#%s  exchange order %s", local.c_str(), Text(pInputOrder->OrderSysID).c_str());
		m_bAccepted = true;
	}

	void OnRtnOrder(CFTDQorvOrderField *pOrder) override
	{
		if (pOrder == nullptr)
			return;
		Line("order", "#%s  %-12s traded %d of %d", Text(pOrder->UserOrderLocalID).c_str(),
			StatusText(pOrder->OrderStatus).c_str(), pOrder->VolumeTraded, pOrder->Volume);
		if (Text(pOrder->UserOrderLocalID) != m_OrderLocalID)
			return;
		m_nOrderNotices++;
		if (pOrder->OrderStatus == '0' && !m_bQueried)
			QueryPositions();
	}

	void OnRtnTrade(CFTDQorvTradeField *pTrade) override
	{
		if (pTrade == nullptr)
			return;
		Line("trade", "#%s  %-4s %-5s %d %s @ %.1f   trade %s", Text(pTrade->UserOrderLocalID).c_str(),
			DirectionText(pTrade->Direction).c_str(), OffsetText(pTrade->OffsetFlag).c_str(), pTrade->TradeVolume,
			Text(pTrade->InstrumentID).c_str(), pTrade->TradePrice, Text(pTrade->TradeID).c_str());
		if (Text(pTrade->UserOrderLocalID) == m_OrderLocalID)
			m_nTrades++;
	}

	void OnErrRtnOrderInsert(CFTDQorvInputOrderField *pInputOrder, CFTDQorvRspInfoField *pRspInfo) override
	{
		Line("order refused", "#%s  %d %s", pInputOrder != nullptr ? Text(pInputOrder->UserOrderLocalID).c_str() : "?",
			pRspInfo != nullptr ? pRspInfo->ErrorID : 0, pRspInfo != nullptr ? Text(pRspInfo->ErrorMsg).c_str() : "");
		Finish(false);
	}

	void OnRspQryInvestorPosition(CFTDQorvRspInvestorPositionField *pPosition, CFTDQorvRspInfoField *pRspInfo, int,
		bool bIsLast) override
	{
		if (pRspInfo != nullptr && pRspInfo->ErrorID != 0) {
			Line("query refused", "%d %s", pRspInfo->ErrorID, Text(pRspInfo->ErrorMsg).c_str());
			Finish(false);
			return;
		}
		if (pPosition != nullptr) {
			Line("position", "%-8s %-5s %3d lots   cost %10.2f   margin %9.2f", Text(pPosition->InstrumentID).c_str(),
				pPosition->Direction == '0' ? "long" : pPosition->Direction == '1' ? "short" : "net",
				pPosition->Position, pPosition->PositionCost, pPosition->UsedMargin);
			m_nPositions++;
		}
		if (bIsLast)
			LogOut();
	}

	void OnRspUserLogout(CFTDQorvRspUserLogoutField *pRspUserLogout, CFTDQorvRspInfoField *pRspInfo, int,
		bool) override
	{
		if (pRspInfo != nullptr && pRspInfo->ErrorID != 0) {
			Line("logout refused", "%d %s", pRspInfo->ErrorID, Text(pRspInfo->ErrorMsg).c_str());
			Finish(false);
			return;
		}
		Line("logged out", "user %s", pRspUserLogout != nullptr ? Text(pRspUserLogout->UserID).c_str() : USER_ID);
		Finish(m_bLoggedIn && m_bAccepted && m_nOrderNotices > 0 && m_nTrades > 0 && m_nPositions > 0);
	}

	// Waits for the end of the day: true when it went through.
	bool Wait()
	{
		std::unique_lock<std::mutex> lock(m_Lock);
		m_Done.wait_for(lock, std::chrono::seconds(WAIT_SECONDS), [this] { return m_bFinished; });
		return m_bFinished && m_bWhole;
	}
	// What went through, in one line.
	std::string Summary() const
	{
		return Count(m_nOrderNotices, "order notice") + ", " + Count(m_nTrades, "trade") + ", " +
			   Count(m_nPositions, "position");
	}

private:
	int NextRequestId() { return ++m_nRequestId; }

	void LogIn()
	{
		CFTDQorvReqUserLoginField login;
		SetText(login.BrokerID, BROKER_ID);
		SetText(login.UserID, USER_ID);
		SetText(login.Password, "demo");
		SetText(login.UserProductInfo, "trader_demo");
		int result = m_pApi->ReqUserLogin(&login, NextRequestId());
		if (result != 0) {
			Line("login failed", "ReqUserLogin returned %d", result);
			Finish(false);
		}
	}

	void InsertOrder()
	{
		CFTDQorvInputOrderField order;
		SetText(order.BrokerID, BROKER_ID);
		SetText(order.InvestorID, INVESTOR_ID);
		SetText(order.UserID, USER_ID);
		SetText(order.InstrumentID, INSTRUMENT_ID);
		m_OrderLocalID = "1";
		SetText(order.UserOrderLocalID, m_OrderLocalID.c_str());
		order.OrderPriceType = '2'; // limit
		order.Direction = DIRECTION;
		order.OffsetFlag = OFFSET;
		order.HedgeFlag = '1'; // speculation
		order.LimitPrice = LIMIT_PRICE;
		order.Volume = VOLUME;
		order.TimeCondition = '3';   // good for the day
		order.VolumeCondition = '1'; // any volume
		order.MinVolume = 1;
		Line("order sent", "#%s  %-4s %-5s %d %s @ %.1f, limit", m_OrderLocalID.c_str(),
			DirectionText(DIRECTION).c_str(), OffsetText(OFFSET).c_str(), VOLUME, INSTRUMENT_ID, LIMIT_PRICE);
		int result = m_pApi->ReqOrderInsert(&order, NextRequestId());
		if (result != 0) {
			Line("order failed", "ReqOrderInsert returned %d", result);
			Finish(false);
		}
	}

	void QueryPositions()
	{
		m_bQueried = true;
		CFTDQorvQryInvestorPositionField query;
		SetText(query.BrokerID, BROKER_ID);
		SetText(query.InvestorID, INVESTOR_ID);
		Line("position query", "investor %s", INVESTOR_ID);
		int result = m_pApi->ReqQryInvestorPosition(&query, NextRequestId());
		if (result != 0) {
			Line("query failed", "ReqQryInvestorPosition returned %d", result);
			Finish(false);
		}
	}

	void LogOut()
	{
		CFTDQorvReqUserLogoutField logout;
		SetText(logout.BrokerID, BROKER_ID);
		SetText(logout.UserID, USER_ID);
		int result = m_pApi->ReqUserLogout(&logout, NextRequestId());
		if (result != 0) {
			Line("logout failed", "ReqUserLogout returned %d", result);
			Finish(false);
		}
	}

	void Finish(bool whole)
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		if (m_bFinished)
			return;
		m_bFinished = true;
		m_bWhole = whole;
		m_Done.notify_all();
	}

	CQorvFtdcTraderApi *m_pApi;
	int m_nRequestId = 0;
	std::string m_OrderLocalID;
	bool m_bLoggedIn = false;
	bool m_bAccepted = false;
	bool m_bQueried = false;
	int m_nOrderNotices = 0;
	int m_nTrades = 0;
	int m_nPositions = 0;
	std::mutex m_Lock;
	std::condition_variable m_Done;
	bool m_bFinished = false;
	bool m_bWhole = false;
};

} // namespace

int main(int argc, char **argv)
{
	int major = 0, minor = 0;
	const char *version = CQorvFtdcTraderApi::GetVersion(major, minor);
	Line("trader_demo", "libqorvtraderapi %s (%d.%d)", version, major, minor);

	CDemoFolder folder("qorv_trader_demo");
	if (!folder.IsValid()) {
		perror("trader_demo: mkdtemp");
		return 1;
	}
	CFrontProcess front;
	std::string address;
	if (argc > 1) {
		address = argv[1];
		Line("front", "%s", address.c_str());
	} else {
		address = front.Start(TestFrontProgram(), folder.Path(), {"--fill", "at-once"});
		if (address.empty()) {
			fprintf(stderr, "trader_demo: the test front (%s) did not start\n", TestFrontProgram());
			return 1;
		}
		Line("front", "%s, a test front started for this demo", address.c_str());
	}

	CQorvFtdcTraderApi *api = CQorvFtdcTraderApi::CreateFtdcTraderApi(folder.FlowPath().c_str());
	if (api == nullptr)
		return 1;
	CDemoSpi spi(api);
	api->RegisterSpi(&spi);
	api->RegisterFront(address.c_str());
	// The private topic: this user's order and trade notifications, from the login on.
	api->SubscribePrivateTopic(RESUME_NEW_ONLY);
	api->Init();

	bool whole = spi.Wait();
	api->Release();
	int frontStatus = argc > 1 ? 0 : front.Stop();
	if (frontStatus != 0)
		Line("front", "ended with status %d", frontStatus);
	if (!whole) {
		Line("incomplete", "the day did not go through within %d seconds (%s)", WAIT_SECONDS, spi.Summary().c_str());
		return 1;
	}
	Line("done", "the day went through: %s", spi.Summary().c_str());
	return frontStatus == 0 ? 0 : 1;
}
