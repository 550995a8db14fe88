#include <arpa/inet.h>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "event/FatalStop.h"
#include "network/NetworkFactory.h"
#include "network/ServerBase.h"
#include "network/ServiceName.h"
#include "platform/PlatformDatagram.h"
#include "platform/PlatformSocket.h"
#include "support/DatagramPorts.h"
#include "support/PrivateNetwork.h"
#include "support/RecordingSink.h"
#include "support/RefuseSockets.h"
#include "support/StdoutCapture.h"
#include "support/WaitFor.h"
#include "udpnetwork/UdpChannel.h"
#include "udpnetwork/UdpClient.h"
#include "udpnetwork/UdpServer.h"

using namespace zelvo_zrk;

namespace {

std::string Location(int port, const char *host = "127.0.0.1")
{
	return std::string("udp://") + host + ":" + std::to_string(port);
}

uint32_t Loopback()
{
	uint32_t address = 0;
	PlatformParseAddress("127.0.0.1", &address);
	return address;
}

// Waits for the next datagram on the channel; empty when none came.
std::string ReadDatagram(CChannel *channel)
{
	char buffer[8192];
	int n = 0;
	WaitFor([&] { return (n = channel->Read(sizeof(buffer), buffer)) != 0; }, 5000);
	return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// A raw datagram socket of the test, bound to a port the system chooses.
class CRawSocket
{
public:
	CRawSocket() : m_nFd(PlatformCreateSocket(SOCK_DGRAM))
	{
		PlatformBind(m_nFd, Loopback(), 0);
		PlatformLocalAddress(m_nFd, nullptr, &m_nPort);
	}
	~CRawSocket() { PlatformCloseSocket(m_nFd); }
	void SendTo(int port, const std::string &data)
	{
		sendto(m_nFd, data.data(), data.size(), 0, Address(port), sizeof(struct sockaddr_in));
	}
	const struct sockaddr *Address(int port)
	{
		memset(&m_peer, 0, sizeof(m_peer));
		m_peer.sin_family = AF_INET;
		m_peer.sin_addr.s_addr = Loopback();
		m_peer.sin_port = htons(static_cast<uint16_t>(port));
		return reinterpret_cast<const struct sockaddr *>(&m_peer);
	}
	int m_nFd;
	uint16_t m_nPort = 0;
	struct sockaddr_in m_peer;
};

// A UDP server on P and its one channel, both from the factory chain.
class UdpServerTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_nPort = FreeDatagramPortPair();
		ASSERT_GT(m_nPort, 0);
		m_pName.reset(new CServiceName(Location(m_nPort).c_str()));
		m_pServer.reset(CNetworkFactory::GetInstance()->CreateServer(m_pName.get()));
		ASSERT_NE(dynamic_cast<CUdpServer *>(m_pServer.get()), nullptr);
		m_pChannel.reset(m_pServer->Accept());
		ASSERT_NE(m_pChannel, nullptr);
	}

	int m_nPort = 0;
	std::unique_ptr<CServiceName> m_pName;
	std::unique_ptr<CServerBase> m_pServer;
	std::unique_ptr<CChannel> m_pChannel;
};

} // namespace

TEST_F(UdpServerTest, ServerAndClientPairOnPAndPPlusOne)
{
	std::unique_ptr<CChannel> client(CNetworkFactory::GetInstance()->Connect(m_pName.get()));
	ASSERT_NE(dynamic_cast<CUdpChannel *>(client.get()), nullptr);
	EXPECT_EQ(client->GetType(), CT_DATAGRAM);
	EXPECT_EQ(m_pChannel->GetType(), CT_DATAGRAM);

	// The client sends from P+1 to P.
	EXPECT_EQ(client->Write(5, "hello"), 5);
	EXPECT_EQ(ReadDatagram(m_pChannel.get()), "hello");
	EXPECT_EQ(m_pChannel->GetRemotePort(), m_nPort + 1);
	EXPECT_STREQ(m_pChannel->GetRemoteName(), "127.0.0.1");
	EXPECT_EQ(m_pChannel->GetRemoteAddress(), Loopback());

	// The server answers to P+1; each write stays one datagram.
	EXPECT_EQ(m_pChannel->Write(3, "one"), 3);
	EXPECT_EQ(m_pChannel->Write(3, "two"), 3);
	EXPECT_EQ(ReadDatagram(client.get()), "one");
	EXPECT_EQ(ReadDatagram(client.get()), "two");
	EXPECT_EQ(client->GetRemotePort(), m_nPort);

	char buffer[16];
	EXPECT_EQ(client->Read(sizeof(buffer), buffer), 0); // nothing more
}

TEST_F(UdpServerTest, TheServerGivesItsOneChannelOnce)
{
	EXPECT_EQ(m_pServer->GetId(), 0);
	EXPECT_EQ(m_pServer->Accept(), nullptr);
	EXPECT_EQ(m_pServer->GetReason(), nullptr);

	// A new server: -1 until its channel is taken, 0 afterwards.
	int port = FreeDatagramPortPair();
	ASSERT_GT(port, 0);
	CServiceName name(Location(port).c_str());
	std::unique_ptr<CChannel> channel;
	{
		CUdpServer fresh(&name);
		EXPECT_EQ(fresh.GetId(), -1);
		channel.reset(fresh.Accept());
		ASSERT_NE(channel, nullptr);
		EXPECT_EQ(fresh.GetId(), 0);
		EXPECT_EQ(fresh.Accept(), nullptr);
	}
	// The socket is the channel's: it outlives its server.
	EXPECT_NE(fcntl(channel->GetId(), F_GETFD), -1);
	channel.reset();

	// A server whose channel nobody took closes its socket: the port is free again for
	// a socket without address reuse.
	{
		CUdpServer untaken(&name);
		EXPECT_EQ(untaken.GetReason(), nullptr);
	}
	int probe = PlatformCreateSocket(SOCK_DGRAM);
	EXPECT_TRUE(PlatformBind(probe, htonl(INADDR_ANY), static_cast<uint16_t>(port)));
	PlatformCloseSocket(probe);
}

TEST_F(UdpServerTest, AChannelThatReceivedNothingNamesNoSender)
{
	EXPECT_EQ(m_pChannel->GetRemotePort(), 0);
	EXPECT_EQ(m_pChannel->GetRemoteAddress(), 0u);
	EXPECT_STREQ(m_pChannel->GetRemoteName(), "0.0.0.0");
	EXPECT_STREQ(m_pChannel->GetLocalName(), "");
	EXPECT_EQ(m_pChannel->GetCommonName(), nullptr);
	EXPECT_GT(m_pChannel->GetId(), 2);
	EXPECT_TRUE(m_pChannel->Available(nullptr, nullptr));
	EXPECT_TRUE(m_pChannel->CheckConnection());
}

TEST_F(UdpServerTest, MalformedDatagramsAreDroppedAndTheNextOneIsRead)
{
	// Each case sends one datagram that must be dropped, then a good one that must
	// arrive whole; the channel never reads as closed.
	struct
	{
		const char *name;
		std::string datagram;
		int room;
	} cases[] = {
		{"empty", std::string(), 64},
		{"one byte longer than the room", std::string(65, 'x'), 64},
		{"far longer than the room", std::string(60000, 'y'), 64},
	};
	CRawSocket peer;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		CRecordingSink sink;
		peer.SendTo(m_nPort, c.datagram);
		peer.SendTo(m_nPort, "good");
		char buffer[64];
		int n = 0;
		ASSERT_TRUE(WaitFor([&] { return (n = m_pChannel->Read(c.room, buffer)) != 0; }, 5000));
		EXPECT_EQ(std::string(buffer, static_cast<size_t>(n > 0 ? n : 0)), "good");
		EXPECT_TRUE(m_pChannel->IsConnected());
		std::string expected = "datagram of [" + std::to_string(c.datagram.size()) + "] bytes dropped, room [64]";
		EXPECT_TRUE(sink.Saw(expected)) << expected;
	}
	// A datagram of exactly the room is whole, not cut.
	peer.SendTo(m_nPort, std::string(64, 'z'));
	char buffer[64];
	int n = 0;
	ASSERT_TRUE(WaitFor([&] { return (n = m_pChannel->Read(64, buffer)) != 0; }, 5000));
	EXPECT_EQ(n, 64);
	EXPECT_EQ(m_pChannel->GetRemotePort(), peer.m_nPort);
}

TEST_F(UdpServerTest, ADisconnectedChannelReadsAndWritesNothing)
{
	int fd = m_pChannel->GetId();
	EXPECT_FALSE(m_pChannel->Disconnect());
	EXPECT_EQ(fcntl(fd, F_GETFD), -1);
	char buffer[4];
	EXPECT_EQ(m_pChannel->Read(sizeof(buffer), buffer), -1);
	EXPECT_EQ(m_pChannel->Write(1, "x"), -1);
	EXPECT_FALSE(m_pChannel->Available(nullptr, nullptr));
}

TEST(UdpChannelTest, AHostThatIsNoAddressGivesNoPeer)
{
	int port = FreeDatagramPortPair();
	ASSERT_GT(port, 0);
	for (const char *host : {"localhost", "", "1.2.3"}) {
		SCOPED_TRACE(host);
		std::string location = Location(port, host);
		CServiceName name(location.c_str());
		CUdpServer server(&name);
		std::unique_ptr<CChannel> channel(server.Accept());
		ASSERT_NE(channel, nullptr);
		CUdpChannel *udp = static_cast<CUdpChannel *>(channel.get());
		EXPECT_FALSE(udp->HasPeer());
		// Writes fail with a warning (never a broadcast to an address made up of a
		// name); reads still work.
		CRecordingSink sink;
		EXPECT_EQ(channel->Write(4, "data"), -1);
		EXPECT_TRUE(sink.Saw("GET_LAST_SOCK_ERROR()=" + std::to_string(EDESTADDRREQ)));
		CRawSocket peer;
		peer.SendTo(port, "in");
		EXPECT_EQ(ReadDatagram(channel.get()), "in");
	}
}

TEST(UdpSetupTest, APortTakenRefusesTheSetUpNotTheProcess)
{
	int port = FreeDatagramPortPair();
	ASSERT_GT(port, 0);
	// Sockets without address reuse hold P and P+1.
	int holdP = PlatformCreateSocket(SOCK_DGRAM);
	int holdP1 = PlatformCreateSocket(SOCK_DGRAM);
	ASSERT_TRUE(PlatformBind(holdP, htonl(INADDR_ANY), static_cast<uint16_t>(port)));
	ASSERT_TRUE(PlatformBind(holdP1, htonl(INADDR_ANY), static_cast<uint16_t>(port + 1)));
	std::string location = Location(port);
	CServiceName name(location.c_str());
	std::string line = "udp bind fail. errorno [" + std::to_string(EADDRINUSE) + "], ServiceName string: " + location;

	CStdoutCapture capture;
	CUdpServer server(&name);
	std::string printed = capture.Finish();
	EXPECT_STREQ(server.GetReason(), "udp bind fail");
	EXPECT_NE(printed.find("zelvo_zrk::CUdpServer::CUdpServer, " + line), std::string::npos) << printed;
	EXPECT_EQ(server.Accept(), nullptr);

	CStdoutCapture capture2;
	EXPECT_EQ(CNetworkFactory::GetInstance()->CreateServer(&name), nullptr);
	CUdpClient client;
	EXPECT_EQ(client.Connect(&name), nullptr);
	EXPECT_STREQ(client.GetReason(), "udp bind fail");
	EXPECT_EQ(CNetworkFactory::GetInstance()->Connect(&name), nullptr);
	printed = capture2.Finish();
	EXPECT_NE(printed.find("zelvo_zrk::CUdpClient::Connect, " + line), std::string::npos) << printed;

	PlatformCloseSocket(holdP);
	PlatformCloseSocket(holdP1);
}

TEST(UdpSetupInPrivateNetwork, TheLargestPortPairsWithPortZeroAndALargerOneIsRefused)
{
	// A port beyond 16 bits is no port: the name is refused and nothing is set up.
	CStdoutCapture parse;
	CServiceName tooLarge(Location(INT_MAX).c_str());
	parse.Finish();
	EXPECT_FALSE(tooLarge.IsValid());
	CUdpServer refused(&tooLarge);
	EXPECT_NE(refused.GetReason(), nullptr);
	CUdpClient refusedClient;
	EXPECT_EQ(refusedClient.Connect(&tooLarge), nullptr);

	// In a namespace of its own: the server takes port 65535.
	RUN_IN_PRIVATE_NETWORK();
	// The largest port a name can give: P+1 is 0 there (counted in 16 bits).
	CServiceName name(Location(65535).c_str());
	CUdpServer server(&name);
	ASSERT_EQ(server.GetReason(), nullptr);
	std::unique_ptr<CChannel> serverChannel(server.Accept());
	ASSERT_NE(serverChannel, nullptr);
	EXPECT_EQ(static_cast<CUdpChannel *>(serverChannel.get())->GetPeerPort(), 0);
	CUdpClient client;
	std::unique_ptr<CChannel> clientChannel(client.Connect(&name));
	ASSERT_NE(clientChannel, nullptr);
	EXPECT_EQ(clientChannel->Write(5, "quote"), 5);
	EXPECT_EQ(ReadDatagram(serverChannel.get()), "quote");
}

TEST(UdpDeathTest, ADescriptorLimitRefusesTheSetUpNotTheProcess)
{
	if (!CanRefuseSockets())
		GTEST_SKIP() << "seccomp filters are not available here";
	EXPECT_EXIT(
		{
			dup2(2, 1);
			CServiceName name("udp://127.0.0.1:7000");
			if (!RefuseSocketsFromNowOn())
				_exit(2);
			CUdpServer server(&name);
			CUdpClient client;
			bool refused = server.GetReason() != nullptr && server.Accept() == nullptr &&
				client.Connect(&name) == nullptr && strcmp(client.GetReason(), "udp bind fail") == 0;
			fflush(stdout);
			_exit(refused ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "CUdpClient::Connect, udp bind fail. errorno \\[24\\]");
}

TEST(UdpDeathTest, AChannelOnABadDescriptorIsTheLibrarysOwnFault)
{
	EXPECT_EXIT({ CUdpChannel channel(1000000, "127.0.0.1", 1); }, ::testing::ExitedWithCode(FATAL_EXIT_STATUS),
		"ChannelError:Can not set FIONBIO");
}
