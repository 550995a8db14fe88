// Market data through libqorvmduserapi.so against the test front: the login, incremental
// packages merged into whole records, full records passed on as they come, the
// requests that always return 0, packages of other kinds on the session, multicast
// addresses the framework refuses, and the front's moving feed as an application reads
// it: a whole book in every record from the subscription answer on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MdTestSupport.h"
#include "QorvFtdcMduserApi.h"
#include "support/DatagramPorts.h"
#include "support/StdoutCapture.h"
#include "testfront/MarketDataFeed.h"
#include "testfront/TestFront.h"

using qorv_testfront::CMarketDataFeed;
using qorv_testfront::CMarketDataUpdate;
using qorv_testfront::CPackageSpec;
using qorv_testfront::CTestFront;
using qorv_testfront::TFrontRequest;

namespace {

const int TOPIC = 100;
const int OTHER_TOPIC = 101;

CFTDQorvMarketDataStaticField Statics(double open)
{
	CFTDQorvMarketDataStaticField statics;
	statics.OpenPrice = open;
	statics.HighestPrice = open + 10;
	statics.LowestPrice = open - 10;
	statics.UpperLimitPrice = open * 1.1;
	statics.LowerLimitPrice = open * 0.9;
	return statics;
}

CFTDQorvMarketDataLastMatchField LastMatch(double price, int volume)
{
	CFTDQorvMarketDataLastMatchField lastMatch;
	lastMatch.LastPrice = price;
	lastMatch.Volume = volume;
	lastMatch.Turnover = price * volume * 300;
	lastMatch.OpenInterest = 5000 + volume;
	return lastMatch;
}

CFTDQorvMarketDataBestPriceField BestPrice(double bid, int bidVolume, double ask, int askVolume)
{
	CFTDQorvMarketDataBestPriceField best;
	best.BidPrice1 = bid;
	best.BidVolume1 = bidVolume;
	best.AskPrice1 = ask;
	best.AskVolume1 = askVolume;
	return best;
}

void SetTime(CFTDQorvDepthMarketDataField &d, const char *id, const char *time, int millisec)
{
	strcpy(d.InstrumentID, id);
	strcpy(d.UpdateTime, time);
	d.UpdateMillisec = millisec;
	strcpy(d.ActionDay, "20261214");
}

void SetStatics(CFTDQorvDepthMarketDataField &d, double open)
{
	CFTDQorvMarketDataStaticField s = Statics(open);
	d.OpenPrice = s.OpenPrice;
	d.HighestPrice = s.HighestPrice;
	d.LowestPrice = s.LowestPrice;
	d.UpperLimitPrice = s.UpperLimitPrice;
	d.LowerLimitPrice = s.LowerLimitPrice;
}

void SetLastMatch(CFTDQorvDepthMarketDataField &d, double price, int volume)
{
	CFTDQorvMarketDataLastMatchField l = LastMatch(price, volume);
	d.LastPrice = l.LastPrice;
	d.Volume = l.Volume;
	d.Turnover = l.Turnover;
	d.OpenInterest = l.OpenInterest;
}

// The text of the members a merge writes: the record with every other member cleared.
std::string MergedText(const CFTDQorvDepthMarketDataField &record)
{
	CFTDQorvDepthMarketDataField merged = record;
	merged.HisHighestPrice = 0;
	merged.HisLowestPrice = 0;
	merged.LatestVolume = 0;
	merged.InitVolume = 0;
	merged.ChangeVolume = 0;
	merged.BidImplyVolume = 0;
	merged.AskImplyVolume = 0;
	merged.AvgPrice = 0;
	merged.ArbiType = 0;
	memset(merged.InstrumentID_1, 0, sizeof(merged.InstrumentID_1));
	memset(merged.InstrumentID_2, 0, sizeof(merged.InstrumentID_2));
	memset(merged.InstrumentName, 0, sizeof(merged.InstrumentName));
	merged.TotalBidVolume = 0;
	merged.TotalAskVolume = 0;
	return DepthText(merged);
}

// What keeps a record from being a whole book (empty: nothing): the trading day, the
// previous settlement and the day's limits filled; five bids strictly falling below five
// asks strictly rising, inside the limits, each with a volume; the last price between
// the day's lowest and highest.
std::string BookFault(const CFTDQorvDepthMarketDataField &d)
{
	if (strlen(d.TradingDay) != 8)
		return "no trading day";
	if (d.PreSettlementPrice <= 0 || d.LowerLimitPrice <= 0 || d.UpperLimitPrice <= d.LowerLimitPrice)
		return "no previous settlement or limits";
	const double bids[] = {d.BidPrice1, d.BidPrice2, d.BidPrice3, d.BidPrice4, d.BidPrice5};
	const double asks[] = {d.AskPrice1, d.AskPrice2, d.AskPrice3, d.AskPrice4, d.AskPrice5};
	const int bidVolumes[] = {d.BidVolume1, d.BidVolume2, d.BidVolume3, d.BidVolume4, d.BidVolume5};
	const int askVolumes[] = {d.AskVolume1, d.AskVolume2, d.AskVolume3, d.AskVolume4, d.AskVolume5};
	for (int level = 0; level < 5; level++) {
		std::string name = " " + std::to_string(level + 1);
		if (bidVolumes[level] <= 0 || askVolumes[level] <= 0)
			return "no volume at level" + name;
		if (level > 0 && !(bids[level] < bids[level - 1]))
			return "bid" + name + " not below the level above";
		if (level > 0 && !(asks[level] > asks[level - 1]))
			return "ask" + name + " not above the level below";
	}
	if (!(bids[0] < asks[0]))
		return "the bid crosses the ask";
	if (bids[4] < d.LowerLimitPrice || asks[4] > d.UpperLimitPrice)
		return "a level outside the limits";
	if (!(d.LowestPrice <= d.LastPrice && d.LastPrice <= d.HighestPrice))
		return "the last price outside the day's lowest and highest";
	return "";
}

// A front with its market data, and the API object of the library registered with it.
class MarketDataEndToEnd : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(m_Front.Start()) << m_Front.GetError();
		ASSERT_EQ(m_Feed.GetTopicID(), TOPIC);
		ASSERT_NE(m_Api.Get(), nullptr);
		m_Spi.SetApi(m_Api.Get());
		m_Api->RegisterSpi(&m_Spi);
		m_Api->RegisterFront(m_Front.GetAddress().c_str());
	}

	// Starts the API object and waits for its login to be answered.
	void StartAndLogIn()
	{
		m_Api->Init();
		ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("login") == 1; }));
	}

	CScratchFolder m_Folder;
	CTestFront m_Front;
	// The front's feed answers the market-data requests and publishes on TOPIC (its
	// default topic).
	CMarketDataFeed &m_Feed{*m_Front.GetMarketDataFeed()};
	// The callback object outlives the API object, which calls it until released.
	CRecordingMdSpi m_Spi;
	CMdApiHolder m_Api{m_Folder.FlowPath()};
};

} // namespace

TEST_F(MarketDataEndToEnd, TheLoginSendsOnlyTheLoginPackage)
{
	StartAndLogIn();
	EXPECT_EQ(m_Spi.Events("login")[0].Value, 0);
	std::vector<TFrontRequest> requests = m_Front.GetRequests();
	// No terminal information before it: the market-data library logs in with one package.
	ASSERT_EQ(requests.size(), 1u);
	EXPECT_EQ(requests[0].TID, zelvo_zrk::TID_ReqUserLogin);
	EXPECT_EQ(requests[0].Series, 1);
	EXPECT_EQ(requests[0].SequenceNo, 1u);
	std::vector<CFTDQorvReqUserLoginField> logins = requests[0].Records<CFTDQorvReqUserLoginField>();
	ASSERT_EQ(logins.size(), 1u);
	EXPECT_STREQ(logins[0].UserID, "md_user");
	EXPECT_TRUE(m_Front.GetRequests(zelvo_zrk::TID_ReqDSSubmitLocalSystemInfo).empty());
}

TEST_F(MarketDataEndToEnd, IncrementalPackagesArriveAsWholeRecordsBetweenPackageStartAndEnd)
{
	m_Api->SubscribeTopic(TOPIC, RESUME_FROM_START);
	m_Api->SubscribeTopic(OTHER_TOPIC, RESUME_FROM_START);
	StartAndLogIn();

	// What the front publishes, and the record each package leaves for the callback (none:
	// the package is ignored and nothing is called for it).
	struct
	{
		const char *name;
		int topic;
		CPackageSpec package;
		void (*expected)(CFTDQorvDepthMarketDataField &);
	} steps[] = {
		{"first package of an instrument: the statics and the last match", TOPIC,
			CMarketDataUpdate("IF2606", "09:30:00", 100).Add(Statics(3000)).Add(LastMatch(3005, 10)),
			[](CFTDQorvDepthMarketDataField &d) {
				SetTime(d, "IF2606", "09:30:00", 100);
				SetStatics(d, 3000);
				SetLastMatch(d, 3005, 10);
			}},
		{"the best prices join; the statics and the last match stay", TOPIC,
			CMarketDataUpdate("IF2606", "09:30:00", 600).Add(BestPrice(3004.8, 3, 3005.2, 4)),
			[](CFTDQorvDepthMarketDataField &d) {
				SetTime(d, "IF2606", "09:30:00", 600);
				SetStatics(d, 3000);
				SetLastMatch(d, 3005, 10);
				d.BidPrice1 = 3004.8;
				d.BidVolume1 = 3;
				d.AskPrice1 = 3005.2;
				d.AskVolume1 = 4;
			}},
		{"an update time naming no instrument: the record of the empty id", TOPIC,
			CMarketDataUpdate("", "09:30:01", 0).Add(LastMatch(1, 1)),
			[](CFTDQorvDepthMarketDataField &d) {
				SetTime(d, "", "09:30:01", 0);
				SetLastMatch(d, 1, 1);
			}},
		{"no update time: ignored", TOPIC, CMarketDataUpdate().Add(LastMatch(2, 2)), nullptr},
		{"the same instrument on another topic is a record of its own", OTHER_TOPIC,
			CMarketDataUpdate("IF2606", "09:30:02", 0).Add(LastMatch(3100, 20)),
			[](CFTDQorvDepthMarketDataField &d) {
				SetTime(d, "IF2606", "09:30:02", 0);
				SetLastMatch(d, 3100, 20);
			}},
		{"the last match again, prices of 5e-10 stored as 0", TOPIC,
			CMarketDataUpdate("IF2606", "09:30:03", 0).Add(LastMatch(5e-10, 11)),
			[](CFTDQorvDepthMarketDataField &d) {
				SetTime(d, "IF2606", "09:30:03", 0);
				SetStatics(d, 3000);
				SetLastMatch(d, 0, 11);
				d.Turnover = 5e-10 * 11 * 300; // 1.65e-6: kept
				d.BidPrice1 = 3004.8;
				d.BidVolume1 = 3;
				d.AskPrice1 = 3005.2;
				d.AskVolume1 = 4;
			}},
	};
	for (const auto &step : steps)
		m_Feed.PublishPackage(static_cast<uint16_t>(step.topic), step.package);
	// Every package that makes calls ends with its package end, which comes after the record.
	int bracketed = 0;
	for (const auto &step : steps)
		bracketed += step.expected != nullptr ? 1 : 0;
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("depth") == bracketed && m_Spi.Count("end") == bracketed; }));

	// Each topic's packages in its own order, numbered from 1; ignored packages keep
	// their numbers and make no call.
	for (int topic : {TOPIC, OTHER_TOPIC}) {
		SCOPED_TRACE(topic);
		std::vector<TMdEvent> events = m_Spi.TopicEvents(topic);
		size_t next = 0;
		int sequenceNo = 0;
		for (const auto &step : steps) {
			if (step.topic != topic)
				continue;
			sequenceNo++;
			if (step.expected == nullptr)
				continue;
			SCOPED_TRACE(step.name);
			ASSERT_LE(next + 3, events.size());
			EXPECT_EQ(events[next].Kind, "start");
			EXPECT_EQ(events[next].SequenceNo, sequenceNo);
			EXPECT_EQ(events[next + 1].Kind, "depth");
			CFTDQorvDepthMarketDataField expected;
			step.expected(expected);
			EXPECT_EQ(DepthText(events[next + 1].Depth), DepthText(expected));
			EXPECT_EQ(events[next + 2].Kind, "end");
			EXPECT_EQ(events[next + 2].SequenceNo, sequenceNo);
			next += 3;
		}
		EXPECT_EQ(next, events.size());
	}
}

TEST_F(MarketDataEndToEnd, FullRecordsArriveAsTheyComeAndAreNotStored)
{
	m_Api->SubscribeTopic(TOPIC, RESUME_FROM_START);
	StartAndLogIn();

	CFTDQorvDepthMarketDataField first;
	SetTime(first, "IC2606", "10:00:00", 0);
	SetStatics(first, 5000);
	SetLastMatch(first, 5001, 7);
	first.HisHighestPrice = 6000;
	first.ArbiType = '1';
	strcpy(first.InstrumentName, "index future");
	first.TotalAskVolume = 99;
	CFTDQorvDepthMarketDataField second;
	SetTime(second, "IH2606", "10:00:01", 5);
	second.LastPrice = 2500;

	// An incremental package, two full records in one package, a full record of the
	// same instrument without the statics, then an incremental package again: it merges
	// into what the incremental packages built, untouched by the full records.
	m_Feed.PublishPackage(TOPIC, CMarketDataUpdate("IC2606", "09:59:00", 0).Add(Statics(4900)));
	m_Feed.PublishFull(TOPIC, {first, second});
	CFTDQorvDepthMarketDataField bare;
	SetTime(bare, "IC2606", "10:00:02", 0);
	bare.LastPrice = 5002;
	m_Feed.PublishFull(TOPIC, {bare});
	m_Feed.PublishPackage(TOPIC, CMarketDataUpdate("IC2606", "10:00:03", 0).Add(LastMatch(5003, 9)));
	// Each package's end comes after its records: wait for the last one.
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("depth") == 5 && m_Spi.Count("end") == 4; }));

	std::vector<TMdEvent> events = m_Spi.TopicEvents(TOPIC);
	std::vector<std::string> shape;
	for (const TMdEvent &event : events)
		shape.push_back(event.Kind + " " + std::to_string(event.SequenceNo));
	EXPECT_EQ(shape, (std::vector<std::string>{"start 1", "depth 0", "end 1", "start 2", "depth 0", "depth 0",
						 "end 2", "start 3", "depth 0", "end 3", "start 4", "depth 0", "end 4"}));
	ASSERT_EQ(events.size(), 13u);
	EXPECT_EQ(DepthText(events[4].Depth), DepthText(first));
	EXPECT_EQ(DepthText(events[5].Depth), DepthText(second));
	EXPECT_EQ(DepthText(events[8].Depth), DepthText(bare));
	CFTDQorvDepthMarketDataField merged;
	SetTime(merged, "IC2606", "10:00:03", 0);
	SetStatics(merged, 4900);
	SetLastMatch(merged, 5003, 9);
	EXPECT_EQ(DepthText(events[11].Depth), DepthText(merged));
}

TEST_F(MarketDataEndToEnd, AnOrderNotificationReachesNoCallback)
{
	m_Api->SubscribeTopic(TOPIC, RESUME_FROM_START);
	StartAndLogIn();
	CFTDQorvOrderField order;
	strcpy(order.OrderSysID, "order-1");
	strcpy(order.InstrumentID, "IF2606");
	order.LimitPrice = 3000;
	m_Front.Publish(TOPIC, zelvo_zrk::TID_RtnOrder, order);
	// Behind it on the same topic, so once this arrived the order has been handled. Its
	// package's end comes after the record: wait for the whole bracket.
	m_Feed.PublishPackage(TOPIC, CMarketDataUpdate("IF2606").Add(LastMatch(3000, 1)));
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("depth") == 1 && m_Spi.TopicEvents(TOPIC).size() >= 5; }));

	// The package's bounds are reported; the order itself reaches nothing.
	std::vector<std::string> shape;
	for (const TMdEvent &event : m_Spi.TopicEvents(TOPIC))
		shape.push_back(event.Kind + " " + std::to_string(event.SequenceNo));
	EXPECT_EQ(shape, (std::vector<std::string>{"start 1", "end 1", "start 2", "depth 0", "end 2"}));
	for (const TMdEvent &event : m_Spi.Events())
		EXPECT_TRUE(event.Kind == "connected" || event.Kind == "login" || event.Kind == "start" ||
			event.Kind == "end" || event.Kind == "depth")
			<< event.Describe();
}

TEST_F(MarketDataEndToEnd, TheMarketDataRequestsReturnZeroBeforeInit)
{
	char first[] = "IF2606";
	char second[] = "IC2606";
	char *instruments[] = {first, second};
	EXPECT_EQ(m_Api->ReqMarketTopic("CFFEX"), 0);
	EXPECT_EQ(m_Api->ReqMarketTopic(nullptr), 0);
	EXPECT_EQ(m_Api->ReqQryMarketData("CFFEX", "IF2606"), 0);
	EXPECT_EQ(m_Api->SubMarketData(instruments, 2), 0);
	EXPECT_EQ(m_Api->UnSubMarketData(instruments, 2), 0);
	// Nothing was queued for a later connection.
	StartAndLogIn();
	std::vector<TFrontRequest> requests = m_Front.GetRequests();
	ASSERT_EQ(requests.size(), 1u);
	EXPECT_EQ(requests[0].TID, zelvo_zrk::TID_ReqUserLogin);
}

TEST_F(MarketDataEndToEnd, AMulticastAddressTheFrameworkRefusesOpensNothingAndTheApiGoesOn)
{
	// Without multicast switched on an address opens nothing and says nothing.
	{
		CStdoutCapture output;
		m_Api->RegisterMulticastFront("multi://127.0.0@239.7.7.7:30000");
		EXPECT_EQ(output.Finish().find("pLocation"), std::string::npos);
	}
	m_Api->EnableMulticast(true);
	int port = FreeDatagramPortPair();
	ASSERT_GT(port, 0);
	std::string free = std::to_string(port);
	// No at sign; a local-address prefix no interface has; no channel of that name; a
	// port past 65535.
	for (const std::string &address : {"multi://239.1.1.1:" + free, "multi://10.255.254@239.1.1.1:" + free,
			 "ftp://h:" + free, std::string("multi://127.0.0@239.1.1.1:99999")}) {
		SCOPED_TRACE(address);
		CStdoutCapture output;
		m_Api->RegisterMulticastFront(address.c_str());
		std::string printed = output.Finish();
		EXPECT_NE(printed.find(std::string("no multicast session. location [") + address + "]"), std::string::npos)
			<< printed;
	}
	// The process and the API object live on.
	m_Api->SubscribeTopic(TOPIC, RESUME_FROM_START);
	StartAndLogIn();
	m_Feed.PublishPackage(TOPIC, CMarketDataUpdate("IF2606").Add(LastMatch(3000, 1)));
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("depth") == 1; }));
	EXPECT_EQ(m_Spi.Count("warning"), 0);
}

TEST_F(MarketDataEndToEnd, SubMarketDataWith101IdsSubscribesTheFirst100ThenTheResumePoints)
{
	m_Api->SubscribeTopic(TOPIC, RESUME_FROM_START);
	StartAndLogIn();
	std::vector<std::string> names;
	for (int i = 0; i < 101; i++) {
		char id[16];
		snprintf(id, sizeof(id), "I%03d", i);
		names.push_back(id);
	}
	std::vector<char *> ids;
	for (std::string &name : names)
		ids.push_back(&name[0]);
	EXPECT_EQ(m_Api->SubMarketData(ids.data(), 101), 0);

	// One answer per instrument subscribed, in order, the last one marked last.
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("sub") == 100; }));
	std::vector<TMdEvent> answers = m_Spi.Events("sub");
	for (int i = 0; i < 100; i++) {
		EXPECT_EQ(answers[i].Text, names[i]);
		EXPECT_EQ(answers[i].Value, 0);
		EXPECT_EQ(answers[i].RequestId, 0);
		EXPECT_EQ(answers[i].Last, i == 99);
	}
	std::vector<TFrontRequest> packages = m_Front.GetRequests(zelvo_zrk::TID_ReqSubMarketData);
	ASSERT_EQ(packages.size(), 2u);
	// The instruments, 'C': the first hundred ids, nothing else.
	EXPECT_EQ(packages[0].Chain, 'C');
	EXPECT_EQ(packages[0].RequestId, 0u);
	std::vector<CFTDQorvSpecificInstrumentField> instruments =
		packages[0].Records<CFTDQorvSpecificInstrumentField>();
	ASSERT_EQ(instruments.size(), 100u);
	for (int i = 0; i < 100; i++)
		EXPECT_EQ(std::string(instruments[i].InstrumentID), names[i]);
	EXPECT_TRUE(packages[0].Records<CFTDQorvDisseminationField>().empty());
	// Then 'L': the dissemination list alone, the dialog, query and market-data series.
	EXPECT_EQ(packages[1].Chain, 'L');
	EXPECT_TRUE(packages[1].Records<CFTDQorvSpecificInstrumentField>().empty());
	std::vector<CFTDQorvDisseminationField> list = packages[1].Records<CFTDQorvDisseminationField>();
	ASSERT_EQ(list.size(), 3u);
	EXPECT_EQ(list[0].SequenceSeries, 1);
	EXPECT_EQ(list[1].SequenceSeries, 4);
	EXPECT_EQ(list[2].SequenceSeries, TOPIC);
	EXPECT_EQ(m_Feed.GetSubscribed().size(), 100u);
	EXPECT_EQ(m_Feed.GetSubscribed().count("I100"), 0u);
}

TEST_F(MarketDataEndToEnd, TheMarketDataRequestsAreAnsweredAtTheirCallbacks)
{
	m_Feed.AddInstrument("IF2606", 3000);
	m_Api->SubscribeTopic(TOPIC, RESUME_FROM_START);
	StartAndLogIn();
	char first[] = "IF2606";
	char second[] = "IC2606";
	char *instruments[] = {first, second};
	EXPECT_EQ(m_Api->SubMarketData(instruments, 2), 0);
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("sub") == 2; }));
	EXPECT_EQ(m_Api->UnSubMarketData(instruments + 1, 1), 0);
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("unsub") == 1; }));
	EXPECT_EQ(m_Api->ReqMarketTopic("QFEX"), 0);
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("topic") == 1; }));
	EXPECT_EQ(m_Api->ReqQryMarketData("QFEX", "IF2606"), 0);
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("snapshot") == 1; }));

	// Each request reached the front once, and its answer the callback of its kind; the
	// subscribed instruments' records went out on the topic.
	for (uint32_t tid : {zelvo_zrk::TID_ReqUnSubMarketData, zelvo_zrk::TID_ReqGetMarketTopic,
			 zelvo_zrk::TID_ReqGetMarketData})
		EXPECT_EQ(m_Front.GetRequests(tid).size(), 1u) << std::hex << tid;
	EXPECT_EQ(m_Front.GetRequests(zelvo_zrk::TID_ReqSubMarketData).size(), 2u);
	EXPECT_EQ(m_Feed.GetSubscribed(), std::set<std::string>{"IF2606"});
	// Both records whole in one full package, then each as an incremental package of
	// every group, merged into the records the library keeps.
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("depth") == 4; }));
	std::vector<TMdEvent> depth = m_Spi.Events("depth");
	EXPECT_STREQ(depth[0].Depth.InstrumentID, "IF2606");
	EXPECT_EQ(depth[0].Depth.LastPrice, 3000);
	EXPECT_STREQ(depth[1].Depth.InstrumentID, "IC2606");
	for (int i : {0, 1}) {
		SCOPED_TRACE(depth[i].Depth.InstrumentID);
		EXPECT_EQ(MergedText(depth[i + 2].Depth), MergedText(depth[i].Depth));
	}
	// The answers: each subscribed and the unsubscribed instrument, the feed's topic for
	// the exchange, the instrument's snapshot at its price; no request id, no error.
	std::vector<std::string> answers;
	for (const TMdEvent &event : m_Spi.Events()) {
		if (event.Kind == "sub" || event.Kind == "unsub" || event.Kind == "topic" || event.Kind == "snapshot")
			answers.push_back(event.Kind + " " + event.Text + " " + std::to_string(event.Value) + " " +
							  std::to_string(event.RequestId) + (event.Last ? " last" : ""));
	}
	EXPECT_EQ(answers, (std::vector<std::string>{"sub IF2606 0 0", "sub IC2606 0 0 last", "unsub IC2606 0 0 last",
						   "topic QFEX 100 0 last", "snapshot IF2606 3000 0 last"}));
	EXPECT_EQ(m_Spi.Count("error"), 0);
}

TEST_F(MarketDataEndToEnd, FromTheSubscriptionAnswerOnEveryRecordIsAWholeBookAndTheFeedsOwn)
{
	// The feed moved before the application came: the packages that carried every group
	// are behind it. IC2606 is never subscribed; qv2703 is the trading desk's.
	const std::vector<std::string> subscribed = {"IF2606", "IH2606", "qv2703"};
	const std::string unsubscribed = "IC2606";
	m_Feed.AddInstrument("IF2606", 3000);
	m_Feed.AddInstrument("IC2606", 5000);
	for (int step = 1; step <= 3; step++)
		m_Feed.Tick();
	m_Api->SubscribeTopic(TOPIC, RESUME_NEW_ONLY);
	StartAndLogIn();
	// The feed's record of each instrument after each step.
	std::map<std::string, std::map<int, CFTDQorvDepthMarketDataField>> fed;
	auto step = [&] {
		m_Feed.Tick();
		int number = m_Feed.GetTickCount();
		for (const std::string &id : m_Feed.GetInstruments())
			ASSERT_TRUE(m_Feed.GetRecord(id.c_str(), &fed[id][number]));
	};
	step();
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("end") == 2; }));
	// Until then the application's records hold what the packages since its login
	// carried: what changed, not the trading day.
	for (const TMdEvent &event : m_Spi.Events("depth"))
		EXPECT_STREQ(event.Depth.TradingDay, "") << event.Depth.InstrumentID;

	std::vector<std::string> names = subscribed;
	std::vector<char *> ids;
	for (std::string &name : names)
		ids.push_back(&name[0]);
	ASSERT_EQ(m_Api->SubMarketData(ids.data(), static_cast<int>(ids.size())), 0);
	// Three whole records in one package and an incremental package each.
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("sub") == 3 && m_Spi.Count("end") == 6; }));
	std::map<std::string, CFTDQorvDepthMarketDataField> atSubscription;
	for (const std::string &id : subscribed)
		ASSERT_TRUE(m_Feed.GetRecord(id.c_str(), &atSubscription[id]));
	const int LAST_STEP = 25;
	while (m_Feed.GetTickCount() < LAST_STEP) {
		step();
		if (HasFatalFailure())
			return;
	}
	// Four instruments a step.
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("end") == 6 + 4 * (LAST_STEP - 4); }));

	// Each instrument's records in order, those of the subscribed ones from the answer on.
	std::map<std::string, std::vector<CFTDQorvDepthMarketDataField>> seen;
	bool answered = false;
	for (const TMdEvent &event : m_Spi.Events()) {
		answered = answered || (event.Kind == "sub" && event.Last);
		std::string id = event.Depth.InstrumentID;
		if (event.Kind == "depth" && (id == unsubscribed || answered))
			seen[id].push_back(event.Depth);
	}
	std::string tradingDay = m_Front.GetTradingDay();
	for (const std::string &id : subscribed) {
		SCOPED_TRACE(id);
		// The whole record, the package of every group, then one record a step.
		const std::vector<CFTDQorvDepthMarketDataField> &records = seen[id];
		ASSERT_EQ(records.size(), 2u + (LAST_STEP - 4));
		EXPECT_EQ(DepthText(records[0]), DepthText(atSubscription[id]));
		EXPECT_EQ(MergedText(records[1]), MergedText(atSubscription[id]));
		std::set<double> deepestBids;
		std::set<int> deepestAskVolumes;
		for (size_t i = 0; i < records.size(); i++) {
			SCOPED_TRACE(i);
			const CFTDQorvDepthMarketDataField &record = records[i];
			EXPECT_EQ(BookFault(record), "");
			EXPECT_EQ(record.TradingDay, tradingDay);
			if (i < 2)
				continue;
			const CFTDQorvDepthMarketDataField &own = fed[id][static_cast<int>(i) + 3];
			EXPECT_EQ(MergedText(record), MergedText(own));
			// The day's highest and lowest follow the last price.
			const CFTDQorvDepthMarketDataField &before = records[i - 1];
			EXPECT_EQ(record.HighestPrice, std::max(before.HighestPrice, record.LastPrice));
			EXPECT_EQ(record.LowestPrice, std::min(before.LowestPrice, record.LastPrice));
			deepestBids.insert(record.BidPrice5);
			deepestAskVolumes.insert(record.AskVolume5);
		}
		// The whole ladder moves, its volumes too.
		EXPECT_GT(deepestBids.size(), 1u);
		EXPECT_GT(deepestAskVolumes.size(), 1u);
	}
	// The desk's instrument at the desk's prices: its previous settlement, its limits,
	// its tick of 1.
	const CFTDQorvDepthMarketDataField &desk = seen["qv2703"].back();
	EXPECT_EQ(desk.PreSettlementPrice, 4000);
	EXPECT_NEAR(desk.LowerLimitPrice, 3600, 1e-6);
	EXPECT_NEAR(desk.UpperLimitPrice, 4400, 1e-6);
	EXPECT_EQ(desk.BidPrice3, std::round(desk.BidPrice3));
	EXPECT_EQ(desk.AskPrice5, std::round(desk.AskPrice5));

	// Read without a subscription, a record is whole from the tenth step on, when every
	// instrument's package carries every group; before, it holds what changed since the
	// application came.
	SCOPED_TRACE(unsubscribed);
	const std::vector<CFTDQorvDepthMarketDataField> &records = seen[unsubscribed];
	ASSERT_EQ(records.size(), static_cast<size_t>(LAST_STEP - 3));
	for (size_t i = 0; i < records.size(); i++) {
		int number = static_cast<int>(i) + 4;
		SCOPED_TRACE(number);
		if (number < 10) {
			EXPECT_STREQ(records[i].TradingDay, "");
			continue;
		}
		EXPECT_EQ(BookFault(records[i]), "");
		EXPECT_EQ(MergedText(records[i]), MergedText(fed[unsubscribed][number]));
	}
}

TEST_F(MarketDataEndToEnd, WithTheFeedMovingAllTheTimeEveryRecordAfterTheSubscriptionAnswerIsWhole)
{
	// As the testfront program runs: the feed moves on a timer of its own while the
	// application logs in and subscribes.
	m_Feed.AddInstrument("IF2606", 3000);
	m_Feed.AddInstrument("qv2705", 0);
	std::atomic<bool> moving{true};
	std::thread timer([&] {
		while (moving) {
			m_Feed.Tick();
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	});
	struct TStop
	{
		std::atomic<bool> &moving;
		std::thread &timer;
		~TStop()
		{
			moving = false;
			if (timer.joinable())
				timer.join();
		}
	} stop{moving, timer};
	m_Api->SubscribeTopic(TOPIC, RESUME_NEW_ONLY);
	StartAndLogIn();
	char first[] = "IF2606";
	char second[] = "qv2705";
	char third[] = "IH2606";
	char *ids[] = {first, second, third};
	ASSERT_EQ(m_Api->SubMarketData(ids, 3), 0);
	auto afterAnswer = [&] {
		std::vector<TMdEvent> records;
		bool answered = false;
		for (const TMdEvent &event : m_Spi.Events()) {
			answered = answered || (event.Kind == "sub" && event.Last);
			if (answered && event.Kind == "depth")
				records.push_back(event);
		}
		return records;
	};
	ASSERT_TRUE(WaitFor([&] { return afterAnswer().size() >= 60; }));
	moving = false;
	timer.join();
	// Once the last step arrived, each record is the feed's.
	ASSERT_TRUE(WaitFor([&] {
		std::map<std::string, CFTDQorvDepthMarketDataField> last;
		for (const TMdEvent &event : afterAnswer())
			last[event.Depth.InstrumentID] = event.Depth;
		for (const char *id : {first, second, third}) {
			CFTDQorvDepthMarketDataField own;
			if (!m_Feed.GetRecord(id, &own) || last.count(id) == 0 || MergedText(last[id]) != MergedText(own))
				return false;
		}
		return true;
	}));
	for (const TMdEvent &event : afterAnswer()) {
		SCOPED_TRACE(event.Depth.InstrumentID);
		EXPECT_EQ(BookFault(event.Depth), "");
	}
	// The desk's instrument at the desk's previous settlement.
	CFTDQorvDepthMarketDataField desk;
	ASSERT_TRUE(m_Feed.GetRecord("qv2705", &desk));
	EXPECT_EQ(desk.PreSettlementPrice, 4050);
}
