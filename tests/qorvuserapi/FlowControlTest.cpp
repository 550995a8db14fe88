// Client-side flow control of the dialog and query series on an injected clock, and the
// bound of the request flows.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flow/FlowReader.h"
#include "platform/Clock.h"
#include "qorvuserapi/FtdcUserDialogFlow.h"
#include "qorvuserapi/FtdcUserSubscriber.h"
#include "qorvuserapi/UserApiTestSupport.h"

using namespace zelvo_zrk;

namespace {

// One step of a script: at a time (milliseconds from the start, on the monotonic
// clock), an action done `repeat` times, each with the expected result.
enum EAction
{
	REQUEST,	   // CheckFlowControl, expecting `expected`
	ANSWER_C,	   // a package with chain 'C' on the series
	ANSWER_L,	   // a package with chain 'L' on the series
	REQUEST_AND_L, // a request that passes, answered at once
	CLOCK_BACK,	   // the system clock set back two hours
	CLOCK_AHEAD	   // the system clock set ahead one hour
};

struct TStep
{
	uint64_t atMs;
	EAction action;
	int repeat;
	int expected;
};

struct TFlowControlCase
{
	const char *name;
	bool traderLibrary;
	unsigned short series;
	// The server's limits (unfinished, per second) when given.
	bool serverLimits;
	int unfinishedLimit;
	int perSecondLimit;
	std::vector<TStep> steps;
};

const TFlowControlCase FLOW_CONTROL_CASES[] = {
	{"trader query: unanswered -2, answered -3 in the same second, next second passes", true, SERIES_QUERY, false, 0,
		0, {{0, REQUEST, 1, 0}, {10, REQUEST, 1, -2}, {20, ANSWER_L, 1, 0}, {999, REQUEST, 1, -3}, {1000, REQUEST, 1, 0}}},
	{"trader query: an unanswered query is given up after 30 seconds", true, SERIES_QUERY, false, 0, 0,
		{{0, REQUEST, 1, 0}, {30999, REQUEST, 1, -2}, {31000, REQUEST, 1, 0}, {32000, REQUEST, 1, -2}}},
	{"trader dialog: the 201st unanswered order waits however old the first", true, SERIES_DIALOG, false, 0, 0,
		{{0, REQUEST, 200, 0}, {0, REQUEST, 1, -2}, {600000, REQUEST, 1, -2}, {600000, ANSWER_L, 1, 0},
			{600000, REQUEST, 1, 0}}},
	{"trader dialog: the 501st order within one second", true, SERIES_DIALOG, false, 0, 0,
		{{0, REQUEST_AND_L, 500, 0}, {999, REQUEST, 1, -3}, {1000, REQUEST, 1, 0}}},
	{"market-data library: no practical limit on either series (dialog)", false, SERIES_DIALOG, false, 0, 0,
		{{0, REQUEST, 5000, 0}}},
	{"market-data library: no practical limit on either series (query)", false, SERIES_QUERY, false, 0, 0,
		{{0, REQUEST, 5000, 0}, {40000, REQUEST, 5000, 0}}},
	{"server per-second limit 0: the first request of each second passes", true, SERIES_DIALOG, true, 100, 0,
		{{0, REQUEST, 1, 0}, {0, REQUEST, 1, -3}, {1000, REQUEST, 1, 0}, {1500, REQUEST, 1, -3}}},
	{"server negative limits never block", true, SERIES_DIALOG, true, -1, -1, {{0, REQUEST, 3000, 0}}},
	{"server unfinished limit 0 on the dialog series: always -2", true, SERIES_DIALOG, true, 0, 100,
		{{0, REQUEST, 1, -2}, {60000, REQUEST, 1, -2}}},
	{"server unfinished limit 0 on the query series acts as 1", true, SERIES_QUERY, true, 0, 100,
		{{0, REQUEST, 1, 0}, {0, REQUEST, 1, -2}, {0, ANSWER_L, 1, 0}, {0, REQUEST, 1, 0}, {31000, REQUEST, 1, 0}}},
	{"a chain C, C, L retires one request, on the L", true, SERIES_DIALOG, true, 1, 100,
		{{0, REQUEST, 1, 0}, {0, REQUEST, 1, -2}, {0, ANSWER_C, 2, 0}, {0, REQUEST, 1, -2}, {0, ANSWER_L, 1, 0},
			{0, REQUEST, 1, 0}}},
	{"answers beyond the requests retire nothing more", true, SERIES_DIALOG, true, 1, 100,
		{{0, ANSWER_L, 3, 0}, {0, REQUEST, 1, 0}, {0, REQUEST, 1, -2}}},
	// Setting the system clock moves nothing: the seconds are those of the monotonic clock.
	{"system clock set back: an unanswered query is still given up after 30 seconds", true, SERIES_QUERY, false,
		0, 0,
		{{0, REQUEST, 1, 0}, {500, CLOCK_BACK, 1, 0}, {1000, REQUEST, 1, -2}, {31000, REQUEST, 1, 0},
			{31000, ANSWER_L, 1, 0}, {32000, REQUEST, 1, 0}}},
	{"system clock set ahead: the second is still the same", true, SERIES_QUERY, false, 0, 0,
		{{0, REQUEST, 1, 0}, {0, ANSWER_L, 1, 0}, {100, CLOCK_AHEAD, 1, 0}, {200, REQUEST, 1, -3},
			{1000, REQUEST, 1, 0}, {1000, CLOCK_AHEAD, 1, 0}, {1100, REQUEST, 1, -2}, {31000, REQUEST, 1, -2},
			{32000, REQUEST, 1, 0}}},
	{"a topic's series has no flow control", true, SERIES_PRIVATE, false, 0, 0, {{0, REQUEST, 1000, 0}}},
};

class FlowControlTest : public ::testing::Test
{
protected:
	void SetUp() override { SetClockForTesting(&m_Clock); }
	void TearDown() override { SetClockForTesting(nullptr); }

	// Moves the monotonic clock to the script's time (a whole second plus the offset).
	void MoveTo(uint64_t atMs)
	{
		uint64_t target = m_nStartMs + atMs;
		uint64_t now = m_Clock.MonotonicMilliseconds();
		if (target > now)
			m_Clock.Advance(target - now);
	}

	void Answer(CFtdcUserSubscriber *subscriber, uint8_t chain)
	{
		uint32_t tid = subscriber->GetSequenceSeries() == SERIES_QUERY ? TID_RspQryOrder : TID_RspOrderInsert;
		CTestPackage answer(tid, chain, subscriber->GetSequenceSeries(),
			static_cast<uint32_t>(subscriber->GetReceivedCount() + 1));
		subscriber->HandleMessage(&answer);
	}

	// The library's connect thread, started by other tests of this program, reads the
	// installed clock in every round for the rest of the process, so the clock it may have
	// read must never be freed.
	static CManualClock &SharedClock()
	{
		static CManualClock *clock = new CManualClock;
		return *clock;
	}

	CManualClock &m_Clock = SharedClock();
	uint64_t m_nStartMs = 0;
};

} // namespace

TEST_F(FlowControlTest, Cases)
{
	for (const TFlowControlCase &c : FLOW_CONTROL_CASES) {
		SCOPED_TRACE(c.name);
		CScratchFolder folder;
		CUserApiHolder api(folder.FlowPath(), c.traderLibrary ? g_TraderApiProfile : g_MduserApiProfile);
		if (c.series == SERIES_PRIVATE)
			api->SubscribePrivateTopic(RESUME_FROM_START);
		CFtdcUserSubscriber *subscriber = api->GetSubscriber(c.series);
		ASSERT_NE(subscriber, nullptr);
		if (c.serverLimits)
			subscriber->SetLimits(c.unfinishedLimit, c.perSecondLimit);
		// Each case starts at the beginning of a whole second, well after the last.
		uint64_t now = m_Clock.MonotonicMilliseconds();
		m_nStartMs = (now / 1000 + 100) * 1000;
		int stepIndex = 0;
		for (const TStep &step : c.steps) {
			SCOPED_TRACE("step " + std::to_string(stepIndex++));
			MoveTo(step.atMs);
			for (int i = 0; i < step.repeat; i++) {
				switch (step.action) {
				case REQUEST:
					ASSERT_EQ(subscriber->CheckFlowControl(), step.expected) << "request " << i;
					break;
				case ANSWER_C:
					Answer(subscriber, FTDC_CHAIN_CONTINUE);
					break;
				case ANSWER_L:
					Answer(subscriber, FTDC_CHAIN_LAST);
					break;
				case REQUEST_AND_L:
					ASSERT_EQ(subscriber->CheckFlowControl(), step.expected) << "request " << i;
					Answer(subscriber, FTDC_CHAIN_LAST);
					break;
				case CLOCK_BACK:
				case CLOCK_AHEAD: {
					time_t seconds;
					int milliseconds;
					m_Clock.RealTime(&seconds, &milliseconds);
					m_Clock.SetRealTime(seconds + (step.action == CLOCK_BACK ? -7200 : 3600));
					break;
				}
				}
			}
		}
	}
}

TEST_F(FlowControlTest, AResetForgetsUnansweredRequestsAndTheSecond)
{
	CScratchFolder folder;
	CUserApiHolder api(folder.FlowPath());
	CFtdcUserSubscriber *query = api->GetSubscriber(SERIES_QUERY);
	MoveTo(0);
	EXPECT_EQ(query->CheckFlowControl(), 0);
	EXPECT_EQ(query->CheckFlowControl(), -2);
	query->ResetFlowControl();
	EXPECT_EQ(query->GetUnfinishedCount(), 0);
	EXPECT_EQ(query->CheckFlowControl(), 0);
}

TEST_F(FlowControlTest, RefusedRequestsRecordNothing)
{
	CScratchFolder folder;
	CUserApiHolder api(folder.FlowPath());
	CFtdcUserSubscriber *dialog = api->GetSubscriber(SERIES_DIALOG);
	dialog->SetLimits(2, 3);
	MoveTo(0);
	EXPECT_EQ(dialog->CheckFlowControl(), 0);
	EXPECT_EQ(dialog->CheckFlowControl(), 0);
	EXPECT_EQ(dialog->CheckFlowControl(), -2);
	EXPECT_EQ(dialog->GetUnfinishedCount(), 2);
	// The refused request used none of the second's three.
	Answer(dialog, FTDC_CHAIN_LAST);
	EXPECT_EQ(dialog->CheckFlowControl(), 0);
	Answer(dialog, FTDC_CHAIN_LAST);
	EXPECT_EQ(dialog->CheckFlowControl(), -3);
}

// ---------------------------------------------------------------------------------------
// Request flows

namespace {

// Reads the flow as a session's publish endpoint does: record by record, copied.
class CFlowDrain
{
public:
	explicit CFlowDrain(CReadOnlyFlow *flow) { m_Reader.AttachFlow(flow, 0); }
	int Read(int records)
	{
		int read = 0;
		CFTDCPackage package;
		package.Allocate(4032, 1000);
		for (; read < records; read++) {
			package.Reset();
			if (!m_Reader.GetNext(&package, false))
				break;
		}
		return read;
	}

private:
	CFlowReader m_Reader;
};

int AppendRequests(CFtdcUserDialogFlow *flow, int count)
{
	CTestPackage request(TID_ReqOrderInsert);
	request.Add(CFTDQorvInputOrderField());
	int appended = 0;
	for (int i = 0; i < count; i++) {
		if (flow->Append(request.Address(), request.Length()) < 0)
			break;
		appended++;
	}
	return appended;
}

} // namespace

TEST(RequestFlowTest, HoldsAtMost10000UnsentRequests)
{
	CFtdcUserDialogFlow flow;
	CFlowDrain session(&flow);
	EXPECT_EQ(AppendRequests(&flow, 10001), 10000);
	EXPECT_EQ(flow.GetUnsentCount(), 10000);
	EXPECT_EQ(flow.GetCount(), 10000);
	// One sent: one more fits.
	EXPECT_EQ(session.Read(1), 1);
	EXPECT_EQ(AppendRequests(&flow, 2), 1);
	EXPECT_EQ(flow.GetUnsentCount(), 10000);
}

TEST(RequestFlowTest, RequestsSentMakeRoomForEver)
{
	// Once 10000 requests were queued and sent, later requests are still taken.
	CFtdcUserDialogFlow flow;
	CFlowDrain session(&flow);
	for (int round = 0; round < 3; round++) {
		SCOPED_TRACE(round);
		EXPECT_EQ(AppendRequests(&flow, 10000), 10000);
		EXPECT_EQ(session.Read(10000), 10000);
		EXPECT_EQ(flow.GetUnsentCount(), 0);
	}
	EXPECT_EQ(flow.GetCount(), 30000);
	// Half sent, the other half waits: 5000 more fit, not one beyond.
	EXPECT_EQ(AppendRequests(&flow, 10000), 10000);
	EXPECT_EQ(session.Read(5000), 5000);
	EXPECT_EQ(AppendRequests(&flow, 5001), 5000);
	EXPECT_EQ(session.Read(20000), 10000);
}

TEST(RequestFlowTest, TheCountIsASnapshotOfEveryChange)
{
	CFtdcUserDialogFlow flow;
	EXPECT_EQ(flow.GetCount(), 0);
	AppendRequests(&flow, 3);
	EXPECT_EQ(flow.GetCount(), 3);
	EXPECT_TRUE(flow.Truncate(0));
	EXPECT_EQ(flow.GetCount(), 0);
	EXPECT_EQ(flow.GetUnsentCount(), 0);
}

namespace {

// Records the count the flow's reader would see at each notification.
class CCountAtNotify : public CFlowObserver
{
public:
	explicit CCountAtNotify(CReadOnlyFlow *flow) : m_pFlow(flow) {}
	void Notify() override { Seen.push_back(m_pFlow->GetCount()); }
	std::vector<int> Seen;

private:
	CReadOnlyFlow *m_pFlow;
};

} // namespace

TEST(RequestFlowTest, TheObserverIsToldOnceTheReaderCanSeeTheNewRequest)
{
	// The observer wakes the reactor, which reads the count at once: told before the
	// count held the request, the reactor would find nothing new and sleep a round.
	CFtdcUserDialogFlow flow;
	CCountAtNotify observer(&flow);
	flow.AttachObserver(&observer);
	EXPECT_EQ(AppendRequests(&flow, 3), 3);
	EXPECT_EQ(observer.Seen, (std::vector<int>{1, 2, 3}));
	// A request the full flow refuses wakes nobody.
	EXPECT_EQ(AppendRequests(&flow, USER_DIALOG_FLOW_MAX_UNSENT), USER_DIALOG_FLOW_MAX_UNSENT - 3);
	EXPECT_EQ(observer.Seen.size(), static_cast<size_t>(USER_DIALOG_FLOW_MAX_UNSENT));
	EXPECT_EQ(observer.Seen.back(), USER_DIALOG_FLOW_MAX_UNSENT);
	flow.DetachObserver();
	CFlowDrain session(&flow);
	EXPECT_EQ(session.Read(1), 1);
	EXPECT_EQ(AppendRequests(&flow, 1), 1);
	EXPECT_EQ(observer.Seen.size(), static_cast<size_t>(USER_DIALOG_FLOW_MAX_UNSENT));
}
