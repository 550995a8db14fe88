/*
 * Tests CCachedFlow and CQueueCachedFlow, flows that give appended records ids counting from 0.
 * They keep the records in a cache list indexed by blocks of FLOW_NODES_PER_BLOCK entries, release
 * the oldest once a record limit is passed, and can rest on an under flow that serves released
 * records. The constructor's first argument says whether new records also go to the under flow,
 * the second is the limit (0 in the tests that never release) and the third is the largest record
 * accepted. CQueueCachedFlow also remembers the last record read and frees records older than it
 * as new ones arrive. CVectorFlow is the under flow; the death tests check the fatal stops.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "event/FatalStop.h"
#include "flow/CachedFlow.h"
#include "flow/QueueCachedFlow.h"
#include "support/RecordingSink.h"
#include "support/ResidentMemory.h"

using namespace zelvo_zrk;

namespace {

std::string Record(int id)
{
	// The text names its id, so any read can be checked against the id it came from.
	return "record-" + std::to_string(id);
}

void AppendRecords(CFlow &flow, int count)
{
	for (int i = 0; i < count; i++) {
		// The id is taken from the count before the append, so Append must return exactly that
		// next id.
		int id = flow.GetCount();
		std::string record = Record(id);
		ASSERT_EQ(id, flow.Append(record.data(), static_cast<int>(record.size())));
	}
}

std::string Read(CReadOnlyFlow &flow, int id)
{
	const void *data = nullptr;
	int length = flow.Get(id, &data);
	// A negative length means the flow has no such record.
	if (length < 0)
		return "<none>";
	return std::string(static_cast<const char *>(data), length);
}

bool Released(CCachedFlow &flow, int id)
{
	// Records below the first cached id have left the cache.
	return id < flow.GetFirstCachedId();
}

// A flow kept in a vector: an under flow that can truncate to any count.
class CVectorFlow : public CFlow
{
public:
	int GetCount() override { return static_cast<int>(m_records.size()); }
	uint16_t GetCommPhaseNo() override { return m_nPhase; }
	int Get(int id, const void **data) override
	{
		if (id < 0 || id >= GetCount())
			return -1;
		*data = m_records[id].data();
		return static_cast<int>(m_records[id].size());
	}
	int Get(int id, void *buffer, int length) override
	{
		// A short buffer is refused with -1 here, whereas the cached flow stops the process (see
		// the death test).
		if (id < 0 || id >= GetCount() || length < static_cast<int>(m_records[id].size()))
			return -1;
		memcpy(buffer, m_records[id].data(), m_records[id].size());
		return static_cast<int>(m_records[id].size());
	}
	void SetCommPhaseNo(uint16_t phase) override { m_nPhase = phase; }
	bool Truncate(int count) override
	{
		// Counts beyond the present size are refused; the under-flow test relies on this for
		// Truncate(9).
		if (count < 0 || count > GetCount())
			return false;
		m_records.resize(count);
		return true;
	}
	int Append(const void *data, int length) override
	{
		m_records.emplace_back(static_cast<const char *>(data), length);
		return GetCount() - 1;
	}
	// The cell is not tied to m_records; only its address is compared.
	int *GetCountAddress() override { return &m_nCountCell; }

	std::vector<std::string> m_records;
	uint16_t m_nPhase = 0;
	int m_nCountCell = 0;
};

class CountingObserver : public CFlowObserver
{
public:
	// Counts every Notify, so a test can tell how many appends were announced.
	void Notify() override { m_nCount++; }
	int m_nCount = 0;
};

} // namespace

TEST(CachedFlow, IdsCountUpFromZero)
{
	CCachedFlow flow(false, 0, 1024, 1);
	EXPECT_EQ(0, flow.GetCount());
	EXPECT_EQ(0, flow.Append("a", 1));
	EXPECT_EQ(1, flow.Append("bb", 2));
	// An empty record still takes an id.
	EXPECT_EQ(2, flow.Append("", 0));
	EXPECT_EQ(3, flow.GetCount());
	EXPECT_EQ("bb", Read(flow, 1));
	EXPECT_EQ("", Read(flow, 2));
	char buffer[8];
	EXPECT_EQ(1, flow.Get(0, buffer, sizeof(buffer)));
	EXPECT_EQ('a', buffer[0]);
	// Without an under flow there is no count cell to offer.
	EXPECT_EQ(nullptr, flow.GetCountAddress());
}

TEST(CachedFlow, ReadsOutsideTheFlowAreRefused)
{
	CCachedFlow flow(false, 0, 1024, 0);
	AppendRecords(flow, 3);
	char buffer[64];
	// Ids at or past the count and negative ids both read as nothing.
	const int ids[] = {3, 4, 1000000, -1, -100};
	for (int id : ids) {
		EXPECT_EQ("<none>", Read(flow, id)) << id;
		EXPECT_EQ(-1, flow.Get(id, buffer, sizeof(buffer))) << id;
	}
	// A null out pointer is refused rather than written through.
	EXPECT_EQ(-1, flow.Get(0, static_cast<const void **>(nullptr)));
}

TEST(CachedFlow, LimitReleasesTheOldestRecord)
{
	// With a limit of 10000, the 10001st append releases record 0 and nothing else.
	CCachedFlow flow(false, 10000, 4096, 0);
	AppendRecords(flow, 10000);
	EXPECT_EQ(0, flow.GetFirstCachedId());
	AppendRecords(flow, 1);
	EXPECT_EQ(10001, flow.GetCount());
	EXPECT_TRUE(Released(flow, 0));
	EXPECT_EQ("<none>", Read(flow, 0));
	char buffer[64];
	EXPECT_EQ(-1, flow.Get(0, buffer, sizeof(buffer)));
	EXPECT_EQ(Record(1), Read(flow, 1));
	EXPECT_EQ(Record(10000), Read(flow, 10000));
}

TEST(CachedFlow, SecondNodeBlock)
{
	CCachedFlow flow(false, 0, 65536, 0);
	// One record past a full block of entries forces a second block.
	AppendRecords(flow, FLOW_NODES_PER_BLOCK + 1);
	EXPECT_EQ(Record(FLOW_NODES_PER_BLOCK - 1), Read(flow, FLOW_NODES_PER_BLOCK - 1));
	EXPECT_EQ(Record(FLOW_NODES_PER_BLOCK), Read(flow, FLOW_NODES_PER_BLOCK));
	// Truncating to 0 frees both blocks, and the next appends allocate anew.
	flow.Truncate(0);
	EXPECT_EQ(0, flow.GetCount());
	AppendRecords(flow, 2); // the blocks were freed and come again
	EXPECT_EQ(Record(1), Read(flow, 1));
}

TEST(CachedFlow, ReleasedBlocksOfEntriesAreFreedSoMemoryStaysFlat)
{
	// A queue flow read as it fills, and a flow with a limit: records pass through by the
	// hundred thousand while at most two blocks of entries are held.
	CQueueCachedFlow queue(false, 0, 1024, 0);
	CCachedFlow limited(false, 1000, 1024, 0);
	// Three full blocks and five more records, enough to pass through several blocks of entries.
	const int total = 3 * FLOW_NODES_PER_BLOCK + 5;
	char buffer[64];
	int most = 0;
	for (int id = 0; id < total; id++) {
		std::string record = Record(id);
		ASSERT_EQ(id, queue.Append(record.data(), static_cast<int>(record.size())));
		ASSERT_EQ(id, limited.Append(record.data(), static_cast<int>(record.size())));
		// Reading each queue record as it arrives lets the next append free what lies behind it.
		ASSERT_EQ(static_cast<int>(record.size()), queue.Get(id, buffer, sizeof(buffer)));
		most = std::max(most, std::max(queue.GetNodeBlockCount(), limited.GetNodeBlockCount()));
	}
	EXPECT_LE(most, 2);
	EXPECT_EQ(2, limited.GetNodeBlockCount()) << "the last 1000 records span blocks 2 and 3";
	EXPECT_EQ(Record(total - 1), Read(queue, total - 1));
	// With a limit of 1000, record total - 1000 is the oldest still held and the one before it is
	// gone.
	EXPECT_EQ(Record(total - 1000), Read(limited, total - 1000));
	EXPECT_EQ("<none>", Read(limited, total - 1001));
	EXPECT_EQ("<none>", Read(queue, 0));
	// After a clear the flow counts from 0 again in fresh blocks (and a destroyed flow
	// frees what it holds: the sanitizer build checks).
	queue.Clear();
	EXPECT_EQ(0, queue.GetNodeBlockCount());
	AppendRecords(queue, 3);
	EXPECT_EQ(Record(2), Read(queue, 2));
	EXPECT_EQ(1, queue.GetNodeBlockCount());
}

TEST(CachedFlow, AFlowWithoutRecordsHoldsNoIndex)
{
	// A front keeps a flow for every topic a client names, hundreds for some clients,
	// most of them never carrying a record: such a flow costs its cache list's first block
	// (never written) and not the 256 KB index of entry blocks, which comes with the first
	// record.
	const long FLOWS = 400;
	// Resident memory in KB, taken before the flows exist.
	long before = ResidentKilobytes();
	ASSERT_GT(before, 0);
	std::vector<std::unique_ptr<CCachedFlow>> flows;
	for (long i = 0; i < FLOWS; i++)
		flows.emplace_back(new CCachedFlow(false, 0, 1024, 0));
	long grown = ResidentKilobytes() - before;
	// 64 KB per flow is far below the 256 KB an index would cost, so a single allocated index per
	// flow would fail the check.
	EXPECT_LT(grown, FLOWS * 64) << FLOWS << " empty flows took " << grown << " KB";

	// Every call works on such a flow, and a record appended after it is kept.
	struct TCase
	{
		const char *name;
		std::function<void(CCachedFlow &)> call;
	};
	// Each case runs on a fresh flow, which afterwards must still start at id 0 and take records
	// normally.
	const TCase cases[] = {
		{"a read by pointer", [](CCachedFlow &flow) { EXPECT_EQ("<none>", Read(flow, 0)); }},
		{"a read into a buffer",
			[](CCachedFlow &flow) {
				char buffer[16];
				EXPECT_EQ(-1, flow.Get(0, buffer, sizeof(buffer)));
			}},
		{"a release", [](CCachedFlow &flow) { EXPECT_FALSE(flow.PopFront()); }},
		{"the count of entry blocks", [](CCachedFlow &flow) { EXPECT_EQ(0, flow.GetNodeBlockCount()); }},
		{"a truncate to 0", [](CCachedFlow &flow) { EXPECT_TRUE(flow.Truncate(0)); }},
		{"a new phase", [](CCachedFlow &flow) { flow.SetCommPhaseNo(7); }},
		{"a clear", [](CCachedFlow &flow) { flow.Clear(); }},
		{"an empty under flow", [](CCachedFlow &flow) { EXPECT_EQ(0, flow.AttachUnderFlow(new CVectorFlow)); }},
		{"a refused record",
			[](CCachedFlow &flow) {
				CRecordingSink reports;
				// The sink is there to catch the report the refused append makes.
				EXPECT_EQ(-1, flow.Append(nullptr, 3));
			}},
	};
	for (const TCase &c : cases) {
		SCOPED_TRACE(c.name);
		CCachedFlow flow(false, 0, 1024, 0);
		c.call(flow);
		EXPECT_EQ(0, flow.GetCount());
		AppendRecords(flow, 2);
		EXPECT_EQ(Record(0), Read(flow, 0));
		EXPECT_EQ(Record(1), Read(flow, 1));
		// Two records take a single block of entries.
		EXPECT_EQ(1, flow.GetNodeBlockCount());
	}
}

TEST(CachedFlow, RefusedRecordChangesNothing)
{
	// A limit of 3 with 16-byte records: a 17-byte record is over, a 16-byte one is not.
	CCachedFlow flow(false, 3, 16, 0);
	AppendRecords(flow, 3);
	CRecordingSink reports;
	std::string big(17, 'x');
	CountingObserver observer;
	flow.AttachObserver(&observer);
	EXPECT_EQ(-1, flow.Append(big.data(), 17));
	EXPECT_EQ(-1, flow.Append("x", -1));
	EXPECT_EQ(-1, flow.Append(nullptr, 3));
	EXPECT_EQ(3, flow.GetCount());
	EXPECT_EQ(0, flow.GetFirstCachedId()) << "the oldest record was not released";
	EXPECT_EQ(Record(0), Read(flow, 0));
	EXPECT_EQ(0, observer.m_nCount);
	// One report per refused append, in order.
	ASSERT_EQ(3u, reports.Reports().size());
	EXPECT_EQ("CCachedFlow 2 Append node address is NULL!", reports.Reports()[0].line);
	// A record of exactly a block is taken.
	EXPECT_EQ(3, flow.Append(big.data(), 16));
}

TEST(CachedFlow, PhaseChangeClears)
{
	CCachedFlow flow(false, 0, 1024, 0);
	AppendRecords(flow, 4);
	// Setting the same phase keeps the records; a different one below empties the flow.
	flow.SetCommPhaseNo(0);
	EXPECT_EQ(4, flow.GetCount());
	flow.SetCommPhaseNo(5);
	EXPECT_EQ(0, flow.GetCount());
	EXPECT_EQ(5, flow.GetCommPhaseNo());
	EXPECT_EQ(0, flow.Append("new", 3));
	EXPECT_EQ("new", Read(flow, 0));
}

TEST(CachedFlow, TruncateWithoutUnderFlow)
{
	CCachedFlow flow(false, 0, 1024, 0);
	AppendRecords(flow, 4);
	// A negative count is refused and leaves the records in place.
	EXPECT_FALSE(flow.Truncate(-1));
	EXPECT_EQ(4, flow.GetCount());
	EXPECT_TRUE(flow.Truncate(0));
	EXPECT_EQ(0, flow.GetCount());
	EXPECT_EQ("<none>", Read(flow, 0));
}

TEST(CachedFlow, ObserverHearsEveryAppend)
{
	CCachedFlow flow(false, 0, 1024, 0);
	CountingObserver observer;
	flow.AttachObserver(&observer);
	AppendRecords(flow, 3);
	EXPECT_EQ(3, observer.m_nCount);
	// After detaching, appends no longer notify.
	flow.DetachObserver();
	AppendRecords(flow, 1);
	EXPECT_EQ(3, observer.m_nCount);
}

TEST(CachedFlow, UnderFlowHoldsReleasedRecords)
{
	CVectorFlow *under = new CVectorFlow;
	under->SetCommPhaseNo(3);
	AppendRecords(*under, 2);
	// True: new records are also appended to the under flow.
	CCachedFlow flow(true, 2, 1024, 0);
	// Attaching reports success with 0, takes the under flow's phase and reloads its two records.
	EXPECT_EQ(0, flow.AttachUnderFlow(under));
	EXPECT_EQ(3, flow.GetCommPhaseNo()) << "the under flow's phase is taken";
	EXPECT_EQ(2, flow.GetCount()) << "its records are reloaded";
	EXPECT_EQ(Record(1), Read(flow, 1));

	// In step with the under flow, new records go to both.
	AppendRecords(flow, 2);
	EXPECT_EQ(4, under->GetCount());
	// The limit of 2 released records 0 and 1 from the cache after four appends.
	EXPECT_EQ(2, flow.GetFirstCachedId());
	EXPECT_EQ(Record(0), Read(flow, 0)) << "a released record comes from the under flow";
	char buffer[32];
	// A buffer read of a released record is served by the under flow too.
	EXPECT_EQ(static_cast<int>(Record(1).size()), flow.Get(1, buffer, sizeof(buffer)));

	// With an under flow, the count cell is the under flow's.
	EXPECT_EQ(&under->m_nCountCell, flow.GetCountAddress());
	// The same phase again changes nothing.
	flow.SetCommPhaseNo(3);
	EXPECT_EQ(4, flow.GetCount());
	// Nine exceeds the under flow's four records, so the refusal passes through and the flow keeps
	// its count.
	EXPECT_FALSE(flow.Truncate(9)) << "the under flow refuses";
	EXPECT_EQ(4, flow.GetCount());
	EXPECT_TRUE(flow.Truncate(1));
	EXPECT_EQ(1, under->GetCount());
	EXPECT_EQ(1, flow.GetCount());
	EXPECT_EQ(Record(0), Read(flow, 0));

	// The under flow hears every phase, a new one empties this flow.
	flow.SetCommPhaseNo(4);
	EXPECT_EQ(4, under->GetCommPhaseNo());
	EXPECT_EQ(0, flow.GetCount());

	EXPECT_EQ(under, flow.DetachUnderFlow());
	// A second detach finds nothing attached.
	EXPECT_EQ(nullptr, flow.DetachUnderFlow());
	delete under;
}

TEST(CachedFlow, LimitWithAShortUnderFlowRefuses)
{
	// Not in sync: the under flow does not receive the new records, so releasing them
	// would lose them.
	CCachedFlow flow(false, 2, 1024, 0);
	flow.AttachUnderFlow(new CVectorFlow);
	AppendRecords(flow, 2);
	// Releasing record 0 is allowed; the empty under flow is not asked for it.
	EXPECT_EQ(2, flow.Append("c", 1)) << "first cached id 0: the under flow has all it needs";
	EXPECT_EQ(1, flow.GetFirstCachedId());
	// Releasing record 1 would need record 0 in the under flow, which is empty, so the append is
	// refused and the count stays 3.
	EXPECT_EQ(-1, flow.Append("d", 1)) << "the under flow lacks record 0";
	EXPECT_EQ(3, flow.GetCount());
}

TEST(CachedFlowDeathTest, FatalStops)
{
	// dup2 sends stdout into stderr, where EXPECT_EXIT matches the message. Without an under flow,
	// only a truncate to 0 is allowed, so Truncate(5) of six records stops the process.
	EXPECT_EXIT(
		{
			dup2(2, 1);
			CCachedFlow flow(false, 0, 1024, 0);
			AppendRecords(flow, 6);
			flow.Truncate(5);
		},
		testing::ExitedWithCode(FATAL_EXIT_STATUS), "DesignError:CCachedFlow can't truncate great 0  in line");
	// A 4-byte buffer for a 5-byte record stops the process instead of returning -1.
	EXPECT_EXIT(
		{
			CCachedFlow flow(false, 0, 1024, 0);
			flow.Append("12345", 5);
			char buffer[4];
			flow.Get(0, buffer, 4);
		},
		testing::ExitedWithCode(FATAL_EXIT_STATUS), "EmergencyExit:Insufficient buffer length while reading CFlow");
}

TEST(QueueCachedFlow, BufferReadLetsAppendsFreeUpToTenOlderRecords)
{
	CQueueCachedFlow flow(false, 0, 1024, 0);
	AppendRecords(flow, 30);
	// -1 means nothing has been read yet.
	EXPECT_EQ(-1, flow.GetLastRead());
	char buffer[64];
	// A buffer read marks record 20 as last read.
	ASSERT_GT(flow.Get(20, buffer, sizeof(buffer)), 0);
	EXPECT_EQ(20, flow.GetLastRead());
	AppendRecords(flow, 1);
	// Each append frees at most ten records older than the last read: first ids 0 to 9, then 10 to
	// 19.
	EXPECT_EQ(10, flow.GetFirstCachedId());
	EXPECT_EQ("<none>", Read(flow, 9));
	AppendRecords(flow, 1);
	EXPECT_EQ(20, flow.GetFirstCachedId());
	AppendRecords(flow, 1);
	EXPECT_EQ(20, flow.GetFirstCachedId()) << "the record copied last stays";
	EXPECT_EQ(Record(20), Read(flow, 20));
}

TEST(QueueCachedFlow, PointerReadKeepsTheRecordAndTheOneBefore)
{
	CQueueCachedFlow flow(false, 0, 1024, 0);
	AppendRecords(flow, 30);
	EXPECT_EQ(Record(20), Read(flow, 20));
	// A pointer read of 20 records 19 as last read, so 20 and the record before it stay.
	EXPECT_EQ(19, flow.GetLastRead());
	AppendRecords(flow, 2);
	// The first append frees 0 to 9, the second 10 to 18, stopping at 19.
	EXPECT_EQ(19, flow.GetFirstCachedId());
	EXPECT_EQ(Record(19), Read(flow, 19));
}

TEST(QueueCachedFlow, FailedReadLeavesLastRead)
{
	CQueueCachedFlow flow(false, 0, 1024, 0);
	AppendRecords(flow, 3);
	char buffer[64];
	flow.Get(1, buffer, sizeof(buffer));
	// Failed reads of either kind leave the last read at 1.
	EXPECT_EQ(-1, flow.Get(7, buffer, sizeof(buffer)));
	EXPECT_EQ("<none>", Read(flow, 9));
	EXPECT_EQ(1, flow.GetLastRead());
}

TEST(QueueCachedFlow, RefusedRecordReleasesNothing)
{
	CQueueCachedFlow flow(false, 0, 16, 0);
	AppendRecords(flow, 5);
	char buffer[64];
	flow.Get(4, buffer, sizeof(buffer));
	std::string big(17, 'x');
	CRecordingSink reports;
	// Record 4 was read, yet the refused append frees nothing.
	EXPECT_EQ(-1, flow.Append(big.data(), 17));
	EXPECT_EQ(0, flow.GetFirstCachedId());
	EXPECT_EQ(5, flow.GetCount());
}

TEST(QueueCachedFlow, ReleaseCanBeSwitchedOff)
{
	CQueueCachedFlow flow(false, 0, 1024, 0);
	AppendRecords(flow, 5);
	char buffer[64];
	flow.Get(4, buffer, sizeof(buffer));
	// With release switched off, the read of record 4 frees nothing on the next append.
	flow.SetReleaseOnAppend(false);
	AppendRecords(flow, 1);
	EXPECT_EQ(0, flow.GetFirstCachedId());
}

TEST(QueueCachedFlow, ClearAndTruncateResetLastRead)
{
	CQueueCachedFlow flow(false, 0, 1024, 0);
	AppendRecords(flow, 5);
	char buffer[64];
	flow.Get(4, buffer, sizeof(buffer));
	// A truncate forgets the last read.
	EXPECT_TRUE(flow.Truncate(0));
	EXPECT_EQ(-1, flow.GetLastRead());
	AppendRecords(flow, 5);
	flow.Get(3, buffer, sizeof(buffer));
	flow.SetCommPhaseNo(9); // clears through the queue flow's own Clear
	EXPECT_EQ(-1, flow.GetLastRead());
	EXPECT_EQ(0, flow.GetCount());
}

TEST(QueueCachedFlow, TruncateWithUnderFlowReloadsAfresh)
{
	CQueueCachedFlow flow(false, 0, 1024, 0);
	CVectorFlow *under = new CVectorFlow;
	AppendRecords(*under, 6);
	flow.AttachUnderFlow(under);
	EXPECT_EQ(6, flow.GetCount());
	char buffer[64];
	flow.Get(5, buffer, sizeof(buffer));
	// With an under flow, the truncate reloads the flow from the shortened under flow, which
	// clears it first.
	EXPECT_TRUE(flow.Truncate(3));
	EXPECT_EQ(-1, flow.GetLastRead()) << "the reload cleared the flow, nothing counts as read";
	EXPECT_EQ(3, flow.GetCount());
	EXPECT_EQ(3, under->GetCount());
	AppendRecords(flow, 1);
	EXPECT_EQ(0, flow.GetFirstCachedId()) << "no record read: none released";
}
