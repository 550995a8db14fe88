#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/PlatformSocket.h"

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
