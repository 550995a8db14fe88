// Both shipped libraries in one process. Each with its own front: the trader library
// receives the order notifications of its private topic, the market-data library the
// depth market data of its topic, and neither sees the other's. Both on one front: one
// market, orders filled against the book the market data shows.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "MdTestSupport.h"
#include "TraderTestSupport.h"
#include "QorvFtdcMduserApi.h"
#include "QorvFtdcTraderApi.h"
#include "testfront/MarketDataFeed.h"
#include "testfront/TestFront.h"
#include "testfront/TradingAnswers.h"

using qorv_testfront::CMarketDataFeed;
using qorv_testfront::CMarketDataUpdate;
using qorv_testfront::CTestFront;

namespace {

const int TOPIC = 100;
const uint16_t SERIES_PRIVATE = 2;

class CTraderSpi : public CQorvFtdcTraderSpi
{
public:
	void OnFrontConnected() override
	{
		CFTDQorvReqUserLoginField login;
		strcpy(login.BrokerID, "0001");
		strcpy(login.UserID, "trader");
		m_pApi->ReqUserLogin(&login, 1);
	}
	void OnRspUserLogin(CFTDQorvRspUserLoginField *, CFTDQorvRspInfoField *, int, bool) override { m_nLogins++; }
	void OnPackageStart(int nTopicID, int) override
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		m_Starts.push_back(nTopicID);
	}
	void OnRtnOrder(CFTDQorvOrderField *pOrder) override
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		m_Orders.push_back(pOrder != nullptr ? pOrder->OrderSysID : "<null>");
	}
	std::vector<std::string> Orders()
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		return m_Orders;
	}
	std::vector<int> Starts()
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		return m_Starts;
	}

	CQorvFtdcTraderApi *m_pApi = nullptr;
	std::atomic<int> m_nLogins{0};

private:
	std::mutex m_Lock;
	std::vector<std::string> m_Orders;
	std::vector<int> m_Starts;
};

} // namespace

TEST(TwoLibraries, EachLibraryReceivesItsOwnDataFromItsOwnFront)
{
	CScratchFolder traderFolder;
	CScratchFolder mdFolder;
	CTestFront traderFront;
	CTestFront mdFront;
	ASSERT_TRUE(traderFront.Start()) << traderFront.GetError();
	ASSERT_TRUE(mdFront.Start()) << mdFront.GetError();
	CMarketDataFeed &feed = *mdFront.GetMarketDataFeed();
	feed.SetTopicID(TOPIC);

	CTraderSpi traderSpi;
	CRecordingMdSpi mdSpi;
	CQorvFtdcTraderApi *trader = CQorvFtdcTraderApi::CreateFtdcTraderApi(traderFolder.FlowPath().c_str());
	CQorvFtdcMduserApi *md = CQorvFtdcMduserApi::CreateFtdcMduserApi(mdFolder.FlowPath().c_str());
	// Both released before their callback objects go, however the test ends.
	struct TRelease
	{
		CQorvFtdcTraderApi *trader;
		CQorvFtdcMduserApi *md;
		~TRelease()
		{
			if (trader != nullptr)
				trader->Release();
			if (md != nullptr)
				md->Release();
		}
	} release{trader, md};
	ASSERT_NE(trader, nullptr);
	ASSERT_NE(md, nullptr);
	traderSpi.m_pApi = trader;
	mdSpi.SetApi(md);
	trader->RegisterSpi(&traderSpi);
	trader->RegisterFront(traderFront.GetAddress().c_str());
	trader->SubscribePrivateTopic(RESUME_FROM_START);
	md->RegisterSpi(&mdSpi);
	md->RegisterFront(mdFront.GetAddress().c_str());
	md->SubscribeTopic(TOPIC, RESUME_FROM_START);
	trader->Init();
	md->Init();

	CFTDQorvOrderField order;
	strcpy(order.OrderSysID, "order-7");
	traderFront.Publish(SERIES_PRIVATE, zelvo_zrk::TID_RtnOrder, order);
	feed.PublishPackage(TOPIC, CMarketDataUpdate("IF2606", "09:30:00", 0));
	CFTDQorvDepthMarketDataField full;
	strcpy(full.InstrumentID, "IC2606");
	full.LastPrice = 5000;
	feed.PublishFull(TOPIC, {full});

	EXPECT_TRUE(WaitFor([&] { return traderSpi.Orders().size() == 1 && mdSpi.Count("depth") == 2; }));
	EXPECT_EQ(traderSpi.Orders(), std::vector<std::string>{"order-7"});
	EXPECT_EQ(traderSpi.Starts(), std::vector<int>{SERIES_PRIVATE});
	std::vector<TMdEvent> depth = mdSpi.Events("depth");
	ASSERT_EQ(depth.size(), 2u);
	EXPECT_STREQ(depth[0].Depth.InstrumentID, "IF2606");
	EXPECT_STREQ(depth[1].Depth.InstrumentID, "IC2606");
	EXPECT_EQ(depth[1].Depth.LastPrice, 5000);
	for (const TMdEvent &event : mdSpi.Events("start"))
		EXPECT_EQ(event.Series, TOPIC);
	EXPECT_EQ(traderSpi.m_nLogins, 1);
	EXPECT_EQ(mdSpi.Count("login"), 1);
	// Each front saw the logins of its own library only.
	EXPECT_EQ(traderFront.GetLoginCount(), 1);
	EXPECT_EQ(mdFront.GetLoginCount(), 1);
	std::vector<qorv_testfront::TFrontRequest> mdLogins = mdFront.GetRequests(zelvo_zrk::TID_ReqUserLogin);
	ASSERT_EQ(mdLogins.size(), 1u);
	std::vector<CFTDQorvReqUserLoginField> records = mdLogins[0].Records<CFTDQorvReqUserLoginField>();
	ASSERT_EQ(records.size(), 1u);
	EXPECT_STREQ(records[0].UserID, "md_user");
}

TEST(TwoLibraries, OneFrontIsOneMarketAnOrderAtTheFeedsAskFillsWhenCrossing)
{
	// One front: the market-data library reads its feed, the trader library trades on its
	// desk, which fills only orders that cross the book.
	CScratchFolder traderFolder;
	CScratchFolder mdFolder;
	CTestFront front;
	ASSERT_TRUE(front.Start()) << front.GetError();
	CMarketDataFeed &feed = *front.GetMarketDataFeed();
	feed.SetTopicID(TOPIC);
	qorv_testfront::CTradingDesk &desk = *front.GetTradingDesk();
	desk.SetFillMode(qorv_testfront::FILL_WHEN_CROSSING);

	CRecordingMdSpi mdSpi;
	CRecordingTraderSpi traderSpi;
	CMdApiHolder md(mdFolder.FlowPath());
	CTraderApiHolder trader(traderFolder.FlowPath());
	ASSERT_NE(md.Get(), nullptr);
	ASSERT_NE(trader.Get(), nullptr);
	mdSpi.SetApi(md.Get());
	md->RegisterSpi(&mdSpi);
	md->RegisterFront(front.GetAddress().c_str());
	md->SubscribeTopic(TOPIC, RESUME_NEW_ONLY);
	md->Init();
	traderSpi.OnConnected = [&] {
		CFTDQorvReqUserLoginField login;
		strcpy(login.BrokerID, "0001");
		strcpy(login.UserID, "trader");
		trader->ReqUserLogin(&login, 1);
	};
	trader->RegisterSpi(&traderSpi);
	trader->RegisterFront(front.GetAddress().c_str());
	trader->SubscribePrivateTopic(RESUME_NEW_ONLY);
	trader->Init();
	ASSERT_TRUE(WaitFor([&] { return mdSpi.Count("login") == 1 && traderSpi.Answered("OnRspUserLogin", 1); }));

	char instrument[] = "qv2703";
	char *ids[] = {instrument};
	ASSERT_EQ(md->SubMarketData(ids, 1), 0);
	ASSERT_TRUE(WaitFor([&] { return mdSpi.Count("sub") == 1 && mdSpi.Count("depth") == 2; }));
	// The feed starts the desk's instrument at the desk's previous settlement, with the
	// bid and ask the desk starts with.
	CFTDQorvDepthMarketDataField start = mdSpi.Events("depth")[1].Depth;
	EXPECT_EQ(start.LastPrice, 4000);
	EXPECT_EQ(start.BidPrice1, 3999);
	EXPECT_EQ(start.AskPrice1, 4001);
	// The market moves until its ask is another than the one the desk starts with.
	CFTDQorvDepthMarketDataField fed;
	for (int step = 0; step < 100; step++) {
		feed.Tick();
		ASSERT_TRUE(feed.GetRecord("qv2703", &fed));
		if (fed.AskPrice1 != 4001)
			break;
	}
	ASSERT_NE(fed.AskPrice1, 4001);
	int steps = feed.GetTickCount();
	ASSERT_TRUE(WaitFor([&] { return mdSpi.Count("depth") == 2 + steps; }));
	CFTDQorvDepthMarketDataField seen = mdSpi.Events("depth").back().Depth;
	ASSERT_EQ(seen.AskPrice1, fed.AskPrice1);
	ASSERT_EQ(seen.BidPrice1, fed.BidPrice1);

	auto order = [&](char direction, double price, const char *localID) {
		CFTDQorvInputOrderField input;
		strcpy(input.BrokerID, "0001");
		strcpy(input.InvestorID, "inv1");
		strcpy(input.UserID, "trader");
		strcpy(input.InstrumentID, "qv2703");
		strcpy(input.UserOrderLocalID, localID);
		input.OrderPriceType = qorv_testfront::FRONT_PRICE_LIMIT;
		input.Direction = direction;
		input.OffsetFlag = qorv_testfront::FRONT_OFFSET_OPEN;
		input.HedgeFlag = qorv_testfront::FRONT_HEDGE_SPECULATION;
		input.LimitPrice = price;
		input.Volume = 1;
		return input;
	};
	// A tick under the application's ask rests, a tick over its bid too; at the ask a buy
	// fills, at the bid a sell, each at that price.
	struct
	{
		char direction;
		double price;
		bool fills;
	} cases[] = {
		{qorv_testfront::FRONT_DIRECTION_BUY, seen.AskPrice1 - 1, false},
		{qorv_testfront::FRONT_DIRECTION_SELL, seen.BidPrice1 + 1, false},
		{qorv_testfront::FRONT_DIRECTION_BUY, seen.AskPrice1, true},
		{qorv_testfront::FRONT_DIRECTION_SELL, seen.BidPrice1, true},
	};
	int requestId = 10;
	int trades = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(1, c.direction) + " at " + std::to_string(c.price));
		CFTDQorvInputOrderField input = order(c.direction, c.price, std::to_string(requestId).c_str());
		ASSERT_EQ(trader->ReqOrderInsert(&input, requestId), 0);
		ASSERT_TRUE(WaitFor([&] { return traderSpi.Answered("OnRspOrderInsert", requestId); }));
		EXPECT_EQ(traderSpi.Answers("OnRspOrderInsert", requestId)[0].ErrorID, 0);
		requestId++;
		if (!c.fills)
			continue;
		trades++;
		ASSERT_TRUE(WaitFor([&] { return traderSpi.Count("OnRtnTrade") == trades; }));
		CFTDQorvTradeField trade = traderSpi.Calls("OnRtnTrade").back().As<CFTDQorvTradeField>();
		EXPECT_EQ(trade.TradePrice, c.price);
		EXPECT_EQ(trade.Direction, c.direction);
	}
	EXPECT_EQ(desk.GetTrades().size(), 2u);
}
