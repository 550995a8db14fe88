// The test front's market data as a user API object meets it: the answers to the
// subscription, unsubscription, topic and snapshot requests, the whole record of each
// newly subscribed instrument on the market-data topic, the feed's moving prices as
// incremental packages on the topic, and its whole records on a group.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qorvuserapi/UserApiTestSupport.h"
#include "support/DatagramPorts.h"
#include "support/DumpText.h"
#include "support/NullUserSpi.h"
#include "support/WaitFor.h"
#include "testfront/MarketDataFeed.h"
#include "testfront/TestFront.h"

using namespace zelvo_zrk;
using qorv_testfront::CMarketDataFeed;
using qorv_testfront::CTestFront;

namespace {

const int TOPIC = 100;

// One answer or record as the callback object saw it.
struct TSeen
{
	std::string Kind;
	std::string Text; // instrument or exchange
	int Number;		  // topic, error or series
	int RequestId;
	bool Last;
	CFTDQorvDepthMarketDataField Depth;
};

// Records every answer and depth record as a TSeen under m_Lock, because the API's callbacks add
// entries while the test thread reads them through Seen and Count.
class CMarketDataSpi : public CNullUserSpi
{
public:
	// Logs in as "md" with request id 1 as soon as the front connects, so m_pApi must be set
	// before Init; Start waits for the resulting OnRspUserLogin to bring m_nLogins to 1.
	void OnFrontConnected() override
	{
		CFTDQorvReqUserLoginField login;
		strcpy(login.UserID, "md");
		m_pApi->ReqUserLogin(&login, 1);
	}
	void OnRspUserLogin(CFTDQorvRspUserLoginField *, CFTDQorvRspInfoField *, int, bool) override { m_nLogins++; }
	void OnRspSubMarketData(CFTDQorvSpecificInstrumentField *pInstrument, CFTDQorvRspInfoField *pRspInfo,
		int nRequestID, bool bIsLast) override
	{
		// A null instrument is kept as the text "<null>", and Error turns a missing response info
		// into -1, so a test can tell an answer without a record from one with error 0.
		Add({"sub", pInstrument != nullptr ? pInstrument->InstrumentID : "<null>", Error(pRspInfo), nRequestID,
			bIsLast, {}});
	}
	void OnRspUnSubMarketData(CFTDQorvSpecificInstrumentField *pInstrument, CFTDQorvRspInfoField *pRspInfo,
		int nRequestID, bool bIsLast) override
	{
		Add({"unsub", pInstrument != nullptr ? pInstrument->InstrumentID : "<null>", Error(pRspInfo), nRequestID,
			bIsLast, {}});
	}
	void OnRspGetMarketTopic(CFTDQorvRspMarketTopicField *pTopic, CFTDQorvRspInfoField *pRspInfo, int nRequestID,
		bool bIsLast) override
	{
		// Number takes the topic id whenever a topic record came, and the error id only when none
		// did; a refused request that still carries a record with TopicID 0 is therefore seen as
		// Number 0, as the scripted-error test expects.
		Add({"topic", pTopic != nullptr ? pTopic->ExchangeID : "<null>",
			pTopic != nullptr ? pTopic->TopicID : Error(pRspInfo), nRequestID, bIsLast, {}});
	}
	void OnRspGetMarketData(CFTDQorvRspDepthMarketDataField *pDepth, CFTDQorvRspInfoField *pRspInfo, int nRequestID,
		bool bIsLast) override
	{
		// RequestId and Last are taken from the callback for answers; depth records, which arrive
		// outside any request, get 0 and false.
		TSeen seen{"snapshot", pDepth != nullptr ? pDepth->InstrumentID : "<null>", Error(pRspInfo), nRequestID,
			bIsLast, {}};
		// The whole snapshot record is copied so a test can compare its dump member by member with
		// the feed's stored record; with no record, Depth stays value-initialised.
		if (pDepth != nullptr)
			memcpy(static_cast<void *>(&seen.Depth), pDepth, sizeof(seen.Depth));
		Add(seen);
	}
	// Keeps the package's topic id so that each depth record delivered inside the package is
	// stored with it as Number.
	void OnPackageStart(int nTopicID, int) override { m_nSeries = nTopicID; }
	void OnRtnDepthMarketData(CFTDQorvDepthMarketDataField *pDepth) override
	{
		Add({"depth", pDepth->InstrumentID, m_nSeries, 0, false, *pDepth});
	}

	// Returns a copy of the matching entries in arrival order; the tests index the result, so that
	// order is what they check.
	std::vector<TSeen> Seen(const std::string &kind)
	{
		std::vector<TSeen> seen;
		std::lock_guard<std::mutex> guard(m_Lock);
		for (const TSeen &entry : m_Seen) {
			if (entry.Kind == kind)
				seen.push_back(entry);
		}
		return seen;
	}
	// Builds on Seen, copying the entries, and is polled by WaitFor until the expected number of
	// answers or records has arrived.
	size_t Count(const std::string &kind) { return Seen(kind).size(); }

	CQorvFtdcUserApi *m_pApi = nullptr;
	std::atomic<int> m_nLogins{0};

private:
	static int Error(CFTDQorvRspInfoField *pRspInfo) { return pRspInfo != nullptr ? pRspInfo->ErrorID : -1; }
	void Add(const TSeen &seen)
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		m_Seen.push_back(seen);
	}

	int m_nSeries = 0;
	std::mutex m_Lock;
	std::vector<TSeen> m_Seen;
};

// strcpy has no bound, so id must fit InstrumentID with its terminating NUL.
CFTDQorvSpecificInstrumentField Instrument(const char *id)
{
	CFTDQorvSpecificInstrumentField instrument;
	strcpy(instrument.InstrumentID, id);
	return instrument;
}

class MarketDataFrontTest : public ::testing::Test
{
protected:
	// The front is started and IF2606 is given price 3000 before any client connects; the callback
	// object gets its API pointer before RegisterSpi, so the login in OnFrontConnected has an API
	// to call.
	void SetUp() override
	{
		ASSERT_TRUE(m_Front.Start()) << m_Front.GetError();
		m_Feed.AddInstrument("IF2606", 3000);
		m_Spi.m_pApi = m_Api.Get();
		m_Api->RegisterSpi(&m_Spi);
	}

	// The topic is subscribed before Init, so the subscription is already in place when the
	// session logs in; Init(1) then runs until the one login answer arrives.
	void Start()
	{
		m_Api->RegisterFront(m_Front.GetAddress().c_str());
		m_Api->SubscribeTopic(TOPIC, RESUME_FROM_START);
		m_Api->Init(1);
		ASSERT_TRUE(WaitFor([&] { return m_Spi.m_nLogins == 1; }));
	}

	CScratchFolder m_Folder;
	CTestFront m_Front;
	// Bound to the front's own feed; m_Front is declared before this member, so it is built first.
	CMarketDataFeed &m_Feed{*m_Front.GetMarketDataFeed()};
	CMarketDataSpi m_Spi;
	// Uses m_Folder's flow path, which requires m_Folder to be declared, and so constructed,
	// before m_Api.
	CUserApiHolder m_Api{m_Folder.FlowPath(), g_MduserApiProfile, "MduserApi"};
};

} // namespace

TEST_F(MarketDataFrontTest, TheFrontAnswersTheMarketDataRequests)
{
	Start();
	CFTDQorvSpecificInstrumentField known = Instrument("IF2606");
	CFTDQorvSpecificInstrumentField unknown = Instrument("XX9999");
	ASSERT_EQ(m_Api->ReqSubMarketData(&known, 5), 0);
	ASSERT_EQ(m_Api->ReqSubMarketData(&unknown, 6), 0);
	// Each newly subscribed instrument goes out whole on the topic, an unknown one with a
	// price of its own, and then as an incremental package of every group.
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("sub") == 2 && m_Spi.Count("depth") == 4; }));
	std::vector<TSeen> subs = m_Spi.Seen("sub");
	EXPECT_EQ(subs[0].Text, "IF2606");
	EXPECT_EQ(subs[0].Number, 0);
	EXPECT_EQ(subs[0].RequestId, 5);
	EXPECT_TRUE(subs[0].Last);
	EXPECT_EQ(subs[1].Text, "XX9999");
	// Expected order: IF2606 whole, then IF2606 incremental, then the same pair for XX9999, which
	// makes four records for two subscriptions.
	std::vector<TSeen> depth = m_Spi.Seen("depth");
	CFTDQorvDepthMarketDataField stored;
	ASSERT_TRUE(m_Feed.GetRecord("IF2606", &stored));
	EXPECT_EQ(depth[0].Number, TOPIC);
	EXPECT_EQ(Dump(&depth[0].Depth, &g_CFTDQorvDepthMarketDataFieldDescribe),
		Dump(&stored, &g_CFTDQorvDepthMarketDataFieldDescribe));
	EXPECT_EQ(depth[0].Depth.LastPrice, 3000);
	// The merged record holds every member the groups carry.
	CFTDQorvDepthMarketDataField merged = stored;
	merged.HisHighestPrice = merged.HisLowestPrice = merged.AvgPrice = 0;
	merged.LatestVolume = merged.InitVolume = merged.ChangeVolume = 0;
	merged.BidImplyVolume = merged.AskImplyVolume = merged.TotalBidVolume = merged.TotalAskVolume = 0;
	merged.ArbiType = 0;
	merged.InstrumentID_1[0] = merged.InstrumentID_2[0] = merged.InstrumentName[0] = 0;
	EXPECT_EQ(Dump(&depth[1].Depth, &g_CFTDQorvDepthMarketDataFieldDescribe),
		Dump(&merged, &g_CFTDQorvDepthMarketDataFieldDescribe));
	EXPECT_EQ(depth[2].Text, "XX9999");
	// The feed invents a positive price for an instrument it did not know, and the incremental
	// record repeats that instrument's book.
	EXPECT_GT(depth[2].Depth.LastPrice, 0);
	EXPECT_EQ(depth[3].Text, "XX9999");
	EXPECT_EQ(depth[3].Depth.AskPrice5, depth[2].Depth.AskPrice5);
	EXPECT_EQ(m_Feed.GetInstruments(), (std::vector<std::string>{"IF2606", "XX9999"}));
	EXPECT_EQ(m_Feed.GetSubscribed(), (std::set<std::string>{"IF2606", "XX9999"}));

	// The topic, snapshots of a known and an unknown instrument, an unsubscription.
	CFTDQorvReqMarketTopicField topic;
	strcpy(topic.ExchangeID, "CFFEX");
	CFTDQorvReqQryMarketDataField snapshot;
	strcpy(snapshot.InstrumentID, "IF2606");
	CFTDQorvReqQryMarketDataField missing;
	strcpy(missing.InstrumentID, "NOPE");
	ASSERT_EQ(m_Api->ReqGetMarketTopic(&topic, 7), 0);
	ASSERT_EQ(m_Api->ReqGetMarketData(&snapshot, 8), 0);
	ASSERT_EQ(m_Api->ReqGetMarketData(&missing, 9), 0);
	ASSERT_EQ(m_Api->ReqUnSubMarketData(&known, 10), 0);
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("unsub") == 1; }));
	std::vector<TSeen> topics = m_Spi.Seen("topic");
	ASSERT_EQ(topics.size(), 1u);
	EXPECT_EQ(topics[0].Text, "CFFEX");
	EXPECT_EQ(topics[0].Number, TOPIC);
	EXPECT_EQ(topics[0].RequestId, 7);
	std::vector<TSeen> snapshots = m_Spi.Seen("snapshot");
	ASSERT_EQ(snapshots.size(), 2u);
	EXPECT_EQ(snapshots[0].Text, "IF2606");
	EXPECT_EQ(snapshots[0].Number, 0);
	EXPECT_EQ(Dump(&snapshots[0].Depth, &g_CFTDQorvDepthMarketDataFieldDescribe),
		Dump(&stored, &g_CFTDQorvDepthMarketDataFieldDescribe));
	// An unknown instrument gets no record and error 1, so it is seen as "<null>" with Number 1.
	EXPECT_EQ(snapshots[1].Text, "<null>");
	EXPECT_EQ(snapshots[1].Number, 1);
	EXPECT_EQ(snapshots[1].RequestId, 9);
	std::vector<TSeen> unsubs = m_Spi.Seen("unsub");
	EXPECT_EQ(unsubs[0].Text, "IF2606");
	EXPECT_EQ(unsubs[0].RequestId, 10);
	// Unsubscribing IF2606 leaves only the instrument that was added by subscribing.
	EXPECT_EQ(m_Feed.GetSubscribed(), std::set<std::string>{"XX9999"});
}

TEST_F(MarketDataFrontTest, TheFeedMovesEveryInstrumentAsIncrementalPackagesOnTheTopic)
{
	m_Feed.AddInstrument("IC2606", 5000);
	Start();
	for (int tick = 1; tick <= 5; tick++)
		m_Feed.Tick();
	EXPECT_EQ(m_Feed.GetTickCount(), 5);
	// Two instruments times five ticks gives ten records, all on the subscribed topic with no
	// ReqSubMarketData needed.
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("depth") == 10; }));
	// The merged records end as the feed's own records: an instrument's first package
	// carries every group, the later ones what changed.
	std::vector<TSeen> depth = m_Spi.Seen("depth");
	for (const char *id : {"IF2606", "IC2606"}) {
		SCOPED_TRACE(id);
		CFTDQorvDepthMarketDataField stored;
		ASSERT_TRUE(m_Feed.GetRecord(id, &stored));
		// Keeps the latest record for id; later packages carry only what changed, so the
		// spot-checked members must match the feed's record only after every package has been
		// merged.
		const TSeen *last = nullptr;
		for (const TSeen &seen : depth) {
			EXPECT_EQ(seen.Number, TOPIC);
			if (seen.Text == id)
				last = &seen;
		}
		ASSERT_NE(last, nullptr);
		EXPECT_EQ(last->Depth.LastPrice, stored.LastPrice);
		EXPECT_EQ(last->Depth.Volume, stored.Volume);
		EXPECT_EQ(last->Depth.BidPrice1, stored.BidPrice1);
		EXPECT_EQ(last->Depth.AskVolume1, stored.AskVolume1);
		EXPECT_EQ(last->Depth.HighestPrice, stored.HighestPrice);
		EXPECT_EQ(last->Depth.LowestPrice, stored.LowestPrice);
		EXPECT_EQ(last->Depth.AskPrice5, stored.AskPrice5);
		EXPECT_EQ(last->Depth.BidVolume4, stored.BidVolume4);
		EXPECT_EQ(last->Depth.PreSettlementPrice, stored.PreSettlementPrice);
		EXPECT_STREQ(last->Depth.TradingDay, stored.TradingDay);
		EXPECT_STREQ(last->Depth.UpdateTime, stored.UpdateTime);
	}
}

TEST_F(MarketDataFrontTest, TheFeedSendsWholeRecordsToItsGroup)
{
	int port = FreeDatagramPortPair();
	ASSERT_GT(port, 0);
	std::string location = "udp://127.0.0.1:" + std::to_string(port);
	// Multicast is enabled and its front registered before Init; this test never calls Start, so
	// the records can only come through the group.
	m_Api->EnableMulticast(true);
	m_Api->RegisterMulticastFront(location.c_str());
	m_Api->Init(1);
	EXPECT_FALSE(m_Feed.OpenMulticast("multi:nothing"));
	ASSERT_TRUE(m_Feed.OpenMulticast(location.c_str()));
	// One tick sends one whole record of IF2606 to the group, still numbered with the feed's
	// topic.
	m_Feed.Tick();
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("depth") == 1; }));
	CFTDQorvDepthMarketDataField stored;
	ASSERT_TRUE(m_Feed.GetRecord("IF2606", &stored));
	std::vector<TSeen> depth = m_Spi.Seen("depth");
	EXPECT_EQ(depth[0].Number, TOPIC);
	EXPECT_EQ(Dump(&depth[0].Depth, &g_CFTDQorvDepthMarketDataFieldDescribe),
		Dump(&stored, &g_CFTDQorvDepthMarketDataFieldDescribe));
}

TEST_F(MarketDataFrontTest, TheFeedTakesAnotherTopicAndScriptedErrors)
{
	const int OTHER_TOPIC = 0x321;
	// The feed's topic is changed before the session starts, and the session subscribes to both
	// that topic and TOPIC (through Start).
	m_Feed.SetTopicID(OTHER_TOPIC);
	EXPECT_EQ(m_Feed.GetTopicID(), OTHER_TOPIC);
	m_Api->SubscribeTopic(OTHER_TOPIC, RESUME_FROM_START);
	Start();

	// A refused subscription echoes its instruments with the error and subscribes nothing;
	// a refused topic request names the exchange and no topic.
	m_Front.ScriptError(TID_ReqSubMarketData, 41, "no market data here");
	m_Front.ScriptError(TID_ReqGetMarketTopic, 42, "busy");
	CFTDQorvSpecificInstrumentField known = Instrument("IF2606");
	CFTDQorvReqMarketTopicField topic;
	strcpy(topic.ExchangeID, "CFFEX");
	ASSERT_EQ(m_Api->ReqSubMarketData(&known, 5), 0);
	ASSERT_EQ(m_Api->ReqGetMarketTopic(&topic, 6), 0);
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("sub") == 1 && m_Spi.Count("topic") == 1; }));
	std::vector<TSeen> refused = m_Spi.Seen("sub");
	EXPECT_EQ(refused[0].Text, "IF2606");
	EXPECT_EQ(refused[0].Number, 41);
	EXPECT_TRUE(m_Feed.GetSubscribed().empty());
	std::vector<TSeen> refusedTopic = m_Spi.Seen("topic");
	EXPECT_EQ(refusedTopic[0].Text, "CFFEX");
	EXPECT_EQ(refusedTopic[0].Number, 0);

	// The next ones are answered again, on the feed's new topic.
	ASSERT_EQ(m_Api->ReqSubMarketData(&known, 7), 0);
	ASSERT_EQ(m_Api->ReqGetMarketTopic(&topic, 8), 0);
	// Two depth records are expected: IF2606 whole, then incremental, as in the first test, both
	// on OTHER_TOPIC.
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("topic") == 2 && m_Spi.Count("depth") == 2; }));
	EXPECT_EQ(m_Spi.Seen("sub")[1].Number, 0);
	EXPECT_EQ(m_Spi.Seen("topic")[1].Number, OTHER_TOPIC);
	for (const TSeen &seen : m_Spi.Seen("depth"))
		EXPECT_EQ(seen.Number, OTHER_TOPIC);
	EXPECT_EQ(m_Feed.GetSubscribed(), std::set<std::string>{"IF2606"});
}
