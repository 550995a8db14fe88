// The test front's trading desk through the user API object: an order is acknowledged,
// published on the private topic and filled, orders rest and are cancelled, positions
// and the account follow, queries come back in chained packages, and a test can make
// the front refuse a request.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qorvuserapi/RequestTestSupport.h"
#include "testfront/TradingAnswers.h"

using namespace qorv_testfront;

namespace {

// Whether a recorded call's record holds the member with that value.
bool Holds(const std::string &call, const std::string &member, const std::string &value)
{
	std::string text = "," + member + "," + value;
	size_t at = call.find(text);
	return at != std::string::npos && (call[at + text.size()] == ',' || call[at + text.size()] == ']');
}

CFTDQorvInputOrderField Order(char direction, char offset, double price, int volume, const char *instrument = "qv2703")
{
	CFTDQorvInputOrderField order;
	snprintf(order.BrokerID, sizeof(order.BrokerID), "0001");
	snprintf(order.InvestorID, sizeof(order.InvestorID), "i1");
	snprintf(order.UserID, sizeof(order.UserID), "u1");
	snprintf(order.InstrumentID, sizeof(order.InstrumentID), "%s", instrument);
	order.OrderPriceType = FRONT_PRICE_LIMIT;
	order.Direction = direction;
	order.OffsetFlag = offset;
	order.HedgeFlag = FRONT_HEDGE_SPECULATION;
	order.LimitPrice = price;
	order.Volume = volume;
	return order;
}

class TradingDeskTest : public CConnectedApiTest
{
protected:
	void SetUp() override
	{
		CConnectedApiTest::SetUp();
		Connect(OPEN_PROFILE, false, nullptr,
			[](CFtdcUserApiImplBase *api) { api->SubscribePrivateTopic(RESUME_NEW_ONLY); });
		LogIn();
	}

	// Inserts an order and waits for its acknowledgement and the private notices that
	// follow it (count of them).
	std::string Insert(const CFTDQorvInputOrderField &order, size_t notices)
	{
		size_t answers = m_Spi.Count("OnRspOrderInsert");
		size_t before = Notices();
		CFTDQorvInputOrderField record = order;
		EXPECT_EQ(Api()->ReqOrderInsert(&record, 50), 0);
		EXPECT_TRUE(WaitFor([&] { return m_Spi.Count("OnRspOrderInsert") == answers + 1; }));
		EXPECT_TRUE(WaitFor([&] { return Notices() == before + notices; }));
		return m_Spi.Calls("OnRspOrderInsert").back();
	}
	size_t Notices() { return m_Spi.Count("OnRtnOrder") + m_Spi.Count("OnRtnTrade"); }

	// The calls of a query's answer once its last record came.
	std::vector<std::string> Query(const std::string &callback, const std::function<int()> &query)
	{
		m_Spi.Clear();
		EXPECT_EQ(query(), 0);
		EXPECT_TRUE(WaitFor([&] {
			std::vector<std::string> calls = m_Spi.Calls(callback);
			return !calls.empty() && calls.back().find(",last)") != std::string::npos;
		}));
		return m_Spi.Calls(callback);
	}
};

} // namespace

TEST_F(TradingDeskTest, AnOrderIsAcknowledgedPublishedAndFilled)
{
	std::string answer = Insert(Order(FRONT_DIRECTION_BUY, FRONT_OFFSET_OPEN, 4001, 2), 3);
	EXPECT_TRUE(Holds(answer, "OrderSysID", "           1")) << answer;
	EXPECT_NE(answer.find(",0:,50,last)"), std::string::npos) << answer;

	// On the private topic: the order queueing, the trade, the order all traded, each
	// package bracketed.
	std::vector<std::string> calls = m_Spi.Calls();
	std::vector<std::string> notices;
	for (const std::string &call : calls) {
		if (call.compare(0, 5, "OnRtn") == 0 || call.compare(0, 9, "OnPackage") == 0)
			notices.push_back(call);
	}
	ASSERT_EQ(notices.size(), 9u);
	EXPECT_EQ(notices[0], "OnPackageStart(2,1)");
	EXPECT_TRUE(Holds(notices[1], "OrderStatus", "3")) << notices[1];
	EXPECT_TRUE(Holds(notices[1], "VolumeRemain", "2"));
	EXPECT_TRUE(Holds(notices[4], "TradePrice", "4001.000000,"));
	EXPECT_TRUE(Holds(notices[4], "TradeVolume", "2"));
	EXPECT_TRUE(Holds(notices[4], "OrderSysID", "           1"));
	EXPECT_EQ(notices[6], "OnPackageStart(2,3)");
	EXPECT_TRUE(Holds(notices[7], "OrderStatus", "0"));
	EXPECT_TRUE(Holds(notices[7], "VolumeTraded", "2"));

	// The position and the account follow the trade.
	std::vector<std::string> positions = Query("OnRspQryInvestorPosition", [&] {
		CFTDQorvQryInvestorPositionField query;
		snprintf(query.InvestorID, sizeof(query.InvestorID), "i1");
		return Api()->ReqQryInvestorPosition(&query, 51);
	});
	ASSERT_EQ(positions.size(), 1u);
	EXPECT_TRUE(Holds(positions[0], "Position", "2"));
	EXPECT_TRUE(Holds(positions[0], "Direction", "0"));
	EXPECT_TRUE(Holds(positions[0], "UsedMargin", "8002.000000,"));
	std::vector<std::string> accounts = Query("OnRspQryInvestorAccount", [&] {
		CFTDQorvQryInvestorAccountField query;
		snprintf(query.BrokerID, sizeof(query.BrokerID), "0001");
		snprintf(query.InvestorID, sizeof(query.InvestorID), "i1");
		return Api()->ReqQryInvestorAccount(&query, 52);
	});
	ASSERT_EQ(accounts.size(), 1u);
	EXPECT_TRUE(Holds(accounts[0], "Fee", "4.000000,"));
	EXPECT_TRUE(Holds(accounts[0], "Margin", "8002.000000,"));
	EXPECT_TRUE(Holds(accounts[0], "Available", "991994.000000,"));

	// Closing one lot at a higher price: the profit, the smaller position; closing more
	// than is held is refused.
	Insert(Order(FRONT_DIRECTION_SELL, FRONT_OFFSET_CLOSE, 4011, 1), 3);
	answer = Insert(Order(FRONT_DIRECTION_SELL, FRONT_OFFSET_CLOSE, 4011, 5), 0);
	EXPECT_NE(answer.find(",30:not enough position to close,50,last)"), std::string::npos) << answer;
	accounts = Query("OnRspQryInvestorAccount", [&] {
		CFTDQorvQryInvestorAccountField query;
		snprintf(query.BrokerID, sizeof(query.BrokerID), "0001");
		snprintf(query.InvestorID, sizeof(query.InvestorID), "i1");
		return Api()->ReqQryInvestorAccount(&query, 53);
	});
	EXPECT_TRUE(Holds(accounts[0], "CloseProfit", "100.000000,")) << accounts[0];
	std::vector<CFTDQorvRspInvestorPositionField> held = m_Front.GetTradingDesk()->GetPositions();
	ASSERT_EQ(held.size(), 1u);
	EXPECT_EQ(held[0].Position, 1);
	EXPECT_EQ(m_Front.GetTradingDesk()->GetTrades().size(), 2u);
}

TEST_F(TradingDeskTest, OrdersThatDoNotCrossRestAndCanBeCancelled)
{
	m_Front.GetTradingDesk()->SetFillMode(FILL_WHEN_CROSSING);
	m_Front.GetTradingDesk()->SetBook("qv2703", 3999, 4001);
	// Below the ask: it rests. At the ask or above: it fills at the ask.
	std::string resting = Insert(Order(FRONT_DIRECTION_BUY, FRONT_OFFSET_OPEN, 3990, 1), 1);
	Insert(Order(FRONT_DIRECTION_BUY, FRONT_OFFSET_OPEN, 4005, 1), 3);
	std::vector<CFTDQorvTradeField> trades = m_Front.GetTradingDesk()->GetTrades();
	ASSERT_EQ(trades.size(), 1u);
	EXPECT_EQ(trades[0].TradePrice, 4001);

	struct TCase
	{
		const char *name;
		const char *orderSysID;
		std::string answer;
		bool cancelled;
	};
	const TCase cases[] = {
		{"a resting order", "           1", ",0:,60,last)", true},
		{"the same again", "           1", ",26:order already finished,60,last)", false},
		{"a filled order", "           2", ",26:order already finished,60,last)", false},
		{"no such order", "          99", ",25:order not found,60,last)", false},
	};
	for (const TCase &c : cases) {
		SCOPED_TRACE(c.name);
		size_t answers = m_Spi.Count("OnRspOrderAction");
		size_t orders = m_Spi.Count("OnRtnOrder");
		CFTDQorvOrderActionField action;
		snprintf(action.OrderSysID, sizeof(action.OrderSysID), "%s", c.orderSysID);
		snprintf(action.UserID, sizeof(action.UserID), "u1");
		action.ActionFlag = FRONT_ACTION_DELETE;
		ASSERT_EQ(Api()->ReqOrderAction(&action, 60), 0);
		ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("OnRspOrderAction") == answers + 1; }));
		EXPECT_NE(m_Spi.Calls("OnRspOrderAction").back().find(c.answer), std::string::npos)
			<< m_Spi.Calls("OnRspOrderAction").back();
		if (c.cancelled) {
			ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("OnRtnOrder") == orders + 1; }));
			EXPECT_TRUE(Holds(m_Spi.Calls("OnRtnOrder").back(), "OrderStatus", "5"));
		}
	}
	EXPECT_FALSE(resting.empty());
}

TEST_F(TradingDeskTest, QueriesComeInChainedPackages)
{
	for (int perPackage : {1, 2}) {
		SCOPED_TRACE(perPackage);
		m_Front.GetTradingDesk()->SetRecordsPerPackage(perPackage);
		std::vector<std::string> instruments = Query("OnRspQryInstrument", [&] {
			CFTDQorvQryInstrumentField query;
			return Api()->ReqQryInstrument(&query, 70);
		});
		ASSERT_EQ(instruments.size(), 3u);
		// Only the last record of the last package is last.
		EXPECT_NE(instruments[0].find(",0:,70,more)"), std::string::npos);
		EXPECT_NE(instruments[1].find(",0:,70,more)"), std::string::npos);
		EXPECT_NE(instruments[2].find(",0:,70,last)"), std::string::npos);
		EXPECT_TRUE(Holds(instruments[2], "InstrumentID", "zn2704"));
		EXPECT_TRUE(Holds(instruments[2], "DeliveryYear", "2027"));
	}
	// A query that matches nothing: one call with a null record.
	std::vector<std::string> none = Query("OnRspQryOrder", [&] {
		CFTDQorvQryOrderField query;
		snprintf(query.InstrumentID, sizeof(query.InstrumentID), "none");
		return Api()->ReqQryOrder(&query, 71);
	});
	EXPECT_EQ(none, (std::vector<std::string>{"OnRspQryOrder(null,0:,71,last)"}));
}

TEST_F(TradingDeskTest, ATestCanMakeTheFrontRefuseTheNextRequests)
{
	m_Front.ScriptError(0x5020, 22, "market closed", 2);
	for (int i = 0; i < 2; i++) {
		std::string answer = Insert(Order(FRONT_DIRECTION_BUY, FRONT_OFFSET_OPEN, 4001, 1), 0);
		// The order echoed with the error; nothing published.
		EXPECT_NE(answer.find(",22:market closed,50,last)"), std::string::npos) << answer;
		EXPECT_TRUE(Holds(answer, "InstrumentID", "qv2703"));
	}
	Insert(Order(FRONT_DIRECTION_BUY, FRONT_OFFSET_OPEN, 4001, 1), 3);
	// A query refused: no record.
	m_Front.ScriptError(0x504b, 23, "busy");
	std::vector<std::string> refused = Query("OnRspQryInstrument", [&] {
		CFTDQorvQryInstrumentField query;
		return Api()->ReqQryInstrument(&query, 72);
	});
	EXPECT_EQ(refused, (std::vector<std::string>{"OnRspQryInstrument(null,23:busy,72,last)"}));
	// Deposits move the account and are published.
	CFTDAPIQorvUserDepositField deposit;
	snprintf(deposit.BrokerID, sizeof(deposit.BrokerID), "0001");
	snprintf(deposit.InvestorID, sizeof(deposit.InvestorID), "i1");
	deposit.Amount = 1000;
	deposit.AmountDirection = FRONT_AMOUNT_IN;
	ASSERT_EQ(Api()->ReqUserDeposit(&deposit, 73), 0);
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("OnRtnUserDeposit") == 1; }));
	EXPECT_NE(m_Spi.Calls("OnRspUserDeposit")[0].find(",0:,73,last)"), std::string::npos);
	EXPECT_EQ(m_Front.GetTradingDesk()->GetAccount("0001", "i1").Deposit, 1000);
}
