#include <atomic>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channelprotocol/ConnecterManager.h"
#include "channelprotocol/Session.h"
#include "channelprotocol/SessionFactory.h"
#include "event/EventIds.h"
#include "event/SelectReactor.h"
#include "network/ServiceName.h"
#include "platform/PlatformSocket.h"
#include "support/ConnectTargets.h"
#include "support/ReactorTask.h"
#include "support/RecordingSink.h"
#include "support/SocketTable.h"
#include "support/StdoutCapture.h"
#include "support/WaitFor.h"
#include "tcpnetwork/TcpChannel.h"
#include "tcpnetwork/TcpClient.h"
#include "tcpnetwork/TcpServer.h"

using namespace zelvo_zrk;

namespace {

// A factory of plain sessions that records what happens to it.
class CTestFactory : public CSessionFactory
{
public:
	CTestFactory(CReactor *reactor, int maxSessions) : CSessionFactory(reactor, maxSessions) {}
	~CTestFactory() override { StopConnecting(); }

	CSession *CreateSession(CChannel *channel, int tag) override
	{
		{
			std::lock_guard<std::mutex> guard(m_lock);
			m_tags.push_back(tag);
		}
		if (m_bRefuse)
			return nullptr;
		return new CSession(GetReactor(), channel, 4096);
	}

	int HandleEvent(int id, uint32_t dwParam, void *pParam) override
	{
		if (id == EVENT_CONNECT_ROUND_END)
			m_nRoundEnds++;
		if (id == EVENT_CONNECT_RESULT)
			m_nResults++;
		return CSessionFactory::HandleEvent(id, dwParam, pParam);
	}

	void OnSessionConnected(CSession *session) override
	{
		CSessionFactory::OnSessionConnected(session);
		m_nConnected++;
	}

	void OnSessionDisconnected(CSession *session, int reason) override
	{
		m_nLastReason = reason;
		CSessionFactory::OnSessionDisconnected(session, reason);
		m_nDisconnected++;
	}

	std::vector<int> Tags()
	{
		std::lock_guard<std::mutex> guard(m_lock);
		return m_tags;
	}

	std::atomic<bool> m_bRefuse{false};
	std::atomic<int> m_nRoundEnds{0};
	std::atomic<int> m_nResults{0};
	std::atomic<int> m_nConnected{0};
	std::atomic<int> m_nDisconnected{0};
	std::atomic<int> m_nLastReason{-1};

private:
	std::mutex m_lock;
	std::vector<int> m_tags;
};

int Count(const std::string &text, const std::string &line)
{
	int count = 0;
	for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
		count++;
	return count;
}

// Threads of this process whose name holds the text.
int ThreadsNamed(const std::string &text)
{
	int named = 0;
	DIR *tasks = opendir("/proc/self/task");
	if (tasks == nullptr)
		return -1;
	while (struct dirent *entry = readdir(tasks)) {
		if (entry->d_name[0] == '.')
			continue;
		std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
		std::string name;
		std::getline(comm, name);
		if (name.find(text) != std::string::npos)
			named++;
	}
	closedir(tasks);
	return named;
}

// The library's connect thread, for waiting until it has gone through what it was
// given. Made once and never freed: a handler of that thread's reactor leaves it only on
// that thread.
CReactorTask *ConnectThread()
{
	static CReactorTask *task = new CReactorTask(GetStaticConnectReactor());
	return task;
}

std::string ConnectLine(int port, bool ok)
{
	return "Connect to 127.0.0.1:" + std::to_string(port) + (ok ? "" : " Error");
}

// Each test runs its factory on a reactor thread of its own, with a short wait.
class SessionFactoryTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		CSessionFactory::SetRetryIntervalForTesting(30);
		m_reactor.SetName("api");
		ASSERT_TRUE(m_reactor.Create());
	}

	void TearDown() override
	{
		Finish();
		CSessionFactory::SetRetryIntervalForTesting(0);
		CTcpClient::SetConnectTimeoutForTesting(0);
	}

	CTestFactory *MakeFactory(int maxSessions = 1)
	{
		m_pFactory.reset(new CTestFactory(&m_reactor, maxSessions));
		m_pFactory->SetRandomConnect(false);
		return m_pFactory.get();
	}

	void Start()
	{
		CStdoutCapture capture;
		m_pFactory->Start();
		// The connect thread may print its own start line meanwhile.
		EXPECT_EQ(Count(capture.Finish(), "static connect reactor start. \n"), 1);
	}

	// As a user API releases: connecting off, the reactor stopped, then the factory.
	void Finish()
	{
		if (m_pFactory != nullptr)
			m_pFactory->StopConnecting();
		m_reactor.Stop();
		m_reactor.Join();
		m_pFactory.reset();
	}

	// The factory's session count, read on the reactor's thread, where it changes.
	int SessionCount()
	{
		int count = -1;
		m_task.Run([&] { count = m_pFactory->GetSessionCount(); });
		return count;
	}

	// Reports from the reactor and connect threads come until TearDown has stopped them,
	// so the sink outlives the test body.
	CRecordingSink m_sink;
	CSelectReactor m_reactor;
	CReactorTask m_task{&m_reactor};
	std::unique_ptr<CTestFactory> m_pFactory;
};

} // namespace

TEST_F(SessionFactoryTest, ARoundTriesTheAddressesInOrderUntilOneConnects)
{
	CClosedPort first;
	CClosedPort second;
	CListener third;
	CTestFactory *factory = MakeFactory();
	factory->RegisterConnecter(TcpLocation(first.GetPort()).c_str(), 1);
	factory->RegisterConnecter(TcpLocation(second.GetPort()).c_str(), 2);
	factory->RegisterConnecter(TcpLocation(third.GetPort()).c_str(), 3);

	CRecordingSink &sink = m_sink;
	Start();
	std::unique_ptr<CChannel> accepted = third.Accept();
	ASSERT_NE(accepted, nullptr);
	ASSERT_TRUE(WaitFor([&] { return factory->m_nConnected == 1; }));

	std::vector<std::string> expected = {ConnectLine(first.GetPort(), false), ConnectLine(second.GetPort(), false),
		ConnectLine(third.GetPort(), true)};
	EXPECT_EQ(sink.ConnectReports(), expected);
	EXPECT_EQ(factory->Tags(), std::vector<int>{3});
	EXPECT_EQ(SessionCount(), 1);
	EXPECT_TRUE(sink.Saw("Connected, IP=127.0.0.1"));
	EXPECT_EQ(factory->m_nRoundEnds, 0); // the round ended with the session, no retry

	// With the one session it may hold, no further round starts.
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	EXPECT_EQ(sink.ConnectReports().size(), 3u);
}

TEST_F(SessionFactoryTest, ALostSessionIsReconnectedAfterTheWait)
{
	CListener listener;
	CTestFactory *factory = MakeFactory();
	factory->RegisterConnecter(TcpLocation(listener.GetPort()).c_str(), 7);
	CRecordingSink &sink = m_sink;
	Start();
	std::unique_ptr<CChannel> first = listener.Accept();
	ASSERT_NE(first, nullptr);
	ASSERT_TRUE(WaitFor([&] { return factory->m_nConnected == 1; }));

	first.reset(); // the front closes the connection
	ASSERT_TRUE(WaitFor([&] { return factory->m_nDisconnected == 1; }));
	EXPECT_EQ(factory->m_nLastReason, EVENT_CHANNEL_READ_ERROR);
	EXPECT_TRUE(sink.Saw("Disconnected, reason = [0x00001001], IP=127.0.0.1"));

	std::unique_ptr<CChannel> second = listener.Accept();
	ASSERT_NE(second, nullptr);
	ASSERT_TRUE(WaitFor([&] { return factory->m_nConnected == 2; }));
	EXPECT_EQ(SessionCount(), 1);
	EXPECT_EQ(factory->Tags(), (std::vector<int>{7, 7}));
}

TEST_F(SessionFactoryTest, WithoutAddressesAnEmptyRoundRepeatsAfterEachWait)
{
	CTestFactory *factory = MakeFactory();
	Start();
	ASSERT_TRUE(WaitFor([&] { return factory->m_nRoundEnds >= 3; }));
	EXPECT_EQ(SessionCount(), 0);
}

TEST_F(SessionFactoryTest, FailedRoundsStartAgainAtTheFirstAddress)
{
	CClosedPort first;
	CClosedPort second;
	CTestFactory *factory = MakeFactory();
	factory->RegisterConnecter(TcpLocation(first.GetPort()).c_str(), 0);
	factory->RegisterConnecter(TcpLocation(second.GetPort()).c_str(), 0);
	CRecordingSink &sink = m_sink;
	Start();
	ASSERT_TRUE(WaitFor([&] { return factory->m_nRoundEnds >= 2; }));
	std::vector<std::string> reports = sink.ConnectReports();
	ASSERT_GE(reports.size(), 4u);
	for (size_t i = 0; i < 4; i++)
		EXPECT_EQ(reports[i], ConnectLine(i % 2 == 0 ? first.GetPort() : second.GetPort(), false));
}

TEST_F(SessionFactoryTest, SwitchingConnectingOffStopsTheRoundsAndOnStartsOneAtOnce)
{
	CClosedPort refusing;
	CTestFactory *factory = MakeFactory();
	factory->RegisterConnecter(TcpLocation(refusing.GetPort()).c_str(), 0);
	Start();
	ASSERT_TRUE(WaitFor([&] { return factory->m_nRoundEnds >= 1; }));
	factory->EnableConnect(false);
	// A round already in flight may still end once: its start on the factory's thread,
	// its connect on the connect thread and its result back on the factory's thread have
	// all run once each thread has gone through what it was given. Then nothing more.
	m_task.Sync();
	ConnectThread()->Sync();
	m_task.Sync();
	int results = factory->m_nResults;
	std::this_thread::sleep_for(std::chrono::milliseconds(150));
	EXPECT_EQ(factory->m_nResults, results);

	CSessionFactory::SetRetryIntervalForTesting(600000); // only EnableConnect can start it
	factory->EnableConnect(true);
	ASSERT_TRUE(WaitFor([&] { return factory->m_nResults > results; }));
}

TEST_F(SessionFactoryTest, ARefusedChannelIsClosedAndItsAddressTriedAgain)
{
	CListener listener;
	CTestFactory *factory = MakeFactory();
	factory->m_bRefuse = true;
	factory->RegisterConnecter(TcpLocation(listener.GetPort()).c_str(), 4);
	Start();
	std::unique_ptr<CChannel> first = listener.Accept();
	ASSERT_NE(first, nullptr);
	// The refused channel was closed: the front sees the connection end.
	char buffer[8];
	int result = 0;
	ASSERT_TRUE(WaitFor([&] { return (result = first->Read(sizeof(buffer), buffer)) != 0; }));
	EXPECT_EQ(result, -1);
	// The address is not held by the dead channel: the next round connects again.
	std::unique_ptr<CChannel> second = listener.Accept();
	ASSERT_NE(second, nullptr);
	EXPECT_TRUE(WaitFor([&] { return factory->Tags().size() >= 2; }));
	EXPECT_EQ(SessionCount(), 0);
}

TEST_F(SessionFactoryTest, StopDuringAHangingConnectReturnsAtOnce)
{
	CFullBacklogListener hanging;
	ASSERT_TRUE(hanging.IsFull());
	// Without the cancel the stop would wait for this time-out.
	CTcpClient::SetConnectTimeoutForTesting(120000);
	CTestFactory *factory = MakeFactory();
	factory->RegisterConnecter(TcpLocation(hanging.GetPort()).c_str(), 0);
	CRecordingSink &sink = m_sink;
	int waiting = ConnectsWaitingOn(hanging.GetPort());
	Start();
	ASSERT_TRUE(WaitFor([&] { return ConnectsWaitingOn(hanging.GetPort()) > waiting; })) << "the connect never started";
	EXPECT_TRUE(sink.ConnectReports().empty());

	auto begin = std::chrono::steady_clock::now();
	factory->StopConnecting();
	auto took = std::chrono::steady_clock::now() - begin;
	EXPECT_LT(took, std::chrono::seconds(60));
	// The stop waited for its own cancelled connect, which had reported.
	EXPECT_EQ(sink.ConnectReports(), std::vector<std::string>{ConnectLine(hanging.GetPort(), false)});
	EXPECT_EQ(factory->GetConnecterManager(), nullptr);
	EXPECT_TRUE(factory->IsStopped());
	m_reactor.Stop();
	m_reactor.Join();
	m_pFactory.reset();
}

TEST_F(SessionFactoryTest, DestroyingAFactoryDuringAHangingConnectIsClean)
{
	// No StopConnecting first: the destructor does it. The reactor still runs.
	CFullBacklogListener hanging;
	ASSERT_TRUE(hanging.IsFull());
	CTcpClient::SetConnectTimeoutForTesting(120000);
	CTestFactory *factory = MakeFactory();
	factory->RegisterConnecter(TcpLocation(hanging.GetPort()).c_str(), 0);
	int waiting = ConnectsWaitingOn(hanging.GetPort());
	Start();
	ASSERT_TRUE(WaitFor([&] { return ConnectsWaitingOn(hanging.GetPort()) > waiting; })) << "the connect never started";
	m_reactor.Stop();
	m_reactor.Join();
	m_pFactory.reset();
}

TEST_F(SessionFactoryTest, AResultThatArrivesWhileStoppingClosesItsChannel)
{
	CTestFactory *factory = MakeFactory();
	factory->StopConnecting();
	int pair[2];
	ASSERT_TRUE(PlatformCreateSocketPair(pair));
	CChannel *late = new CTcpChannel(pair[0]);
	factory->SendEvent(EVENT_CONNECT_RESULT, 0, late);
	EXPECT_EQ(fcntl(pair[0], F_GETFD), -1); // closed and freed
	EXPECT_EQ(SessionCount(), 0);
	EXPECT_TRUE(factory->Tags().empty());
	PlatformCloseSocket(pair[1]);

	// Nothing starts any more.
	factory->EnableConnect(true);
	EXPECT_FALSE(factory->IsConnectEnabled());
}

TEST(SessionFactoryStopTest, AResultStillQueuedIsTakenBackAndItsChannelClosed)
{
	// The connect thread posts its result and goes on; a factory stopped before its
	// reactor took the result (here a reactor that never runs) closes the channel.
	CSelectReactor reactor;
	CTestFactory factory(&reactor, 1);
	int pair[2];
	ASSERT_TRUE(PlatformCreateSocketPair(pair));
	ASSERT_TRUE(factory.PostEvent(EVENT_CONNECT_RESULT, 0, new CTcpChannel(pair[0])));
	factory.StopConnecting();
	EXPECT_EQ(fcntl(pair[0], F_GETFD), -1); // closed and freed
	EXPECT_EQ(factory.m_nResults, 0);
	PlatformCloseSocket(pair[1]);
}

TEST_F(SessionFactoryTest, AcceptedChannelsBecomeSessionsBelowTheMaximum)
{
	CTestFactory *factory = MakeFactory(1);
	int first[2];
	int second[2];
	ASSERT_TRUE(PlatformCreateSocketPair(first));
	ASSERT_TRUE(PlatformCreateSocketPair(second));
	factory->SendEvent(EVENT_CHANNEL_ACCEPTED, 9, new CTcpChannel(first[0]));
	EXPECT_EQ(SessionCount(), 1);
	EXPECT_EQ(factory->Tags(), std::vector<int>{9});
	// Beyond the maximum the channel is refused and closed.
	factory->SendEvent(EVENT_CHANNEL_ACCEPTED, 9, new CTcpChannel(second[0]));
	EXPECT_EQ(SessionCount(), 1);
	EXPECT_EQ(fcntl(second[0], F_GETFD), -1);
	PlatformCloseSocket(first[1]);
	PlatformCloseSocket(second[1]);
}

TEST_F(SessionFactoryTest, DisconnectAllEndsEverySessionWithReasonZero)
{
	CListener listener;
	CTestFactory *factory = MakeFactory(1);
	factory->RegisterConnecter(TcpLocation(listener.GetPort()).c_str(), 0);
	Start();
	std::unique_ptr<CChannel> accepted = listener.Accept();
	ASSERT_TRUE(WaitFor([&] { return factory->m_nConnected == 1; }));
	factory->SendEvent(EVENT_CONNECT_STOP + 1000, 0, nullptr); // an unknown event is ignored
	// On the reactor's thread, as a user API would from a timer or callback.
	struct CCall : public CEventHandler
	{
		CCall(CReactor *reactor, CTestFactory *factory) : CEventHandler(reactor), m_pFactory(factory) {}
		int HandleEvent(int, uint32_t, void *) override
		{
			m_pFactory->DisconnectAll();
			return 0;
		}
		CTestFactory *m_pFactory;
	} call(&m_reactor, factory);
	call.SendEvent(1, 0, nullptr);
	ASSERT_TRUE(WaitFor([&] { return factory->m_nDisconnected == 1; }));
	EXPECT_EQ(factory->m_nLastReason, 0);
	EXPECT_FALSE(factory->IsConnectEnabled());
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	EXPECT_EQ(factory->m_nConnected, 1); // no reconnect
	Finish(); // the reactor stops before `call`, one of its handlers, goes
}

TEST_F(SessionFactoryTest, AnAddressThatIsNoServiceNameIsNotAdded)
{
	CTestFactory *factory = MakeFactory();
	CStdoutCapture capture;
	factory->RegisterConnecter("tcp:/10.0.0.1:80", 0);
	factory->RegisterConnecter("", 0);
	factory->RegisterConnecter(nullptr, 0);
	factory->RegisterConnecter("tcp://10.0.0.1:80", 0);
	std::string printed = capture.Finish();
	EXPECT_NE(printed.find("Invalid location"), std::string::npos) << printed;
	ASSERT_EQ(factory->GetConnecterManager()->GetCount(), 1);
	EXPECT_STREQ(factory->GetConnecterManager()->GetConnecter(0)->m_ServiceName.GetLocation(), "tcp://10.0.0.1:80");
}

TEST_F(SessionFactoryTest, AnAddressNoFactoryTakesIsAFailedConnect)
{
	CListener listener;
	CTestFactory *factory = MakeFactory();
	CStdoutCapture capture;
	factory->RegisterConnecter("ftp://127.0.0.1:21", 0);
	factory->RegisterConnecter("tcp://127.0.0.1", 0); // port 0
	factory->RegisterConnecter(TcpLocation(listener.GetPort()).c_str(), 5);
	CRecordingSink &sink = m_sink;
	factory->Start();
	std::unique_ptr<CChannel> accepted = listener.Accept();
	ASSERT_TRUE(WaitFor([&] { return factory->m_nConnected == 1; }));
	std::string printed = capture.Finish();
	EXPECT_NE(printed.find("Unknown channel in CServiceName, refused: ftp://127.0.0.1:21"), std::string::npos)
		<< printed;
	EXPECT_NE(printed.find("Invalid port, connect refused: tcp://127.0.0.1"), std::string::npos) << printed;
	std::vector<std::string> expected = {"Connect to 127.0.0.1:21 Error", "Connect to 127.0.0.1:0 Error",
		ConnectLine(listener.GetPort(), true)};
	EXPECT_EQ(sink.ConnectReports(), expected);
}

TEST(ConnecterManagerTest, ARandomStartKeepsTheCyclicOrder)
{
	CSelectReactor reactor;
	CConnecterManager manager(&reactor, nullptr);
	const char *names[] = {"tcp://10.0.0.1:1", "tcp://10.0.0.2:1", "tcp://10.0.0.3:1"};
	for (const char *name : names)
		manager.AddConnecter(new CConnecter(name, 0));
	bool seenFirst[3] = {false, false, false};
	for (int round = 0; round < 200; round++) {
		manager.Rotate();
		std::string first = manager.GetConnecter(0)->m_ServiceName.GetLocation();
		int start = 0;
		while (first != names[start])
			start++;
		seenFirst[start] = true;
		for (int i = 0; i < 3; i++)
			EXPECT_STREQ(manager.GetConnecter(i)->m_ServiceName.GetLocation(), names[(start + i) % 3]);
	}
	EXPECT_TRUE(seenFirst[0] && seenFirst[1] && seenFirst[2]);

	manager.Clear();
	EXPECT_EQ(manager.GetCount(), 0);
	EXPECT_FALSE(manager.IsConnecting());
	manager.Rotate(); // nothing to rotate
}

TEST(ConnectReactorTest, FactoriesShareOneConThread)
{
	CSelectReactor first;
	CSelectReactor second;
	{
		CTestFactory a(&first, 1);
		CTestFactory b(&second, 1);
		CStdoutCapture capture;
		a.Start();
		b.Start();
		EXPECT_EQ(Count(capture.Finish(), "static connect reactor start. \n"), 2);
		EXPECT_EQ(a.GetConnectReactor(), b.GetConnectReactor());
		EXPECT_EQ(a.GetConnectReactor(), GetStaticConnectReactor());
	}
	// The new thread names itself as it starts.
	EXPECT_TRUE(WaitFor([] { return ThreadsNamed("con") == 1; }));
	EXPECT_EQ(ThreadsNamed("con"), 1);
}
