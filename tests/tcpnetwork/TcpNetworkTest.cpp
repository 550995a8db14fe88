/*
 * Tests the TCP server, client and channel over the loopback address. A fixture binds a server to
 * a port the system chooses, connects a client through the network factory and polls until the
 * server accepts, so each fixture test starts with a connected pair. The other tests build their
 * own sockets to check a port already in use, a refused connect, a connect that runs into its
 * time-out and locations that are refused before any socket. Two death tests run in a child
 * process, so a descriptor limit or a fatal stop ends only that child. Tests that change the
 * client's connect time-out set it back to 0 at the end.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "event/FatalStop.h"
#include "network/NetworkFactory.h"
#include "network/ServiceName.h"
#include "platform/PlatformSocket.h"
#include "support/ChannelRead.h"
#include "support/RefuseSockets.h"
#include "support/StdoutCapture.h"
#include "support/WaitFor.h"
#include "tcpnetwork/TcpChannel.h"
#include "tcpnetwork/TcpClient.h"
#include "tcpnetwork/TcpServer.h"

using namespace zelvo_zrk;

namespace {

std::string Location(int port)
{
	return "tcp://127.0.0.1:" + std::to_string(port);
}

// A server on 127.0.0.1 with the port the system chose, and a client connected to it
// through the factory chain.
class TcpLoopbackTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// Port 0 asks the system for a free port; once the server is built, the name gives back
		// the chosen port, which is read below.
		m_pServerName.reset(new CServiceName("tcp://127.0.0.1:0", true));
		m_pServer.reset(new CTcpServer(m_pServerName.get()));
		// An id above 2 is a real descriptor past stdin, stdout and stderr; a server without a
		// socket reports 0.
		ASSERT_GT(m_pServer->GetId(), 2);
		m_nPort = m_pServerName->GetPort();
		ASSERT_GT(m_nPort, 0);
		m_pClientName.reset(new CServiceName(Location(m_nPort).c_str()));
		m_pClient.reset(CNetworkFactory::GetInstance()->Connect(m_pClientName.get()));
		ASSERT_NE(m_pClient, nullptr);
		CChannel *accepted = nullptr;
		// Connect can return before the server sees the connection, so Accept is polled; the
		// lambda keeps the channel it returned.
		ASSERT_TRUE(WaitFor([&] { return (accepted = m_pServer->Accept()) != nullptr; }));
		m_pAccepted.reset(accepted);
	}

	// Members are destroyed in reverse order: the channels go first, then the server, and each
	// name outlives what was built from it.
	std::unique_ptr<CServiceName> m_pServerName;
	std::unique_ptr<CTcpServer> m_pServer;
	int m_nPort = 0;
	std::unique_ptr<CServiceName> m_pClientName;
	std::unique_ptr<CChannel> m_pClient;
	std::unique_ptr<CChannel> m_pAccepted;
};

} // namespace

TEST_F(TcpLoopbackTest, ChannelsExchangeBytesBothWays)
{
	EXPECT_EQ(m_pClient->GetType(), CT_STREAM);
	EXPECT_GT(m_pClient->GetId(), 2);
	EXPECT_STREQ(m_pClient->GetRemoteName(), "127.0.0.1");
	EXPECT_EQ(m_pClient->GetRemotePort(), m_nPort);
	EXPECT_STREQ(m_pClient->GetLocalName(), "127.0.0.1");
	EXPECT_STREQ(m_pAccepted->GetRemoteName(), "127.0.0.1");
	EXPECT_EQ(m_pClient->GetRemoteAddress(), 0u);
	EXPECT_EQ(m_pClient->GetCommonName(), nullptr);
	EXPECT_TRUE(m_pClient->Available(nullptr, nullptr));
	EXPECT_TRUE(m_pClient->CheckConnection());

	char buffer[16];
	// Read gives 0 when nothing is waiting and -1 once the channel is closed.
	EXPECT_EQ(m_pAccepted->Read(sizeof(buffer), buffer), 0); // nothing yet

	EXPECT_EQ(m_pClient->Write(5, "hello"), 5);
	EXPECT_EQ(ReadAll(m_pAccepted.get(), 5), "hello");
	EXPECT_EQ(m_pAccepted->Write(6, "world!"), 6);
	EXPECT_EQ(ReadAll(m_pClient.get(), 6), "world!");

	// A larger message arrives whole and in order.
	std::string big(200000, '\0');
	// Each byte is i*7 modulo 256, e.g. byte 37 is 259 mod 256 = 3, so a lost or misplaced chunk
	// changes the content.
	for (size_t i = 0; i < big.size(); i++)
		big[i] = static_cast<char>(i * 7);
	size_t sent = 0;
	std::string received;
	char chunk[8192];
	// Writing and reading take turns in one poll, so the receiver drains what the sender puts in.
	// Write may take only part of the rest, and sent moves on by what it took. The poll ends when
	// every byte has arrived or a read fails.
	ASSERT_TRUE(WaitFor([&] {
		if (sent < big.size()) {
			int n = m_pClient->Write(static_cast<int>(big.size() - sent), big.data() + sent);
			if (n > 0)
				sent += static_cast<size_t>(n);
		}
		int r = m_pAccepted->Read(sizeof(chunk), chunk);
		if (r > 0)
			received.append(chunk, static_cast<size_t>(r));
		return received.size() == big.size() || r < 0;
	}));
	EXPECT_TRUE(received == big);
}

TEST_F(TcpLoopbackTest, APeerThatClosesIsSeenAsClosed)
{
	int clientFd = m_pClient->GetId();
	// Destroying the client closes its descriptor, so fcntl on that number fails with -1.
	m_pClient.reset(); // the destructor disconnects
	EXPECT_EQ(fcntl(clientFd, F_GETFD), -1);

	char buffer[16];
	int result = 0;
	// Reads give 0 until the close reaches the accepted side, then -1.
	ASSERT_TRUE(WaitFor([&] { return (result = m_pAccepted->Read(sizeof(buffer), buffer)) != 0; }));
	EXPECT_EQ(result, -1);
	// Writing into the closed connection fails (at the latest on the second try) and
	// raises no SIGPIPE.
	int written = m_pAccepted->Write(1, "x");
	// The first write after the peer closed can still be accepted locally; the peer then answers
	// with a reset, so a later write fails.
	if (written > 0)
		WaitFor([&] { return (written = m_pAccepted->Write(1, "x")) < 0; });
	EXPECT_EQ(written, -1);
}

TEST_F(TcpLoopbackTest, ADisconnectedChannelReadsAndWritesNothing)
{
	// Disconnect returns false here and again on the second call, and afterwards every operation
	// reports the channel as closed.
	EXPECT_FALSE(m_pAccepted->Disconnect());
	char buffer[4];
	EXPECT_EQ(m_pAccepted->Read(sizeof(buffer), buffer), -1);
	EXPECT_EQ(m_pAccepted->Write(1, "x"), -1);
	EXPECT_FALSE(m_pAccepted->Available(nullptr, nullptr));
	EXPECT_FALSE(m_pAccepted->Disconnect());
}

TEST_F(TcpLoopbackTest, AcceptWithNothingPendingReturnsNull)
{
	// The fixture's Accept already took the one pending connection.
	EXPECT_EQ(m_pServer->Accept(), nullptr);
}

TEST(TcpServerTest, ListensOnTheLoopbackAddressOnly)
{
	CServiceName name("tcp://127.0.0.1:0", true);
	CTcpServer server(&name);
	ASSERT_GT(server.GetId(), 2);
	EXPECT_EQ(server.GetReason(), nullptr);
	uint32_t address = 0;
	uint16_t port = 0;
	ASSERT_TRUE(PlatformLocalAddress(server.GetId(), &address, &port));
	char text[PLATFORM_ADDRESS_TEXT_LENGTH];
	PlatformFormatAddress(address, text, sizeof(text));
	EXPECT_STREQ(text, "127.0.0.1");
	EXPECT_EQ(port, name.GetPort());
}

TEST(TcpServerTest, APortInUseLeavesTheServerWithoutSocket)
{
	CServiceName first("tcp://127.0.0.1:0", true);
	CTcpServer server(&first);
	ASSERT_GT(server.GetId(), 2);
	// Same port, but without the second argument; the bind fails, so the id stays 0 and the reason
	// is stored and printed.
	CServiceName second(Location(first.GetPort()).c_str());

	CStdoutCapture capture;
	CTcpServer refused(&second);
	std::string printed = capture.Finish();
	EXPECT_EQ(refused.GetId(), 0);
	EXPECT_STREQ(refused.GetReason(), "Can not bind port for tcp CServer");
	EXPECT_NE(printed.find("Can not bind port for tcp CServer"), std::string::npos) << printed;
	EXPECT_EQ(refused.Accept(), nullptr);

	CStdoutCapture capture2;
	// The factory gives null for the same name; the capture keeps its printed line out of the
	// test's output.
	EXPECT_EQ(CNetworkFactory::GetInstance()->CreateServer(&second), nullptr);
	capture2.Finish();
}

TEST(TcpClientTest, AConnectToAClosedPortFailsAtOnce)
{
	// A bound socket that does not listen: the system refuses connects to its port.
	int fd = PlatformCreateSocket(SOCK_STREAM);
	ASSERT_GT(fd, 2);
	uint32_t loopback = 0;
	PlatformParseAddress("127.0.0.1", &loopback);
	ASSERT_TRUE(PlatformBind(fd, loopback, 0));
	uint16_t port = 0;
	ASSERT_TRUE(PlatformLocalAddress(fd, nullptr, &port));

	// With a time-out of a minute a refusal seen only by the time-out would take that
	// long and carry the time-out's reason.
	CTcpClient::SetConnectTimeoutForTesting(60000);
	CServiceName name(Location(port).c_str());
	CTcpClient client;
	EXPECT_EQ(client.Connect(&name), nullptr);
	EXPECT_STREQ(client.GetReason(), "Can not connect to CServer");
	EXPECT_EQ(CNetworkFactory::GetInstance()->Connect(&name), nullptr);
	CTcpClient::SetConnectTimeoutForTesting(0);
	PlatformCloseSocket(fd);
}

TEST(TcpClientTest, AConnectNobodyAnswersEndsAtTheTimeOut)
{
	// A listener whose accept queue is full drops further connection requests, so the
	// next connect stays unanswered.
	int listener = PlatformCreateSocket(SOCK_STREAM);
	ASSERT_GT(listener, 2);
	uint32_t loopback = 0;
	PlatformParseAddress("127.0.0.1", &loopback);
	ASSERT_TRUE(PlatformBind(listener, loopback, 0));
	ASSERT_TRUE(PlatformListen(listener, 0));
	uint16_t port = 0;
	ASSERT_TRUE(PlatformLocalAddress(listener, nullptr, &port));
	CServiceName name(Location(port).c_str());

	CTcpClient::SetConnectTimeoutForTesting(300);
	std::vector<std::unique_ptr<CChannel>> queued;
	const char *reason = nullptr;
	// Connects go on until one fails, at most 8. Each success stays open in queued so it keeps its
	// place in the accept queue, and a failure takes about the 300 ms time-out.
	for (int i = 0; i < 8 && reason == nullptr; i++) {
		CTcpClient client;
		CChannel *channel = client.Connect(&name);
		if (channel != nullptr)
			queued.emplace_back(channel);
		else
			reason = client.GetReason();
	}
	CTcpClient::SetConnectTimeoutForTesting(0);
	ASSERT_NE(reason, nullptr) << "the accept queue never filled";
	EXPECT_STREQ(reason, "Can not connect to CServer due to timeout");
	PlatformCloseSocket(listener);
}

TEST(TcpClientTest, AddressesFromOutsideAreRefusedNotFatal)
{
	struct
	{
		const char *location;
		const char *reason;
		const char *printed;
	} cases[] = {
		{"tcp://127.0.0.1:0", "Invalid port", "Invalid port, connect refused: tcp://127.0.0.1:0\n"},
		{"tcp://127.0.0.1", "Invalid port", "Invalid port, connect refused: tcp://127.0.0.1\n"},
		// Host names are not looked up: refused before any socket, with a line that says
		// why (a port 0 is said first).
		{"tcp://localhost:80", "Invalid host",
			"Invalid host, connect refused: tcp://localhost:80 (the host must be a dotted IPv4 address)\n"},
		{"tcp://:80", "Invalid host",
			"Invalid host, connect refused: tcp://:80 (the host must be a dotted IPv4 address)\n"},
		{"tcp://127.0.0.1.5:80/p", "Invalid host",
			"Invalid host, connect refused: tcp://127.0.0.1.5:80/p (the host must be a dotted IPv4 address)\n"},
		{"tcp://localhost", "Invalid port", "Invalid port, connect refused: tcp://localhost\n"},
		{"tcp:127.0.0.1:80", "Can not connect to CServer", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.location);
		// Parsing may print its own line; that capture is thrown away so only Connect's output is
		// compared.
		CStdoutCapture parse;
		CServiceName name(c.location);
		parse.Finish();
		CStdoutCapture capture;
		CTcpClient client;
		EXPECT_EQ(client.Connect(&name), nullptr);
		EXPECT_EQ(capture.Finish(), c.printed);
		EXPECT_STREQ(client.GetReason(), c.reason);
	}
}

TEST(TcpDeathTest, ADescriptorLimitFailsTheConnectNotTheProcess)
{
	if (!CanRefuseSockets())
		GTEST_SKIP() << "seccomp filters are not available here";
	// The block runs in a child process. dup2 sends stdout to stderr, which is what the pattern is
	// matched against. The names and the server are made before sockets are refused. Exit code 2
	// means the refusal could not be set up; 0 means both the client and a new server reported
	// that no socket could be created.
	EXPECT_EXIT(
		{
			dup2(2, 1);
			CServiceName serverName("tcp://127.0.0.1:0", true);
			CTcpServer server(&serverName);
			CServiceName clientName(Location(serverName.GetPort()).c_str());
			// Use up every descriptor below a low limit.
			if (!RefuseSocketsFromNowOn())
				_exit(2);
			CTcpClient client;
			bool refused = client.Connect(&clientName) == nullptr &&
				strcmp(client.GetReason(), "Can not create socket for tcp CClient") == 0;
			CServiceName other("tcp://127.0.0.1:0", true);
			CTcpServer noServer(&other);
			bool noSocket = noServer.GetId() == 0 &&
				strcmp(noServer.GetReason(), "Can not create socket for tcp CServer") == 0;
			fflush(stdout);
			_exit(refused && noSocket ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "Can not create socket for tcp CClient");
}

TEST(TcpDeathTest, AChannelOnABadDescriptorIsTheLibrarysOwnFault)
{
	// Building a channel on a descriptor that is not open makes setting non-blocking mode fail,
	// which ends the process with FATAL_EXIT_STATUS and the ChannelError message.
	EXPECT_EXIT({ CTcpChannel channel(1000000); }, ::testing::ExitedWithCode(FATAL_EXIT_STATUS),
		"ChannelError:Can not set FIONBIO");
}
