#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/PlatformSocket.h"
#include "platform/PlatformThread.h"

using namespace zelvo_zrk;

namespace {

bool IsCloseOnExec(int fd)
{
	int flags = fcntl(fd, F_GETFD);
	return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

bool IsNonBlocking(int fd)
{
	int flags = fcntl(fd, F_GETFL);
	return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

// A bound that only catches a hang.
const int END_CONNECTION_BOUND_MS = 10000;

// A TCP connection over loopback: the end that connected (the one under test) and the
// end the listener accepted (its peer).
class CLoopbackConnection : public ::testing::Test
{
protected:
	void SetUp() override
	{
		int listener = PlatformCreateSocket(SOCK_STREAM);
		ASSERT_GE(listener, 3);
		uint32_t loopback = htonl(INADDR_LOOPBACK);
		uint16_t port = 0;
		bool listening = PlatformBind(listener, loopback, 0) && PlatformListen(listener, 1) &&
						 PlatformLocalAddress(listener, nullptr, &port);
		m_nEnd = PlatformCreateSocket(SOCK_STREAM);
		bool connected = listening && m_nEnd >= 3 && PlatformStartConnect(m_nEnd, loopback, port) == 1;
		m_nPeer = connected ? PlatformAccept(listener) : -1;
		PlatformCloseSocket(listener);
		ASSERT_TRUE(connected);
		ASSERT_GE(m_nPeer, 3);
	}
	void TearDown() override
	{
		PlatformCloseSocket(m_nEnd);
		PlatformCloseSocket(m_nPeer);
	}

	// The peer's next read: the bytes, or "<end>" when the connection ended, or
	// "<nothing>" when nothing came within the bound.
	std::string PeerReads()
	{
		if (PlatformWaitReadable(m_nPeer, END_CONNECTION_BOUND_MS) != 1)
			return "<nothing>";
		char buffer[16];
		ssize_t n = recv(m_nPeer, buffer, sizeof(buffer), 0);
		return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "<end>";
	}

	int m_nEnd = -1;
	int m_nPeer = -1;
};

// Waits for the child; its exit status, or -1.
int ChildStatus(pid_t child)
{
	int status = 0;
	if (child <= 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

} // namespace

TEST(PlatformSocketTest, SocketsNeverTakeTheStandardDescriptors)
{
	// With standard input closed the system would hand out descriptor 0.
	int savedIn = dup(STDIN_FILENO);
	ASSERT_GE(savedIn, 0);
	close(STDIN_FILENO);
	int tcp = PlatformCreateSocket(SOCK_STREAM);
	close(STDIN_FILENO);
	int pair[2] = {-1, -1};
	bool paired = PlatformCreateSocketPair(pair);
	dup2(savedIn, STDIN_FILENO);
	close(savedIn);

	ASSERT_GE(tcp, 3);
	EXPECT_TRUE(IsCloseOnExec(tcp));
	ASSERT_TRUE(paired);
	EXPECT_GE(pair[0], 3);
	EXPECT_GE(pair[1], 3);
	EXPECT_TRUE(IsCloseOnExec(pair[0]));
	EXPECT_TRUE(IsNonBlocking(pair[0])); // kept through the move
	EXPECT_TRUE(IsNonBlocking(pair[1]));
	PlatformCloseSocket(tcp);
	PlatformCloseSocket(pair[0]);
	PlatformCloseSocket(pair[1]);
}

TEST(PlatformSocketTest, ReadAndWriteResults)
{
	int pair[2];
	ASSERT_TRUE(PlatformCreateSocketPair(pair));
	char buffer[8];
	EXPECT_EQ(PlatformSocketRead(pair[0], buffer, sizeof(buffer)), 0); // nothing now
	EXPECT_EQ(PlatformSocketWrite(pair[1], "abc", 3), 3);
	EXPECT_EQ(PlatformSocketRead(pair[0], buffer, sizeof(buffer)), 3);
	EXPECT_EQ(memcmp(buffer, "abc", 3), 0);
	EXPECT_EQ(PlatformSocketRead(pair[0], buffer, 0), 0);
	EXPECT_EQ(PlatformSocketWrite(pair[1], "abc", 0), 0);

	// A full socket takes nothing now.
	char block[4096] = {};
	int written = 0;
	int result;
	while ((result = PlatformSocketWrite(pair[1], block, sizeof(block))) > 0)
		written += result;
	EXPECT_EQ(result, 0);
	EXPECT_GT(written, 0);

	PlatformCloseSocket(pair[1]);
	while ((result = PlatformSocketRead(pair[0], block, sizeof(block))) > 0) {
	}
	EXPECT_EQ(result, -1); // the peer closed
	PlatformCloseSocket(pair[0]);
}

TEST(PlatformSocketTest, WritingToAClosedPeerRaisesNoSignal)
{
	int pair[2];
	ASSERT_TRUE(PlatformCreateSocketPair(pair));
	PlatformCloseSocket(pair[0]);
	// Without MSG_NOSIGNAL SIGPIPE would end the test program here.
	EXPECT_EQ(PlatformSocketWrite(pair[1], "x", 1), -1);
	EXPECT_EQ(PlatformLastSocketError(), EPIPE);
	PlatformCloseSocket(pair[1]);
}

TEST(PlatformSocketTest, AddressTexts)
{
	uint32_t address = 0;
	ASSERT_TRUE(PlatformParseAddress("127.0.0.1", &address));
	EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
	char text[PLATFORM_ADDRESS_TEXT_LENGTH];
	PlatformFormatAddress(htonl(0x0A000102), text, sizeof(text));
	EXPECT_STREQ(text, "10.0.1.2");
	PlatformFormatAddress(0, text, sizeof(text));
	EXPECT_STREQ(text, "0.0.0.0");
	char small[4];
	PlatformFormatAddress(htonl(0x0A000102), small, sizeof(small));
	EXPECT_STREQ(small, "10.");

	for (const char *bad : {"", "localhost", "1.2.3", "1.2.3.256", "1.2.3.4 ", "::1"}) {
		EXPECT_FALSE(PlatformParseAddress(bad, &address)) << bad;
	}
	EXPECT_FALSE(PlatformParseAddress(nullptr, &address));
}

TEST(PlatformSocketTest, WaitsEndOnReadinessOrTimeOut)
{
	int pair[2];
	ASSERT_TRUE(PlatformCreateSocketPair(pair));
	EXPECT_EQ(PlatformWaitReadable(pair[0], 1), 0);
	EXPECT_EQ(PlatformWaitWritable(pair[1], 1000), 1);
	PlatformSocketWrite(pair[1], "x", 1);
	EXPECT_EQ(PlatformWaitReadable(pair[0], 1000), 1);
	PlatformCloseSocket(pair[0]);
	PlatformCloseSocket(pair[1]);
}

using PlatformEndConnectionTest = CLoopbackConnection;

// The owner's end reaches the peer at once, although a forked child still holds a copy
// of the descriptor (close alone would leave the connection up as long as the child
// lives).
TEST_F(PlatformEndConnectionTest, TheOwnersEndReachesThePeerWhileAChildHoldsACopy)
{
	int turn[2];
	ASSERT_EQ(pipe(turn), 0);
	pid_t child = fork();
	if (child == 0) {
		// Holds its copies until the parent closes its end of the pipe.
		close(turn[1]);
		char byte;
		_exit(read(turn[0], &byte, 1) == 0 ? 0 : 3);
	}
	close(turn[0]);
	ASSERT_GT(child, 0);
	PlatformEndConnection(m_nEnd, PlatformProcessIdentity());
	m_nEnd = -1;
	EXPECT_EQ(PeerReads(), "<end>");
	EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the child ended before the peer looked";
	close(turn[1]);
	EXPECT_EQ(ChildStatus(child), 0);
}

// A child that inherited the descriptor only closes its copy: the owner's connection
// still carries data both ways afterwards.
TEST_F(PlatformEndConnectionTest, AnInheritingChildOnlyClosesItsCopy)
{
	uint64_t owner = PlatformProcessIdentity();
	pid_t child = fork();
	if (child == 0) {
		PlatformEndConnection(m_nEnd, owner);
		_exit(0);
	}
	ASSERT_GT(child, 0);
	ASSERT_EQ(ChildStatus(child), 0);
	EXPECT_EQ(PlatformSocketWrite(m_nEnd, "ping", 4), 4) << strerror(PlatformLastSocketError());
	EXPECT_EQ(PeerReads(), "ping");
	EXPECT_EQ(PlatformSocketWrite(m_nPeer, "pong", 4), 4);
	char buffer[8] = {};
	ASSERT_EQ(PlatformWaitReadable(m_nEnd, END_CONNECTION_BOUND_MS), 1);
	EXPECT_EQ(PlatformSocketRead(m_nEnd, buffer, sizeof(buffer)), 4);
	EXPECT_STREQ(buffer, "pong");
}
