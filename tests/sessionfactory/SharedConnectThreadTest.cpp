// One connect thread serves every session factory of the library, and a process forked
// from one where it runs inherits its memory but not the thread. Releasing one factory
// never waits for another factory's connect on that thread, also when that thread's
// queue is full, and a connect dropped from a full queue is made up by a later round. A
// forked child, forked before or after the first start, neither hangs in its exit nor
// ends its parent's connects (the connect cancels it inherited signal nothing there
// until renewed); a factory made in the child connects through a thread of the child's
// own. The waits below are bounds that only catch a hang, never timing assertions.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "channelprotocol/SessionFactory.h"
#include "event/EventIds.h"
#include "event/SelectReactor.h"
#include "network/ConnectCancel.h"
#include "sslnetwork/SslHandshake.h"
#include "support/ConnectTargets.h"
#include "support/ForkedChild.h"
#include "support/FreshProcess.h"
#include "support/RecordingSink.h"
#include "support/SocketTable.h"
#include "support/StdoutCapture.h"
#include "support/WaitFor.h"
#include "tcpnetwork/TcpClient.h"

using namespace zelvo_zrk;

// The leak check of a forked child would report what only the parent's threads
// referenced; the parent's own check covers the same code.
extern "C" int __lsan_is_turned_off()
{
	return InForkedChild() ? 1 : 0;
}

namespace {

// Far beyond every bound below: a connect or handshake that hangs ends only when
// cancelled.
const int HANG_MS = 120000;
// How long a release or a child may take before it counts as hanging; each ends in
// milliseconds when nothing waits for a connect.
const int BOUND_MS = 20000;

class CPlainFactory : public CSessionFactory
{
public:
	explicit CPlainFactory(CReactor *reactor) : CSessionFactory(reactor, 1) {}
	~CPlainFactory() override { StopConnecting(); }
	CSession *CreateSession(CChannel *channel, int) override { return new CSession(GetReactor(), channel, 4096); }
	void OnSessionConnected(CSession *session) override
	{
		CSessionFactory::OnSessionConnected(session);
		m_nConnected++;
	}
	std::atomic<int> m_nConnected{0};
};

// A factory on a reactor thread of its own, as a user API object runs one, released the
// way a user API releases.
class CRunningFactory
{
public:
	// Started at once unless start is false (then Start starts it).
	explicit CRunningFactory(const std::string &front, bool start = true)
	{
		m_reactor.SetName("api");
		m_reactor.Create();
		m_pFactory = new CPlainFactory(&m_reactor);
		m_pFactory->SetRandomConnect(false);
		m_pFactory->RegisterConnecter(front.c_str(), 0);
		if (start)
			Start();
	}
	~CRunningFactory() { Release(); }

	// quiet: the start line and a TLS client's warning are captured (one thread at a
	// time: a capture redirects the whole process's output).
	void Start(bool quiet = true)
	{
		if (!quiet) {
			m_pFactory->Start();
			return;
		}
		CStdoutCapture capture;
		m_pFactory->Start();
		capture.Finish();
	}

	void Release()
	{
		if (m_pFactory == nullptr)
			return;
		m_pFactory->StopConnecting();
		m_reactor.Stop();
		m_reactor.Join();
		delete m_pFactory;
		m_pFactory = nullptr;
	}

	int Connected() const { return m_pFactory->m_nConnected.load(); }

private:
	CSelectReactor m_reactor;
	CPlainFactory *m_pFactory = nullptr;
};


class SharedConnectThreadTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		CTcpClient::SetConnectTimeoutForTesting(HANG_MS);
		SetSslHandshakeTimeoutForTesting(HANG_MS);
	}
	void TearDown() override
	{
		CTcpClient::SetConnectTimeoutForTesting(0);
		SetSslHandshakeTimeoutForTesting(0);
	}

	// The sink outlives what the connect thread reports during a test.
	CRecordingSink m_sink;
};

// What keeps B's connect on the connect thread, and where A stands when it is released.
struct TRelease
{
	const char *name;
	bool tls;      // B's front takes the connection and never answers the handshake
	bool aWaiting; // A's own connect waits behind B's, instead of A being connected
};

void PrintTo(const TRelease &param, std::ostream *out)
{
	*out << param.name;
}

class ReleaseBesideAHangingConnect : public SharedConnectThreadTest,
									 public ::testing::WithParamInterface<TRelease>
{
};

} // namespace

TEST_P(ReleaseBesideAHangingConnect, ReturnsWithoutWaitingForIt)
{
	const TRelease &param = GetParam();
	CFullBacklogListener fullBacklog;
	CListener silent; // accepts nothing: the TCP connect completes, the TLS hello stays unanswered
	CListener aFront;
	if (!param.tls) {
		ASSERT_TRUE(fullBacklog.IsFull());
	}
	std::string bFront = param.tls ? "ssl://127.0.0.1:" + std::to_string(silent.GetPort())
								   : TcpLocation(fullBacklog.GetPort());

	std::unique_ptr<CRunningFactory> a;
	if (!param.aWaiting) {
		a.reset(new CRunningFactory(aFront.Location()));
		ASSERT_TRUE(WaitFor([&] { return a->Connected() == 1; }));
	}
	// B's connect in flight: its SYN unanswered, or its hello unread.
	auto bInFlight = [&] {
		return param.tls ? UnreadConnectionsOn(silent.GetPort()) : ConnectsWaitingOn(fullBacklog.GetPort());
	};
	int before = bInFlight();
	CRunningFactory b(bFront);
	ASSERT_TRUE(WaitFor([&] { return bInFlight() > before; })) << "B's connect never started";
	if (param.aWaiting)
		a.reset(new CRunningFactory(aFront.Location())); // its connect queues behind B's

	std::atomic<bool> released{false};
	std::thread releasing([&] {
		a->Release();
		released = true;
	});
	bool prompt = WaitFor([&] { return released.load(); }, BOUND_MS);
	EXPECT_TRUE(prompt) << "releasing A waited for B's connect";
	// B's connect was still in flight all along; releasing B cancels it (and frees a
	// release of A that waited for it).
	EXPECT_EQ(m_sink.ConnectReports().size(), param.aWaiting ? 0u : 1u);
	b.Release();
	releasing.join();
	a.reset();
	std::vector<std::string> reports = m_sink.ConnectReports();
	ASSERT_FALSE(reports.empty());
	EXPECT_NE(reports.back().find(" Error"), std::string::npos) << reports.back();
	if (param.aWaiting) {
		// A's queued connect never ran, also once the connect thread was free for it.
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		EXPECT_EQ(m_sink.ConnectReports().size(), 1u);
		EXPECT_EQ(aFront.Accept(100), nullptr);
	}
}

INSTANTIATE_TEST_SUITE_P(SharedConnectThread, ReleaseBesideAHangingConnect,
	::testing::Values(TRelease{"ConnectedBesideATcpConnect", false, false},
		TRelease{"ConnectedBesideATlsHandshake", true, false}, TRelease{"WaitingBehindATcpConnect", false, true},
		TRelease{"WaitingBehindATlsHandshake", true, true}),
	[](const ::testing::TestParamInfo<TRelease> &info) { return std::string(info.param.name); });

TEST_F(SharedConnectThreadTest, AForkedChildExitsAndLeavesItsParentsConnectAlone)
{
	CFullBacklogListener hanging;
	ASSERT_TRUE(hanging.IsFull());
	int waiting = ConnectsWaitingOn(hanging.GetPort());
	CRunningFactory parent(TcpLocation(hanging.GetPort()));
	ASSERT_TRUE(WaitFor([&] { return ConnectsWaitingOn(hanging.GetPort()) > waiting; }))
		<< "the connect never started";

	pid_t child = ForkRunning([] { return 0; });
	ASSERT_GT(child, 0);
	std::string outcome = ChildOutcome(child, BOUND_MS);
	EXPECT_EQ(outcome, "");
	// The child's exit did not cancel the parent's connect: it still waits on the front.
	EXPECT_FALSE(WaitFor([&] { return !m_sink.ConnectReports().empty(); }, 200));
	parent.Release();
	EXPECT_EQ(m_sink.ConnectReports(), std::vector<std::string>{"Connect to 127.0.0.1:" +
																std::to_string(hanging.GetPort()) + " Error"});
}

TEST_F(SharedConnectThreadTest, AFactoryMadeInAForkedChildConnectsAndIsReleased)
{
#if defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "ThreadSanitizer ends a child of a threaded process that starts threads";
#endif
	CFullBacklogListener hanging;
	ASSERT_TRUE(hanging.IsFull());
	CListener front;
	// The child inherits a connect thread's reactor whose connect is in flight.
	int waiting = ConnectsWaitingOn(hanging.GetPort());
	CRunningFactory parent(TcpLocation(hanging.GetPort()));
	ASSERT_TRUE(WaitFor([&] { return ConnectsWaitingOn(hanging.GetPort()) > waiting; }))
		<< "the connect never started";

	pid_t child = ForkRunning([&] {
		CRunningFactory own(front.Location());
		bool connected = WaitFor([&] { return own.Connected() == 1; }, BOUND_MS / 2);
		own.Release();
		return connected ? 0 : 4;
	});
	ASSERT_GT(child, 0);
	std::string outcome = ChildOutcome(child, BOUND_MS);
	EXPECT_EQ(outcome, "") << "status 4: the child's factory never connected";
	EXPECT_NE(front.Accept(), nullptr);
	// The parent's connect still waits on its front.
	EXPECT_TRUE(m_sink.ConnectReports().empty());
}

TEST_F(SharedConnectThreadTest, AChildForkedBeforeTheFirstStartExitsAndTheParentStillConnects)
{
	// The connect thread must not have run in this process yet.
	RUN_IN_FRESH_PROCESS();
	CListener front;
	CRunningFactory parent(front.Location(), false);

	pid_t child = ForkRunning([] { return 0; });
	ASSERT_GT(child, 0);
	EXPECT_EQ(ChildOutcome(child, BOUND_MS), "");
	parent.Start();
	EXPECT_TRUE(WaitFor([&] { return parent.Connected() == 1; })) << "the child's exit cancelled the parent's connects";
	EXPECT_NE(front.Accept(), nullptr);
}

namespace {

bool SharedCancelReadable(int fd)
{
	struct pollfd entry = {fd, POLLIN, 0};
	return poll(&entry, 1, 0) == 1;
}

// One byte through a pipe, so the parent and a forked child take turns.
class CTurns
{
public:
	CTurns()
	{
		if (pipe(m_toChild) != 0 || pipe(m_toParent) != 0)
			m_toChild[0] = m_toChild[1] = m_toParent[0] = m_toParent[1] = -1;
	}
	~CTurns()
	{
		for (int fd : {m_toChild[0], m_toChild[1], m_toParent[0], m_toParent[1]})
			if (fd >= 0)
				close(fd);
	}
	void TellChild() { (void)!write(m_toChild[1], "t", 1); }
	void TellParent() { (void)!write(m_toParent[1], "t", 1); }
	bool WaitForParent() { return Wait(m_toChild[0]); }
	bool WaitForChild() { return Wait(m_toParent[0]); }

private:
	static bool Wait(int fd)
	{
		struct pollfd entry = {fd, POLLIN, 0};
		char byte;
		return poll(&entry, 1, BOUND_MS) == 1 && read(fd, &byte, 1) == 1;
	}
	int m_toChild[2];
	int m_toParent[2];
};

} // namespace

// A cancel's sockets are shared with a forked child: a cancel in the child signals
// nothing to the parent, until the child renews it, which gives the child sockets of
// its own that no cancel of the parent reaches.
TEST(InheritedConnectCancel, ACancelInTheChildLeavesTheParentsWaitsAlone)
{
	CConnectCancel cancel;
	pid_t child = ForkRunning([&] {
		cancel.Cancel();
		return cancel.IsCancelled() ? 0 : 3;
	});
	ASSERT_GT(child, 0);
	EXPECT_EQ(ChildOutcome(child, BOUND_MS), "") << "status 3: not marked as cancelled in the child";
	EXPECT_FALSE(SharedCancelReadable(cancel.GetWaitId())) << "the child's cancel reached the parent's waits";
	EXPECT_FALSE(cancel.IsCancelled());
	// The parent's own cancel still works.
	cancel.Cancel();
	EXPECT_TRUE(SharedCancelReadable(cancel.GetWaitId()));
}

TEST(InheritedConnectCancel, ARenewedCancelIsTheChildsOwn)
{
	CConnectCancel cancel;
	CTurns turns;
	pid_t child = ForkRunning([&] {
		if (cancel.IsOwnProcess())
			return 3;
		cancel.Renew();
		if (!cancel.IsOwnProcess() || cancel.GetWaitId() <= 0)
			return 4;
		turns.TellParent();
		// The parent cancels its own now.
		if (!turns.WaitForParent())
			return 5;
		if (SharedCancelReadable(cancel.GetWaitId()))
			return 6;
		cancel.Cancel();
		return SharedCancelReadable(cancel.GetWaitId()) ? 0 : 7;
	});
	ASSERT_GT(child, 0);
	if (!turns.WaitForChild()) {
		ADD_FAILURE() << "the child gave no turn: " << ChildOutcome(child, BOUND_MS);
		return;
	}
	EXPECT_FALSE(SharedCancelReadable(cancel.GetWaitId())) << "the child's renewal touched the parent's sockets";
	cancel.Cancel();
	turns.TellChild();
	EXPECT_EQ(ChildOutcome(child, BOUND_MS), "")
		<< "3: owned by the child before renewal; 4: not renewed; 5: no turn; 6: the parent's cancel reached the "
		   "child; 7: the child's own cancel signalled nothing";
	EXPECT_TRUE(SharedCancelReadable(cancel.GetWaitId()));
}

TEST(InheritedConnectCancel, ACancelledCancelStaysCancelledWhenRenewed)
{
	CConnectCancel cancel;
	cancel.Cancel();
	pid_t child = ForkRunning([&] {
		cancel.Renew();
		return cancel.IsOwnProcess() && cancel.IsCancelled() && SharedCancelReadable(cancel.GetWaitId()) ? 0 : 3;
	});
	ASSERT_GT(child, 0);
	EXPECT_EQ(ChildOutcome(child, BOUND_MS), "") << "status 3: the renewed cancel no longer ends a wait";
}

namespace {

// Factories started and released without pause while the one connect thread is held in
// another factory's handshake: its queue fills up (small here, as a test may make it),
// and no release may wait for that thread. The handshake ends only when the test ends
// it (its front closes the connection), once every release begun during it has
// returned: a release that waited for the connect thread would never return before.
// The factory then connects again and its next handshake holds the thread anew.
const int STRESS_QUEUE_LIMIT = 16;
const int STRESS_THREADS = 3;
const int STRESS_HANDSHAKES = 3;
// Releases that return during each handshake before the test ends it: many times the
// starts that fill the queue.
const int STRESS_RELEASES_PER_HANDSHAKE = 20 * STRESS_QUEUE_LIMIT;
const int STRESS_RETRY_MS = 20;

class FullConnectQueueTest : public SharedConnectThreadTest
{
protected:
	void SetUp() override
	{
		SharedConnectThreadTest::SetUp();
		CSessionFactory::SetRetryIntervalForTesting(STRESS_RETRY_MS);
		GetStaticConnectReactor()->GetEventQueue()->SetLimitForTesting(STRESS_QUEUE_LIMIT);
	}
	void TearDown() override
	{
		GetStaticConnectReactor()->GetEventQueue()->SetLimitForTesting(0);
		CSessionFactory::SetRetryIntervalForTesting(0);
		SharedConnectThreadTest::TearDown();
	}
};

// A front that accepts every connection and keeps it until the end.
class CAcceptingFront
{
public:
	CAcceptingFront()
		: m_thread([this] {
			  while (!m_bStop) {
				  std::unique_ptr<CChannel> channel = m_listener.Accept(10);
				  if (channel != nullptr)
					  m_channels.push_back(std::move(channel));
			  }
		  })
	{
	}
	~CAcceptingFront()
	{
		m_bStop = true;
		m_thread.join();
	}
	std::string Location() const { return m_listener.Location(); }

private:
	CListener m_listener;
	std::atomic<bool> m_bStop{false};
	std::vector<std::unique_ptr<CChannel>> m_channels;
	std::thread m_thread;
};

// Fills the connect thread's queue with events that do nothing, and goes through it.
class CFiller : public CEventHandler
{
public:
	static const int DELETE_EVENT = 0x7702;
	CFiller() : CEventHandler(GetStaticConnectReactor()) {}
	int HandleEvent(int id, uint32_t, void *) override
	{
		if (id == DELETE_EVENT)
			delete this;
		return 0;
	}
	void Fill()
	{
		CStdoutCapture quiet; // the line of the first dropped event
		while (PostEvent(0x7703, 0, nullptr)) {
		}
		quiet.Finish();
	}
	void Release() { GetReactor()->DeleteHandler(this, DELETE_EVENT); }
};

} // namespace

TEST_F(FullConnectQueueTest, NoReleaseWaitsBehindAnotherFactorysHandshake)
{
	CListener silent; // the TCP connect completes, the TLS hello stays unanswered
	CAcceptingFront front;
	CStdoutCapture capture;
	CRunningFactory hanging("ssl://127.0.0.1:" + std::to_string(silent.GetPort()));

	// The handshake under way when each thread's release in progress began (-1: none).
	std::atomic<int> handshake{0};
	std::vector<std::unique_ptr<std::atomic<int>>> releasing;
	for (int i = 0; i < STRESS_THREADS; i++)
		releasing.emplace_back(new std::atomic<int>(-1));
	std::atomic<int> releases{0};
	std::atomic<bool> stop{false};
	auto stress = [&](std::atomic<int> *mine) {
		while (!stop) {
			CRunningFactory factory(front.Location(), false);
			factory.Start(false); // the test captures the whole output
			mine->store(handshake.load());
			factory.Release();
			mine->store(-1);
			releases++;
		}
	};
	// Whether every release begun during the handshake has returned.
	auto returned = [&](int during) {
		for (const std::unique_ptr<std::atomic<int>> &mine : releasing) {
			int began = mine->load();
			if (began >= 0 && began <= during)
				return false;
		}
		return true;
	};
	std::vector<std::thread> threads;
	for (int i = 0; i < STRESS_THREADS; i++)
		threads.emplace_back(stress, releasing[i].get());

	bool accepted = true;
	bool prompt = true;
	int round = 0;
	int returnedInRound = 0;
	for (; round < STRESS_HANDSHAKES && accepted && prompt; round++) {
		// The hanging factory's connection: from now on its handshake holds the connect
		// thread, until the connection is closed below.
		std::unique_ptr<CChannel> held = silent.Accept();
		accepted = held != nullptr;
		if (!accepted)
			break;
		int before = releases.load();
		prompt = WaitFor([&] { return releases.load() >= before + STRESS_RELEASES_PER_HANDSHAKE; }, BOUND_MS);
		// Releases begun from now on may meet the handshake's end.
		handshake = round + 1;
		prompt = prompt && WaitFor([&] { return returned(round); }, BOUND_MS);
		returnedInRound = releases.load() - before;
		// The front closes: the handshake ends, the connect thread goes through its queue
		// (and frees a release that waited for it).
		held.reset();
	}
	stop = true;
	for (std::thread &thread : threads)
		thread.join();
	hanging.Release();

	std::string out = capture.Finish();
	EXPECT_TRUE(accepted) << "the hanging factory's handshake " << round << " never began";
	EXPECT_TRUE(prompt) << "during handshake " << round - 1 << ", releases stopped returning after "
						<< returnedInRound << ": a release waited for the other factory's handshake";
	// The queue did fill up (connect attempts were dropped). A release deletes its
	// managers at once, or, when the connect thread is inside one of them with the queue
	// full, parks it (with its line): its deletion is never dropped.
	EXPECT_NE(out.find("event queue full, event [0x41903] dropped"), std::string::npos)
		<< "the connect thread's queue never filled up (" << releases.load() << " releases)";
	EXPECT_EQ(out.find("event [0x41907] dropped"), std::string::npos);
	EXPECT_FALSE(m_sink.Saw("event [0x41907] dropped"));

	// The connect thread still serves a factory.
	CListener next;
	CRunningFactory after(next.Location());
	EXPECT_TRUE(WaitFor([&] { return after.Connected() == 1; }));
}

TEST_F(FullConnectQueueTest, AFactoryWhoseConnectWasDroppedConnectsOnceTheQueueDrains)
{
	CListener silent;
	CListener front;
	CRunningFactory hanging("ssl://127.0.0.1:" + std::to_string(silent.GetPort()));
	// The connect thread hangs in that handshake.
	std::unique_ptr<CChannel> held = silent.Accept();
	ASSERT_NE(held, nullptr);
	CFiller *filler = new CFiller;
	filler->Fill();

	CStdoutCapture capture;
	CRunningFactory factory(front.Location());
	// Its connect was dropped, and so are those of the rounds that follow.
	ASSERT_TRUE(WaitFor([&] { return m_sink.Saw("event queue full, event [0x41903] dropped"); }));
	std::this_thread::sleep_for(std::chrono::milliseconds(10 * STRESS_RETRY_MS));
	EXPECT_EQ(factory.Connected(), 0);
	// The handshake ends: the connect thread drains its queue, and a later round
	// connects.
	hanging.Release();
	EXPECT_TRUE(WaitFor([&] { return factory.Connected() == 1; })) << "no connect round came after the dropped one";
	EXPECT_NE(front.Accept(), nullptr);
	filler->Release();
	capture.Finish();
}
