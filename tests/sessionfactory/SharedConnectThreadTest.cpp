// One connect thread serves every session factory of the library, and a process forked
// from one where it runs inherits its memory but not the thread. Releasing one factory
// never waits for another factory's connect on that thread, and a forked child neither
// hangs in its exit nor ends its parent's connects; a factory made in the child connects
// through a thread of the child's own. The waits below are bounds that only catch a
// hang, never timing assertions.
#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "channelprotocol/SessionFactory.h"
#include "event/SelectReactor.h"
#include "sslnetwork/SslHandshake.h"
#include "support/ConnectTargets.h"
#include "support/ForkedChild.h"
#include "support/RecordingSink.h"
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
	explicit CRunningFactory(const std::string &front)
	{
		m_reactor.SetName("api");
		m_reactor.Create();
		m_pFactory = new CPlainFactory(&m_reactor);
		m_pFactory->SetRandomConnect(false);
		m_pFactory->RegisterConnecter(front.c_str(), 0);
		CStdoutCapture capture; // the start line, and a TLS client's warning
		m_pFactory->Start();
		capture.Finish();
	}
	~CRunningFactory() { Release(); }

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
	CRunningFactory b(bFront);
	std::this_thread::sleep_for(std::chrono::milliseconds(100)); // B's connect is in flight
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
	CRunningFactory parent(TcpLocation(hanging.GetPort()));
	std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the connect is in flight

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
	CRunningFactory parent(TcpLocation(hanging.GetPort()));
	std::this_thread::sleep_for(std::chrono::milliseconds(100));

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
