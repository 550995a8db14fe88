/*
 * Tests how CSession and CXMPSession turn events into an end of session, reported once through
 * OnSessionDisconnected with its reason. The reports come only after reactor.Drain() runs the
 * reactor's queued work, so each check of the callback follows a Drain. A local Disconnect flushes
 * pending output first, and a failed flush is reported as a write error. The XMP session stacks
 * its protocol on the channel protocol and ends on heartbeat and XMP errors.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channelprotocol/ChannelProtocol.h"
#include "channelprotocol/Session.h"
#include "event/EventIds.h"
#include "support/FakeChannel.h"
#include "support/RecordingSink.h"
#include "support/TestReactor.h"
#include "xmpprotocol/XMPProtocol.h"
#include "xmpprotocol/XMPSession.h"

using namespace zelvo_zrk;

namespace {

// Keeps every disconnect reason and warning event id in the order reported.
class CRecordingCallback : public CSessionCallback
{
public:
	void OnSessionConnected(CSession *) override {}
	void OnSessionDisconnected(CSession *, int reason) override { m_reasons.push_back(reason); }
	void OnSessionWarning(CSession *, int eventId, int) override { m_warnings.push_back(eventId); }
	std::vector<int> m_reasons;
	std::vector<int> m_warnings;
};

} // namespace

TEST(Session, PlainSessionEndsOnlyForChannelErrorsAndLocalDisconnects)
{
	struct TCase
	{
		int event;
		bool ends;
	};
	// Only the two channel errors end a plain session; the heartbeat and package events are
	// neither an end nor a warning for it.
	const TCase cases[] = {{EVENT_CHANNEL_READ_ERROR, true},	{EVENT_CHANNEL_WRITE_ERROR, true},
		{EVENT_HEARTBEAT_TIMEOUT, false}, {EVENT_XMP_PACKAGE_ERROR, false},
		{EVENT_FTDC_PACKAGE_ERROR, false}, {EVENT_HEARTBEAT_WARNING, false}};
	for (const TCase &c : cases) {
		CTestReactor reactor;
		CRecordingCallback callback;
		CFakeChannel *channel = new CFakeChannel;
		CSession *session = new CSession(&reactor, channel, 1024);
		session->SetCallback(&callback);
		// HandleEvent returns 0 whether or not the event ends the session.
		EXPECT_EQ(session->HandleEvent(c.event, 0, nullptr), 0);
		reactor.Drain();
		if (c.ends) {
			EXPECT_EQ(callback.m_reasons, std::vector<int>{c.event});
		} else {
			EXPECT_TRUE(callback.m_reasons.empty()) << c.event;
			EXPECT_TRUE(callback.m_warnings.empty());
			// Shows the session is still live: a local Disconnect(0) is then reported with reason
			// 0.
			session->Disconnect(0);
			reactor.Drain();
			EXPECT_EQ(callback.m_reasons, std::vector<int>{0});
		}
	}
}

TEST(Session, SecondDisconnectBeforeTheEndIsHandledReportsOnlyTheFirst)
{
	CTestReactor reactor;
	CRecordingCallback callback;
	CFakeChannel *channel = new CFakeChannel;
	CSession *session = new CSession(&reactor, channel, 1024);
	session->SetCallback(&callback);
	// The first reason is kept; the second Disconnect also returns 0 but closes the channel no
	// more.
	EXPECT_EQ(session->Disconnect(EVENT_CHANNEL_WRITE_ERROR), 0);
	EXPECT_EQ(session->Disconnect(0), 0);
	EXPECT_EQ(channel->m_nDisconnects, 1); // the second closes nothing more
	reactor.Drain();
	EXPECT_EQ(callback.m_reasons, std::vector<int>{EVENT_CHANNEL_WRITE_ERROR});
}

TEST(Session, LocalDisconnectFlushesFirstAndAFailedFlushIsAWriteError)
{
	CTestReactor reactor;
	CRecordingCallback callback;
	CFakeChannel *channel = new CFakeChannel;
	CSession *session = new CSession(&reactor, channel, 1024);
	session->SetCallback(&callback);
	CPackage package;
	package.Allocate(5, 0);
	package.Reset();
	package.Truncate(0);
	package.Append("bytes", 5);
	// Leaves 5 bytes pending in the channel protocol, so Disconnect must write them before
	// closing.
	session->GetChannelProtocol()->Push(&package, nullptr);
	channel->m_bFailWrites = true;
	// The flush fails, so Disconnect returns a negative result and the reason reported becomes
	// EVENT_CHANNEL_WRITE_ERROR instead of 0.
	EXPECT_LT(session->Disconnect(0), 0);
	reactor.Drain();
	EXPECT_EQ(callback.m_reasons, std::vector<int>{EVENT_CHANNEL_WRITE_ERROR});
}

TEST(Session, EnableTcpSendNoDelayWritesThrough)
{
	CTestReactor reactor;
	CSession *session = new CSession(&reactor, new CFakeChannel, 1024);
	CRecordingSink sink;
	session->EnableTcpSendNoDelay();
	EXPECT_TRUE(session->GetChannelProtocol()->IsSendNoDelay());
	char text[64];
	// The expected log line shows the session id as 8 hex digits.
	snprintf(text, sizeof(text), "EnableTcpSendNoDelay, SessionID[0x%08x]", session->GetSessionID());
	EXPECT_TRUE(sink.Saw(text));
	delete session;
}

TEST(XMPSession, HeartbeatEventsEndItAndTheWarningIsIgnored)
{
	for (int event : {EVENT_HEARTBEAT_TIMEOUT, EVENT_HEARTBEAT_SEND_ERROR, EVENT_XMP_PACKAGE_ERROR}) {
		CTestReactor reactor;
		CRecordingCallback callback;
		CXMPSession *session = new CXMPSession(&reactor, new CFakeChannel);
		session->SetCallback(&callback);
		// A heartbeat warning and an FTDC package error neither end an XMP session nor reach
		// OnSessionWarning.
		session->HandleEvent(EVENT_HEARTBEAT_WARNING, 90, nullptr);
		session->HandleEvent(EVENT_FTDC_PACKAGE_ERROR, 0, nullptr);
		reactor.Drain();
		EXPECT_TRUE(callback.m_warnings.empty());
		EXPECT_TRUE(callback.m_reasons.empty());
		session->HandleEvent(event, 0, nullptr);
		reactor.Drain();
		EXPECT_EQ(callback.m_reasons, std::vector<int>{event});
	}
}

TEST(XMPSession, StacksXmpOnTheChannelProtocolAndSetsTheTimeout)
{
	CTestReactor reactor;
	CFakeChannel *channel = new CFakeChannel;
	CXMPSession *session = new CXMPSession(&reactor, channel);
	CXMPProtocol *xmp = session->GetXMPProtocol();
	EXPECT_EQ(session->GetChannelProtocol()->GetFirstUpper(), xmp);
	// The XMP layer sits on the channel protocol as id 0 and sends its events to the session.
	EXPECT_EQ(xmp->GetProtocolId(), 0);
	EXPECT_EQ(xmp->GetEventTarget(), static_cast<CEventHandler *>(session));
	CRecordingSink sink;
	session->SetHeartbeatTimeout(30);
	EXPECT_EQ(xmp->GetTimeout(), 30u);
	EXPECT_TRUE(sink.Saw("XMPSession::SetHeartbeatTimeout[30]s, SessionID[0x"));
	session->HandleOutput();
	// HandleOutput writes 10 bytes to the channel.
	EXPECT_EQ(channel->m_written.size(), 10u);
	delete session;
}
