/*
 * Tests the channel protocol against a fake channel. It covers creating and flushing the write
 * cache, write-through, partial and failed writes, the bound on queued bytes, and datagram writes
 * and reads. It also covers how input is read, framed by an XMP layer and passed up. The fixture
 * builds a channel protocol on a fake channel, can stack XMP and a recording sink layer on top,
 * and points events at a recorder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channelprotocol/ChannelProtocol.h"
#include "channelprotocol/Session.h"
#include "event/EventIds.h"
#include "support/FakeChannel.h"
#include "support/TestReactor.h"
#include "support/WireBytes.h"
#include "xmpprotocol/XMPProtocol.h"

using namespace zelvo_zrk;

namespace {

// Keeps each event id and its sender pointer, so tests can check which layer raised what.
class CEventRecorder : public CEventHandler
{
public:
	explicit CEventRecorder(CReactor *reactor) : CEventHandler(reactor) {}
	int HandleEvent(int id, uint32_t, void *pParam) override
	{
		m_events.push_back(id);
		m_pLastSender = pParam;
		return 0;
	}
	std::vector<int> m_events;
	void *m_pLastSender = nullptr;
};

// A top layer that keeps each package's bytes as a string and returns m_nResult, so a test can
// make it refuse packages.
class CSinkLayer : public CProtocol
{
public:
	explicit CSinkLayer(CReactor *reactor) : CProtocol(reactor, 0, nullptr, nullptr) {}
	int HandlePackage(CPackage *package, CProtocol *) override
	{
		m_received.push_back(std::string(package->Address(), package->Length()));
		return m_nResult;
	}
	std::vector<std::string> m_received;
	int m_nResult = 0;
};

// A package of the given bytes with room in front, as an upper layer pushes it.
class CBytesPackage : public CPackage
{
public:
	explicit CBytesPackage(const std::string &bytes)
	{
		// Allocated with 16 bytes in front, so lower layers can push their headers before these
		// bytes.
		Allocate(static_cast<int>(bytes.size()), 16);
		Reset();
		Truncate(0);
		Append(bytes.data(), static_cast<int>(bytes.size()));
	}
};

class ChannelProtocolTest : public ::testing::Test
{
protected:
	// 4358 matches XMP_SESSION_MAX_PACKAGE_SIZE, the read room that the input tests check against.
	void Make(int type = CT_STREAM, int maxPackageSize = 4358)
	{
		m_pChannel = new CFakeChannel(type);
		m_pProtocol = new CChannelProtocol(&m_reactor, m_pChannel, maxPackageSize);
		m_pProtocol->SetEventTarget(&m_target);
	}
	void TearDown() override
	{
		delete m_pXmp;
		delete m_pProtocol;
		delete m_pChannel;
	}
	// XMP on top with id 0, and a sink for XMP type 2 above it.
	void StackXmp()
	{
		m_pXmp = new CXMPProtocol(&m_reactor);
		m_pXmp->AttachLower(m_pProtocol, 0);
		// The sink is attached under XMP type 2, so XmpFrame(2, ...) payloads reach it.
		m_sink.AttachLower(m_pXmp, 2);
	}
	void Push(const std::string &bytes)
	{
		CBytesPackage package(bytes);
		m_pProtocol->Push(&package, nullptr);
	}

	CTestReactor m_reactor;
	CEventRecorder m_target{&m_reactor};
	CSinkLayer m_sink{&m_reactor};
	CFakeChannel *m_pChannel = nullptr;
	CChannelProtocol *m_pProtocol = nullptr;
	CXMPProtocol *m_pXmp = nullptr;
};

} // namespace

TEST_F(ChannelProtocolTest, WriteCacheIsMadeOnTheFirstQueuedWrite)
{
	Make();
	EXPECT_FALSE(m_pProtocol->HasWriteCache());
	// Flushing with nothing queued does not create the cache.
	EXPECT_EQ(m_pProtocol->Flush(), 0);
	EXPECT_FALSE(m_pProtocol->HasWriteCache());
	Push("abc");
	EXPECT_TRUE(m_pProtocol->HasWriteCache());
	EXPECT_TRUE(m_pProtocol->HasQueuedData());
}

TEST_F(ChannelProtocolTest, QueuedBytesLeaveInChunksOfAtMost8192AndEightWritesPerFlush)
{
	Make();
	std::string all;
	for (int i = 0; i < 100; i++) {
		std::string package(1000, static_cast<char>('A' + i % 26));
		all += package;
		Push(package);
	}
	EXPECT_TRUE(m_pChannel->m_written.empty()); // write-through is off

	// A flush writes at most eight chunks of at most 8192 bytes, 65536 bytes in all, so the 100000
	// queued bytes need at least two flushes.
	int flushes = 0;
	while (m_pProtocol->HasQueuedData()) {
		size_t before = m_pChannel->m_writeSizes.size();
		EXPECT_EQ(m_pProtocol->Flush(), 0);
		EXPECT_LE(m_pChannel->m_writeSizes.size() - before, 8u);
		flushes++;
	}
	for (int size : m_pChannel->m_writeSizes)
		EXPECT_LE(size, 8192);
	EXPECT_EQ(m_pChannel->m_written, all);
	EXPECT_GE(flushes, 2); // 100000 bytes cannot leave in one flush of 65536
}

TEST_F(ChannelProtocolTest, WriteThroughFlushesEachPush)
{
	Make();
	m_pProtocol->SetSendNoDelay();
	Push("first");
	EXPECT_EQ(m_pChannel->m_written, "first");
	Push("second");
	EXPECT_EQ(m_pChannel->m_written, "firstsecond");
	EXPECT_FALSE(m_pProtocol->HasQueuedData());
}

TEST_F(ChannelProtocolTest, PartialWritesStopTheFlushAndKeepTheOrder)
{
	Make();
	Push("0123456789");
	Push("abcdef");
	// The channel takes only 4 more bytes, so the next write is short.
	m_pChannel->m_nAcceptBudget = 4;
	EXPECT_EQ(m_pProtocol->Flush(), 0);
	EXPECT_EQ(m_pChannel->m_written, "0123");
	EXPECT_EQ(m_pChannel->m_writeSizes.size(), 1u); // stopped after the short write
	int readId = 0, writeId = 0;
	m_pProtocol->GetIds(&readId, &writeId);
	EXPECT_EQ(readId, 1000);
	EXPECT_EQ(writeId, 1000); // still queued: watch for writability

	// With the budget lifted, HandleOutput writes the rest in order and stops watching for
	// writability.
	m_pChannel->m_nAcceptBudget = -1;
	m_pProtocol->HandleOutput();
	EXPECT_EQ(m_pChannel->m_written, "0123456789abcdef");
	readId = writeId = 0;
	m_pProtocol->GetIds(&readId, &writeId);
	EXPECT_EQ(writeId, 0);
}

TEST_F(ChannelProtocolTest, WriteErrorRaisesTheEventAndReturnsTheFailure)
{
	Make();
	Push("abc");
	m_pChannel->m_bFailWrites = true;
	EXPECT_LT(m_pProtocol->Flush(), 0);
	EXPECT_EQ(m_target.m_events, std::vector<int>{EVENT_CHANNEL_WRITE_ERROR});
	// The sender passed with the event is the channel protocol, seen as a CProtocol.
	EXPECT_EQ(m_target.m_pLastSender, static_cast<void *>(static_cast<CProtocol *>(m_pProtocol)));
	// The timer's flush tries again (and fails again).
	m_pProtocol->OnTimer(1);
	EXPECT_EQ(m_target.m_events.size(), 2u);
}

TEST_F(ChannelProtocolTest, ClosedChannelIsNeitherFlushedNorPolled)
{
	Make();
	Push("abc");
	m_pChannel->Disconnect();
	// A disconnected channel makes Flush return 0 without writing, and both ids drop to 0.
	EXPECT_EQ(m_pProtocol->Flush(), 0);
	EXPECT_TRUE(m_pChannel->m_writeSizes.empty());
	int readId = 7, writeId = 7;
	m_pProtocol->GetIds(&readId, &writeId);
	EXPECT_EQ(readId, 0);
	EXPECT_EQ(writeId, 0);
}

TEST_F(ChannelProtocolTest, APeerThatTakesNothingEndsTheSessionOnceTheCacheIsFull)
{
	CTestReactor reactor;
	CFakeChannel *channel = new CFakeChannel;
	channel->m_nAcceptBudget = 0; // the peer keeps its session but reads nothing
	CSession *session = new CSession(&reactor, channel, 4096);
	struct CReasons : public CSessionCallback
	{
		void OnSessionConnected(CSession *) override {}
		void OnSessionDisconnected(CSession *, int reason) override { m_reasons.push_back(reason); }
		void OnSessionWarning(CSession *, int, int) override {}
		std::vector<int> m_reasons;
	} callback;
	session->SetCallback(&callback);
	CChannelProtocol *protocol = session->GetChannelProtocol();

	CBytesPackage package(std::string(4000, 'p'));
	// This many 4000-byte packages fit under the bound, so every one of these pushes must succeed
	// without ending the session.
	const long long fitting = CHANNEL_WRITE_CACHE_LIMIT / 4000;
	for (long long i = 0; i < fitting; i++) {
		ASSERT_EQ(protocol->Push(&package, nullptr), 0) << i;
		// Flushing on every thousandth push shows that a socket taking nothing neither frees room
		// nor fails the flush.
		if (i % 1000 == 0) {
			ASSERT_EQ(protocol->Flush(), 0); // the socket takes nothing
		}
	}
	EXPECT_EQ(protocol->GetQueuedBytes(), fitting * 4000);
	EXPECT_TRUE(callback.m_reasons.empty());

	// The next package would pass the bound: not queued, and the session ends as on a
	// write error.
	EXPECT_EQ(protocol->Push(&package, nullptr), -1);
	EXPECT_EQ(protocol->Push(&package, nullptr), -1);
	EXPECT_EQ(protocol->GetQueuedBytes(), fitting * 4000);
	EXPECT_EQ(channel->m_nDisconnects, 1);
	// The callback sees the reason only after the reactor is drained.
	reactor.Drain();
	EXPECT_EQ(callback.m_reasons, std::vector<int>{EVENT_CHANNEL_WRITE_ERROR});
}

TEST_F(ChannelProtocolTest, BytesTheSocketTookMakeRoomInTheCache)
{
	Make();
	m_pChannel->m_nAcceptBudget = 0;
	CBytesPackage package(std::string(4000, 'q'));
	const long long fitting = CHANNEL_WRITE_CACHE_LIMIT / 4000;
	for (long long i = 0; i < fitting; i++)
		ASSERT_EQ(m_pProtocol->Push(&package, nullptr), 0);
	// The peer reads again: what one flush wrote is room for more.
	m_pChannel->m_nAcceptBudget = 8000;
	ASSERT_EQ(m_pProtocol->Flush(), 0);
	// The 8000 bytes that left the cache are room for exactly two more 4000-byte packages. The
	// third would pass the bound, so it fails with the write-error event.
	EXPECT_EQ(m_pProtocol->GetQueuedBytes(), fitting * 4000 - 8000);
	EXPECT_EQ(m_pProtocol->Push(&package, nullptr), 0);
	EXPECT_EQ(m_pProtocol->Push(&package, nullptr), 0);
	EXPECT_TRUE(m_target.m_events.empty());
	EXPECT_EQ(m_pProtocol->Push(&package, nullptr), -1);
	EXPECT_EQ(m_target.m_events, std::vector<int>{EVENT_CHANNEL_WRITE_ERROR});
}

TEST_F(ChannelProtocolTest, DatagramPushWritesOnceAndQueuesNothing)
{
	Make(CT_DATAGRAM);
	CBytesPackage whole("datagram");
	EXPECT_EQ(m_pProtocol->Push(&whole, nullptr), 0);
	EXPECT_EQ(m_pChannel->m_written, "datagram");

	// A write limit below the datagram's length makes its single write short. A datagram push
	// reports that as a failure and does not queue it.
	m_pChannel->m_nWriteLimit = 3;
	CBytesPackage cut("longer one");
	EXPECT_EQ(m_pProtocol->Push(&cut, nullptr), -1);
	EXPECT_FALSE(m_pProtocol->HasQueuedData());
	EXPECT_FALSE(m_pProtocol->HasWriteCache());
}

TEST_F(ChannelProtocolTest, TwoXmpPackagesInOneReadGoUpTogetherAndACutOneWaitsForTheRest)
{
	Make();
	StackXmp();
	std::string third = XmpFrame(2, "third!");
	// Two whole frames and the first 5 bytes of a third arrive in one read.
	m_pChannel->AddRead(XmpFrame(2, "one") + XmpFrame(2, "two") + third.substr(0, 5));
	// An empty read ends the first input while the cut frame still waits.
	m_pChannel->AddReadNothing();
	EXPECT_EQ(m_pProtocol->HandleInput(), 0);
	EXPECT_EQ(m_sink.m_received, (std::vector<std::string>{"one", "two"}));

	m_pChannel->AddRead(third.substr(5));
	EXPECT_EQ(m_pProtocol->HandleInput(), 0);
	EXPECT_EQ(m_sink.m_received, (std::vector<std::string>{"one", "two", "third!"}));
	// While the 5 bytes of the cut package wait, a read asks only for the room behind them.
	ASSERT_GE(m_pChannel->m_readSizes.size(), 3u);
	EXPECT_EQ(m_pChannel->m_readSizes[0], 4358);
	EXPECT_EQ(m_pChannel->m_readSizes[1], 4358 - 5);
	EXPECT_EQ(m_pChannel->m_readSizes[2], 4358 - 5);
}

TEST_F(ChannelProtocolTest, AtMostEightReadsPerInputAndReadErrorsRaiseTheEvent)
{
	Make();
	StackXmp();
	for (int i = 0; i < 10; i++)
		m_pChannel->AddRead(XmpFrame(2, std::to_string(i)));
	EXPECT_EQ(m_pProtocol->HandleInput(), 0);
	EXPECT_EQ(m_sink.m_received.size(), 8u);
	EXPECT_EQ(m_pChannel->PendingReads(), 2u);

	m_pChannel->AddReadError();
	// The two frames still pending are read and passed up before the error read makes the input
	// return -1.
	EXPECT_EQ(m_pProtocol->HandleInput(), -1);
	EXPECT_EQ(m_sink.m_received.size(), 10u);
	EXPECT_EQ(m_target.m_events, std::vector<int>{EVENT_CHANNEL_READ_ERROR});
}

TEST_F(ChannelProtocolTest, OnASocketThatAShortReadEmptiesTheShortReadIsTheLastOfTheInput)
{
	std::string a = XmpFrame(2, "a"), b = XmpFrame(2, "b"), c = XmpFrame(2, "c"), d = XmpFrame(2, "d");
	// The room is two frames: a read that fills it may leave more behind and is followed
	// by another; the short one after it ends the input and the rest waits for the socket.
	Make(CT_STREAM, static_cast<int>(a.size() + b.size()));
	StackXmp();
	m_pChannel->m_bShortReadEmpties = true;
	m_pChannel->AddRead(a + b);
	m_pChannel->AddRead(c);
	m_pChannel->AddRead(d);
	EXPECT_EQ(m_pProtocol->HandleInput(), 0);
	EXPECT_EQ(m_sink.m_received, (std::vector<std::string>{"a", "b", "c"}));
	// Two reads happened: a + b filled the room, and c was short and ended the input with d still
	// pending.
	EXPECT_EQ(m_pChannel->m_readSizes.size(), 2u);
	EXPECT_EQ(m_pChannel->PendingReads(), 1u);

	EXPECT_EQ(m_pProtocol->HandleInput(), 0);
	EXPECT_EQ(m_sink.m_received, (std::vector<std::string>{"a", "b", "c", "d"}));
	EXPECT_EQ(m_pChannel->m_readSizes.size(), 3u);

	// A cut frame read short waits for its rest in the same way, then goes up whole.
	m_pChannel->AddRead(a.substr(0, 3));
	m_pChannel->AddRead(a.substr(3));
	EXPECT_EQ(m_pProtocol->HandleInput(), 0);
	// The first 3 bytes are a short read, so the input ends before anything is passed up.
	EXPECT_EQ(m_sink.m_received.size(), 4u);
	EXPECT_EQ(m_pProtocol->HandleInput(), 0);
	EXPECT_EQ(m_sink.m_received.back(), "a");
	EXPECT_TRUE(m_target.m_events.empty());
}

TEST_F(ChannelProtocolTest, ShortReadsGoOnWhereTheyDoNotEmptyTheSocketOrTheChannelHoldsInput)
{
	struct TCase
	{
		const char *name;
		bool shortReadEmpties;
		bool buffered;
	};
	// Without m_bShortReadEmpties, or with a channel still holding buffered input, a short read
	// does not end the input, so all three frames are read.
	for (const TCase &row : {TCase{"plain channel", false, false}, TCase{"holds input", true, true}}) {
		SCOPED_TRACE(row.name);
		TearDown();
		// Nulled after the manual TearDown so the fixture's own TearDown does not delete them
		// again.
		m_pXmp = nullptr;
		m_pProtocol = nullptr;
		m_pChannel = nullptr;
		m_sink.m_received.clear();
		Make();
		StackXmp();
		m_pChannel->m_bShortReadEmpties = row.shortReadEmpties;
		m_pChannel->m_bBufferedWhilePending = row.buffered;
		for (int i = 0; i < 3; i++)
			m_pChannel->AddRead(XmpFrame(2, std::to_string(i)));
		EXPECT_EQ(m_pProtocol->HandleInput(), 0);
		EXPECT_EQ(m_sink.m_received, (std::vector<std::string>{"0", "1", "2"}));
		EXPECT_EQ(m_pChannel->PendingReads(), 0u);
	}
}

TEST_F(ChannelProtocolTest, AnUpperRefusalIsReturnedAndStopsTheReads)
{
	Make();
	StackXmp();
	m_sink.m_nResult = -1;
	m_pChannel->AddRead(XmpFrame(2, "a"));
	m_pChannel->AddRead(XmpFrame(2, "b"));
	EXPECT_EQ(m_pProtocol->HandleInput(), -1);
	// The refusal stops the reads after the first one, leaving the second frame pending.
	EXPECT_EQ(m_pChannel->PendingReads(), 1u);
	// The refused package is still at the front of the read package.
	EXPECT_EQ(std::string(m_pProtocol->GetReadPackage()->Address(), m_pProtocol->GetReadPackage()->Length()),
		XmpFrame(2, "a"));
}

TEST_F(ChannelProtocolTest, AFullReadBufferEndsTheConnectionAsAReadError)
{
	Make(CT_STREAM, 16);
	StackXmp();
	// A frame claiming 100 bytes of content can never fit 16 bytes.
	m_pChannel->AddRead(XmpFrame(2, std::string(100, 'x')));
	// The 16 bytes of room fill before the frame can complete, and that ends the input as a read
	// error.
	EXPECT_EQ(m_pProtocol->HandleInput(), -1);
	EXPECT_EQ(m_target.m_events, std::vector<int>{EVENT_CHANNEL_READ_ERROR});
	EXPECT_TRUE(m_sink.m_received.empty());
}

TEST_F(ChannelProtocolTest, DatagramReadStartsAnEmptyViewEachTime)
{
	Make(CT_DATAGRAM);
	StackXmp();
	m_pChannel->AddRead(XmpFrame(2, "d1"));
	m_pChannel->AddRead(XmpFrame(2, "d2"));
	EXPECT_EQ(m_pProtocol->HandleInput(), 0);
	EXPECT_EQ(m_sink.m_received, (std::vector<std::string>{"d1", "d2"}));
	// Each datagram read asks for the whole room, because nothing carries over from one datagram
	// to the next.
	EXPECT_EQ(m_pChannel->m_readSizes[0], 4358);
	EXPECT_EQ(m_pChannel->m_readSizes[1], 4358);
}
