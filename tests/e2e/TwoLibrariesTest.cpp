// Both shipped libraries in one process, each with its own front: the trader library
// receives the order notifications of its private topic, the market-data library the
// depth market data of its topic, and neither sees the other's.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "MdTestSupport.h"
#include "QorvFtdcMduserApi.h"
#include "QorvFtdcTraderApi.h"
#include "testfront/MarketDataFeed.h"
#include "testfront/TestFront.h"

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
