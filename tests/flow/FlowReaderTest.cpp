/*
 * Exercises CFlowReader over cached flows. A reader is attached to a flow at a start id, and each
 * GetNext call either copies the next record into the caller's package or, in attach mode, points
 * the package at the stored bytes. The reader's id moves past a record only when that record was
 * read. The helpers build records whose text is "r" plus the flow's count before the append, so
 * each record names its own id. The tests cover waiting at the end, a phase change that empties
 * the flow, reads with no flow or no package, a record that a queue flow's limit has released, and
 * FTDC packages read back the way a publisher forwards them.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "flow/CachedFlow.h"
#include "flow/FlowReader.h"
#include "flow/QueueCachedFlow.h"
#include "ftdprotocol/FTDCPackage.h"

using namespace zelvo_zrk;

namespace {

// Copies the package's current bytes into a string, so the result compares by content and stays
// valid after the package is reset or reused.
std::string View(CPackage &package)
{
	return std::string(package.Address(), package.Length());
}

// Each text comes from GetCount before the append, so an empty flow gets r0, r1, r2, and a later
// call continues the numbering.
void AppendTexts(CFlow &flow, int count)
{
	for (int i = 0; i < count; i++) {
		std::string text = "r" + std::to_string(flow.GetCount());
		flow.Append(text.data(), static_cast<int>(text.size()));
	}
}

// Reads with a plain package in copy mode; "" when no record came.
std::string NextCopy(CFlowReader &reader, CPackage &package)
{
	package.Reset();
	// GetNext returns false when no record is available at the reader's id, and the id is then
	// left unchanged.
	if (!reader.GetNext(&package, false))
		return "";
	return View(package);
}

} // namespace

TEST(FlowReader, ReadsFromTheStartIdAndWaitsForMore)
{
	CCachedFlow flow(false, 0, 1024, 0);
	AppendTexts(flow, 5);
	CFlowReader reader;
	// Attaching at 3 skips r0 to r2, and AttachFlow returns 0 here.
	EXPECT_EQ(0, reader.AttachFlow(&flow, 3));
	CPackage package;
	package.Allocate(64, 0);
	EXPECT_EQ("r3", NextCopy(reader, package));
	EXPECT_EQ(4, reader.GetId());
	EXPECT_EQ("r4", NextCopy(reader, package));
	// After r4 the reader sits at 5, past the last of the five records, so the read yields nothing
	// and the id stays at 5 until r5 is appended.
	EXPECT_EQ("", NextCopy(reader, package));
	EXPECT_EQ(5, reader.GetId());
	AppendTexts(flow, 1);
	EXPECT_EQ("r5", NextCopy(reader, package));

	// A new phase empties the flow and the reader starts again at record 0.
	flow.SetCommPhaseNo(1);
	EXPECT_EQ("", NextCopy(reader, package));
	// The reader sees the phase change on this read: it yields nothing and its id drops from 6 to
	// 0.
	EXPECT_EQ(0, reader.GetId());
	AppendTexts(flow, 1);
	EXPECT_EQ("r0", NextCopy(reader, package));

	// SetId moves the reader back, so a record already read can be read again.
	reader.SetId(0);
	EXPECT_EQ("r0", NextCopy(reader, package));
}

TEST(FlowReader, AttachModeViewsTheRecordInPlace)
{
	CCachedFlow flow(false, 0, 1024, 0);
	AppendTexts(flow, 2);
	CFlowReader reader;
	reader.AttachFlow(&flow, 1);
	CPackage package;
	// In attach mode the package needs no buffer of its own, because it is pointed at the flow's
	// stored bytes, as the address check against Get shows.
	ASSERT_TRUE(reader.GetNext(&package, true));
	const void *stored = nullptr;
	flow.Get(1, &stored);
	EXPECT_EQ(stored, package.Address());
	EXPECT_EQ("r1", View(package));
	// The reader was attached at 1 of 2 records, so this one read exhausts the flow.
	EXPECT_FALSE(reader.GetNext(&package, true));
}

TEST(FlowReader, NothingToReadWithoutAFlowOrPackage)
{
	CFlowReader reader;
	CPackage package;
	EXPECT_FALSE(reader.GetNext(&package, false));
	CCachedFlow flow(false, 0, 1024, 0);
	AppendTexts(flow, 1);
	reader.AttachFlow(&flow, 0);
	// A null package fails even though record 0 exists, and the id stays at 0, so that record is
	// still next.
	EXPECT_FALSE(reader.GetNext(nullptr, false));
	EXPECT_EQ(0, reader.GetId());
}

TEST(FlowReader, FailedReadKeepsTheNextId)
{
	// A queue flow with a limit of 2 releases record 0 when the third arrives; nothing
	// holds the released record.
	CQueueCachedFlow flow(false, 2, 1024, 0);
	AppendTexts(flow, 3);
	CFlowReader reader;
	reader.AttachFlow(&flow, 0);
	CPackage package;
	package.Allocate(64, 0);
	// Record 0 is counted but no longer held, so copy mode fails and the reader stays at 0 rather
	// than skipping to record 1. Attach mode fails the same way.
	EXPECT_EQ("", NextCopy(reader, package));
	EXPECT_EQ(0, reader.GetId());
	EXPECT_FALSE(reader.GetNext(&package, true));
	EXPECT_EQ(0, reader.GetId());
}

// The way a publisher sends a request flow: each record is an FTDC package that is
// copied into the publisher's package and validated there.
TEST(FlowReader, CopiesFTDCPackagesAndValidatesThem)
{
	CFTDCPackage request;
	request.Allocate(4000, 1000);
	// The limit of 10000 records means none of the three is released.
	CQueueCachedFlow flow(false, 10000, 0x40000, 1);
	for (uint32_t requestId = 1; requestId <= 3; requestId++) {
		request.PreparePackage(0x5020, 'L');
		request.SetRequestId(requestId);
		std::string body(static_cast<size_t>(requestId) * 10, 'f');
		request.Append(body.data(), static_cast<int>(body.size()));
		request.MakePackage();
		// Append returns the new record's id, 0 to 2 here.
		ASSERT_EQ(static_cast<int>(requestId - 1), flow.Append(request.Address(), request.Length()));
	}

	CFTDCPackage publish;
	publish.Allocate(4032, 1000);
	CFlowReader reader;
	reader.AttachFlow(&flow, 0);
	for (uint32_t requestId = 1; requestId <= 3; requestId++) {
		publish.Reset();
		ASSERT_TRUE(reader.GetNext(&publish, false));
		ASSERT_NE(nullptr, publish.GetHeader());
		EXPECT_EQ(requestId, publish.GetRequestId());
		// Length is a fixed 32 bytes plus the body: request 2 carries 20 bytes, so 52.
		EXPECT_EQ(static_cast<int>(32 + requestId * 10), publish.Length());
		// After a read the id is one past the record just read, so record 0 gets sequence number
		// 1, which matches its request id.
		publish.SetSequenceNo(reader.GetId());
		EXPECT_EQ(requestId, publish.GetSequenceNo());
	}
	publish.Reset();
	// After three reads the flow has nothing left.
	EXPECT_FALSE(reader.GetNext(&publish, false));
}
