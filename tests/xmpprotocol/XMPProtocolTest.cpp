/*
 * Tests the XMP layer's package checks, its package encoding and its heartbeat rules. The package
 * tests run CXMPPackage over byte strings and compare the results. The layer tests use a stack: a
 * channel protocol over a fake channel, the XMP protocol above it, and a recording sink above
 * that. They drive the stack by feeding bytes in with Receive, moving a manual clock with Tick,
 * and reading the channel's output with TakeWritten. Events the layer raises are stored in the
 * order they arrive, so a test compares the event list and the written bytes after each step.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "channelprotocol/ChannelProtocol.h"
#include "event/EventIds.h"
#include "event/FatalStop.h"
#include "platform/Clock.h"
#include "support/FakeChannel.h"
#include "support/RecordingSink.h"
#include "support/TestReactor.h"
#include "support/WireBytes.h"
#include "xmpprotocol/XMPPackage.h"
#include "xmpprotocol/XMPProtocol.h"

using namespace zelvo_zrk;

namespace {

// Stores each event id with its parameter, in the order HandleEvent is called. It always returns
// 0.
class CEventRecorder : public CEventHandler
{
public:
	explicit CEventRecorder(CReactor *reactor) : CEventHandler(reactor) {}
	int HandleEvent(int id, uint32_t dwParam, void *) override
	{
		m_events.push_back(std::make_pair(id, dwParam));
		return 0;
	}
	std::vector<std::pair<int, uint32_t>> m_events;
};

// Stands as the upper layer. It stores the bytes of each package handed up to it as a string and
// returns 0, so a test can compare delivered content byte for byte.
class CSinkLayer : public CProtocol
{
public:
	explicit CSinkLayer(CReactor *reactor) : CProtocol(reactor, 0, nullptr, nullptr) {}
	int HandlePackage(CPackage *package, CProtocol *) override
	{
		m_received.push_back(std::string(package->Address(), package->Length()));
		return 0;
	}
	std::vector<std::string> m_received;
};

// The exact bytes the layer writes as a heartbeat. Tests also feed the same bytes back in as the
// peer's heartbeat.
const std::string HEARTBEAT = Bytes({0x00, 0x02, 0x00, 0x00, 0x05, 0x00});

// A heartbeat-timeout notice: a fixed prefix followed by the value in four big-endian bytes.
// Notice(9) ends in 00 00 00 09, as the SetHeartbeatTimeout test checks in hex.
std::string Notice(uint32_t value)
{
	std::string out = Bytes({0x00, 0x06, 0x00, 0x00, 0x07, 0x04});
	PutBE32(out, value);
	return out;
}

// channel protocol, XMP (id 0), and a sink of id 2 above it, on a manual clock. The
// channel protocol writes through, so every send shows at once in the channel.
class XMPProtocolTest : public ::testing::Test
{
protected:
	// The manual clock is installed before the reactor and the layers are created, so each of them
	// reads time from m_clock. The layers are then attached bottom-up.
	XMPProtocolTest()
	{
		SetClockForTesting(&m_clock);
		m_pReactor = new CTestReactor;
		m_pChannel = new CFakeChannel;
		m_pChannelProtocol = new CChannelProtocol(m_pReactor, m_pChannel, 4358);
		m_pChannelProtocol->SetSendNoDelay();
		m_pXmp = new CXMPProtocol(m_pReactor);
		m_pXmp->AttachLower(m_pChannelProtocol, 0);
		m_pTarget = new CEventRecorder(m_pReactor);
		m_pXmp->SetEventTarget(m_pTarget);
		m_pSink = new CSinkLayer(m_pReactor);
		m_pSink->AttachLower(m_pXmp, 2);
	}
	// Layers go upper first, then the channel, the target and the reactor. Clearing the clock hook
	// last leaves no pointer to this fixture's clock for the next test.
	~XMPProtocolTest() override
	{
		delete m_pSink;
		delete m_pXmp;
		delete m_pChannelProtocol;
		delete m_pChannel;
		delete m_pTarget;
		delete m_pReactor;
		SetClockForTesting(nullptr);
	}

	// One timer tick per second, the clock moving with it.
	void Tick(int seconds = 1)
	{
		// Each second the clock moves 1000 ms, Sync lets the reactor take up the new time, and
		// then the XMP timer fires once. Tick(n) therefore makes n timer passes, each one after
		// time has already moved.
		for (int i = 0; i < seconds; i++) {
			m_clock.Advance(1000);
			m_pReactor->Sync();
			m_pXmp->OnTimer(TIMER_ID_DEFAULT);
		}
	}
	// Queues the bytes on the fake channel and has the channel protocol read them at once, so the
	// test can check the layers' state right after the call.
	void Receive(const std::string &bytes)
	{
		m_pChannel->AddRead(bytes);
		m_pChannelProtocol->HandleInput();
	}
	// Returns everything written since the last call and clears it, so each check sees only the
	// bytes of its own step.
	std::string TakeWritten()
	{
		std::string written = m_pChannel->m_written;
		m_pChannel->m_written.clear();
		return written;
	}

	CManualClock m_clock;
	CTestReactor *m_pReactor;
	CFakeChannel *m_pChannel;
	CChannelProtocol *m_pChannelProtocol;
	CXMPProtocol *m_pXmp;
	CEventRecorder *m_pTarget;
	CSinkLayer *m_pSink;
};

} // namespace

// ValidPackage returns the package length for a whole valid package at the front. It returns -1
// when more bytes are needed, -2 for the 4097-byte content, and -3 for the extension faults shown.
// The 4096-byte case is the largest content that is accepted.
TEST(XMPPackage, HeaderChecks)
{
	struct TCase
	{
		std::string bytes;
		int result;
	};
	const TCase cases[] = {
		{Bytes({0x02, 0x00, 0x10, 0x01}), -2},						   // content 4097
		{Bytes({0x02, 0x01, 0x00, 0x00}), -3},						   // extension length 1
		{Bytes({0x02, 0x80, 0x00, 0x00}), -3},						   // bit 7 set
		{Bytes({0x02, 0x00, 0x00, 0x05, 1, 2, 3, 4}), -1},			   // 4 of 5 content bytes
		{Bytes({0x02, 0x00}), -1},									   // short header
		{Bytes({0x00, 0x06, 0x00, 0x00, 0x07, 0x03, 0, 0, 0, 9}), -3}, // data length 3 in a 6-byte extension
		{Bytes({0x00, 0x06, 0x00, 0x00, 0x07, 0x05, 0, 0, 0, 9}), -3}, // data length 5 runs past it
		{Bytes({0x00, 0x06, 0x00, 0x00, 0x07, 0x04, 0, 0, 0, 9}), 10}, // a notice
		{Bytes({0x02, 0x00, 0x10, 0x00}) + std::string(4096, 'c'), 4100},
		{Bytes({0x02, 0x00, 0x00, 0x01, 'x', 'y', 'z'}), 5}, // followed by more bytes
	};
	for (const TCase &c : cases) {
		// A mutable copy, because AttachBuffer takes a pointer into the bytes.
		std::string bytes = c.bytes;
		CXMPPackage package;
		package.AttachBuffer(&bytes[0], static_cast<int>(bytes.size()));
		EXPECT_EQ(package.ValidPackage(), c.result) << Hex(c.bytes.substr(0, 12));
		// For a valid package the view shrinks to exactly that package, bytes after it excluded.
		// The header is four bytes plus the extension length in the second byte. For example, the
		// notice case is 4 + 6 = 10 with no content, and the 'x' case is 4 + 0 + 1 = 5.
		if (c.result > 0) {
			EXPECT_EQ(package.Length(), c.result); // the view covers exactly this package
			EXPECT_EQ(package.GetHeaderLength(), 4 + static_cast<unsigned char>(c.bytes[1]));
		}
	}
}

// Content first, then an extension pushed in front of it, then a four-byte header in front of
// both. MakePackage fills in the lengths: type 3, extension length 4 (tag 9, length 2, "ab"),
// content length 8.
TEST(XMPPackage, MakePackageFillsTheLengths)
{
	CXMPPackage package;
	package.Allocate(8, 133);
	package.Reset();
	package.Truncate(0);
	package.Append("content!", 8);
	package.AddExtension(9, "ab", 2);
	package.EncodeHeader(package.Push(4));
	package.SetType(3);
	EXPECT_EQ(package.MakePackage(), 0);
	EXPECT_EQ(Hex(std::string(package.Address(), package.Length())),
		Hex(Bytes({3, 4, 0, 8, 9, 2, 'a', 'b'}) + "content!"));
}

// With the defaults, a heartbeat goes out after 60 s without sending. The warning comes once
// silence passes 80 s (at 81 s), a second heartbeat at 120 s, and the time-out once silence passes
// 120 s (at 121 s).
TEST_F(XMPProtocolTest, SilentPeerGetsHeartbeatsThenTheWarningThenTheTimeOut)
{
	Tick(59);
	EXPECT_EQ(TakeWritten(), "");
	Tick(1); // +60 s: nothing sent for 60 s
	EXPECT_EQ(Hex(TakeWritten()), Hex(HEARTBEAT));
	Tick(20); // +80 s
	EXPECT_TRUE(m_pTarget->m_events.empty());
	Tick(1); // +81 s
	ASSERT_EQ(m_pTarget->m_events.size(), 1u);
	// The warning's parameter is the seconds since the last receipt, and the layer records when it
	// warned.
	EXPECT_EQ(m_pTarget->m_events[0], std::make_pair(EVENT_HEARTBEAT_WARNING, 81u));
	EXPECT_EQ(m_pXmp->GetLastWarningTime() - m_pXmp->GetLastRecvTime(), 81u);
	Tick(38); // +119 s
	EXPECT_EQ(Hex(TakeWritten()), "");
	// Created just before the time-out tick, so it catches the log line written then.
	CRecordingSink sink;
	Tick(1); // +120 s: the second heartbeat, silence not yet beyond 120
	EXPECT_EQ(Hex(TakeWritten()), Hex(HEARTBEAT));
	EXPECT_EQ(m_pTarget->m_events.size(), 1u);
	Tick(1); // +121 s
	ASSERT_EQ(m_pTarget->m_events.size(), 2u);
	EXPECT_EQ(m_pTarget->m_events[1].first, EVENT_HEARTBEAT_TIMEOUT);
	EXPECT_TRUE(sink.Saw("Heartbeat Receive Timeout, CurrentTime="));
	// Once timed out, every tick raises it again until the session is gone; nothing is sent.
	Tick(1);
	EXPECT_EQ(m_pTarget->m_events.back().first, EVENT_HEARTBEAT_TIMEOUT);
	EXPECT_EQ(TakeWritten(), "");
}

// A received heartbeat resets both the last-receive time and the last-warning time to now, and it
// is not delivered up. A data package also resets the silence, and its content reaches the sink
// without the header.
TEST_F(XMPProtocolTest, AnyReceivedPackageKeepsThePeerAlive)
{
	Tick(100);
	m_pTarget->m_events.clear();
	Receive(HEARTBEAT);
	EXPECT_TRUE(m_pSink->m_received.empty()); // heartbeats stay in the layer
	EXPECT_EQ(m_pXmp->GetLastRecvTime(), m_pReactor->GetMonotonicTime());
	EXPECT_EQ(m_pXmp->GetLastWarningTime(), m_pReactor->GetMonotonicTime());
	Tick(80);
	EXPECT_TRUE(m_pTarget->m_events.empty());
	Receive(XmpFrame(2, "data"));
	EXPECT_EQ(m_pSink->m_received, std::vector<std::string>{"data"});
	// 120 s of silence after the data: the warning comes at 81 s, but there is no time-out,
	// because silence has reached 120 s without passing it.
	Tick(120);
	EXPECT_EQ(m_pTarget->m_events.size(), 1u); // one warning, no time-out
	EXPECT_EQ(m_pTarget->m_events[0].first, EVENT_HEARTBEAT_WARNING);
}

// Jumps of the real-time clock are ignored. Silence is counted on the monotonic time, so only the
// 10 + 1 + 1 + 109 = 121 ticked seconds bring the time-out.
TEST_F(XMPProtocolTest, SettingTheSystemClockNeitherEndsNorHidesThePeer)
{
	Tick(10);
	m_clock.SetRealTime(1700000000 - 3600); // set back an hour
	Tick(1);
	EXPECT_TRUE(m_pTarget->m_events.empty()); // no time-out from the jump
	m_clock.SetRealTime(1700000000 + 86400); // and forward a day
	Tick(1);
	EXPECT_TRUE(m_pTarget->m_events.empty());
	Tick(109); // 121 s of silence on the monotonic clock
	ASSERT_FALSE(m_pTarget->m_events.empty());
	EXPECT_EQ(m_pTarget->m_events.back().first, EVENT_HEARTBEAT_TIMEOUT);
}

// A push from the upper goes out with a four-byte header {2, 0, 0, 4} in front of its four bytes,
// and it counts as sending, so the 60 s heartbeat is not due. The upper's own view of the package
// is left as it was.
TEST_F(XMPProtocolTest, DataPushesCountAsSentAndCarryTheUppersId)
{
	CPackage package;
	package.Allocate(4, 133);
	package.Reset();
	package.Truncate(0);
	package.Append("abcd", 4);
	Tick(59);
	EXPECT_EQ(m_pXmp->Push(&package, m_pSink), 0);
	EXPECT_EQ(Hex(TakeWritten()), Hex(Bytes({2, 0, 0, 4}) + "abcd"));
	EXPECT_EQ(std::string(package.Address(), package.Length()), "abcd"); // the upper's view is untouched
	Tick(1);
	EXPECT_EQ(TakeWritten(), ""); // sent 1 s ago: no heartbeat yet
}

// A new timeout sets the warning interval and writes a notice to the peer; the expected values are
// 30 → warning 15, notice 9. Repeating the same value writes nothing. A timeout of 2 is raised to
// 4, with warning interval 1 and notice 1.
TEST_F(XMPProtocolTest, SetHeartbeatTimeoutSendsTheNotice)
{
	m_pXmp->SetHeartbeatTimeout(30);
	EXPECT_EQ(m_pXmp->GetTimeout(), 30u);
	EXPECT_EQ(m_pXmp->GetWarningInterval(), 15u);
	EXPECT_EQ(Hex(TakeWritten()), Hex(Notice(9)));
	EXPECT_EQ(Hex(Notice(9)), "00 06 00 00 07 04 00 00 00 09");

	m_pXmp->SetHeartbeatTimeout(30); // unchanged: no notice
	EXPECT_EQ(TakeWritten(), "");

	m_pXmp->SetHeartbeatTimeout(2);
	EXPECT_EQ(m_pXmp->GetTimeout(), 4u);
	EXPECT_EQ(m_pXmp->GetWarningInterval(), 1u);
	EXPECT_EQ(Hex(TakeWritten()), Hex(Notice(1)));
}

// 120 is the default timeout, so the call writes no notice and the warning interval stays 80.
TEST_F(XMPProtocolTest, SetHeartbeatTimeoutOfTheDefaultDoesNothing)
{
	m_pXmp->SetHeartbeatTimeout(120);
	EXPECT_EQ(m_pXmp->GetWarningInterval(), 80u);
	EXPECT_EQ(TakeWritten(), "");
}

// A peer notice changes only the send interval, so heartbeats now go after 20 s without sending.
// The timeout stays 120, nothing is written and nothing goes up to the sink.
TEST_F(XMPProtocolTest, PeerNoticeSetsTheSendIntervalOnly)
{
	Receive(Notice(20));
	EXPECT_EQ(m_pXmp->GetSendInterval(), 20u);
	EXPECT_EQ(m_pXmp->GetTimeout(), 120u);
	EXPECT_EQ(TakeWritten(), "");
	EXPECT_TRUE(m_pSink->m_received.empty());
	Tick(19);
	EXPECT_EQ(TakeWritten(), "");
	Tick(1);
	EXPECT_EQ(Hex(TakeWritten()), Hex(HEARTBEAT));

	// A notice whose value is not 4 bytes is ignored.
	Receive(XmpFrame(0, "", Bytes({7, 2, 0, 5})));
	EXPECT_EQ(m_pXmp->GetSendInterval(), 20u);
}

// The peer's value is clamped to 1 to 60: 0 becomes 1, and 61 or 0xFFFFFFFF becomes 60.
TEST_F(XMPProtocolTest, PeerIntervalIsKeptInASaneRange)
{
	struct TCase
	{
		uint32_t asked;
		uint32_t kept;
	};
	const TCase cases[] = {{0, 1}, {1, 1}, {3, 3}, {60, 60}, {61, 60}, {0xFFFFFFFFu, 60}};
	for (const TCase &c : cases) {
		Receive(Notice(c.asked));
		EXPECT_EQ(m_pXmp->GetSendInterval(), c.kept) << c.asked;
	}
	// A peer asking for an interval of years still gets a heartbeat every 60 s.
	TakeWritten();
	Tick(60);
	EXPECT_EQ(Hex(TakeWritten()), Hex(HEARTBEAT));
}

// With negotiation on, a peer notice of 20 also gives timeout 64 and warning interval 32, and the
// layer answers with notice 21. The same notice again changes nothing and writes nothing.
TEST_F(XMPProtocolTest, WithNegotiationThePeerNoticeIsAdoptedAndAnswered)
{
	m_pXmp->SetNegotiationFlags(XMP_NEGOTIATE_TIMEOUT);
	Receive(Notice(20));
	EXPECT_EQ(m_pXmp->GetSendInterval(), 20u);
	EXPECT_EQ(m_pXmp->GetTimeout(), 64u);
	EXPECT_EQ(m_pXmp->GetWarningInterval(), 32u);
	EXPECT_EQ(Hex(TakeWritten()), Hex(Notice(21)));
	Receive(Notice(20)); // the same again: nothing changes, nothing is sent
	EXPECT_EQ(TakeWritten(), "");
	EXPECT_EQ(m_pXmp->GetTimeout(), 64u);
}

// The extension in front is dropped, and only the content reaches the sink.
TEST_F(XMPProtocolTest, ContentAfterAnExtensionGoesUpWithoutIt)
{
	Receive(XmpFrame(2, "payload", Bytes({9, 4, 1, 2, 3, 4})));
	EXPECT_EQ(m_pSink->m_received, std::vector<std::string>{"payload"});
}

// Each bad package follows a good frame in a fresh stack. HandleInput must return below -1, and
// exactly one package-error event must reach the target.
TEST_F(XMPProtocolTest, InvalidPackageRaisesTheXmpError)
{
	for (const std::string &bad : {Bytes({0x02, 0x00, 0x10, 0x01}), Bytes({0x02, 0x01, 0x00, 0x00}),
			 Bytes({0x00, 0x06, 0x00, 0x00, 0x07, 0x05, 0, 0, 0, 9})}) {
		m_pTarget->m_events.clear();
		CFakeChannel channel;
		CChannelProtocol channelProtocol(m_pReactor, &channel, 4358);
		CXMPProtocol xmp(m_pReactor);
		xmp.AttachLower(&channelProtocol, 0);
		xmp.SetEventTarget(m_pTarget);
		channel.AddRead(XmpFrame(2, "ok") + bad);
		EXPECT_LT(channelProtocol.HandleInput(), -1);
		ASSERT_EQ(m_pTarget->m_events.size(), 1u) << Hex(bad);
		EXPECT_EQ(m_pTarget->m_events[0].first, EVENT_XMP_PACKAGE_ERROR);
	}
}

// EncodeHeader with a null buffer ends the process with the fatal status and message. Adding an
// extension to a package allocated with no room for it ends in the same message.
TEST(XMPPackageDeathTest, MissingRoomForTheHeaderIsAFatalStop)
{
	EXPECT_EXIT(
		{
			CXMPPackage package;
			package.EncodeHeader(nullptr);
		},
		testing::ExitedWithCode(FATAL_EXIT_STATUS), "EmergencyExit:\\[rzk_frame\\] Error: EncodeHeader, pBuf is NULL !");
	EXPECT_EXIT(
		{
			CXMPPackage package;
			package.Allocate(0, 3);
			package.AddExtension(XMP_TAG_HEARTBEAT_TIMEOUT, "1234", 4);
		},
		testing::ExitedWithCode(FATAL_EXIT_STATUS), "EmergencyExit:\\[rzk_frame\\] Error: EncodeHeader, pBuf is NULL !");
}
