// Market data by multicast (and UDP) through libqorvmduserapi.so: depth market data takes
// its topic from the request id of its header, other packages are dropped, and a check
// cycle without anything received is reported as a heartbeat warning of 60000.
//
// The check cycle is the library's own 60 seconds. To let a test see a silent cycle
// without waiting for it, this program carries its own clock_gettime, which every
// library of the process calls (the shared library included: it takes clock_gettime
// from the process like any C library function) and which adds an offset the test sets
// to the monotonic clock. The offset only moves forward, as the clock does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

#include "AppTestSupport.h"
#include "MdTestSupport.h"
#include "QorvFtdcMduserApi.h"
#include "support/DatagramPorts.h"
#include "support/PrivateNetwork.h"
#include "testfront/MarketDataFeed.h"
#include "testfront/TestFront.h"

using qorv_testfront::CMarketDataFeed;
using qorv_testfront::CMarketDataUpdate;
using qorv_testfront::CPackageSpec;
using qorv_testfront::CTestFront;

QORV_SHIFTED_MONOTONIC_CLOCK(g_MonotonicOffsetMs)

namespace {

// Moves the monotonic clock of the whole process forward.
void AdvanceMonotonicClock(long long milliseconds)
{
	g_MonotonicOffsetMs.fetch_add(milliseconds);
}

} // namespace

namespace {

CFTDQorvDepthMarketDataField Depth(const char *id, double last)
{
	CFTDQorvDepthMarketDataField record;
	strcpy(record.InstrumentID, id);
	strcpy(record.UpdateTime, "09:30:00");
	record.LastPrice = last;
	record.Volume = 3;
	record.BidPrice1 = last - 0.2;
	record.AskPrice1 = last + 0.2;
	strcpy(record.InstrumentName, id);
	return record;
}

// The library's API object receiving from a location, a front whose feed sends to it.
class MulticastEndToEnd : public ::testing::Test
{
protected:
	void Open(const std::string &location)
	{
		ASSERT_NE(m_Api.Get(), nullptr);
		m_Api->RegisterSpi(&m_Spi);
		m_Api->EnableMulticast(true);
		m_Api->RegisterMulticastFront(location.c_str());
		m_Api->Init();
	}

	// Sends packages of several kinds to the location and checks what reaches the
	// callbacks.
	void CheckDelivery(const std::string &location)
	{
		Open(location);
		ASSERT_TRUE(m_Front.Start()) << m_Front.GetError();
		ASSERT_TRUE(m_Feed.OpenMulticast(location.c_str()));
		CFTDQorvOrderField order;
		strcpy(order.OrderSysID, "order-1");
		// Topic 7 in the low 16 bits of the request id; the high bits mean nothing here.
		ASSERT_TRUE(m_Feed.SendPackage(CPackageSpec(zelvo_zrk::TID_RtnDepthMarketData, 0x00010007)
										   .Add(Depth("IF2606", 3000))));
		// Incremental data and other kinds are not taken from the group.
		ASSERT_TRUE(m_Feed.SendPackage(CMarketDataUpdate("IF2606").Add(CFTDQorvMarketDataLastMatchField())));
		ASSERT_TRUE(m_Feed.SendPackage(CPackageSpec(zelvo_zrk::TID_RtnOrder, 7).Add(order)));
		ASSERT_TRUE(m_Feed.SendFull(3, {Depth("IC2606", 5000), Depth("IH2606", 2500)}));
		// Each package's end comes after its records: wait for the last one.
		ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("depth") == 3 && m_Spi.Count("end") == 2; }));

		std::vector<std::string> shape;
		for (const TMdEvent &event : m_Spi.Events())
			shape.push_back(event.Describe());
		EXPECT_EQ(shape, (std::vector<std::string>{"start(7,0,0)", "depth(0,0,0,IF2606)", "end(7,0,0)",
							 "start(3,0,0)", "depth(0,0,0,IC2606)", "depth(0,0,0,IH2606)", "end(3,0,0)"}));
		std::vector<TMdEvent> depth = m_Spi.Events("depth");
		ASSERT_EQ(depth.size(), 3u);
		EXPECT_EQ(DepthText(depth[0].Depth), DepthText(Depth("IF2606", 3000)));
		EXPECT_EQ(DepthText(depth[2].Depth), DepthText(Depth("IH2606", 2500)));
	}

	CScratchFolder m_Folder;
	CTestFront m_Front;
	CMarketDataFeed &m_Feed{*m_Front.GetMarketDataFeed()};
	CRecordingMdSpi m_Spi{nullptr, false};
	CMdApiHolder m_Api{m_Folder.FlowPath()};
};

} // namespace

TEST_F(MulticastEndToEnd, UdpRecordsArriveWithTheTopicOfTheirRequestId)
{
	int port = FreeDatagramPortPair();
	ASSERT_GT(port, 0);
	CheckDelivery("udp://127.0.0.1:" + std::to_string(port));
}

// Multicast itself in a network namespace of its own.
class MulticastEndToEndInPrivateNetwork : public MulticastEndToEnd
{
};

TEST_F(MulticastEndToEndInPrivateNetwork, MulticastRecordsArriveWithTheTopicOfTheirRequestId)
{
	RUN_IN_PRIVATE_NETWORK();
	int port = FreeDatagramPortPair();
	ASSERT_GT(port, 0);
	CheckDelivery("multi://127.0.0@239.3.4.5:" + std::to_string(port));
}

TEST_F(MulticastEndToEndInPrivateNetwork, ASilentCycleGivesAHeartBeatWarningOf60000)
{
	RUN_IN_PRIVATE_NETWORK();
	int port = FreeDatagramPortPair();
	ASSERT_GT(port, 0);
	Open("multi://127.0.0@239.3.4.6:" + std::to_string(port));
	// The clock the library reads jumps with ours.
	auto before = std::chrono::steady_clock::now();
	AdvanceMonotonicClock(1);
	EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1));

	// A cycle and a bit at a time, until a check has run: the first comes one cycle after
	// the library's reactor set its timer, which the first jumps may precede (on a loaded
	// machine, several of them).
	bool warned = false;
	for (int jump = 0; jump < 20 && !warned; jump++) {
		AdvanceMonotonicClock(61000);
		warned = WaitFor([&] { return m_Spi.Count("warning") > 0; }, 500);
	}
	ASSERT_TRUE(warned);
	for (const TMdEvent &event : m_Spi.Events("warning"))
		EXPECT_EQ(event.Value, 60000);
	EXPECT_EQ(m_Spi.Count("depth"), 0);
}
