/*
 * Tests the multicast transport without and then with real traffic. The first tests cover how a
 * local address is chosen from a dotted prefix and how a "prefix@group" host is split. They also
 * check that CMultiServer and CMultiClient refuse bad names, taken ports and refused sockets with
 * a stored reason and a printed line rather than ending the process. Others check how
 * CMultiChannel bounds its names, drops unfit datagrams and reports a write with no destination.
 * The later tests run inside a private network namespace: a client writes to the group on port P,
 * and the server's channel writes back to the group on P+1.
 */
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "event/FatalStop.h"
#include "multinetwork/MultiChannel.h"
#include "multinetwork/MultiClient.h"
#include "multinetwork/MultiServer.h"
#include "multinetwork/MulticastHost.h"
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

using namespace zelvo_zrk;

namespace {

std::string Location(const std::string &host, int port)
{
	return "multi://" + host + ":" + std::to_string(port);
}

uint32_t Address(const char *text)
{
	uint32_t address = 0;
	// A text that does not parse records a test failure and yields 0, so a later comparison
	// against it fails visibly rather than matching by chance.
	EXPECT_TRUE(PlatformParseAddress(text, &address)) << text;
	return address;
}

// Waits for the next datagram on the channel; empty when none came.
std::string ReadDatagram(CChannel *channel, int room = 8192)
{
	std::vector<char> buffer(static_cast<size_t>(room));
	int n = 0;
	// Read returns 0 while nothing has arrived, so the lambda keeps the last count in n for
	// WaitFor to poll with 5000 as its limit; a zero or negative n after the wait yields the empty
	// string.
	WaitFor([&] { return (n = channel->Read(room, buffer.data())) > 0; }, 5000);
	return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

// Sends one datagram from a socket of the test to group:port through the loopback
// interface.
void SendToGroup(const char *group, int port, const std::string &data)
{
	int fd = PlatformCreateSocket(SOCK_DGRAM);
	// Descriptors 0 to 2 are the standard streams, so a value at or below 2 means no new socket
	// was made.
	ASSERT_GT(fd, 2);
	// Sending through loopback reaches the servers that joined the group with their "127.0.0"
	// prefix.
	ASSERT_TRUE(PlatformSetMulticastInterface(fd, Address("127.0.0.1")));
	ASSERT_EQ(PlatformSendDatagram(fd, data.data(), static_cast<int>(data.size()), Address(group),
				  static_cast<uint16_t>(port)),
		static_cast<int>(data.size()));
	PlatformCloseSocket(fd);
}

} // namespace

TEST(MulticastHostTest, ThePrefixMatchesWholeOctets)
{
	// The order stands for the platform's listing order, which decides the pick for the empty
	// prefix.
	std::vector<uint32_t> addresses = {Address("192.168.10.5"), Address("192.168.1.70"), Address("192.168.1.7"),
		Address("10.1.2.3"), Address("127.0.0.1")};
	struct
	{
		const char *prefix;
		const char *chosen; // null: none matches
	} cases[] = {
		{"", "192.168.10.5"}, // the first listed
		{"192.168.1", "192.168.1.70"},
		{"192.168.1.", "192.168.1.70"},
		{"192.168.1.7", "192.168.1.7"},
		{"192.168.10", "192.168.10.5"},
		{"192.168", "192.168.10.5"},
		{"192.16", nullptr},
		{"192.168.1.77", nullptr},
		{"10", "10.1.2.3"},
		{"1", nullptr},
		{"127.0.0", "127.0.0.1"},
		{"172.16", nullptr},
		{"192.168.1.7.", nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.prefix);
		uint32_t chosen = 0;
		bool found = ChooseLocalAddress(c.prefix, addresses, &chosen);
		// Checking found first keeps Address from being called with a null text on an expected
		// miss.
		ASSERT_EQ(found, c.chosen != nullptr);
		if (found) {
			EXPECT_EQ(chosen, Address(c.chosen));
		}
	}
	uint32_t chosen = 0;
	// With an empty list there is nothing to choose, even for the empty prefix.
	EXPECT_FALSE(ChooseLocalAddress("", {}, &chosen));
}

TEST(MulticastHostTest, TheHostSplitsAtTheFirstAtSign)
{
	std::string prefix, group;
	// Only the first '@' splits: what precedes it is the prefix and everything after it is the
	// group, so a host with no '@', or a null host, is refused.
	ASSERT_TRUE(SplitMulticastHost("192.168.1@239.1.1.1", &prefix, &group));
	EXPECT_EQ(prefix, "192.168.1");
	EXPECT_EQ(group, "239.1.1.1");
	ASSERT_TRUE(SplitMulticastHost("@239.1.1.1", &prefix, &group));
	EXPECT_EQ(prefix, "");
	ASSERT_TRUE(SplitMulticastHost("a@b@c", &prefix, &group));
	EXPECT_EQ(prefix, "a");
	EXPECT_EQ(group, "b@c");
	EXPECT_FALSE(SplitMulticastHost("239.1.1.1", &prefix, &group));
	EXPECT_FALSE(SplitMulticastHost(nullptr, &prefix, &group));
}

TEST(MulticastHostTest, TheLocalAddressesAreThoseOfInterfacesThatAreUpLoopbackLast)
{
	std::vector<uint32_t> addresses;
	ASSERT_TRUE(PlatformListLocalAddresses(&addresses));
	bool seenLoopback = false;
	for (uint32_t address : addresses) {
		// After ntohl the first octet is the top byte, so shifting by 24 gives 127 for any
		// 127.x.x.x address.
		bool loopback = (ntohl(address) >> 24) == 127;
		// Once a loopback address has appeared, every later one must be loopback too.
		EXPECT_FALSE(seenLoopback && !loopback) << "a loopback address before another";
		seenLoopback = seenLoopback || loopback;
	}
}

TEST(MultiSetupTest, NamesWithoutGroupOrLocalAddressAreRefusedNotFatal)
{
	// The tests use both P and P+1, one for each direction of the group traffic.
	int port = FreeDatagramPortPair();
	ASSERT_GT(port, 0);
	// 255.255 begins no address of a computer's interfaces.
	struct
	{
		const char *host;
		const char *reason;
	} cases[] = {
		{"239.1.1.1", "parse hostip failed"},
		{"", "parse hostip failed"},
		{"255.255@239.1.1.1", "get hostip failed"},
	};
	// A host with no '@' fails when parsed, while a prefix that no interface address starts with
	// fails later when the local address is chosen.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.host);
		std::string location = Location(c.host, port);
		CServiceName name(location.c_str());
		std::string pLocation = std::string("pLocation ") + c.host + "\n";
		// The printed error number is 0 because these refusals come from checking the name, not
		// from a failed system call.
		std::string tail = std::string(c.reason) + ". errorno [0], ServiceName string: " + location + "\n";

		CStdoutCapture capture;
		// A bad name neither throws nor exits: the constructor prints the location and a framed
		// error line, keeps the reason, and Accept then returns null.
		CMultiServer server(&name);
		std::string printed = capture.Finish();
		EXPECT_STREQ(server.GetReason(), c.reason);
		EXPECT_EQ(server.Accept(), nullptr);
		EXPECT_EQ(printed, pLocation + "zrk_frame, zelvo_zrk::CMultiServer::CMultiServer, " + tail);

		CStdoutCapture capture2;
		CMultiClient client;
		EXPECT_EQ(client.Connect(&name), nullptr);
		EXPECT_STREQ(client.GetReason(), c.reason);
		printed = capture2.Finish();
		EXPECT_EQ(printed, pLocation + "zrk_frame, zelvo_zrk::CMultiClient::Connect, " + tail);

		CStdoutCapture capture3;
		// The factory chain passes multi names to these same classes, so it returns null too; its
		// output is only drained.
		EXPECT_EQ(CNetworkFactory::GetInstance()->CreateServer(&name), nullptr);
		EXPECT_EQ(CNetworkFactory::GetInstance()->Connect(&name), nullptr);
		capture3.Finish();
	}
}

TEST(MultiSetupTest, APortTakenRefusesTheSetUp)
{
	int port = FreeDatagramPortPair();
	ASSERT_GT(port, 0);
	// Holding P and P+1 with plain sockets beforehand makes the binds of both the server and the
	// client fail with EADDRINUSE.
	int holdP = PlatformCreateSocket(SOCK_DGRAM);
	int holdP1 = PlatformCreateSocket(SOCK_DGRAM);
	ASSERT_TRUE(PlatformBind(holdP, htonl(INADDR_ANY), static_cast<uint16_t>(port)));
	ASSERT_TRUE(PlatformBind(holdP1, htonl(INADDR_ANY), static_cast<uint16_t>(port + 1)));
	std::string location = Location("127.0.0@239.1.2.3", port);
	CServiceName name(location.c_str());

	CStdoutCapture capture;
	CMultiServer server(&name);
	CMultiClient client;
	EXPECT_EQ(client.Connect(&name), nullptr);
	std::string printed = capture.Finish();
	EXPECT_STREQ(server.GetReason(), "bind fail");
	EXPECT_STREQ(client.GetReason(), "multi bind fail");
	EXPECT_NE(printed.find("CMultiServer::CMultiServer, bind fail. errorno [" + std::to_string(EADDRINUSE)),
		std::string::npos)
		<< printed;
	// Unlike the refused names above, this bind failure leaves no "pLocation" line in the output.
	EXPECT_EQ(printed.find("pLocation"), std::string::npos) << printed;
	PlatformCloseSocket(holdP);
	PlatformCloseSocket(holdP1);
}

TEST(MultiChannelTest, NamesAreBoundedAndAWriteWithoutGroupFails)
{
	int fd = PlatformCreateSocket(SOCK_DGRAM);
	ASSERT_GT(fd, 2);
	// Port 0 lets the system choose a free port, read back below so the test can send to it.
	ASSERT_TRUE(PlatformBind(fd, Address("127.0.0.1"), 0));
	uint16_t port = 0;
	ASSERT_TRUE(PlatformLocalAddress(fd, nullptr, &port));
	// 5001 is only the port written into the remote name; the channel has no group address, so it
	// has no destination for writes.
	CMultiChannel channel(fd, "no-group", 5001);
	EXPECT_EQ(channel.GetType(), CT_DATAGRAM);
	EXPECT_FALSE(channel.HasGroupAddress());
	EXPECT_STREQ(channel.GetRemoteName(), ""); // no names yet

	std::string longText(150, 'g');
	// Names are cut to 99 characters, so the 150-character group is stored shortened and the
	// remote name built from it is 99 long as well.
	channel.SetNames(longText.c_str(), "127.0.0.1");
	EXPECT_EQ(std::string(channel.GetGroupText()), longText.substr(0, 99));
	EXPECT_STREQ(channel.GetLocalAddressText(), "127.0.0.1");
	EXPECT_EQ(strlen(channel.GetRemoteName()), 99u);
	channel.SetNames("239.1.1.1", "127.0.0.1");
	EXPECT_STREQ(channel.GetRemoteName(), "239.1.1.1:5001");
	// Setting names changes only the texts; the numeric remote port and address stay 0.
	EXPECT_EQ(channel.GetRemotePort(), 0);
	EXPECT_EQ(channel.GetRemoteAddress(), 0u);
	EXPECT_STREQ(channel.GetLocalName(), "");
	EXPECT_EQ(channel.GetCommonName(), nullptr);

	CRecordingSink sink;
	// With no group address the send has no destination, so Write returns -1 and reports one
	// critical line carrying EDESTADDRREQ.
	EXPECT_EQ(channel.Write(3, "abc"), -1);
	auto reports = sink.Reports();
	ASSERT_EQ(reports.size(), 1u);
	EXPECT_EQ(reports[0].level, LOG_CRITICAL);
	EXPECT_NE(reports[0].line.find("error: 239.1.1.1:5001, GET_LAST_SOCK_ERROR()=" + std::to_string(EDESTADDRREQ)),
		std::string::npos)
		<< reports[0].line;

	// Reads take whole datagrams; an empty one and one longer than the room are dropped.
	int sender = PlatformCreateSocket(SOCK_DGRAM);
	struct sockaddr_in target;
	memset(&target, 0, sizeof(target));
	target.sin_family = AF_INET;
	target.sin_addr.s_addr = Address("127.0.0.1");
	target.sin_port = htons(port);
	// Sent in this order, the empty datagram and the 5000-byte one are dropped and logged by Read
	// with room 4352, so the first datagram returned is "package".
	for (const std::string &datagram : {std::string(), std::string(5000, 'x'), std::string("package")}) {
		ASSERT_EQ(sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<struct sockaddr *>(&target),
					  sizeof(target)),
			static_cast<ssize_t>(datagram.size()));
	}
	EXPECT_EQ(ReadDatagram(&channel, 4352), "package");
	EXPECT_TRUE(sink.Saw("CMultiChannel, datagram of [0] bytes dropped, room [4352]"));
	EXPECT_TRUE(sink.Saw("CMultiChannel, datagram of [5000] bytes dropped, room [4352]"));
	PlatformCloseSocket(sender);

	// Both socket buffers get 1 MiB where the system allows that much.
	int granted = 0;
	socklen_t length = sizeof(granted);
	ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length), 0);
	EXPECT_GE(granted, 2 * 0x10000); // at least far above the default of the system
}

TEST(MultiDeathTest, ADescriptorLimitRefusesTheSetUpNotTheProcess)
{
	// The child needs seccomp filters so that RefuseSocketsFromNowOn can make every later socket
	// call fail.
	if (!CanRefuseSockets())
		GTEST_SKIP() << "seccomp filters are not available here";
	// Stdout goes to stderr so EXPECT_EXIT can match the printed line; the child exits 0 only if
	// both the server and the client stored "set TTL failed" and handed out nothing.
	EXPECT_EXIT(
		{
			dup2(2, 1);
			CServiceName name("multi://127.0.0@239.1.2.3:7000");
			if (!RefuseSocketsFromNowOn())
				_exit(2);
			CMultiServer server(&name);
			CMultiClient client;
			bool refused = strcmp(server.GetReason(), "set TTL failed") == 0 && server.Accept() == nullptr &&
				client.Connect(&name) == nullptr && strcmp(client.GetReason(), "set TTL failed") == 0;
			fflush(stdout);
			_exit(refused ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "CMultiClient::Connect, set TTL failed. errorno \\[24\\]");
}

TEST(MultiDeathTest, AChannelOnABadDescriptorIsTheLibrarysOwnFault)
{
	// A descriptor number far above any open one makes the channel's non-blocking set-up fail,
	// which ends the process with FATAL_EXIT_STATUS and a ChannelError line.
	EXPECT_EXIT({ CMultiChannel channel(1000000, "239.1.1.1", 1); }, ::testing::ExitedWithCode(FATAL_EXIT_STATUS),
		"ChannelError:Can not set FIONBIO");
}

// The tests below send and receive real multicast, inside a private network namespace.

TEST(MulticastInPrivateNetwork, ServerAndClientExchangeThroughTheGroup)
{
	RUN_IN_PRIVATE_NETWORK();
	int port = FreeDatagramPortPair();
	ASSERT_GT(port, 0);
	std::string location = Location("127.0.0@239.1.2.3", port);
	CServiceName name(location.c_str());

	CStdoutCapture serverOutput;
	std::unique_ptr<CServerBase> server(CNetworkFactory::GetInstance()->CreateServer(&name));
	EXPECT_EQ(serverOutput.Finish(), "pLocation 127.0.0@239.1.2.3\nbind to multiaddr:239.1.2.3\n");
	ASSERT_NE(dynamic_cast<CMultiServer *>(server.get()), nullptr);
	// GetId is -1 before Accept and 0 after it, and a second Accept returns null, so the server
	// hands out a single channel.
	EXPECT_EQ(server->GetId(), -1);
	std::unique_ptr<CChannel> serverChannel(server->Accept());
	ASSERT_NE(serverChannel, nullptr);
	EXPECT_EQ(server->GetId(), 0);
	EXPECT_EQ(server->Accept(), nullptr);
	// The server's channel targets the group on P+1, the port the client reads on.
	EXPECT_STREQ(serverChannel->GetRemoteName(), ("239.1.2.3:" + std::to_string(port + 1)).c_str());

	CStdoutCapture clientOutput;
	std::unique_ptr<CChannel> client(CNetworkFactory::GetInstance()->Connect(&name));
	// The client also prints the local address it chose from the prefix.
	EXPECT_EQ(clientOutput.Finish(),
		"pLocation 127.0.0@239.1.2.3\nlocal ip address:127.0.0.1\nbind to multiaddr:239.1.2.3\n");
	ASSERT_NE(dynamic_cast<CMultiChannel *>(client.get()), nullptr);
	EXPECT_STREQ(client->GetRemoteName(), ("239.1.2.3:" + std::to_string(port)).c_str());
	EXPECT_STREQ(static_cast<CMultiChannel *>(client.get())->GetLocalAddressText(), "127.0.0.1");
	EXPECT_EQ(client->GetType(), CT_DATAGRAM);

	// The client sends to the group on P, the server answers to the group on P+1.
	EXPECT_EQ(client->Write(5, "quote"), 5);
	EXPECT_EQ(ReadDatagram(serverChannel.get()), "quote");
	EXPECT_EQ(serverChannel->Write(3, "ack"), 3);
	EXPECT_EQ(serverChannel->Write(4, "ack2"), 4);
	EXPECT_EQ(ReadDatagram(client.get()), "ack");
	EXPECT_EQ(ReadDatagram(client.get()), "ack2");
	// As with the standalone channel, the numeric remote port stays 0; the destination lives in
	// the channel's own group and port.
	EXPECT_EQ(serverChannel->GetRemotePort(), 0);
}

TEST(MulticastInPrivateNetwork, ASocketReceivesOnlyTheGroupsItJoined)
{
	RUN_IN_PRIVATE_NETWORK();
	int port = FreeDatagramPortPair();
	ASSERT_GT(port, 0);
	CServiceName nameA(Location("127.0.0@239.1.2.3", port).c_str());
	CServiceName nameB(Location("127.0.0@239.1.2.4", port).c_str());
	CStdoutCapture output;
	CMultiServer serverA(&nameA);
	CMultiServer serverB(&nameB);
	output.Finish();
	// Both servers set up on the same port P without a bind failure.
	ASSERT_EQ(serverA.GetReason(), nullptr);
	ASSERT_EQ(serverB.GetReason(), nullptr);
	std::unique_ptr<CChannel> channelA(serverA.Accept());
	std::unique_ptr<CChannel> channelB(serverB.Accept());

	// Both sockets are bound to P; each must see only its own group's datagrams.
	SendToGroup("239.1.2.3", port, "for A");
	SendToGroup("239.1.2.4", port, "for B");
	EXPECT_EQ(ReadDatagram(channelA.get()), "for A");
	EXPECT_EQ(ReadDatagram(channelB.get()), "for B");
	char buffer[64];
	// A Read of 0 shows the other group's datagram never reached this socket.
	EXPECT_EQ(channelA->Read(sizeof(buffer), buffer), 0);
	EXPECT_EQ(channelB->Read(sizeof(buffer), buffer), 0);
}

TEST(MulticastInPrivateNetwork, TheEmptyPrefixTakesTheFirstListedAddress)
{
	RUN_IN_PRIVATE_NETWORK();
	std::vector<uint32_t> addresses;
	ASSERT_TRUE(PlatformListLocalAddresses(&addresses));
	ASSERT_FALSE(addresses.empty());
	char first[PLATFORM_ADDRESS_TEXT_LENGTH];
	// The first listed address, as text, is what the empty prefix must choose for both sides.
	PlatformFormatAddress(addresses[0], first, sizeof(first));

	int port = FreeDatagramPortPair();
	ASSERT_GT(port, 0);
	CServiceName name(Location("@239.1.2.5", port).c_str());
	CStdoutCapture output;
	CMultiServer server(&name);
	CMultiClient client;
	std::unique_ptr<CChannel> channel(client.Connect(&name));
	std::string printed = output.Finish();
	ASSERT_EQ(server.GetReason(), nullptr) << printed;
	ASSERT_NE(channel, nullptr) << printed;
	EXPECT_STREQ(server.GetLocalAddressText(), first);
	EXPECT_STREQ(client.GetLocalAddressText(), first);
	EXPECT_NE(printed.find(std::string("local ip address:") + first + "\n"), std::string::npos) << printed;
}

TEST(MulticastInPrivateNetwork, AGroupThatCannotBeJoinedIsRefused)
{
	RUN_IN_PRIVATE_NETWORK();
	int port = FreeDatagramPortPair();
	ASSERT_GT(port, 0);
	for (const char *host : {"127.0.0@10.0.0.1", "127.0.0@group", "127.0.0@"}) {
		SCOPED_TRACE(host);
		CServiceName name(Location(host, port).c_str());
		CStdoutCapture output;
		CMultiServer server(&name);
		CMultiClient client;
		EXPECT_EQ(client.Connect(&name), nullptr);
		std::string printed = output.Finish();
		EXPECT_STREQ(server.GetReason(), "setsockopt error,join multicast failed") << printed;
		EXPECT_EQ(server.Accept(), nullptr);
		EXPECT_STREQ(client.GetReason(), "set ip to imr_interface failed") << printed;
	}
}

TEST(MulticastInPrivateNetwork, TheLargestPortPairsWithPortZeroAndALargerOneIsRefused)
{
	// A port beyond 16 bits is no port: the name is refused and nothing is set up.
	CStdoutCapture parse;
	// INT_MAX does not fit a port, so the name is invalid, and both the server and the client
	// refuse it.
	CServiceName tooLarge(Location("127.0.0@239.1.2.6", INT_MAX).c_str());
	parse.Finish();
	EXPECT_FALSE(tooLarge.IsValid());
	CMultiServer refused(&tooLarge);
	EXPECT_NE(refused.GetReason(), nullptr);
	CMultiClient refusedClient;
	EXPECT_EQ(refusedClient.Connect(&tooLarge), nullptr);

	RUN_IN_PRIVATE_NETWORK();
	// The largest port a name can give: P+1 is 0 there (counted in 16 bits).
	CServiceName name(Location("127.0.0@239.1.2.6", 65535).c_str());
	CStdoutCapture output;
	CMultiServer server(&name);
	CMultiClient client;
	std::unique_ptr<CChannel> clientChannel(client.Connect(&name));
	std::string printed = output.Finish();
	ASSERT_EQ(server.GetReason(), nullptr) << printed;
	std::unique_ptr<CChannel> serverChannel(server.Accept());
	ASSERT_NE(serverChannel, nullptr);
	EXPECT_STREQ(serverChannel->GetRemoteName(), "239.1.2.6:0");
	ASSERT_NE(clientChannel, nullptr) << printed;
	EXPECT_EQ(clientChannel->Write(5, "quote"), 5);
	EXPECT_EQ(ReadDatagram(serverChannel.get()), "quote");
}
