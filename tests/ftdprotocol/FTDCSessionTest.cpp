/*
 * Drives a CFTDCSession end to end with a reactor that never runs: each test fills flows,
 * publishes or subscribes, feeds framed bytes into a fake channel and reads back what the session
 * wrote. The fixture owns the manual clock, reactor, channel and session. Round stands in for one
 * reactor pass: it queries ids, which may start a publish round, and then handles output only when
 * a write id came back. Disconnect reasons reach the recording callback only after the reactor is
 * drained, so most tests drain before checking them. The helper classes record what subscribers,
 * the response handler and the session callback received, in arrival order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channelprotocol/ChannelProtocol.h"
#include "compressprotocol/CompressProtocol.h"
#include "compressprotocol/CompressUtil.h"
#include "event/EventIds.h"
#include "event/FatalStop.h"
#include "flow/CachedFlow.h"
#include "ftdprotocol/FTDCProtocol.h"
#include "ftdprotocol/FTDCSession.h"
#include "platform/Clock.h"
#include "support/FakeChannel.h"
#include "support/RecordingSink.h"
#include "support/TestReactor.h"
#include "support/WireBytes.h"
#include "xmpprotocol/XMPProtocol.h"

using namespace zelvo_zrk;

namespace {

// Subscriber with a fixed series and a received count set by the test. The tests show that the
// next package accepted is the count plus one: with a count of 5, the first package delivered is
// 6. The count rises with each delivery, so later packages are checked against the new position.
class CTestSubscriber : public CFTDCSubscriber
{
public:
	CTestSubscriber(uint16_t series, int count) : m_nSeries(series), m_nCount(count) {}
	void SetCommPhaseNo(uint16_t) override {}
	uint16_t GetSequenceSeries() override { return m_nSeries; }
	int GetReceivedCount() override { return m_nCount; }
	void HandleMessage(CFTDCPackage *package) override
	{
		// Each delivery records the sequence number and a byte copy of the whole package, header
		// included, then runs the optional hook, which lets a test end the session from inside
		// delivery.
		m_sequenceNos.push_back(package->GetSequenceNo());
		m_packages.push_back(std::string(package->Address(), package->Length()));
		m_nCount++;
		if (m_onMessage)
			m_onMessage();
	}
	uint16_t m_nSeries;
	int m_nCount;
	std::vector<uint32_t> m_sequenceNos;
	std::vector<std::string> m_packages;
	std::function<void()> m_onMessage;
};

// Response handler that keeps each package's bytes and type character, and returns 0 for every
// package.
class CRecordingHandler : public CFtdcRspCallback
{
public:
	int HandleResponse(CFTDCPackage *package, CFTDCSession *) override
	{
		m_packages.push_back(std::string(package->Address(), package->Length()));
		m_types.push_back(package->GetType());
		return 0;
	}
	std::vector<std::string> m_packages;
	std::vector<uint8_t> m_types;
};

// Collects disconnect reasons and warnings; a non-empty reason list is how the fixture tells that
// the session has ended.
class CRecordingCallback : public CSessionCallback
{
public:
	void OnSessionConnected(CSession *) override {}
	void OnSessionDisconnected(CSession *, int reason) override { m_reasons.push_back(reason); }
	void OnSessionWarning(CSession *, int eventId, int param) override { m_warnings.push_back({eventId, param}); }
	std::vector<int> m_reasons;
	std::vector<std::pair<int, int>> m_warnings;
};

// A flow of count records, each a version-10 FTDC package with series and number 0 and
// a content naming its index.
void FillFlow(CFlow &flow, int count, int first = 0)
{
	// Records are numbered from first, so FillFlow(flow, 2, 30) appends contents 30 and 31. Series
	// and sequence 0 leave the stamping to the publish round.
	for (int i = first; i < first + count; i++) {
		std::string record = FtdcPackage(0x5001, 0, 0, NumberedContent(static_cast<uint32_t>(i)));
		flow.Append(record.data(), static_cast<int>(record.size()));
	}
}

// An FTDC session over a fake channel on a reactor that never runs: the test drives
// input, output, id queries and timers itself, and drains posted events.
class FTDCSessionTest : public ::testing::Test
{
protected:
	// The manual clock is installed before the session is made, so anything the session reads from
	// the clock comes from the test's clock.
	FTDCSessionTest() : m_flow(false, 0, 8192, 0), m_otherFlow(false, 0, 8192, 0)
	{
		SetClockForTesting(&m_clock);
		m_pReactor = new CTestReactor;
		m_pChannel = new CFakeChannel;
		m_pSession = new CFTDCSession(m_pReactor, m_pChannel);
		m_pSession->SetCallback(&m_callback);
	}
	~FTDCSessionTest() override
	{
		// A session whose disconnect callback has run is left alone here. The reactor is drained
		// before it is deleted so that posted events are handled first, and the clock is
		// uninstalled last.
		if (!Ended())
			delete m_pSession;
		m_pReactor->Drain();
		delete m_pReactor;
		SetClockForTesting(nullptr);
	}
	// This becomes true only once a drained disconnect event has reached the callback; straight
	// after a disconnect and before Drain it is still false.
	bool Ended() const { return !m_callback.m_reasons.empty(); }
	CFTDCProtocol *Ftdc() { return m_pSession->GetFTDCProtocol(); }
	void Receive(const std::string &bytes)
	{
		// Several frames joined in one string arrive as a single read handled by one HandleInput
		// call.
		m_pChannel->AddRead(bytes);
		m_pSession->HandleInput();
	}
	// One reactor round as far as this session is concerned: ids, then output.
	void Round()
	{
		// GetIds may itself run a publish round when nothing is queued. A write id above zero then
		// means data waits, and HandleOutput writes it. Calling Round repeatedly therefore drains
		// a flow up to forty packages at a time.
		int readId = 0, writeId = 0;
		m_pSession->GetIds(&readId, &writeId);
		if (writeId > 0)
			m_pSession->HandleOutput();
	}
	// Splits everything written so far into FTDC packages without the frame and compress headers.
	// The written buffer accumulates, so results grow across calls unless a test clears it.
	std::vector<std::string> WrittenPackages() { return ParseSessionPackages(m_pChannel->m_written); }

	CManualClock m_clock;
	CTestReactor *m_pReactor;
	CFakeChannel *m_pChannel;
	CFTDCSession *m_pSession;
	CRecordingCallback m_callback;
	CCachedFlow m_flow;
	CCachedFlow m_otherFlow;
};

} // namespace

// The FTDC layer must report the session itself as its default callback, and the channel layer
// must send its events to the session. Protocol ids 0, 1 and 2 go to the XMP, FTDC and compress
// layers, in that order.
TEST_F(FTDCSessionTest, StackLayersAndReserves)
{
	EXPECT_EQ(Ftdc()->GetHeaderReserve(), 32 + 2 + 133);
	EXPECT_EQ(Ftdc()->GetProtocolId(), 1);
	EXPECT_EQ(m_pSession->GetCompressProtocol()->GetProtocolId(), 2);
	EXPECT_EQ(m_pSession->GetXMPProtocol()->GetProtocolId(), 0);
	EXPECT_EQ(Ftdc()->GetDefaultCallback(), static_cast<CProtocolCallback *>(m_pSession));
	EXPECT_EQ(m_pSession->GetChannelProtocol()->GetEventTarget(), static_cast<CEventHandler *>(m_pSession));
}

// Each PublishPackages call takes at most 40 records, so 100 records give 40, 40, 20 and then 0.
// Every record is stamped with series 7 and its sequence number, so record i goes out as sequence
// i + 1 while its content keeps index i.
TEST_F(FTDCSessionTest, PublishRoundsStampSeriesAndSequenceFortyAtATime)
{
	FillFlow(m_flow, 100);
	m_pSession->Publish(&m_flow, 7, 0);
	CFTDCPubEndPoint *endPoint = Ftdc()->GetPubEndPoint(7);
	ASSERT_NE(endPoint, nullptr);
	EXPECT_EQ(endPoint->PublishPackages(), 40);
	EXPECT_EQ(endPoint->PublishPackages(), 40);
	EXPECT_EQ(endPoint->PublishPackages(), 20);
	EXPECT_EQ(endPoint->PublishPackages(), 0);
	while (m_pSession->GetChannelProtocol()->HasQueuedData())
		m_pSession->HandleOutput();

	std::vector<std::string> packages = WrittenPackages();
	ASSERT_EQ(packages.size(), 100u);
	for (uint32_t i = 0; i < 100; i++) {
		std::string expected = FtdcPackage(0x5001, 7, i + 1, NumberedContent(i));
		ASSERT_EQ(Hex(packages[i]), Hex(expected)) << i;
	}
	// The wire form of the first: XMP type 2, compress 01 00, then the stamped package.
	EXPECT_EQ(Hex(m_pChannel->m_written.substr(0, 6 + 16)),
		Hex(Bytes({0x02, 0x00, 0x00, 0x4E, 0x01, 0x00, 0x0A, 0x00, 0x20, 0x4C, 0x00, 0x2C, 0x00, 0x07, 0x00, 0x00, 0x50,
			0x01, 0x00, 0x00, 0x00, 0x01})));
}

TEST_F(FTDCSessionTest, ARoundPublishesTheEndPointsInMapOrderAndACleanStartsAfresh)
{
	// Map order: by series mod 53, the series published later first within a bucket.
	const uint16_t published[] = {60, 2, 55, 100, 7};
	// Worked: 55 and 2 share bucket 2, and 55 was published later, so 55 comes first; 60 and 7
	// share bucket 7, and 7 was published later; 100 lands in bucket 47. Taken in bucket order
	// this gives 55, 2, 7, 60, 100. Each flow holds one record numbered by its series, so the
	// content also shows which endpoint sent it.
	std::vector<std::unique_ptr<CCachedFlow>> flows;
	for (uint16_t series : published) {
		flows.emplace_back(new CCachedFlow(false, 0, 8192, 0));
		FillFlow(*flows.back(), 1, series);
		m_pSession->Publish(flows.back().get(), series, 0);
	}
	Round();
	std::vector<std::string> packages = WrittenPackages();
	const uint16_t expected[] = {55, 2, 7, 60, 100};
	ASSERT_EQ(packages.size(), 5u);
	for (size_t i = 0; i < 5; i++)
		EXPECT_EQ(Hex(packages[i]), Hex(FtdcPackage(0x5001, expected[i], 1, NumberedContent(expected[i])))) << i;

	// After the endpoints are cleared only what is published anew goes out.
	Ftdc()->ClearEndPoints();
	// The second round must not resend the five cleared endpoints. Only packages 5 and 6 are new,
	// and the new endpoint starts again at sequence 1.
	CCachedFlow again(false, 0, 8192, 0);
	FillFlow(again, 2, 30);
	m_pSession->Publish(&again, 30, 0);
	Round();
	packages = WrittenPackages();
	ASSERT_EQ(packages.size(), 7u);
	EXPECT_EQ(Hex(packages[5]), Hex(FtdcPackage(0x5001, 30, 1, NumberedContent(30))));
	EXPECT_EQ(Hex(packages[6]), Hex(FtdcPackage(0x5001, 30, 2, NumberedContent(31))));
}

TEST_F(FTDCSessionTest, IdQueriesPublishWhenNothingIsQueued)
{
	FillFlow(m_flow, 100);
	m_pSession->Publish(&m_flow, 4, 0);
	// With nothing queued, this single query runs a publish round. The round queues 40 packages,
	// so both ids come back as 1000.
	int readId = 0, writeId = 0;
	m_pSession->GetIds(&readId, &writeId);
	EXPECT_EQ(readId, 1000);
	EXPECT_EQ(writeId, 1000); // the round queued 40 packages
	EXPECT_EQ(Ftdc()->GetPubEndPoint(4)->GetNextId(), 40);
	readId = writeId = 0;
	m_pSession->GetIds(&readId, &writeId); // still queued: no round
	EXPECT_EQ(Ftdc()->GetPubEndPoint(4)->GetNextId(), 40);
	// Three rounds already send all 100: the first writes the queued 40, and the next two publish
	// and write 40 and 20; the remaining rounds find nothing.
	for (int i = 0; i < 5; i++)
		Round();
	EXPECT_EQ(WrittenPackages().size(), 100u);
}

TEST_F(FTDCSessionTest, PublishingAgainMovesTheEndPointBack)
{
	// The first Round publishes and writes all 20 records, and the second finds nothing left.
	FillFlow(m_flow, 20);
	m_pSession->Publish(&m_flow, 4, 0);
	Round();
	Round();
	EXPECT_EQ(WrittenPackages().size(), 20u);
	m_pChannel->m_written.clear();

	// Publishing series 4 again at position 10 rewinds the endpoint that already exists rather
	// than taking the new flow. Records 10 to 19 therefore go out again as sequences 11 to 20, and
	// the content after the 32-byte header starts at index 10.
	m_pSession->Publish(&m_otherFlow, 4, 10); // keeps its flow: only the position moves
	EXPECT_EQ(Ftdc()->GetPubEndPoint(4)->GetFlow(), &m_flow);
	Round();
	Round();
	std::vector<std::string> packages = WrittenPackages();
	ASSERT_EQ(packages.size(), 10u);
	EXPECT_EQ(FtdcSequenceNo(packages[0]), 11u);
	EXPECT_EQ(packages[0].substr(32), NumberedContent(10));
}

TEST_F(FTDCSessionTest, GroupFlushWritesAfterEachEndPointThatSent)
{
	FillFlow(m_flow, 3);
	FillFlow(m_otherFlow, 2);
	m_pSession->Publish(&m_flow, 1, 0);
	m_pSession->Publish(&m_otherFlow, 4, 0);
	// Series 1 and 4 send 3 and 2 packages, while series 5 sends nothing. Under group flush each
	// endpoint that sent is written right after its part of the round, which gives two writes and
	// leaves no write id.
	CFlow *empty = new CCachedFlow(false, 0, 8192, 0);
	m_pSession->Publish(empty, 5, 0);
	m_pSession->SetTcpSendNoDelayFlag(NO_DELAY_GROUP);
	EXPECT_TRUE(m_pSession->IsGroupFlush());
	int readId = 0, writeId = 0;
	m_pSession->GetIds(&readId, &writeId);
	EXPECT_EQ(writeId, 0); // everything left at once
	EXPECT_EQ(m_pChannel->m_writeSizes.size(), 2u);
	EXPECT_EQ(WrittenPackages().size(), 5u);
	// Disconnect drops every publish endpoint (see the local disconnect test), so none still
	// refers to the flow when it is deleted.
	m_pSession->Disconnect(0);
	delete empty;
}

TEST_F(FTDCSessionTest, GroupFlushedEndPointWithMoreReadyAsksForTheNextRoundAtOnce)
{
	// Under group flush each id query publishes and writes up to 40 of the 100 records. After 40
	// and after 80 more is ready, so the write id stays 1000 and brings the session back for the
	// next round; after the last 20 it drops to 0.
	FillFlow(m_flow, 100);
	m_pSession->Publish(&m_flow, 1, 0);
	m_pSession->SetTcpSendNoDelayFlag(NO_DELAY_GROUP);
	int readId = 0, writeId = 0;
	m_pSession->GetIds(&readId, &writeId);
	EXPECT_FALSE(m_pSession->GetChannelProtocol()->HasQueuedData()); // flushed in the round
	EXPECT_EQ(writeId, 1000); // more is ready: poll for writability, not for the round's end
	EXPECT_EQ(WrittenPackages().size(), 40u);
	readId = writeId = 0;
	m_pSession->GetIds(&readId, &writeId);
	EXPECT_EQ(writeId, 1000);
	readId = writeId = 0;
	m_pSession->GetIds(&readId, &writeId); // the last 20: nothing more is ready
	EXPECT_EQ(writeId, 0);
	EXPECT_EQ(WrittenPackages().size(), 100u);
}

TEST_F(FTDCSessionTest, NoDelayFlags)
{
	// Asking for both no-delay kinds turns on no-delay for every write in the channel and turns
	// group flush off, so the per-write mode wins.
	m_pSession->SetTcpSendNoDelayFlag(NO_DELAY_GROUP | NO_DELAY_EACH);
	EXPECT_TRUE(m_pSession->GetChannelProtocol()->IsSendNoDelay());
	EXPECT_FALSE(m_pSession->IsGroupFlush());
}

TEST_F(FTDCSessionTest, SubscriberGetsTheNextDropsWhatItHasAndAGapEndsTheSession)
{
	// The series 2 subscriber has seen 5 packages, so 6 is next: the old 5 and the second 6 are
	// dropped, and 7 follows 6. Dropped packages never fall through to the response handler, and
	// the whole read is consumed.
	CTestSubscriber subscriber(2, 5);
	m_pSession->RegisterSubscriber(&subscriber);
	CRecordingHandler handler;
	m_pSession->SetRspHandler(&handler);

	Receive(SessionFrame(FtdcPackage(0x5010, 2, 6, "six")) + SessionFrame(FtdcPackage(0x5010, 2, 5, "old")) +
			SessionFrame(FtdcPackage(0x5010, 2, 6, "dup")) + SessionFrame(FtdcPackage(0x5010, 2, 7, "seven")));
	EXPECT_EQ(subscriber.m_sequenceNos, (std::vector<uint32_t>{6, 7}));
	EXPECT_EQ(subscriber.m_packages[1].substr(32), "seven");
	EXPECT_TRUE(handler.m_packages.empty());
	EXPECT_EQ(m_pChannel->PendingReads(), 0u);
	m_pReactor->Drain();
	EXPECT_FALSE(Ended());

	// 9 after 7: a gap. Nothing behind it is delivered, and the session ends.
	CRecordingSink sink;
	// The sink exists before this read so that it captures the report. The series 3 package after
	// the gap would otherwise reach the response handler, which stays empty, so processing stops
	// at the gap.
	Receive(SessionFrame(FtdcPackage(0x5010, 2, 9, "nine")) + SessionFrame(FtdcPackage(0x5010, 3, 1, "other")));
	EXPECT_EQ(subscriber.m_sequenceNos.size(), 2u);
	EXPECT_TRUE(handler.m_packages.empty());
	EXPECT_EQ(m_pChannel->m_nDisconnects, 1);
	EXPECT_TRUE(sink.Saw("package out of sequence"));
	m_pReactor->Drain();
	// The channel was disconnected at once, but the reason reaches the callback only after Drain.
	EXPECT_EQ(m_callback.m_reasons, std::vector<int>{EVENT_FTDC_PACKAGE_ERROR});
}

TEST_F(FTDCSessionTest, FirstSubscriberOfASeriesKeepsIt)
{
	// The second subscriber for series 2 adds no endpoint, and the package goes only to the first.
	CTestSubscriber first(2, 0), second(2, 0);
	m_pSession->RegisterSubscriber(&first);
	m_pSession->RegisterSubscriber(&second);
	EXPECT_EQ(Ftdc()->GetSubEndPointCount(), 1);
	Receive(SessionFrame(FtdcPackage(0x5010, 2, 1, "")));
	EXPECT_EQ(first.m_sequenceNos.size(), 1u);
	EXPECT_TRUE(second.m_sequenceNos.empty());
}

TEST_F(FTDCSessionTest, UnsubscribedPackagesReachTheResponseHandlerWithTheirHeader)
{
	// Packages outside every subscribed series go to the response handler byte for byte, header
	// included, whatever their type character. None of them marks the peer as old.
	CRecordingHandler handler;
	m_pSession->SetRspHandler(&handler);
	std::string response = FtdcPackage(0x5002, 9, 1, NumberedContent(1), 'O');
	std::string request = FtdcPackage(0x5003, 9, 2, "", 'R');
	std::string untyped = FtdcPackage(0x5004, 0, 0, "x");
	Receive(SessionFrame(response) + SessionFrame(request) + SessionFrame(untyped));
	ASSERT_EQ(handler.m_packages.size(), 3u);
	EXPECT_EQ(handler.m_packages[0], response);
	EXPECT_EQ(handler.m_packages[1], request);
	EXPECT_EQ(handler.m_packages[2], untyped);
	EXPECT_FALSE(m_pSession->IsOldPeer());
}

TEST_F(FTDCSessionTest, WithoutAnyHandlerPackagesAreDroppedWithAReport)
{
	CRecordingSink sink;
	// With no subscriber and no response handler, the package is dropped with a report that names
	// its transaction id, and the session stays up.
	Receive(SessionFrame(FtdcPackage(0x5099, 9, 1, "")));
	EXPECT_TRUE(sink.Saw("CFTDCSession, no handler, data lost. Tid [0x00005099]"));
	EXPECT_FALSE(Ended());
}

TEST_F(FTDCSessionTest, EarlyRevisionPeerIsNoticedOnceAndGetsOldModeEndPoints)
{
	CRecordingHandler handler;
	m_pSession->SetRspHandler(&handler);
	// The early package has a 20-byte header where the current form has 32. The handler receives
	// it in the current form, with type 'E', series 3 and sequence 7, and the content after the
	// header unchanged. The old-peer notice is reported once for the two such packages.
	std::string early = Bytes({0x01, 0x4C, 0x00, 0x03, 0x00, 0x00, 0x50, 0x31, 0x00, 0x00, 0x00, 0x07, 0x00, 0x02, 0x00,
							0x0C, 0x00, 0x00, 0x00, 0x2A}) +
						FieldEntry(0x0001, "ab") + FieldEntry(0x0002, "cd");
	CRecordingSink sink;
	Receive(SessionFrame(early) + SessionFrame(early));
	ASSERT_EQ(handler.m_packages.size(), 2u);
	EXPECT_EQ(handler.m_types[0], 'E');
	EXPECT_EQ(FtdcSeries(handler.m_packages[0]), 3);
	EXPECT_EQ(FtdcSequenceNo(handler.m_packages[0]), 7u);
	EXPECT_EQ(handler.m_packages[0].substr(32), early.substr(20));
	int lines = 0;
	for (const auto &report : sink.Reports())
		lines += report.line.find("client using old vorlan api") != std::string::npos;
	EXPECT_EQ(lines, 1);
	EXPECT_TRUE(sink.Saw("Handler[RspHandler]"));
	EXPECT_TRUE(m_pSession->IsOldPeer());

	// Endpoints made from now on send the early revision.
	FillFlow(m_flow, 1);
	// Only endpoints made after the session noticed the old peer are in old mode. Their frame
	// content holds the compress header, a 20-byte early header and then the record's content.
	m_pSession->Publish(&m_flow, 1, 0);
	EXPECT_TRUE(Ftdc()->GetPubEndPoint(1)->IsOldPeer());
	Round();
	Round();
	std::vector<TXmpFrame> frames = ParseXmp(m_pChannel->m_written);
	ASSERT_EQ(frames.size(), 1u);
	const std::string &content = frames[0].content;
	EXPECT_EQ(Hex(content.substr(0, 2 + 12)),
		Hex(Bytes({0x01, 0x00, 0x01, 0x4C, 0x00, 0x01, 0x00, 0x00, 0x50, 0x01, 0x00, 0x00, 0x00, 0x01})));
	EXPECT_EQ(content.substr(2 + 20), NumberedContent(0));
}

TEST_F(FTDCSessionTest, InvalidFtdcPackageEndsTheSession)
{
	// ContentLength 9 for 3 bytes of content.
	std::string bad = FtdcPackage(0x5010, 2, 1, "abc");
	bad[5] = 9;
	// The malformed package ends the session, and the FTDC package error is its only reason.
	Receive(SessionFrame(bad));
	m_pReactor->Drain();
	EXPECT_EQ(m_callback.m_reasons, std::vector<int>{EVENT_FTDC_PACKAGE_ERROR});
}

TEST_F(FTDCSessionTest, CodedContentIsExpandedAndABrokenOneEndsTheSession)
{
	CRecordingHandler handler;
	m_pSession->SetRspHandler(&handler);
	std::string package = FtdcPackage(0x5010, 9, 1, NumberedContent(42));
	// The whole package is coded with ZeroRunLength into a buffer twice its size, and codedLength
	// is updated to the coded size. The result is sent in an XMP type 2 frame behind the compress
	// header 01 03, and the handler must get back exactly the plain package.
	std::vector<unsigned char> coded(package.size() * 2);
	unsigned int codedLength = static_cast<unsigned int>(coded.size());
	ZeroRunLength::Compress(reinterpret_cast<const unsigned char *>(package.data()),
		static_cast<unsigned int>(package.size()), coded.data(), &codedLength);
	std::string content = Bytes({0x01, 0x03}) + std::string(reinterpret_cast<char *>(coded.data()), codedLength);
	Receive(XmpFrame(2, content));
	EXPECT_EQ(handler.m_packages, std::vector<std::string>{package});

	// Replacing the last coded byte with 0xE0 must make expansion fail: nothing more reaches the
	// handler, and the session ends with the package error.
	Receive(XmpFrame(2, content.substr(0, content.size() - 1) + "\xE0"));
	EXPECT_EQ(handler.m_packages.size(), 1u);
	m_pReactor->Drain();
	EXPECT_EQ(m_callback.m_reasons, std::vector<int>{EVENT_FTDC_PACKAGE_ERROR});
}

TEST_F(FTDCSessionTest, PublishedPackagesCanGoOutCoded)
{
	// Once zero-run-length coding is added to the compress layer, published frames start 01 03.
	// Expanding the rest into a 4096-byte buffer, with length shrunk to the output size, must give
	// the same stamped package that a plain publish would send.
	m_pSession->GetCompressProtocol()->AddCompressMethod(COMPRESS_METHOD_ZERO_RUN_LENGTH, 1);
	FillFlow(m_flow, 1);
	m_pSession->Publish(&m_flow, 1, 0);
	Round();
	Round();
	std::vector<TXmpFrame> frames = ParseXmp(m_pChannel->m_written);
	ASSERT_EQ(frames.size(), 1u);
	EXPECT_EQ(Hex(frames[0].content.substr(0, 2)), "01 03");
	std::string expanded(4096, '\0');
	unsigned int length = static_cast<unsigned int>(expanded.size());
	ASSERT_EQ(ZeroRunLength::Decompress(reinterpret_cast<const unsigned char *>(frames[0].content.data() + 2),
				  static_cast<unsigned int>(frames[0].content.size() - 2),
				  reinterpret_cast<unsigned char *>(&expanded[0]), &length),
		0);
	expanded.resize(length);
	EXPECT_EQ(expanded, FtdcPackage(0x5001, 1, 1, NumberedContent(0)));
}

TEST_F(FTDCSessionTest, ErrorEventsEndTheSessionOnceWithTheFirstReason)
{
	// A read error disconnects the channel at once. A heartbeat time-out arriving before the
	// posted end is handled neither disconnects again nor adds a reason, so only the first reason
	// reaches the callback.
	m_pChannel->AddReadError();
	m_pSession->HandleInput();
	EXPECT_EQ(m_pChannel->m_nDisconnects, 1);
	// A heartbeat time-out before the posted end is handled: still one callback.
	m_pSession->HandleEvent(EVENT_HEARTBEAT_TIMEOUT, 0, nullptr);
	EXPECT_EQ(m_pChannel->m_nDisconnects, 1);
	m_pReactor->Drain();
	EXPECT_EQ(m_callback.m_reasons, std::vector<int>{EVENT_CHANNEL_READ_ERROR});
}

TEST_F(FTDCSessionTest, XmpErrorAndHeartbeatEventsBecomeDisconnectReasonsAndWarnings)
{
	// Warnings reach the callback at once with their parameter, without a drain. The four bytes
	// read next make a frame the XMP layer rejects, which ends the session with the XMP package
	// error.
	m_pSession->HandleEvent(EVENT_HEARTBEAT_WARNING, 81, nullptr);
	EXPECT_EQ(m_callback.m_warnings, (std::vector<std::pair<int, int>>{{EVENT_HEARTBEAT_WARNING, 81}}));
	Receive(Bytes({0x02, 0x80, 0x00, 0x00}));
	m_pReactor->Drain();
	EXPECT_EQ(m_callback.m_reasons, std::vector<int>{EVENT_XMP_PACKAGE_ERROR});
}

TEST_F(FTDCSessionTest, SilentPeerTimesOutOnTheInstalledClock)
{
	// Setting the heartbeat timeout queues a message but writes nothing until HandleOutput.
	m_pSession->SetHeartbeatTimeout(10);
	EXPECT_EQ(Hex(m_pChannel->m_written), ""); // queued, not yet written
	m_pSession->HandleOutput();
	EXPECT_EQ(Hex(m_pChannel->m_written), "00 06 00 00 07 04 00 00 00 03");
	// The loop steps the manual clock by 1000 up to eleven times, syncing the reactor and firing
	// the XMP timer at each step, and stops early once the session has ended.
	for (int i = 0; i < 11 && !Ended(); i++) {
		m_clock.Advance(1000);
		m_pReactor->Sync();
		m_pSession->GetXMPProtocol()->OnTimer(TIMER_ID_DEFAULT);
		m_pReactor->Drain();
	}
	EXPECT_EQ(m_callback.m_reasons, std::vector<int>{EVENT_HEARTBEAT_TIMEOUT});
}

TEST_F(FTDCSessionTest, LocalDisconnectPublishesWhatIsReadyThenCloses)
{
	FillFlow(m_flow, 3);
	m_pSession->Publish(&m_flow, 1, 0);
	CTestSubscriber subscriber(2, 0);
	m_pSession->RegisterSubscriber(&subscriber);
	// A local disconnect first sends the three ready records, then drops every publish and
	// subscribe endpoint and closes the channel. The reason passed in, 0, is the one reported.
	EXPECT_EQ(m_pSession->Disconnect(0), 0);
	EXPECT_EQ(WrittenPackages().size(), 3u);
	EXPECT_EQ(Ftdc()->GetPubEndPointCount(), 0);
	EXPECT_EQ(Ftdc()->GetSubEndPointCount(), 0);
	EXPECT_EQ(m_pChannel->m_nDisconnects, 1);
	m_pReactor->Drain();
	EXPECT_EQ(m_callback.m_reasons, std::vector<int>{0});
}

TEST_F(FTDCSessionTest, WriteErrorInsideThePublishRoundKeepsTheEndPointsUntilItEnds)
{
	// Here there are two endpoints of 50 records, no-delay on every write, and a channel whose
	// writes fail. The first write of the round fails, nothing more is tried, and the endpoints
	// are gone by the time the round returns.
	FillFlow(m_flow, 50);
	FillFlow(m_otherFlow, 50);
	m_pSession->Publish(&m_flow, 1, 0);
	m_pSession->Publish(&m_otherFlow, 4, 0);
	m_pSession->SetTcpSendNoDelayFlag(NO_DELAY_EACH);
	m_pChannel->m_bFailWrites = true; // the peer reset the connection
	int readId = 0, writeId = 0;
	m_pSession->GetIds(&readId, &writeId);
	EXPECT_EQ(Ftdc()->GetPubEndPointCount(), 0); // gone once the round returned
	EXPECT_EQ(m_pChannel->m_writeSizes.size(), 1u); // nothing more was tried
	m_pReactor->Drain();
	EXPECT_EQ(m_callback.m_reasons, std::vector<int>{EVENT_CHANNEL_WRITE_ERROR});
}

TEST_F(FTDCSessionTest, LocalDisconnectWhoseRoundFailsToWriteEndsWithTheWriteError)
{
	// The disconnect sends what is ready first. When that write fails, the write error replaces
	// the 0 passed to Disconnect as the reported reason.
	FillFlow(m_flow, 50);
	FillFlow(m_otherFlow, 50);
	m_pSession->Publish(&m_flow, 1, 0);
	m_pSession->Publish(&m_otherFlow, 4, 0);
	m_pSession->SetTcpSendNoDelayFlag(NO_DELAY_GROUP);
	m_pChannel->m_bFailWrites = true;
	EXPECT_EQ(m_pSession->Disconnect(0), 0);
	EXPECT_EQ(Ftdc()->GetPubEndPointCount(), 0);
	m_pReactor->Drain();
	EXPECT_EQ(m_callback.m_reasons, std::vector<int>{EVENT_CHANNEL_WRITE_ERROR});
}

TEST_F(FTDCSessionTest, SubscriberMayEndTheSessionFromItsCallback)
{
	CTestSubscriber subscriber(2, 0);
	// The subscriber disconnects while handling sequence 1, so sequence 2 from the same read is
	// never delivered and the subscribe endpoint is gone.
	subscriber.m_onMessage = [&] { m_pSession->Disconnect(0); };
	m_pSession->RegisterSubscriber(&subscriber);
	Receive(SessionFrame(FtdcPackage(0x5010, 2, 1, "one")) + SessionFrame(FtdcPackage(0x5010, 2, 2, "two")));
	EXPECT_EQ(subscriber.m_sequenceNos, std::vector<uint32_t>{1});
	EXPECT_EQ(Ftdc()->GetSubEndPointCount(), 0);
	m_pReactor->Drain();
	EXPECT_EQ(m_callback.m_reasons, std::vector<int>{0});
}

namespace {

// A response handler that may act on its first package.
class CActingHandler : public CRecordingHandler
{
public:
	// The package is recorded first, and the hook runs only when it is the first one recorded, so
	// the hook fires at most once.
	int HandleResponse(CFTDCPackage *package, CFTDCSession *session) override
	{
		int result = CRecordingHandler::HandleResponse(package, session);
		if (m_onFirst && m_packages.size() == 1)
			m_onFirst();
		return result;
	}
	std::function<void()> m_onFirst;
};

// The ways a callback ends the session in the middle of a read: by disconnecting, or through a
// write that fails.
enum EEndInCallback
{
	SUBSCRIBER_DISCONNECTS,
	SUBSCRIBER_WRITE_FAILS,
	HANDLER_DISCONNECTS,
	HANDLER_WRITE_FAILS
};

} // namespace

TEST_F(FTDCSessionTest, NothingMoreOfAReadIsDeliveredOnceACallbackHasEndedTheSession)
{
	struct TCase
	{
		EEndInCallback end;
		const char *name;
		int reason;
	};
	const TCase cases[] = {
		{SUBSCRIBER_DISCONNECTS, "subscriber disconnects", 0},
		{SUBSCRIBER_WRITE_FAILS, "subscriber's write fails", EVENT_CHANNEL_WRITE_ERROR},
		{HANDLER_DISCONNECTS, "response handler disconnects", 0},
		{HANDLER_WRITE_FAILS, "response handler's write fails", EVENT_CHANNEL_WRITE_ERROR},
	};
	// Each case builds its own clock, reactor, channel and session, so every case starts from a
	// fresh session.
	for (const TCase &item : cases) {
		SCOPED_TRACE(item.name);
		CManualClock clock;
		SetClockForTesting(&clock);
		CTestReactor reactor;
		CFakeChannel *channel = new CFakeChannel;
		CFTDCSession *session = new CFTDCSession(&reactor, channel);
		CRecordingCallback callback;
		session->SetCallback(&callback);
		CTestSubscriber subscriber(2, 0);
		session->RegisterSubscriber(&subscriber);
		CActingHandler handler;
		session->SetRspHandler(&handler);

		// The callback's own request goes out at once, into a connection that has failed.
		CPackage request;
		request.Allocate(100, 0);
		request.Reset();
		// The disconnect cases end with reason 0. The others make the channel's writes fail and
		// push an empty 100-byte package with no-delay on, so the write is tried at once, fails
		// inside the callback and becomes the write error.
		auto end = [&] {
			if (item.end == SUBSCRIBER_DISCONNECTS || item.end == HANDLER_DISCONNECTS) {
				session->Disconnect(0);
				return;
			}
			channel->m_bFailWrites = true;
			session->GetChannelProtocol()->SetSendNoDelay();
			session->GetChannelProtocol()->Push(&request, nullptr);
		};
		bool bySubscriber = item.end == SUBSCRIBER_DISCONNECTS || item.end == SUBSCRIBER_WRITE_FAILS;
		if (bySubscriber)
			subscriber.m_onMessage = end;
		else
			handler.m_onFirst = end;

		// One read: the package that ends the session, then more of both kinds, among
		// them a package behind a gap in the subscribed series.
		std::string first = bySubscriber ? SessionFrame(FtdcPackage(0x5010, 2, 1, "first"))
										 : SessionFrame(FtdcPackage(0x5020, 3, 1, "first"));
		// In the subscriber cases the next package is series 2 sequence 3, behind a gap. In the
		// handler cases it is sequence 1, which the subscriber would accept. None of the following
		// packages may be delivered once the session has ended.
		channel->AddRead(first + SessionFrame(FtdcPackage(0x5010, 2, bySubscriber ? 3 : 1, "behind")) +
						 SessionFrame(FtdcPackage(0x5020, 3, 2, "unsubscribed")) +
						 SessionFrame(FtdcPackage(0x5010, 2, 2, "late")));
		session->HandleInput();

		// Exactly one package reached the callback that ended the session, and none reached the
		// other one.
		EXPECT_EQ(subscriber.m_packages.size(), bySubscriber ? 1u : 0u);
		EXPECT_EQ(handler.m_packages.size(), bySubscriber ? 0u : 1u);
		reactor.Drain();
		EXPECT_EQ(callback.m_reasons, std::vector<int>{item.reason});
		SetClockForTesting(nullptr);
	}
}

TEST(SessionId, ConsecutiveSessionsCountUpUnderTheTime)
{
	CManualClock clock;
	SetClockForTesting(&clock);
	CTestReactor reactor;
	CFTDCSession *first = new CFTDCSession(&reactor, new CFakeChannel);
	CFTDCSession *second = new CFTDCSession(&reactor, new CFakeChannel);
	// Sessions made one after another get consecutive ids, and the upper 16 bits of an id must
	// equal the low 16 bits of 1700000000.
	EXPECT_EQ(second->GetSessionID(), first->GetSessionID() + 1);
	EXPECT_EQ(first->GetSessionID() >> 16, 1700000000u & 0xFFFF);
	delete first;
	delete second;
	SetClockForTesting(nullptr);
}

TEST(SessionDeathTest, NullChannelIsADesignError)
{
	// Building a session on a null channel must stop the process with the fatal exit status and a
	// design-error message. dup2 sends standard output into standard error, the stream that
	// EXPECT_EXIT matches against.
	EXPECT_EXIT(
		{
			dup2(2, 1);
			CTestReactor reactor;
			CFTDCSession session(&reactor, nullptr);
		},
		testing::ExitedWithCode(FATAL_EXIT_STATUS), "DesignError:CQlnControl can't use NULL channel in line");
}
