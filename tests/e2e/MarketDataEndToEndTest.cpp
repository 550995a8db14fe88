// Market data through libqorvmduserapi.so against the test front: the login, incremental
// packages merged into whole records, full records passed on as they come, the
// requests that always return 0, packages of other kinds on the session, and multicast
// addresses the framework refuses.
#include <gtest/gtest.h>

#include <set>
#include <string>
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
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("depth") == 2; }));
	std::vector<TMdEvent> depth = m_Spi.Events("depth");
	EXPECT_STREQ(depth[0].Depth.InstrumentID, "IF2606");
	EXPECT_EQ(depth[0].Depth.LastPrice, 3000);
	EXPECT_STREQ(depth[1].Depth.InstrumentID, "IC2606");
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
