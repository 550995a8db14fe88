#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "channelprotocol/ConnecterManager.h"
#include "channelprotocol/Session.h"
#include "event/EventIds.h"
#include "event/SelectReactor.h"
#include "network/Channel.h"
#include "qorvuserapi/NsPackage.h"
#include "qorvuserapi/NsSessionFactory.h"
#include "support/ConnectTargets.h"
#include "support/ReactorTask.h"
#include "support/RecordingSink.h"
#include "support/StdoutCapture.h"
#include "support/WaitFor.h"
#include "tcpnetwork/TcpClient.h"

using namespace zelvo_zrk;

namespace {

// Front sessions are plain sessions; the factory records what connected.
class CTestNsFactory : public CNsSessionFactory
{
public:
	CTestNsFactory(CReactor *reactor) : CNsSessionFactory(reactor, 1) {}
	~CTestNsFactory() override { StopConnecting(); }

	CSession *CreateSession(CChannel *channel, int) override
	{
		m_nFrontPort = channel->GetRemotePort();
		return new CSession(GetReactor(), channel, 4096);
	}
	void OnSessionConnected(CSession *session) override
	{
		CNsSessionFactory::OnSessionConnected(session);
		m_nConnected++;
	}
	int HandleEvent(int id, uint32_t dwParam, void *pParam) override
	{
		if (id == EVENT_CONNECT_ROUND_END)
			m_nRoundEnds++;
		return CNsSessionFactory::HandleEvent(id, dwParam, pParam);
	}

	std::atomic<int> m_nConnected{0};
	std::atomic<int> m_nFrontPort{0};
	std::atomic<int> m_nRoundEnds{0};
};

std::string Reply(const std::vector<std::string> &addresses, const char *separator = "\r\n")
{
	std::string text;
	for (size_t i = 0; i < addresses.size(); i++) {
		if (i > 0)
			text += separator;
		text += addresses[i];
	}
	text.push_back('\0');
	return text;
}

// Writes the whole text (the sockets are non-blocking).
void Send(CChannel *channel, const std::string &text)
{
	size_t sent = 0;
	WaitFor([&] {
		int n = channel->Write(static_cast<int>(text.size() - sent), text.data() + sent);
		if (n > 0)
			sent += static_cast<size_t>(n);
		return sent == text.size() || n < 0;
	});
}

// True once the peer has closed the connection.
bool SeesClosed(CChannel *channel)
{
	char buffer[64];
	return WaitFor([&] { return channel->Read(sizeof(buffer), buffer) < 0; });
}

// How long the client waits for a name server's answer: far longer than a test takes to
// answer on a loaded machine. A test of the client giving up sets a short one.
const int ANSWER_BOUND_MS = 20000;
const int SHORT_ANSWER_MS = 100;

class NsClientTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		CSessionFactory::SetRetryIntervalForTesting(20);
		CNsSessionFactory::SetAnswerTimeoutForTesting(ANSWER_BOUND_MS);
		m_reactor.SetName("api");
		ASSERT_TRUE(m_reactor.Create());
		m_pFactory.reset(new CTestNsFactory(&m_reactor));
	}

	void TearDown() override
	{
		m_pFactory->StopConnecting();
		m_reactor.Stop();
		m_reactor.Join();
		m_pFactory.reset();
		CSessionFactory::SetRetryIntervalForTesting(0);
		CNsSessionFactory::SetAnswerTimeoutForTesting(0);
	}

	void Start()
	{
		CStdoutCapture capture;
		m_pFactory->Start();
		capture.Finish();
	}

	// The front list as the reactor thread sees it.
	std::vector<std::string> Fronts()
	{
		std::vector<std::string> fronts;
		m_task.Run([&] {
			CConnecterManager *manager = m_pFactory->GetConnecterManager();
			for (int i = 0; manager != nullptr && i < manager->GetCount(); i++)
				fronts.push_back(manager->GetConnecter(i)->m_ServiceName.GetLocation());
		});
		return fronts;
	}

	// Reports from the reactor and connect threads come until TearDown has stopped them,
	// so the sink outlives the test body.
	CRecordingSink m_sink;
	CSelectReactor m_reactor;
	CReactorTask m_task{&m_reactor};
	std::unique_ptr<CTestNsFactory> m_pFactory;
};

} // namespace

TEST_F(NsClientTest, ANameServerHandsOutTheFrontsToConnectTo)
{
	CClosedPort registered;
	CClosedPort refusing;
	CListener front;
	CListener nameServer;
	m_pFactory->RegisterConnecter(TcpLocation(registered.GetPort()).c_str(), 0);
	m_pFactory->AddNameServer(nameServer.Location().c_str(), 0);
	CRecordingSink &sink = m_sink;
	Start();

	// The registered front refuses; after the wait the name server is asked.
	std::unique_ptr<CChannel> asked = nameServer.Accept();
	ASSERT_NE(asked, nullptr);
	Send(asked.get(), Reply({TcpLocation(refusing.GetPort()), front.Location()}));

	// The answer replaced the list; the next front round tries it in its order.
	std::unique_ptr<CChannel> connected = front.Accept();
	ASSERT_NE(connected, nullptr);
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected == 1; }));
	EXPECT_EQ(m_pFactory->m_nFrontPort, front.GetPort());
	EXPECT_EQ(Fronts(), (std::vector<std::string>{TcpLocation(refusing.GetPort()), front.Location()}));
	EXPECT_TRUE(sink.Saw("Connect to 127.0.0.1:" + std::to_string(refusing.GetPort()) + " Error"));
	EXPECT_TRUE(sink.Saw("gave 2 front addresses"));
	// The client closed the name server's connection.
	EXPECT_TRUE(SeesClosed(asked.get()));
	m_task.Run([&] {
		EXPECT_EQ(m_pFactory->GetNameServerSession(), nullptr);
		EXPECT_FALSE(m_pFactory->IsNameServerPhase());
	});
}

namespace {

enum EFault
{
	CLOSES,
	SILENT,
	NO_NUL_IN_ONE_WRITE,
	NO_NUL_IN_TWO_WRITES
};

struct TFaultCase
{
	EFault fault;
	const char *report;
};

class NsFaultTest : public NsClientTest, public ::testing::WithParamInterface<TFaultCase>
{
};

} // namespace

TEST_P(NsFaultTest, AFaultyNameServerDoesNotStopTheNextRounds)
{
	const TFaultCase &item = GetParam();
	CClosedPort registered;
	CListener front;
	CListener nameServer;
	m_pFactory->RegisterConnecter(TcpLocation(registered.GetPort()).c_str(), 0);
	m_pFactory->AddNameServer(nameServer.Location().c_str(), 0);
	CRecordingSink &sink = m_sink;
	if (item.fault == SILENT)
		CNsSessionFactory::SetAnswerTimeoutForTesting(SHORT_ANSWER_MS);
	Start();

	std::unique_ptr<CChannel> faulty = nameServer.Accept();
	ASSERT_NE(faulty, nullptr);
	switch (item.fault) {
	case CLOSES:
		faulty.reset();
		break;
	case SILENT:
		break;
	case NO_NUL_IN_ONE_WRITE:
		Send(faulty.get(), std::string(1024, 'a'));
		break;
	case NO_NUL_IN_TWO_WRITES:
		Send(faulty.get(), std::string(1000, 'a'));
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
		Send(faulty.get(), std::string(100, 'a'));
		break;
	}
	if (faulty != nullptr) {
		EXPECT_TRUE(SeesClosed(faulty.get()));
	}
	CNsSessionFactory::SetAnswerTimeoutForTesting(ANSWER_BOUND_MS);

	// The front list is unchanged, the rounds go on, and the name server is asked
	// again; this time it answers (again, should the client have given up first on a
	// question it asked while its wait was still the short one).
	std::unique_ptr<CChannel> second = nameServer.Accept();
	ASSERT_NE(second, nullptr);
	EXPECT_TRUE(sink.Saw(item.report));
	EXPECT_EQ(Fronts(), std::vector<std::string>{TcpLocation(registered.GetPort())});
	std::string reply = Reply({front.Location()});
	Send(second.get(), reply);
	std::vector<std::unique_ptr<CChannel>> askedAgain;
	bool connected = WaitFor([&] {
		if (front.Accept(0) != nullptr)
			return true;
		std::unique_ptr<CChannel> again = nameServer.Accept(0);
		if (again != nullptr) {
			Send(again.get(), reply);
			askedAgain.push_back(std::move(again));
		}
		return false;
	});
	ASSERT_TRUE(connected);
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Faults, NsFaultTest,
	::testing::Values(TFaultCase{CLOSES, "closed without an answer, reason = [0x00001001]"},
		TFaultCase{SILENT, "gave no answer within 100 ms"}, // SHORT_ANSWER_MS
		TFaultCase{NO_NUL_IN_ONE_WRITE, "closed without an answer"},
		TFaultCase{NO_NUL_IN_TWO_WRITES, "closed without an answer"}));

TEST_F(NsClientTest, BadAddressesInAReplyAreSkippedWithALine)
{
	CListener front;
	CListener nameServer;
	m_pFactory->AddNameServer(nameServer.Location().c_str(), 0);
	CStdoutCapture capture;
	m_pFactory->Start();
	std::unique_ptr<CChannel> asked = nameServer.Accept();
	ASSERT_NE(asked, nullptr);
	Send(asked.get(),
		Reply({"tcp:/10.0.0.1:80", "ftp://127.0.0.1:21", "tcp://127.0.0.1", "tcp://127.0.0.1:0/x",
				  "tcp://127.0.0.1:" + std::to_string(front.GetPort() + 65536), front.Location()},
			"\n"));
	ASSERT_NE(front.Accept(), nullptr);
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected == 1; }));
	std::string printed = capture.Finish();
	EXPECT_EQ(Fronts(), std::vector<std::string>{front.Location()});
	EXPECT_NE(printed.find("Invalid location, ServiceName string refused: tcp:/10.0.0.1:80"), std::string::npos)
		<< printed;
	EXPECT_NE(printed.find("Unknown channel in CServiceName, refused: ftp://127.0.0.1:21"), std::string::npos);
	EXPECT_NE(printed.find("Invalid port in name server reply, address skipped: tcp://127.0.0.1\n"),
		std::string::npos);
	EXPECT_NE(printed.find("Invalid port in name server reply, address skipped: tcp://127.0.0.1:0/x"),
		std::string::npos);
	// A port beyond 16 bits would have wrapped round to the front's own.
	EXPECT_NE(printed.find("Invalid port, ServiceName string refused: tcp://127.0.0.1:" +
						   std::to_string(front.GetPort() + 65536) + "\n"),
		std::string::npos)
		<< printed;
	// Parsed quietly: no port message of the parser itself.
	EXPECT_EQ(printed.find("Invalid port\xA3\xA1"), std::string::npos);
}

TEST_F(NsClientTest, BytesAfterTheMessagesNulAreNoAddresses)
{
	CClosedPort other;
	CListener front;
	CListener nameServer;
	m_pFactory->AddNameServer(nameServer.Location().c_str(), 0);
	Start();
	std::unique_ptr<CChannel> asked = nameServer.Accept();
	ASSERT_NE(asked, nullptr);
	// One write: the message, then bytes that are not part of it (a stale buffer).
	Send(asked.get(), Reply({front.Location()}) + TcpLocation(other.GetPort()) + "\n");
	ASSERT_NE(front.Accept(), nullptr);
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected == 1; }));
	EXPECT_EQ(Fronts(), std::vector<std::string>{front.Location()});
}

TEST_F(NsClientTest, AnEmptyAnswerEmptiesTheFrontListAndTheNameServerIsAskedAgain)
{
	CListener front;
	CListener nameServer;
	m_pFactory->RegisterConnecter("tcp://127.0.0.1:1", 0);
	m_pFactory->AddNameServer(nameServer.Location().c_str(), 0);
	Start();
	std::unique_ptr<CChannel> first = nameServer.Accept();
	ASSERT_NE(first, nullptr);
	Send(first.get(), std::string(1, '\0'));
	std::unique_ptr<CChannel> second = nameServer.Accept();
	ASSERT_NE(second, nullptr);
	EXPECT_TRUE(Fronts().empty());
	Send(second.get(), Reply({front.Location()}, "\n"));
	ASSERT_NE(front.Accept(), nullptr);
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected == 1; }));
}

TEST_F(NsClientTest, WhenOneNameServerRefusesTheOtherIsTriedInTheSameRound)
{
	CClosedPort refusing;
	CListener front;
	CListener nameServer;
	m_pFactory->AddNameServer(TcpLocation(refusing.GetPort()).c_str(), 0);
	m_pFactory->AddNameServer(nameServer.Location().c_str(), 0);
	Start();
	std::unique_ptr<CChannel> asked = nameServer.Accept();
	ASSERT_NE(asked, nullptr);
	// Within one round: the factory is still in the name-server phase.
	m_task.Run([&] { EXPECT_TRUE(m_pFactory->IsNameServerPhase()); });
	Send(asked.get(), Reply({front.Location()}));
	ASSERT_NE(front.Accept(), nullptr);
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nConnected == 1; }));
}

TEST_F(NsClientTest, WithoutNameServersARefusingFrontIsTriedAfterEachWait)
{
	CClosedPort refusing;
	m_pFactory->RegisterConnecter(TcpLocation(refusing.GetPort()).c_str(), 0);
	CRecordingSink &sink = m_sink;
	Start();
	// Each cycle ends a front round and an empty name-server round.
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nRoundEnds >= 6; }));
	int tries = 0;
	for (const CRecordingSink::TReport &report : sink.Reports())
		tries += report.line.find("Connect to 127.0.0.1:" + std::to_string(refusing.GetPort()) + " Error") !=
				 std::string::npos;
	EXPECT_GE(tries, 3);
}

TEST_F(NsClientTest, StoppingWhileANameServerHasNotAnsweredClosesItsConnection)
{
	CNsSessionFactory::SetAnswerTimeoutForTesting(600000);
	CListener nameServer;
	m_pFactory->AddNameServer(nameServer.Location().c_str(), 0);
	Start();
	std::unique_ptr<CChannel> asked = nameServer.Accept();
	ASSERT_NE(asked, nullptr);
	ASSERT_TRUE(WaitFor([&] {
		bool waiting = false;
		m_task.Run([&] { waiting = m_pFactory->GetNameServerSession() != nullptr; });
		return waiting;
	}));
	m_pFactory->StopConnecting();
	EXPECT_TRUE(SeesClosed(asked.get()));
	EXPECT_EQ(m_pFactory->GetNameServerManager(), nullptr);
	// A late answer reaches nobody.
	Send(asked.get(), Reply({"tcp://127.0.0.1:9"}));
}

TEST(NsReplyTest, SplitsAtCarriageReturnsLineFeedsAndTheNul)
{
	struct TCase
	{
		std::string bytes;
		std::vector<std::string> addresses;
	};
	const TCase cases[] = {
		{std::string("tcp://10.0.0.1:801\r\ntcp://10.0.0.2:801\0", 39), {"tcp://10.0.0.1:801", "tcp://10.0.0.2:801"}},
		{std::string("\ntcp://a:1\n\ntcp://b:2\n\0", 23), {"tcp://a:1", "tcp://b:2"}},
		{std::string("tcp://a:1\0", 10), {"tcp://a:1"}},
		{std::string("\0", 1), {}},
		{std::string("\r\r\n\n\0", 5), {}},
		{std::string("x"), {"x"}},
	};
	for (const TCase &item : cases) {
		EXPECT_EQ(SplitNameServerReply(item.bytes.data(), static_cast<int>(item.bytes.size())), item.addresses)
			<< item.bytes;
	}
}

TEST(NsPackageTest, AMessageEndsAtItsFirstNulWithinTheLimit)
{
	struct TCase
	{
		std::string bytes;
		int result;
	};
	std::string full(1024, 'a');
	std::string fullWithNul = full;
	fullWithNul[1023] = '\0';
	std::string over = full + "a";
	over[4] = '\0';
	const TCase cases[] = {
		{std::string("abc\0def", 7), 4},
		{std::string("\0", 1), 1},
		{"abc", -1},
		{"", -1},
		{full, -1},		   // 1024 bytes without a NUL: still waited on
		{fullWithNul, 1024}, // the largest message
		{over, -2},		   // a 1025th byte: invalid, NUL or not
	};
	for (const TCase &item : cases) {
		std::string bytes = item.bytes;
		CNsPackage package;
		package.AttachBuffer(&bytes[0], static_cast<int>(bytes.size()));
		EXPECT_EQ(package.ValidPackage(), item.result) << bytes.size();
		// The message seen by the layer above is the bytes up to its NUL, no more.
		if (item.result > 0) {
			EXPECT_EQ(package.Length(), item.result);
		}
		EXPECT_EQ(package.GetHeaderLength(), 0);
		EXPECT_EQ(package.GetActiveId(), 0);
	}
}
