// Nothing lost, nothing twice, under faults: a test front publishes a long numbered
// stream on a topic (order notifications on the private topic through the trader
// library, incremental depth market data on a market-data topic through the market-data
// library) and resets the connection 20 times at random points of the stream, while the
// application (e2e_chaos_app, the shared libraries and the public headers alone) runs
// as a child process that is stopped once in the middle (Release, exit) and started
// again, resuming from its counter files; the front publishes the rest of the stream
// while the application is down. The application checks that every number arrives once
// and in order, and counts its open descriptors after the first and the last reconnect;
// the sanitizer builds check its memory when it ends.
//
// A short run of each goes over TLS: the front serves ssl:// with certificates made at
// run time, and the application registers its certificate and the CA; the resets close
// the TLS connection in the middle of the stream.
//
// The points are drawn from a seed that the test prints; QORV_CHAOS_SEED=<seed> runs the
// same plan again. Sanitizer builds send a shorter stream (the resets and the restart
// stay).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <random>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "MdTestSupport.h"
#include "support/SpawnToFile.h"
#include "ftdfield/FtdData.h"
#include "ftdprotocol/FTDCPackage.h"
#include "support/TestCertificates.h"
#include "testfront/TestFront.h"

using qorv_testfront::CTestFront;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const int STREAM_LENGTH = 60000;
#else
const int STREAM_LENGTH = 1000000;
#endif
const int RESETS = 20;
// The run over TLS.
const int TLS_STREAM_LENGTH = 6000;
const int TLS_RESETS = 6;
const uint16_t PRIVATE_TOPIC = 2;
const uint16_t MARKET_DATA_TOPIC = 100;
const char *const INSTRUMENTS[] = {"IF2606", "IC2606", "IH2606"};
// The longest a run of the application may take before it is stopped (it gives up on
// its own a little earlier and says so).
const int CHILD_DEADLINE_SECONDS = 270;

// A topic of generated packages: record id i is the package numbered i + 1, built when a
// session reads it, so a million of them cost no memory. Read on the front's thread; the
// count (what the front has published so far) may be raised from any thread.
class CNumberedFlow : public zelvo_zrk::CReadOnlyFlow
{
public:
	typedef std::function<void(int number, zelvo_zrk::CFTDCPackage *package)> TBuild;

	explicit CNumberedFlow(TBuild build) : m_nCount(0), m_Build(build) { m_Package.Allocate(4032, 1000); }

	void SetCount(int count) { m_nCount.store(count); }
	int GetCount() override { return m_nCount.load(); }
	uint16_t GetCommPhaseNo() override { return 0; }
	int Get(int id, const void **data) override
	{
		if (!Build(id))
			return -1;
		*data = m_Package.Address();
		return m_Package.Length();
	}
	int Get(int id, void *buffer, int length) override
	{
		if (!Build(id) || m_Package.Length() > length)
			return -1;
		memcpy(buffer, m_Package.Address(), static_cast<size_t>(m_Package.Length()));
		return m_Package.Length();
	}

private:
	bool Build(int id)
	{
		if (id < 0 || id >= m_nCount.load())
			return false;
		m_Build(id + 1, &m_Package);
		return true;
	}

	std::atomic<int> m_nCount;
	TBuild m_Build;
	zelvo_zrk::CFTDCPackage m_Package;
};

// An order notification carrying its number.
void BuildOrder(int number, zelvo_zrk::CFTDCPackage *package)
{
	CFTDQorvOrderField order;
	strcpy(order.BrokerID, "0001");
	strcpy(order.InvestorID, "chaos");
	strcpy(order.InstrumentID, INSTRUMENTS[(number - 1) % 3]);
	snprintf(order.OrderSysID, sizeof(order.OrderSysID), "%d", number);
	order.Direction = '0';
	order.LimitPrice = 3000 + number % 100;
	order.Volume = 1;
	order.OrderStatus = '3';
	order.BusinessLocalID = number;
	package->PreparePackage(zelvo_zrk::TID_RtnOrder, zelvo_zrk::FTDC_CHAIN_LAST);
	package->AddField(zelvo_zrk::GetFtdDescribe<CFTDQorvOrderField>(), &order);
	package->MakePackage();
}

// An incremental market-data package carrying its number as the volume, its instrument
// round robin.
void BuildUpdate(int number, zelvo_zrk::CFTDCPackage *package)
{
	CFTDQorvMarketDataUpdateTimeField time;
	strcpy(time.InstrumentID, INSTRUMENTS[(number - 1) % 3]);
	strcpy(time.UpdateTime, "09:30:00");
	time.UpdateMillisec = number % 1000;
	strcpy(time.ActionDay, "20261214");
	CFTDQorvMarketDataLastMatchField lastMatch;
	lastMatch.LastPrice = 3000 + number % 100;
	lastMatch.Volume = number;
	package->PreparePackage(zelvo_zrk::TID_RtnMarketData, zelvo_zrk::FTDC_CHAIN_LAST);
	package->AddField(zelvo_zrk::GetFtdDescribe<CFTDQorvMarketDataUpdateTimeField>(), &time);
	package->AddField(zelvo_zrk::GetFtdDescribe<CFTDQorvMarketDataLastMatchField>(), &lastMatch);
	package->MakePackage();
}

// What the front has published when the first run of the application stops, beyond the
// number it stops after (the run goes on until it is released).
const int PUBLISHED_BEYOND_STOP = 1000;

// Where the faults fall: the records (ids) at which the front resets the connection, and
// the number after which the first run of the application stops.
struct TChaosPlan
{
	unsigned Seed;
	int StopAfter;
	std::vector<int> Resets;
	// What the front has published while the first run goes on.
	int FirstCount() const { return StopAfter + PUBLISHED_BEYOND_STOP; }

	std::string Describe() const
	{
		std::string text = "seed " + std::to_string(Seed) + " (QORV_CHAOS_SEED=" + std::to_string(Seed) +
						   " repeats it): restart after number " + std::to_string(StopAfter) + ", resets at records";
		for (int point : Resets)
			text += " " + std::to_string(point);
		return text;
	}
};

TChaosPlan MakePlan(int length, int resets)
{
	TChaosPlan plan;
	const char *seed = getenv("QORV_CHAOS_SEED");
	plan.Seed = seed != nullptr && seed[0] != '\0' ? static_cast<unsigned>(strtoul(seed, nullptr, 10))
												   : std::random_device()();
	std::mt19937 random(plan.Seed);
	// The restart somewhere in the middle half; half of the resets in the first run, half
	// in the second.
	plan.StopAfter = std::uniform_int_distribution<int>(length / 4, length * 3 / 4)(random);
	std::set<int> points;
	while (points.size() < static_cast<size_t>(resets / 2))
		points.insert(std::uniform_int_distribution<int>(1, plan.StopAfter - 2)(random));
	while (points.size() < static_cast<size_t>(resets))
		points.insert(std::uniform_int_distribution<int>(plan.FirstCount(), length - 1)(random));
	plan.Resets.assign(points.begin(), points.end());
	return plan;
}

// The application's report (its chaos-result line).
struct TAppRun
{
	int Status = -1;
	std::string Output;
	bool Reported = false;
	int Done = 0, Next = 0, Received = 0, Wrong = 0, WrongGot = 0, WrongExpected = 0, Connects = 0;
	int FdsFirstReconnect = -1, FdsLastReconnect = -1;
};

// Runs the application to its end (or kills it at the deadline).
TAppRun RunApp(const std::vector<std::string> &arguments, const std::string &outputPath)
{
	TAppRun run;
	TProgramRun ran = RunToEnd(arguments, outputPath, CHILD_DEADLINE_SECONDS, "(killed at the deadline)\n");
	run.Status = ran.Status;
	run.Output = ran.Output;
	size_t line = run.Output.rfind("chaos-result ");
	if (line != std::string::npos) {
		run.Reported = sscanf(run.Output.c_str() + line,
						   "chaos-result done=%d next=%d received=%d wrong=%d first-wrong=%d/%d connects=%d "
						   "fds-first-reconnect=%d fds-last-reconnect=%d",
						   &run.Done, &run.Next, &run.Received, &run.Wrong, &run.WrongGot, &run.WrongExpected,
						   &run.Connects, &run.FdsFirstReconnect, &run.FdsLastReconnect) == 9;
	}
	return run;
}

// The last lines of an output, for a failure message.
std::string Tail(const std::string &text, size_t lines = 30)
{
	size_t at = text.size();
	while (lines-- > 0 && at > 0) {
		size_t previous = text.rfind('\n', at - 1);
		if (previous == std::string::npos) {
			at = 0;
			break;
		}
		at = previous;
	}
	return text.substr(at);
}

class ChaosTest : public ::testing::Test
{
protected:
	// The whole run: the front publishes the stream on the topic and resets at the plan's
	// points; the application runs twice, from the start and after its restart. With
	// certificates the front serves TLS and the application verifies it.
	void RunChaos(const char *mode, uint16_t topic, CNumberedFlow::TBuild build, int length = STREAM_LENGTH,
		int resets = RESETS, const CTestCertificates *certificates = nullptr)
	{
		TChaosPlan plan = MakePlan(length, resets);
		printf("chaos %s%s: %d notifications, %s\n", mode, certificates != nullptr ? " over TLS" : "", length,
			plan.Describe().c_str());
		fflush(stdout);
		SCOPED_TRACE(plan.Describe());

		CNumberedFlow flow(build);
		flow.SetCount(plan.FirstCount());
		CTestFront front(certificates != nullptr ? "ssl://127.0.0.1:0" : "tcp://127.0.0.1:0");
		if (certificates != nullptr)
			front.SetCertificate(certificates->Path("server.pem"), certificates->Path("server.key"),
				certificates->Path("ca.pem"));
		ASSERT_TRUE(front.Start()) << front.GetError();
		front.SetTopicFlow(topic, &flow);
		front.ResetWhenSending(topic, plan.Resets);

		std::string count = std::to_string(length);
		std::vector<std::string> arguments = {CHAOS_APP_PROGRAM, mode, front.GetAddress(), m_Folder.FlowPath(), count};
		std::vector<std::string> first = arguments;
		first.push_back(std::to_string(plan.StopAfter));
		std::vector<std::string> second = arguments;
		if (certificates != nullptr) {
			second.push_back(count);
			for (std::vector<std::string> *run : {&first, &second}) {
				run->insert(run->end(), {certificates->Path("client.pem"), certificates->Path("client.key"),
											certificates->Path("ca.pem"), CTestCertificates::KEY_PASSWORD});
			}
		}
		TAppRun before = RunApp(first, m_Folder.FlowPath() + "first.out");
		ASSERT_TRUE(before.Reported && before.Status == 0) << "first run, status " << before.Status << ":\n"
														   << Tail(before.Output);
		flow.SetCount(length);
		TAppRun after = RunApp(second, m_Folder.FlowPath() + "second.out");
		ASSERT_TRUE(after.Reported && after.Status == 0) << "second run, status " << after.Status << ":\n"
														 << Tail(after.Output);
		front.Stop();

		// The first run stopped past its point, the second went on from where it stopped
		// (anything else would have counted as wrong) and reached the end.
		EXPECT_GT(before.Next, plan.StopAfter);
		EXPECT_EQ(after.Next, length + 1);
		EXPECT_EQ(before.Received + after.Received, length);
		EXPECT_EQ(before.Wrong + after.Wrong, 0);
		// Every reset happened, half in each run, each followed by a new session.
		EXPECT_EQ(front.GetScriptedResetCount(), resets);
		EXPECT_GE(before.Connects, resets / 2 + 1);
		EXPECT_GE(after.Connects, resets / 2 + 1);
		for (const TAppRun *run : {&before, &after}) {
			// No descriptor stays behind across the reconnects.
			EXPECT_EQ(run->FdsLastReconnect, run->FdsFirstReconnect) << Tail(run->Output);
			// Every TLS connect was verified and went through.
			EXPECT_EQ(run->Output.find("peer not verified"), std::string::npos) << Tail(run->Output);
			EXPECT_EQ(run->Output.find("TLS handshake failed"), std::string::npos) << Tail(run->Output);
		}
		printf("chaos %s: first run %d notifications in %d sessions, second run %d in %d sessions\n", mode,
			before.Received, before.Connects, after.Received, after.Connects);
	}

	CScratchFolder m_Folder;
};

TEST_F(ChaosTest, EveryPrivateNotificationArrivesOnceAndInOrder)
{
	RunChaos("trader", PRIVATE_TOPIC, BuildOrder);
}

TEST_F(ChaosTest, EveryDepthMarketDataUpdateArrivesOnceAndInOrder)
{
	RunChaos("md", MARKET_DATA_TOPIC, BuildUpdate);
}

TEST_F(ChaosTest, OverTlsEveryPrivateNotificationArrivesOnceAndInOrder)
{
	CTestCertificates certificates;
	RunChaos("trader", PRIVATE_TOPIC, BuildOrder, TLS_STREAM_LENGTH, TLS_RESETS, &certificates);
}

TEST_F(ChaosTest, OverTlsEveryDepthMarketDataUpdateArrivesOnceAndInOrder)
{
	CTestCertificates certificates;
	RunChaos("md", MARKET_DATA_TOPIC, BuildUpdate, TLS_STREAM_LENGTH, TLS_RESETS, &certificates);
}

} // namespace
