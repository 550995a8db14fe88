#include <atomic>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "event/PipeEventHandler.h"
#include "event/SelectReactor.h"
#include "flow/QueueCachedFlow.h"
#include "platform/Clock.h"
#include "platform/PlatformThread.h"
#include "support/RecordingSink.h"
#include "support/RefuseSockets.h"
#include "support/StdoutCapture.h"
#include "support/WaitFor.h"

using namespace zelvo_zrk;

namespace {

// The reactor's clock is a manual one; each round the test runs refreshes the
// reactor's cached milli-time from it, as the running loop does.
class PipeEventHandlerTest : public ::testing::Test
{
protected:
	PipeEventHandlerTest() { SetClockForTesting(&m_clock); }
	~PipeEventHandlerTest() override { SetClockForTesting(nullptr); }

	// Moves the clock on and lets the reactor see it (one round with nothing waiting
	// takes at most the 10 ms of the round).
	void Advance(uint32_t ms, CSelectReactor &reactor)
	{
		m_clock.Advance(ms);
		reactor.DispatchIOEvents();
	}

	CManualClock m_clock;
};

int ReadIdOf(CEventHandler &handler)
{
	int readId = 0, writeId = 0;
	handler.GetIds(&readId, &writeId);
	EXPECT_EQ(writeId, 0);
	return readId;
}

// Runs one reactor round on another thread, which only a socket event can end early,
// and notifies from here: whether the notification ended the round.
bool NotifyEndsAWaitingRound(CSelectReactor &reactor, CPipeEventHandler &pipe)
{
	reactor.SetRoundTimeoutForTesting(600000);
	std::atomic<bool> done{false};
	std::thread round([&] {
		reactor.DispatchIOEvents();
		done = true;
	});
	pipe.Notify();
	bool ended = WaitFor([&] { return done.load(); }, 60000);
	if (!ended) { // ends the round all the same
		pipe.SetByteCountsForTesting(0, 0);
		pipe.Notify();
	}
	round.join();
	return ended;
}

} // namespace

TEST_F(PipeEventHandlerTest, WritesStartAfterTheFirstWindowAndOneByteAtMostIsOutstanding)
{
	CSelectReactor reactor;
	CPipeEventHandler pipe(&reactor, true);
	ASSERT_TRUE(pipe.HasSockets());
	EXPECT_GT(ReadIdOf(pipe), 2);

	// Within the first 15 ms nothing is written.
	pipe.Notify();
	EXPECT_TRUE(reactor.GetFlag());
	EXPECT_FALSE(pipe.IsWriteEnabled());
	EXPECT_EQ(pipe.GetBytesWritten(), 0u);

	m_clock.Advance(16);
	reactor.DispatchIOEvents(); // the reactor sees the new time
	pipe.Notify();
	EXPECT_TRUE(pipe.IsWriteEnabled());
	EXPECT_EQ(pipe.GetBytesWritten(), 1u);
	pipe.Notify(); // the first byte is still unread
	EXPECT_EQ(pipe.GetBytesWritten(), 1u);

	reactor.DispatchIOEvents(); // reads it
	EXPECT_EQ(pipe.GetBytesRead(), 1u);
	pipe.Notify();
	EXPECT_EQ(pipe.GetBytesWritten(), 2u);
}

// A byte is written unless more bytes were written than read. Read ahead of written is
// the moment between another thread's write and its count, once the reactor has already
// taken that byte: the reactor waits again, so this notification must write.
TEST_F(PipeEventHandlerTest, AByteIsWrittenUnlessOneIsOutstandingOnWrappingCounts)
{
	struct TCase {
		uint32_t written, read;
		bool writes;
	} cases[] = {
		{0, 0, true},
		{1, 0, false},                   // the byte is unread
		{5, 6, true},                    // the reactor read a byte whose write is not counted yet
		{5, 21, true},                   // it took several at once
		{0xFFFFFFFFu, 0xFFFFFFFFu, true},
		{0, 0xFFFFFFFFu, false},         // written wrapped, one byte ahead
		{0xFFFFFFFFu, 0, true},          // read wrapped, one byte ahead
	};
	for (const TCase &c : cases) {
		CSelectReactor reactor;
		CPipeEventHandler pipe(&reactor, true);
		Advance(20, reactor);
		pipe.SetByteCountsForTesting(c.written, c.read);
		pipe.Notify();
		EXPECT_EQ(pipe.GetBytesWritten(), c.written + (c.writes ? 1u : 0u))
			<< "written " << c.written << ", read " << c.read;
	}
}

TEST_F(PipeEventHandlerTest, ANotificationBetweenAnotherWriteAndItsCountWakesTheWaitingReactor)
{
	CSelectReactor reactor;
	CPipeEventHandler pipe(&reactor, true);
	Advance(20, reactor);
	// Another thread wrote its byte and has not counted it yet; the reactor read it.
	pipe.SetByteCountsForTesting(3, 4);
	EXPECT_TRUE(NotifyEndsAWaitingRound(reactor, pipe));
	EXPECT_EQ(pipe.GetBytesWritten(), 4u);
	EXPECT_EQ(pipe.GetBytesRead(), 5u);
}

TEST_F(PipeEventHandlerTest, AFloodOfNotificationsTurnsWritesOffForAWindow)
{
	CSelectReactor reactor;
	CPipeEventHandler pipe(&reactor, true);
	for (int i = 0; i < 700; i++) // more than 40 per millisecond over 16 ms
		pipe.Notify();
	Advance(16, reactor);
	pipe.Notify(); // closes the window: 701 > 16 x 40
	EXPECT_FALSE(pipe.IsWriteEnabled());
	pipe.Notify();
	EXPECT_EQ(pipe.GetBytesWritten(), 0u);

	Advance(16, reactor);
	pipe.Notify(); // a quiet window: 2 <= 640
	EXPECT_TRUE(pipe.IsWriteEnabled());
	EXPECT_EQ(pipe.GetBytesWritten(), 1u);
}

TEST_F(PipeEventHandlerTest, TheByteWakesAReactorBlockedInItsRound)
{
	CSelectReactor reactor;
	CPipeEventHandler pipe(&reactor, true);
	Advance(20, reactor);
	EXPECT_TRUE(NotifyEndsAWaitingRound(reactor, pipe));
	EXPECT_EQ(pipe.GetBytesWritten(), 1u);
	EXPECT_EQ(pipe.GetBytesRead(), 1u);
}

TEST_F(PipeEventHandlerTest, AnAppendToTheObservedFlowWakesTheReactor)
{
	CSelectReactor reactor;
	CPipeEventHandler pipe(&reactor, true);
	Advance(20, reactor);
	CQueueCachedFlow flow(false, 10000, 0x40000, 1);
	flow.AttachObserver(&pipe);
	EXPECT_EQ(flow.Append("req", 3), 0);
	EXPECT_EQ(pipe.GetBytesWritten(), 1u);
	reactor.DispatchIOEvents();
	EXPECT_EQ(pipe.GetBytesRead(), 1u);
	flow.DetachObserver();
}

TEST_F(PipeEventHandlerTest, NotifyWakesARunningReactor)
{
	CSelectReactor reactor;
	CPipeEventHandler pipe(&reactor, true);
	ASSERT_TRUE(reactor.Create());
	m_clock.Advance(20);
	// The running loop refreshes its clock every round; once it has seen the new time
	// a notification writes its byte, and the loop reads it.
	ASSERT_TRUE(WaitFor([&] {
		pipe.Notify();
		return pipe.GetBytesWritten() >= 1u;
	}));
	EXPECT_TRUE(WaitFor([&] { return pipe.GetBytesRead() == pipe.GetBytesWritten(); }));
	reactor.Stop(0);
	reactor.Join();
}

TEST_F(PipeEventHandlerTest, AnAppendOnTheReactorsOwnThreadWritesNoByteAndIsStillServedAtOnce)
{
	CSelectReactor reactor;
	CPipeEventHandler pipe(&reactor, true);
	CQueueCachedFlow flow(false, 10000, 0x40000, 1);
	flow.AttachObserver(&pipe);
	// Takes the flow's records when the round asks for its sockets, as a session
	// publishes its flows; and appends one record on the reactor's thread when told to.
	class CTaker : public CEventHandler
	{
	public:
		CTaker(CReactor *reactor, CQueueCachedFlow *flow) : CEventHandler(reactor), m_pFlow(flow) {}
		void GetIds(int *, int *) override { m_nTaken = m_pFlow->GetCount(); }
		int HandleEvent(int, uint32_t, void *) override
		{
			m_nAppended = m_pFlow->Append("req", 3);
			return 0;
		}
		void PostAppend() { PostEvent(1, 0, nullptr); }
		CQueueCachedFlow *m_pFlow;
		std::atomic<int> m_nTaken{0};
		std::atomic<int> m_nAppended{-1};
	} taker(&reactor, &flow);
	reactor.RegisterIO(&taker);
	ASSERT_TRUE(reactor.Create());
	m_clock.Advance(20);
	// The running loop sees the new time once a notification from here writes.
	ASSERT_TRUE(WaitFor([&] {
		pipe.Notify();
		return pipe.GetBytesWritten() >= 1u;
	}));
	ASSERT_TRUE(WaitFor([&] { return pipe.GetBytesRead() == pipe.GetBytesWritten(); }));
	// From now on only a socket event ends a round early: a round that waited would show.
	reactor.SetRoundTimeoutForTesting(600000);
	PlatformSleepMs(30);

	// The append runs on the reactor's thread (woken by a byte from here): it writes no
	// byte of its own, and the next round takes the record before it waits.
	uint32_t written = pipe.GetBytesWritten();
	taker.PostAppend();
	pipe.Notify();
	EXPECT_TRUE(WaitFor([&] { return taker.m_nAppended.load() == 0; }));
	EXPECT_TRUE(WaitFor([&] { return taker.m_nTaken.load() == 1; }));
	EXPECT_EQ(pipe.GetBytesWritten(), written + 1) << "only the byte from here";

	reactor.SetRoundTimeoutForTesting(0);
	ASSERT_TRUE(WaitFor([&] { return pipe.GetBytesRead() == pipe.GetBytesWritten(); }));
	pipe.Notify(); // ends the long round
	reactor.Stop(0);
	reactor.Join();
	reactor.RemoveIO(&taker);
	flow.DetachObserver();
}

TEST_F(PipeEventHandlerTest, ABrokenPairIsReportedOnceAndNoLongerWatched)
{
	CRecordingSink sink(LOG_ERROR);
	CSelectReactor reactor;
	CPipeEventHandler pipe(&reactor, true);
	int readFd = ReadIdOf(pipe);
	ASSERT_GT(readFd, 2);
	// The read side now sees the end of the stream at every round.
	ASSERT_EQ(shutdown(readFd, SHUT_RDWR), 0);

	testing::internal::CaptureStderr();
	reactor.DispatchIOEvents();
	std::string errors = testing::internal::GetCapturedStderr();
	EXPECT_EQ(errors.rfind("READ::: ", 0), 0u) << errors;
	EXPECT_TRUE(sink.Saw("Pipe 3 read notify error from pipe ret=-1")) << sink.Reports().size();
	EXPECT_EQ(ReadIdOf(pipe), 0);

	testing::internal::CaptureStderr();
	Advance(20, reactor); // a round without sockets: it sleeps instead of spinning
	pipe.Notify();
	reactor.DispatchIOEvents();
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(sink.Reports().size(), 1u);
	EXPECT_EQ(pipe.GetBytesWritten(), 0u);
}

TEST_F(PipeEventHandlerTest, WithoutCreateThereAreNoSockets)
{
	CSelectReactor reactor;
	{
		CPipeEventHandler pipe(&reactor, false);
		EXPECT_FALSE(pipe.IsCreated());
		EXPECT_FALSE(pipe.HasSockets());
		EXPECT_EQ(ReadIdOf(pipe), 0);
		Advance(20, reactor);
		pipe.Notify();
		EXPECT_TRUE(reactor.GetFlag());
		EXPECT_EQ(pipe.GetBytesWritten(), 0u);
	}
	// Deleting a registered pipe unregisters it.
	CPipeEventHandler *pipe = new CPipeEventHandler(&reactor, true);
	delete pipe;
	reactor.DispatchIOEvents();
}

TEST(PipeEventHandlerDeathTest, WithoutDescriptorsTheReactorFallsBackToItsRound)
{
	if (!CanRefuseSockets())
		GTEST_SKIP() << "seccomp filters are not available here";
	EXPECT_EXIT(
		{
			dup2(2, 1);
			CSelectReactor reactor;
			if (!RefuseSocketsFromNowOn())
				_exit(2);
			CPipeEventHandler pipe(&reactor, true);
			pipe.Notify();
			reactor.DispatchIOEvents();
			fflush(stdout);
			_exit(pipe.HasSockets() ? 1 : 0);
		},
		::testing::ExitedWithCode(0), "Create Pipe failed ! errorno \\[24\\]");
}

namespace {
// A reactor whose handler list cannot grow (memory that cannot be had).
class CFullReactor : public CSelectReactor
{
public:
	void RegisterIO(CEventHandler *) override { throw std::bad_alloc(); }
};

// The descriptors this process has open.
int OpenDescriptors()
{
	int count = 0;
	for (int fd = 0; fd < 4096; fd++)
		count += fcntl(fd, F_GETFD) != -1;
	return count;
}
} // namespace

// A pipe whose registration fails is not made, and keeps no socket open.
TEST(PipeEventHandlerFailure, ARegistrationThatThrowsClosesThePair)
{
	CFullReactor reactor;
	int before = OpenDescriptors();
	EXPECT_THROW(new CPipeEventHandler(&reactor, true), std::bad_alloc);
	EXPECT_EQ(OpenDescriptors(), before);
}
