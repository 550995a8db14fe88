#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "network/ServiceName.h"
#include "support/StdoutCapture.h"

using namespace zelvo_zrk;

namespace {

struct TServiceNameCase
{
	const char *location;
	bool quiet;
	// False only for refused locations: a malformed "://", a port outside 0..65535, or an empty or
	// null location. Other port faults leave the name valid with port 0.
	bool valid;
	const char *channel;
	const char *host;
	// Leading digits count: "80x" gives 80 and " +81" gives 81, while "abc" or a missing port
	// gives 0.
	int port;
	const char *path;
	const char *stdoutText; // the exact bytes printed while parsing
};

// "！" of the port message is GBK's full-width exclamation mark, bytes 0xA3 0xA1.
const TServiceNameCase g_cases[] = {
	{"tcp://10.0.0.1:701", false, true, "tcp", "10.0.0.1", 701, "", ""},
	{"tcp://10.0.0.1:701/a/b", false, true, "tcp", "10.0.0.1", 701, "a/b", ""},
	{"tcp://10.0.0.1/x", false, true, "tcp", "10.0.0.1", 0, "x",
		"Invalid port\xA3\xA1 ServiceName string: tcp://10.0.0.1/x\n"},
	{"tcp://10.0.0.1/x", true, true, "tcp", "10.0.0.1", 0, "x", ""},
	{"tcp://10.0.0.1:abc", false, true, "tcp", "10.0.0.1", 0, "",
		"Invalid port\xA3\xA1 ServiceName string: tcp://10.0.0.1:abc\n"},
	{"tcp://10.0.0.1:80x", false, true, "tcp", "10.0.0.1", 80, "", ""},
	{"tcp://10.0.0.1: +81", false, true, "tcp", "10.0.0.1", 81, "", ""},
	{"tcp://10.0.0.1:65535", false, true, "tcp", "10.0.0.1", 65535, "", ""},
	{"tcp://10.0.0.1:1", false, true, "tcp", "10.0.0.1", 1, "", ""},
	{"multi://192.168.1@239.1.1.1:301", false, true, "multi", "192.168.1@239.1.1.1", 301, "", ""},
	{"ssl://h:1/p:q/r", false, true, "ssl", "h", 1, "p:q/r", ""},
	{"tcp://:80", false, true, "tcp", "", 80, "", ""},
	{"tcp://h", false, true, "tcp", "h", 0, "", "Invalid port\xA3\xA1 ServiceName string: tcp://h\n"},
	{"tcp://", false, true, "tcp", "", 0, "", "Invalid port\xA3\xA1 ServiceName string: tcp://\n"},
	{"tcp", false, true, "tcp", "", 0, "", ""},
	{"TCP://h:1", false, true, "TCP", "h", 1, "", ""},
	{"tcp://127.0.0.1:0", true, true, "tcp", "127.0.0.1", 0, "", ""},
	{"tcp://127.0.0.1:0", false, true, "tcp", "127.0.0.1", 0, "",
		"Invalid port\xA3\xA1 ServiceName string: tcp://127.0.0.1:0\n"},
	// From outside (an application's front, a name server's reply): refused, the
	// process goes on.
	{"tcp:/10.0.0.1", false, false, "tcp", "", 0, "", "Invalid location, ServiceName string refused: tcp:/10.0.0.1\n"},
	{"tcp:10.0.0.1", true, false, "tcp", "", 0, "", "Invalid location, ServiceName string refused: tcp:10.0.0.1\n"},
	{"tcp:", false, false, "tcp", "", 0, "", "Invalid location, ServiceName string refused: tcp:\n"},
	{"tcp:/", false, false, "tcp", "", 0, "", "Invalid location, ServiceName string refused: tcp:/\n"},
	// A port that does not fit 16 bits would wrap round to another one.
	{"tcp://127.0.0.1:103401", false, false, "tcp", "127.0.0.1", 0, "",
		"Invalid port, ServiceName string refused: tcp://127.0.0.1:103401\n"},
	{"tcp://10.0.0.1:65536/p", true, false, "tcp", "10.0.0.1", 0, "p",
		"Invalid port, ServiceName string refused: tcp://10.0.0.1:65536/p\n"},
	{"tcp://10.0.0.1:-5", false, false, "tcp", "10.0.0.1", 0, "",
		"Invalid port, ServiceName string refused: tcp://10.0.0.1:-5\n"},
	{"tcp://10.0.0.1:99999999999999", false, false, "tcp", "10.0.0.1", 0, "",
		"Invalid port, ServiceName string refused: tcp://10.0.0.1:99999999999999\n"},
	{"tcp://10.0.0.1:-99999999999999", false, false, "tcp", "10.0.0.1", 0, "",
		"Invalid port, ServiceName string refused: tcp://10.0.0.1:-99999999999999\n"},
	{"", false, false, "", "", 0, "", "empty location for service name, refused\n"},
	{nullptr, false, false, "", "", 0, "", "empty location for service name, refused\n"},
};

} // namespace

TEST(ServiceNameTest, CaseTable)
{
	for (const TServiceNameCase &c : g_cases) {
		// A null location has no text to trace, so "(null)" labels that case.
		SCOPED_TRACE(c.location != nullptr ? c.location : "(null)");
		// The capture starts before the constructor so that anything printed during parsing ends
		// up in printed.
		CStdoutCapture capture;
		CServiceName name(c.location, c.quiet);
		std::string printed = capture.Finish();
		EXPECT_EQ(printed, c.stdoutText);
		EXPECT_EQ(name.IsValid(), c.valid);
		// A null location reads back as an empty string.
		EXPECT_STREQ(name.GetLocation(), c.location != nullptr ? c.location : "");
		EXPECT_STREQ(name.GetChannel(), c.channel);
		EXPECT_STREQ(name.GetHost(), c.host);
		EXPECT_EQ(name.GetPort(), c.port);
		EXPECT_STREQ(name.GetPath(), c.path);
	}
}

TEST(ServiceNameTest, SetPortKeepsTheOtherParts)
{
	CServiceName name("tcp://127.0.0.1:0/p", true);
	name.SetPort(40000);
	EXPECT_EQ(name.GetPort(), 40000);
	EXPECT_STREQ(name.GetHost(), "127.0.0.1");
	EXPECT_STREQ(name.GetPath(), "p");
	// The location text keeps the old port 0 after SetPort.
	EXPECT_STREQ(name.GetLocation(), "tcp://127.0.0.1:0/p");
}
