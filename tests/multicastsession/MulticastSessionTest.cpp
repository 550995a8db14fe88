/*
 * Tests a multicast session in two settings: over a scripted datagram channel on a test reactor
 * that never runs, and as a client API on a running select reactor with real UDP and multicast
 * sockets. In the first setting each test feeds datagrams through HandleInput, drains the
 * reactor's queued events and calls OnTimer directly with the check or heartbeat id. It then
 * asserts on what the session handed to a recording callback, wrote to the channel or logged. In
 * the live tests the reactor thread fills the callback's records, so the test thread polls them
 * with WaitFor and reads them under the callback's mutex.
 */
#include <atomic>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "channelprotocol/ChannelProtocol.h"
#include "event/EventIds.h"
#include "event/SelectReactor.h"
#include "ftdprotocol/FTDCProtocol.h"
#include "ftdprotocol/MulticastSession.h"
#include "network/NetworkFactory.h"
#include "network/ServiceName.h"
#include "platform/PlatformSocket.h"
#include "support/DatagramPorts.h"
#include "support/FakeChannel.h"
#include "support/PrivateNetwork.h"
#include "support/RecordingSink.h"
#include "support/StdoutCapture.h"
#include "support/TestReactor.h"
#include "support/WaitFor.h"
#include "support/WireBytes.h"

using namespace zelvo_zrk;

namespace {

// The exact 32 bytes a heartbeat has on the wire: a 12-byte prefix followed by 20 zero bytes. A
// client must receive this from OnHeartbeat, and a server must write it once per heartbeat cycle,
// which is why the write sizes seen later are 32.
const std::string HEARTBEAT_BYTES = Bytes({0x0A, 0x00, 0x20, 0x4C, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x01}) +
	std::string(20, '\0');

std::string Heartbeat()
{
	// A heartbeat with no content and sequence number zero; the helper builds the complete
	// package, header included.
	return FtdcPackage(TID_MULTICAST_HEARTBEAT, 0, 0, std::string());
}

std::string MarketData(uint32_t sequenceNo)
{
	// Content comes from sequenceNo, so different numbers give different bytes while the same
	// number always gives the same string. Tests can therefore compare a delivered package with a
	// freshly built one byte for byte.
	return FtdcPackage(0x5071, 0, sequenceNo, NumberedContent(sequenceNo), 0, 'L', 0x00010007);
}

// Records what a session hands over. Thread-safe: a running reactor calls it.
class CRecordingMultiCallback : public CMDMultiSessionCallback
{
public:
	// Keeps a copy of the whole package, starting at Address() for Length() bytes, so tests
	// compare header and content together. It then returns m_nResult to the session.
	int HandlePackage(CFTDCPackage *package, CMulticastClientApi *session, int tag) override
	{
		std::lock_guard<std::mutex> guard(m_lock);
		// The header is in front of the view, as received.
		m_packages.push_back(std::string(package->Address(), static_cast<size_t>(package->Length())));
		m_tids.push_back(package->GetTID());
		m_pSession = session;
		m_nTag = tag;
		// With no reactor attached the thread check is skipped and reads as true; with one, it
		// records whether the session called from the reactor's own thread.
		m_bOnReactorThread = m_pReactor == nullptr || m_pReactor->IsCurrentThread();
		return m_nResult;
	}
	void OnHeartbeat(CFTDCPackage *package) override
	{
		std::lock_guard<std::mutex> guard(m_lock);
		m_heartbeats.push_back(std::string(package->Address(), static_cast<size_t>(package->Length())));
	}
	// Atomic and unlocked because tests poll it from their own thread while a running reactor
	// increments it.
	void OnTimeout() override { m_nTimeouts++; }
	// Only counted; the tests expect a session never to call it in the cases they drive.
	void Reset() override { m_nResets++; }

	// The count accessors take the lock because a running reactor may be appending at the same
	// moment. Tests read the vectors directly only under the lock or when no reactor thread is
	// running.
	size_t PackageCount()
	{
		std::lock_guard<std::mutex> guard(m_lock);
		return m_packages.size();
	}
	size_t HeartbeatCount()
	{
		std::lock_guard<std::mutex> guard(m_lock);
		return m_heartbeats.size();
	}

	std::mutex m_lock;
	std::vector<std::string> m_packages;
	std::vector<uint32_t> m_tids;
	std::vector<std::string> m_heartbeats;
	std::atomic<int> m_nTimeouts{0};
	int m_nResets = 0;
	CMulticastClientApi *m_pSession = nullptr;
	int m_nTag = -1;
	// Value HandlePackage hands back to the session; every test leaves it at 0.
	int m_nResult = 0;
	CReactor *m_pReactor = nullptr;
	bool m_bOnReactorThread = false;
};

// A client-mode session over a scripted datagram channel on a reactor that never runs.
class MulticastSessionTest : public ::testing::Test
{
protected:
	// The fixture keeps a raw pointer to the channel it passes to the session, to script reads and
	// inspect writes, and never deletes it itself. Calling Make again builds a new session, and
	// the reset destroys the earlier one.
	void Make(bool server, int tag, int cycleMs)
	{
		m_pChannel = new CFakeChannel(CT_DATAGRAM);
		m_pSession.reset(new CMulticastSessionExtend(&m_reactor, m_pChannel, server, tag, cycleMs));
		m_pSession->RegisterCallback(&m_callback);
	}
	// Client mode with tag 7, which tests expect back both as the callback's tag and from GetId.
	// The 60000 ms cycle only matters for the timer request, since this reactor never fires
	// timers.
	void SetUp() override { Make(false, 7, 60000); }
	void TearDown() override
	{
		// The session is destroyed before the drain, so the queue is emptied only after it is
		// gone.
		m_pSession.reset();
		m_reactor.Drain();
	}

	// Each string is one datagram; the session reads them as the reactor would.
	void Receive(const std::vector<std::string> &datagrams)
	{
		for (const std::string &datagram : datagrams)
			m_pChannel->AddRead(datagram);
		// Keeps calling HandleInput until the fake channel has no scripted reads left, however
		// many calls that takes. The drain then processes any events the session posted while
		// reading, such as package-error reports.
		while (m_pChannel->PendingReads() > 0)
			m_pSession->HandleInput();
		m_reactor.Drain();
	}

	CTestReactor m_reactor;
	CFakeChannel *m_pChannel = nullptr;
	std::unique_ptr<CMulticastSessionExtend> m_pSession;
	CRecordingMultiCallback m_callback;
};

} // namespace

TEST_F(MulticastSessionTest, PackagesReachTheCallbackWithTheTagAndHeartbeatsDoNot)
{
	// The heartbeat between the two packages must reach OnHeartbeat only, and never HandlePackage.
	Receive({MarketData(1), Heartbeat(), MarketData(2)});
	ASSERT_EQ(m_callback.m_packages.size(), 2u);
	EXPECT_EQ(m_callback.m_packages[0], MarketData(1)); // header in front, untouched
	EXPECT_EQ(m_callback.m_packages[1], MarketData(2));
	EXPECT_EQ(m_callback.m_tids, (std::vector<uint32_t>{0x5071, 0x5071}));
	EXPECT_EQ(m_callback.m_nTag, 7);
	// Compared as a client API pointer because that is the type the callback receives.
	EXPECT_EQ(m_callback.m_pSession, static_cast<CMulticastClientApi *>(m_pSession.get()));
	ASSERT_EQ(m_callback.m_heartbeats.size(), 1u);
	EXPECT_EQ(m_callback.m_heartbeats[0], HEARTBEAT_BYTES);
	EXPECT_EQ(m_pSession->GetId(), 7);
	EXPECT_EQ(m_callback.m_nResets, 0);
}

TEST_F(MulticastSessionTest, MalformedDatagramsAreDroppedAndTheNextOneIsDelivered)
{
	std::string good = MarketData(9);
	std::string longer = MarketData(3);
	// Raising this header byte by one makes the header claim one more content byte than the
	// datagram carries; lowering it in the next case leaves one byte unclaimed.
	longer[5] = static_cast<char>(longer[5] + 1); // ContentLength one above the datagram
	std::string shorter = MarketData(3);
	shorter[5] = static_cast<char>(shorter[5] - 1); // one byte more than it claims
	std::string shortHeader = MarketData(3);
	// Puts 20 into the header-length byte, below the 32-byte minimum the case name states.
	shortHeader[2] = 20;
	struct
	{
		const char *name;
		std::string datagram;
	} cases[] = {
		{"two packages back to back", MarketData(3) + MarketData(4)},
		{"a package followed by a byte", MarketData(3) + "x"},
		{"ContentLength above the datagram", longer},
		{"ContentLength below the datagram", shorter},
		{"header length below 32", shortHeader},
		{"cut inside the header", MarketData(3).substr(0, 20)},
		{"one byte", "\x0a"},
		{"heartbeat with a byte of content", Heartbeat() + "x"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// A fresh callback per case keeps counts from earlier cases out of the assertions; the
		// fixture's callback is put back after the loop so the session does not keep a pointer to
		// this local.
		CRecordingMultiCallback callback;
		m_pSession->RegisterCallback(&callback);
		Receive({c.datagram, good});
		ASSERT_EQ(callback.m_packages.size(), 1u);
		EXPECT_EQ(callback.m_packages[0], good);
		EXPECT_TRUE(callback.m_heartbeats.empty());
		// Dropping a malformed datagram never closes the channel; the good datagram after it must
		// still arrive.
		EXPECT_TRUE(m_pChannel->IsConnected());
	}
	m_pSession->RegisterCallback(&m_callback);
}

TEST_F(MulticastSessionTest, AnInvalidDatagramIsReportedAndTheSessionGoesOn)
{
	CRecordingSink sink;
	// Two packages in one datagram count as invalid: the datagram is logged and nothing is
	// delivered.
	Receive({MarketData(1) + MarketData(2)});
	EXPECT_TRUE(sink.Saw("MultiSession, invalid datagram dropped"));
	EXPECT_TRUE(m_callback.m_packages.empty());
	// The event itself is ignored: nothing is closed, nothing ends.
	EXPECT_EQ(m_pSession->HandleEvent(EVENT_FTDC_PACKAGE_ERROR, 0, nullptr), 0);
	m_reactor.Drain();
	Receive({MarketData(3)});
	EXPECT_EQ(m_callback.m_packages.size(), 1u);
}

TEST_F(MulticastSessionTest, StoppedDeliveryDropsDataButCountsItAsReceived)
{
	// With delivery stopped, packages are dropped but still count as traffic, so the following
	// check reports no silence; heartbeats are delivered regardless.
	m_pSession->StopDeliver();
	EXPECT_FALSE(m_pSession->IsDelivering());
	Receive({MarketData(1), Heartbeat()});
	EXPECT_TRUE(m_callback.m_packages.empty());
	EXPECT_EQ(m_callback.m_heartbeats.size(), 1u); // heartbeats whatever the switch says
	m_pSession->OnTimer(MULTICAST_TIMER_CHECK);
	EXPECT_EQ(m_callback.m_nTimeouts, 0);

	// A second StopDeliver is harmless, and the dropped package again keeps the next check from
	// reporting a time-out.
	m_pSession->StopDeliver();
	Receive({MarketData(2)});
	m_pSession->OnTimer(MULTICAST_TIMER_CHECK);
	EXPECT_EQ(m_callback.m_nTimeouts, 0);

	// StartDeliver resumes delivery; only the package received afterwards arrives.
	m_pSession->StartDeliver();
	Receive({MarketData(3)});
	ASSERT_EQ(m_callback.m_packages.size(), 1u);
	EXPECT_EQ(m_callback.m_packages[0], MarketData(3));
}

TEST_F(MulticastSessionTest, EachCheckThatFindsNothingNewReportsTheSilence)
{
	// Cycles: data, silence, heartbeat only, silence, silence.
	Receive({MarketData(1)});
	// Trace: the first check sees the data and reports nothing; the second sees nothing new and
	// reports 1. The heartbeat counts as new, so the count stays at 1. The two silent checks that
	// follow raise it to 3.
	m_pSession->OnTimer(MULTICAST_TIMER_CHECK);
	EXPECT_EQ(m_callback.m_nTimeouts, 0);
	m_pSession->OnTimer(MULTICAST_TIMER_CHECK);
	EXPECT_EQ(m_callback.m_nTimeouts, 1);
	Receive({Heartbeat()});
	m_pSession->OnTimer(MULTICAST_TIMER_CHECK);
	EXPECT_EQ(m_callback.m_nTimeouts, 1);
	m_pSession->OnTimer(MULTICAST_TIMER_CHECK);
	m_pSession->OnTimer(MULTICAST_TIMER_CHECK);
	EXPECT_EQ(m_callback.m_nTimeouts, 3);
	// The heartbeat timer id means nothing to a client.
	m_pSession->OnTimer(MULTICAST_TIMER_HEARTBEAT);
	EXPECT_EQ(m_callback.m_nTimeouts, 3);
	EXPECT_TRUE(m_pChannel->m_written.empty());
	// Without a callback the silence goes unreported, and nothing breaks.
	m_pSession->RegisterCallback(nullptr);
	m_pSession->OnTimer(MULTICAST_TIMER_CHECK);
	Receive({MarketData(2), Heartbeat()});
	EXPECT_EQ(m_callback.m_nTimeouts, 3);
}

TEST_F(MulticastSessionTest, AServerSendsOneHeartbeatDatagramPerCycle)
{
	// Server mode, tag 3, 500 ms cycle; m_written accumulates, so it is compared after exactly one
	// tick.
	Make(true, 3, 500);
	m_pSession->OnTimer(MULTICAST_TIMER_HEARTBEAT);
	EXPECT_EQ(Hex(m_pChannel->m_written), Hex(HEARTBEAT_BYTES));
	m_pSession->OnTimer(MULTICAST_TIMER_HEARTBEAT);
	// Two ticks give two separate 32-byte datagrams, not one 64-byte write.
	EXPECT_EQ(m_pChannel->m_writeSizes, (std::vector<int>{32, 32}));
	// The check timer id means nothing to a server, and it reports no silence.
	m_pSession->OnTimer(MULTICAST_TIMER_CHECK);
	EXPECT_EQ(m_pChannel->m_writeSizes.size(), 2u);
	EXPECT_EQ(m_callback.m_nTimeouts, 0);
}

TEST_F(MulticastSessionTest, SendPackageWritesOneDatagramWithItsLengthFinished)
{
	CFTDCPackage package;
	package.Allocate(4000, 1000);
	package.PreparePackage(0x5071, 'L');
	std::string content = NumberedContent(5);
	package.Append(content.data(), static_cast<int>(content.size()));
	// The written bytes must equal the helper's complete package, so SendPackage fills in the
	// header's length before writing a single datagram.
	EXPECT_EQ(m_pSession->SendPackage(&package), 0);
	EXPECT_EQ(m_pChannel->m_written, FtdcPackage(0x5071, 0, 0, content));
	EXPECT_EQ(m_pChannel->m_writeSizes.size(), 1u);
	// A null package is refused with -1 and writes nothing more.
	EXPECT_EQ(m_pSession->SendPackage(nullptr), -1);
}

TEST(MulticastSessionSetUpTest, TheCycleDecidesTheTimerAndTheReport)
{
	// Each case pairs a mode and cycle with the log line the constructor must print; the session
	// id is only known after construction, so it is formatted in at run time.
	struct
	{
		bool server;
		int cycle;
		const char *line;
	} cases[] = {
		{false, 60000, "MultiSession [client], enable heartbeat [true]. sessionid [0x%08x], nCycleTime [60000]ms"},
		{true, 1000, "MultiSession [server], enable heartbeat [true]. sessionid [0x%08x], nCycleTime [1000]ms"},
		{false, 0, "MultiSession [client], enable heartbeat [false]. sessionid [0x%08x], nCycleTime [0]ms"},
		{true, -5, "MultiSession [server], enable heartbeat [false]. sessionid [0x%08x], nCycleTime [-5]ms"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		CTestReactor reactor;
		CRecordingSink sink;
		CFakeChannel *channel = new CFakeChannel(CT_DATAGRAM);
		std::unique_ptr<CMulticastSessionExtend> session(
			new CMulticastSessionExtend(&reactor, channel, c.server, 0, c.cycle));
		char expected[256];
		snprintf(expected, sizeof(expected), c.line, session->GetSessionID());
		EXPECT_TRUE(sink.Saw(expected)) << expected;
		EXPECT_EQ(session->IsHeartbeatEnabled(), c.cycle > 0);
		// A timer request is queued only for a positive cycle, with the mode's id.
		int timers = 0;
		TEvent event;
		// This reactor never runs, so the test empties its queue by hand and deletes the request
		// attached to each set or kill timer event.
		while (reactor.GetEventQueue()->Get(event)) {
			if (event.nEventID == EVENT_DISPATCHER_SET_TIMER) {
				TTimerRequest *request = static_cast<TTimerRequest *>(event.pParam);
				// A server asks for the heartbeat timer and a client for the check timer, with the
				// cycle as interval.
				EXPECT_EQ(request->nTimerID, c.server ? MULTICAST_TIMER_HEARTBEAT : MULTICAST_TIMER_CHECK);
				EXPECT_EQ(request->nInterval, c.cycle);
				timers++;
			}
			if (event.nEventID == EVENT_DISPATCHER_SET_TIMER || event.nEventID == EVENT_DISPATCHER_KILL_TIMER)
				delete static_cast<TTimerRequest *>(event.pParam);
		}
		EXPECT_EQ(timers, c.cycle > 0 ? 1 : 0);
		// Without a heartbeat neither heartbeats nor time-outs happen.
		CRecordingMultiCallback callback;
		session->RegisterCallback(&callback);
		// With the heartbeat disabled, neither timer id may write a heartbeat or report silence,
		// even when called directly.
		if (c.cycle <= 0) {
			session->OnTimer(MULTICAST_TIMER_HEARTBEAT);
			session->OnTimer(MULTICAST_TIMER_CHECK);
			EXPECT_TRUE(channel->m_written.empty());
			EXPECT_EQ(callback.m_nTimeouts, 0);
		}
	}
}

TEST(MulticastSessionSetUpTest, TheStackIsTheChannelProtocolAndTheFtdcProtocol)
{
	CTestReactor reactor;
	CFakeChannel *channel = new CFakeChannel(CT_DATAGRAM);
	// The plain session, without the extended heartbeat handling, constructed with 4 as its last
	// argument.
	CMulticastSession session(&reactor, channel, 4);
	CFTDCProtocol *ftdc = session.GetFTDCProtocol();
	ASSERT_NE(ftdc, nullptr);
	EXPECT_EQ(ftdc->GetProtocolId(), 0);
	ASSERT_EQ(ftdc->GetLowers().size(), 1u);
	// The stack has exactly one layer below the FTDC protocol, the channel protocol, and the
	// channel protocol's first upper is the FTDC protocol.
	EXPECT_EQ(ftdc->GetLowers()[0], session.GetChannelProtocol());
	EXPECT_EQ(session.GetChannelProtocol()->GetFirstUpper(), ftdc);
	EXPECT_EQ(ftdc->GetEventTarget(), &session);
	EXPECT_EQ(ftdc->GetDefaultCallback(), static_cast<CProtocolCallback *>(&session));
	EXPECT_EQ(session.GetPackageCallback(), nullptr);
	EXPECT_TRUE(session.IsDelivering());
	// The read buffer is sized for the largest multicast package, since a datagram must be read
	// whole.
	EXPECT_EQ(session.GetChannelProtocol()->GetReadPackage()->GetPackageBuffer()->Size(), MULTICAST_MAX_PACKAGE_SIZE);
	// The plain session delivers heartbeats like any package: only the extended one
	// takes them out.
	CRecordingMultiCallback callback;
	session.RegisterCallback(&callback);
	channel->AddRead(Heartbeat());
	session.HandleInput();
	EXPECT_EQ(callback.m_packages.size(), 1u);
	reactor.Drain();
}

TEST(MulticastSessionSetUpTest, AChannelErrorClosesTheChannelButTheOwnerKeepsTheSession)
{
	CTestReactor reactor;
	CFakeChannel *channel = new CFakeChannel(CT_DATAGRAM);
	CMulticastSessionExtend *session = new CMulticastSessionExtend(&reactor, channel, false, 0, 1000);
	CRecordingMultiCallback callback;
	session->RegisterCallback(&callback);
	CRecordingSink sink;
	channel->AddReadError();
	// A read error makes HandleInput return -1, closes the channel and logs the error code.
	EXPECT_EQ(session->HandleInput(), -1);
	// If the error had made the session delete itself, the pointer would be dangling by the later
	// calls.
	reactor.Drain(); // a self-deleting session would be gone here
	EXPECT_FALSE(channel->IsConnected());
	EXPECT_TRUE(sink.Saw("MultiSession, channel error [0x1001], channel closed"));
	int readId = 0, writeId = 0;
	// After the close both ids read 0.
	session->GetIds(&readId, &writeId);
	EXPECT_EQ(readId, 0);
	EXPECT_EQ(writeId, 0);
	// The silence is still reported every cycle.
	session->OnTimer(MULTICAST_TIMER_CHECK);
	EXPECT_EQ(callback.m_nTimeouts, 1);
	// A disconnect by the owner ends nothing either; the owner deletes the session.
	session->Disconnect(0);
	reactor.Drain();
	// Deleted through the client API pointer, the type CreateClientApi hands to owners.
	delete static_cast<CMulticastClientApi *>(session);
	reactor.Drain();
}

namespace {

// A select reactor that notes whether every registration ran on its own thread.
class CCheckingReactor : public CSelectReactor
{
public:
	void RegisterIO(CEventHandler *handler) override
	{
		// Counted as foreign only once the loop runs and the caller is not the loop's thread;
		// registrations before the loop starts never count.
		if (IsRunning() && !IsCurrentThread())
			m_nForeignRegistrations++;
		m_nRegistrations++;
		CSelectReactor::RegisterIO(handler);
	}
	std::atomic<int> m_nRegistrations{0};
	std::atomic<int> m_nForeignRegistrations{0};
};

// A running reactor and a multicast client opened on it from the test's thread.
class MulticastClientApiTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// Create starts the reactor's loop; the fixture waits until it runs so that registrations
		// are judged against a live loop thread.
		m_reactor.Create();
		ASSERT_TRUE(WaitFor([&] { return m_reactor.IsRunning(); }));
		// Enables the reactor-thread check in HandlePackage.
		m_callback.m_pReactor = &m_reactor;
	}
	void TearDown() override
	{
		// Stopping and joining first means the client is deleted only when no reactor thread can
		// still call into it.
		m_reactor.Stop();
		m_reactor.Join();
		delete m_pClient; // after the reactor's loop has ended
	}

	// Opens the client on location (from this thread) and registers the callback.
	void Open(const std::string &location, int cycleMs)
	{
		// CreateClientApi prints to stdout; the capture keeps that text so failures and later
		// assertions can show it.
		CStdoutCapture output;
		m_pClient = CMulticastClientApi::CreateClientApi(&m_reactor, location.c_str(), 5, cycleMs);
		m_output = output.Finish();
		ASSERT_NE(m_pClient, nullptr) << m_output;
		m_pClient->RegisterCallback(&m_callback);
	}

	CCheckingReactor m_reactor;
	CRecordingMultiCallback m_callback;
	CMulticastClientApi *m_pClient = nullptr;
	std::string m_output;
};

// Sends FTDC packages as datagrams through a channel of the network factory chain.
void SendDatagrams(CChannel *channel, const std::vector<std::string> &datagrams)
{
	for (const std::string &datagram : datagrams)
		ASSERT_EQ(channel->Write(static_cast<int>(datagram.size()), datagram.data()), static_cast<int>(datagram.size()));
}

} // namespace

TEST_F(MulticastClientApiTest, AUdpClientReceivesPackagesAndHeartbeatsAndReportsSilence)
{
	int port = FreeDatagramPortPair();
	ASSERT_GT(port, 0);
	std::string location = "udp://127.0.0.1:" + std::to_string(port);
	Open(location, 50);
	// One registration, and none from a foreign thread: although the client was opened from the
	// test thread, it was registered on the reactor's thread.
	EXPECT_EQ(m_reactor.m_nRegistrations, 1);
	EXPECT_EQ(m_reactor.m_nForeignRegistrations, 0);

	// The sender is the other side of the pair: it sends from P+1 to P.
	CServiceName name(location.c_str());
	std::unique_ptr<CChannel> sender(CNetworkFactory::GetInstance()->Connect(&name));
	ASSERT_NE(sender, nullptr);
	// The two-package datagram is dropped, so exactly two packages and one heartbeat are expected.
	SendDatagrams(sender.get(), {MarketData(1), Heartbeat(), MarketData(1) + MarketData(2), MarketData(2)});
	ASSERT_TRUE(WaitFor([&] { return m_callback.PackageCount() == 2 && m_callback.HeartbeatCount() == 1; }));
	{
		std::lock_guard<std::mutex> guard(m_callback.m_lock);
		EXPECT_EQ(m_callback.m_packages[0], MarketData(1));
		EXPECT_EQ(m_callback.m_packages[1], MarketData(2));
		EXPECT_EQ(m_callback.m_nTag, 5);
		EXPECT_EQ(m_callback.m_pSession, m_pClient);
		EXPECT_TRUE(m_callback.m_bOnReactorThread);
	}
	// Then silence: every 50 ms check without anything new reports it.
	ASSERT_TRUE(WaitFor([&] { return m_callback.m_nTimeouts >= 2; }));
}

TEST_F(MulticastClientApiTest, LocationsThatGiveNoChannelAreRefused)
{
	int port = FreeDatagramPortPair();
	ASSERT_GT(port, 0);
	int hold = PlatformCreateSocket(SOCK_DGRAM);
	// Holding the port makes the UDP location fail to bind, so it gives no channel either.
	ASSERT_TRUE(PlatformBind(hold, htonl(INADDR_ANY), static_cast<uint16_t>(port)));
	std::string taken = "udp://127.0.0.1:" + std::to_string(port);
	// Each of these locations must yield nullptr and print the refusal with the location quoted.
	for (const char *location : {"", "multi:239.1.1.1:301", "ftp://h:1", "multi://239.1.1.1:301",
			 "multi://255.255@239.1.1.1:301", taken.c_str()}) {
		SCOPED_TRACE(location);
		CStdoutCapture output;
		EXPECT_EQ(CMulticastClientApi::CreateClientApi(&m_reactor, location, 0, 60000), nullptr);
		std::string printed = output.Finish();
		EXPECT_NE(printed.find(std::string("no multicast session. location [") + location + "]"), std::string::npos)
			<< printed;
	}
	CStdoutCapture output;
	// A null reactor or a null location is refused as well.
	EXPECT_EQ(CMulticastClientApi::CreateClientApi(nullptr, taken.c_str(), 0, 60000), nullptr);
	EXPECT_EQ(CMulticastClientApi::CreateClientApi(&m_reactor, nullptr, 0, 60000), nullptr);
	output.Finish();
	// No refused location may leave a registration behind on the reactor.
	EXPECT_EQ(m_reactor.m_nRegistrations, 0);
	PlatformCloseSocket(hold);
}

// The same in a network namespace of its own, where a group can be joined.
class MulticastClientApiInPrivateNetwork : public MulticastClientApiTest
{
};

TEST_F(MulticastClientApiInPrivateNetwork, AMulticastClientReceivesAServersHeartbeatsAndData)
{
	RUN_IN_PRIVATE_NETWORK();
	int port = FreeDatagramPortPair();
	ASSERT_GT(port, 0);
	std::string location = "multi://127.0.0@239.1.2.9:" + std::to_string(port);
	Open(location, 60000);
	EXPECT_NE(m_output.find("bind to multiaddr:239.1.2.9\n"), std::string::npos) << m_output;
	EXPECT_EQ(m_reactor.m_nForeignRegistrations, 0);

	// The sending side: a server-mode session on the client side of the pair (it sends
	// to the group on P), with a short heartbeat cycle, on its own reactor.
	CSelectReactor senderReactor;
	senderReactor.Create();
	ASSERT_TRUE(WaitFor([&] { return senderReactor.IsRunning(); }));
	CServiceName name(location.c_str());
	CStdoutCapture output;
	CChannel *channel = CNetworkFactory::GetInstance()->Connect(&name);
	output.Finish();
	ASSERT_NE(channel, nullptr);
	// A server session on the sending side of the port pair, with a 20 ms heartbeat cycle, on a
	// reactor of its own.
	CMulticastSessionExtend *sender = new CMulticastSessionExtend(&senderReactor, channel, true, 1, 20);

	ASSERT_TRUE(WaitFor([&] { return m_callback.HeartbeatCount() >= 2; }));
	{
		std::lock_guard<std::mutex> guard(m_callback.m_lock);
		EXPECT_EQ(m_callback.m_heartbeats[0], HEARTBEAT_BYTES);
	}
	// Heartbeats alone must never reach HandlePackage.
	EXPECT_EQ(m_callback.PackageCount(), 0u);

	CFTDCPackage package;
	package.Allocate(4000, 1000);
	package.PreparePackage(0x5071, 'L');
	package.SetRequestId(0x00010007);
	std::string content = NumberedContent(8);
	package.Append(content.data(), static_cast<int>(content.size()));
	// SendPackage belongs to the sender's reactor thread: run it there.
	struct CSendTask : public CEventHandler
	{
		CSendTask(CReactor *reactor, CMulticastServerApi *api, CFTDCPackage *package)
			: CEventHandler(reactor), m_pApi(api), m_pPackage(package)
		{
		}
		// Runs SendPackage on the sender's reactor thread, the thread that session belongs to.
		int HandleEvent(int, uint32_t, void *) override { return m_pApi->SendPackage(m_pPackage); }
		CMulticastServerApi *m_pApi;
		CFTDCPackage *m_pPackage;
	} task(&senderReactor, sender, &package);
	// 0 is expected back, which is what SendPackage returns on success.
	EXPECT_EQ(task.SendEvent(1, 0, nullptr), 0);
	ASSERT_TRUE(WaitFor([&] { return m_callback.PackageCount() == 1; }));
	{
		std::lock_guard<std::mutex> guard(m_callback.m_lock);
		// The received bytes must equal the sent package, including the request id that was set.
		EXPECT_EQ(m_callback.m_packages[0], FtdcPackage(0x5071, 0, 0, content, 0, 'L', 0x00010007));
	}
	// The sender's reactor is stopped and joined before the sender is deleted, so its timer cannot
	// fire into a deleted session.
	senderReactor.Stop();
	senderReactor.Join();
	delete sender;
}
