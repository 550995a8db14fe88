/*
 * Tests CTopicDepthMarketDataStorage, which keeps one depth record per topic and instrument. It
 * merges incremental TID_RtnMarketData packages into these records, copies records in by its copy
 * rule, and finds them through an ordered index. The helpers pack dictionary group records into
 * entries, and CUpdatePackage lays the entries out in a package. Each group builder comes with a
 * Set function that writes the same values into a depth record, so every case states its result as
 * a fill function. That expectation is compared with the stored record member by member through
 * the depth describe.
 */
#include <cfloat>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ftdfield/FtdData.h"
#include "ftdprotocol/FTDCPackage.h"
#include "qorvuserapi/TopicDepthMarketDataStorage.h"

using namespace zelvo_zrk;

namespace {

// One field entry of a package: its FieldID and packed bytes.
struct TEntry
{
	uint16_t id;
	// This holds the bytes as they go into the package. Its length is the entry's declared size
	// and may be shorter than the type's stream size.
	std::vector<char> packed;
};

// A record packed with its dictionary description, as the server sends it.
template <class T>
TEntry Field(const T &record)
{
	const CFieldDescribe *describe = GetFtdDescribe<T>();
	TEntry entry{describe->GetFieldID(), std::vector<char>(describe->GetStreamSize())};
	// The record is packed into the describe's stream size, which can differ from sizeof(T).
	describe->StructToStream(&record, entry.packed.data(), false);
	return entry;
}

// An entry of any id and length (e.g. shorter than its type).
TEntry Raw(uint16_t id, size_t size, char fill = 'x')
{
	return TEntry{id, std::vector<char>(size, fill)};
}

// The entry is cut to the given size, so it is shorter than its type's packed form while its
// FieldID is still that of a group.
TEntry Cut(TEntry entry, size_t size)
{
	entry.packed.resize(size);
	return entry;
}

// An incremental market-data package with the entries in order.
class CUpdatePackage
{
public:
	explicit CUpdatePackage(const std::vector<TEntry> &entries, uint32_t sequenceNo = 1)
	{
		// The 4000-byte buffer holds the nine-group packages used below; an entry that did not fit
		// would fail the EXPECT_NE that follows.
		m_Package.Allocate(4000, 64);
		m_Package.PreparePackage(TID_RtnMarketData, FTDC_CHAIN_LAST);
		m_Package.SetSequenceNo(sequenceNo);
		for (const TEntry &entry : entries) {
			char *data = m_Package.AllocField(entry.id, static_cast<uint16_t>(entry.packed.size()));
			EXPECT_NE(nullptr, data);
			// A zero-size entry gets only its header, and its vector may have no storage to copy
			// from.
			if (data != nullptr && !entry.packed.empty())
				memcpy(data, entry.packed.data(), entry.packed.size());
		}
		// MakePackage runs once, after every field has been added.
		m_Package.MakePackage();
	}
	CFTDCPackage *Get() { return &m_Package; }

private:
	CFTDCPackage m_Package;
};

// Group records with distinct values, and what each leaves in the depth record.
CFTDQorvMarketDataUpdateTimeField UpdateTime(const char *instrument, const char *time = "09:30:00",
	int millisec = 500, const char *day = "20240603")
{
	CFTDQorvMarketDataUpdateTimeField r;
	strncpy(r.InstrumentID, instrument, sizeof(r.InstrumentID));
	strncpy(r.UpdateTime, time, sizeof(r.UpdateTime));
	r.UpdateMillisec = millisec;
	strncpy(r.ActionDay, day, sizeof(r.ActionDay));
	return r;
}

// These four members are the only ones the update-time group should leave in the depth record.
void SetUpdateTime(CFTDQorvDepthMarketDataField &d, const char *instrument, const char *time = "09:30:00",
	int millisec = 500, const char *day = "20240603")
{
	strcpy(d.InstrumentID, instrument);
	strcpy(d.UpdateTime, time);
	d.UpdateMillisec = millisec;
	strcpy(d.ActionDay, day);
}

// The default settlement ID of 7 differs from any other number used here, so a wrong member would
// show. Base(1) and Base(2) are told apart by this member alone.
CFTDQorvMarketDataBaseField Base(int settlementId = 7)
{
	CFTDQorvMarketDataBaseField r;
	strcpy(r.TradingDay, "20240603");
	strcpy(r.SettlementGroupID, "SG01");
	r.SettlementID = settlementId;
	r.PreSettlementPrice = 3500.2;
	r.PreClosePrice = 3499.8;
	r.PreOpenInterest = 12000;
	r.PreDelta = 0.5;
	return r;
}

void SetBase(CFTDQorvDepthMarketDataField &d, int settlementId = 7)
{
	strcpy(d.TradingDay, "20240603");
	strcpy(d.SettlementGroupID, "SG01");
	d.SettlementID = settlementId;
	d.PreSettlementPrice = 3500.2;
	d.PreClosePrice = 3499.8;
	d.PreOpenInterest = 12000;
	d.PreDelta = 0.5;
}

CFTDQorvMarketDataStaticField Static()
{
	CFTDQorvMarketDataStaticField r;
	r.OpenPrice = 3501;
	r.HighestPrice = 3520;
	r.LowestPrice = 3490;
	r.ClosePrice = 3510;
	r.UpperLimitPrice = 3850;
	r.LowerLimitPrice = 3150;
	r.SettlementPrice = 3505;
	r.CurrDelta = 0.25;
	return r;
}

void SetStatic(CFTDQorvDepthMarketDataField &d)
{
	d.OpenPrice = 3501;
	d.HighestPrice = 3520;
	d.LowestPrice = 3490;
	d.ClosePrice = 3510;
	d.UpperLimitPrice = 3850;
	d.LowerLimitPrice = 3150;
	d.SettlementPrice = 3505;
	d.CurrDelta = 0.25;
}

CFTDQorvMarketDataLastMatchField LastMatch(double price, int volume = 10, double turnover = 35000,
	double openInterest = 12500)
{
	CFTDQorvMarketDataLastMatchField r;
	r.LastPrice = price;
	r.Volume = volume;
	r.Turnover = turnover;
	r.OpenInterest = openInterest;
	return r;
}

void SetLastMatch(CFTDQorvDepthMarketDataField &d, double price, int volume = 10, double turnover = 35000,
	double openInterest = 12500)
{
	d.LastPrice = price;
	d.Volume = volume;
	d.Turnover = turnover;
	d.OpenInterest = openInterest;
}

CFTDQorvMarketDataBestPriceField BestPrice()
{
	CFTDQorvMarketDataBestPriceField r;
	r.BidPrice1 = 3509;
	r.BidVolume1 = 11;
	r.AskPrice1 = 3511;
	r.AskVolume1 = 12;
	return r;
}

CFTDQorvMarketDataBid23Field Bid23()
{
	CFTDQorvMarketDataBid23Field r;
	r.BidPrice2 = 3508;
	r.BidVolume2 = 21;
	r.BidPrice3 = 3507;
	r.BidVolume3 = 31;
	return r;
}

CFTDQorvMarketDataAsk23Field Ask23()
{
	CFTDQorvMarketDataAsk23Field r;
	r.AskPrice2 = 3512;
	r.AskVolume2 = 22;
	r.AskPrice3 = 3513;
	r.AskVolume3 = 32;
	return r;
}

CFTDQorvMarketDataBid45Field Bid45()
{
	CFTDQorvMarketDataBid45Field r;
	r.BidPrice4 = 3506;
	r.BidVolume4 = 41;
	r.BidPrice5 = 3505;
	r.BidVolume5 = 51;
	return r;
}

CFTDQorvMarketDataAsk45Field Ask45()
{
	CFTDQorvMarketDataAsk45Field r;
	r.AskPrice4 = 3514;
	r.AskVolume4 = 42;
	r.AskPrice5 = 3515;
	r.AskVolume5 = 52;
	return r;
}

void SetLevels(CFTDQorvDepthMarketDataField &d)
{
	d.BidPrice1 = 3509;
	d.BidVolume1 = 11;
	d.AskPrice1 = 3511;
	d.AskVolume1 = 12;
	d.BidPrice2 = 3508;
	d.BidVolume2 = 21;
	d.BidPrice3 = 3507;
	d.BidVolume3 = 31;
	d.AskPrice2 = 3512;
	d.AskVolume2 = 22;
	d.AskPrice3 = 3513;
	d.AskVolume3 = 32;
	d.BidPrice4 = 3506;
	d.BidVolume4 = 41;
	d.BidPrice5 = 3505;
	d.BidVolume5 = 51;
	d.AskPrice4 = 3514;
	d.AskVolume4 = 42;
	d.AskPrice5 = 3515;
	d.AskVolume5 = 52;
}

// The members no group carries, all set.
void SetOwnMembers(CFTDQorvDepthMarketDataField &d)
{
	// A record seeded with these values and then merged with every group shows that the merge
	// writes only the members the groups carry.
	d.HisHighestPrice = 4000;
	d.HisLowestPrice = 3000;
	d.LatestVolume = 1;
	d.InitVolume = 2;
	d.ChangeVolume = 3;
	d.BidImplyVolume = 4;
	d.AskImplyVolume = 5;
	d.AvgPrice = 3502.5;
	d.ArbiType = '1';
	strcpy(d.InstrumentID_1, "IF2406");
	strcpy(d.InstrumentID_2, "IF2409");
	strcpy(d.InstrumentName, "name");
	d.TotalBidVolume = 6;
	d.TotalAskVolume = 7;
}

// Every member of the depth record compared as bytes (doubles bit for bit, so -0 is
// not 0), named on a mismatch.
void ExpectSameRecord(const CFTDQorvDepthMarketDataField &expected, const CFTDQorvDepthMarketDataField &actual)
{
	// Only the described members are compared, at their offsets and sizes, so padding bytes
	// between them never fail a test.
	const CFieldDescribe *describe = &g_CFTDQorvDepthMarketDataFieldDescribe;
	const char *e = reinterpret_cast<const char *>(&expected);
	const char *a = reinterpret_cast<const char *>(&actual);
	for (int i = 0; i < describe->GetMemberCount(); i++) {
		const TMemberDesc *m = describe->GetMemberDesc(i);
		EXPECT_EQ(0, memcmp(e + m->nStructOffset, a + m->nStructOffset, m->nSize)) << "member " << m->szName;
	}
}

struct TStep
{
	// This is the topic passed to MergeUpdate with the package; the package itself does not carry
	// it.
	unsigned short topic;
	std::vector<TEntry> entries;
};

struct TExpected
{
	unsigned short topic;
	std::string instrument;
	// Fills a default-constructed depth record with what the case expects. Members it does not set
	// are expected to hold the same bytes as in a default-constructed record.
	void (*fill)(CFTDQorvDepthMarketDataField &);
};

struct TMergeCase
{
	const char *name;
	// When set: a whole record (topic 3, "IF2406") added to the store before the steps.
	void (*seed)(CFTDQorvDepthMarketDataField &);
	std::vector<TStep> steps;
	// The last package is ignored: no record returned.
	bool lastIgnored;
	// Every record in the store afterwards; when the last package is merged, the last
	// of them is the one it returned.
	std::vector<TExpected> records;
};

// Thirty characters is the length to which the store cuts instrument ids, in both keys and stored
// text.
const std::string LONG_ID(30, 'A');

std::vector<TMergeCase> MergeCases()
{
	CFTDQorvMarketDataUpdateTimeField noNul = UpdateTime("IF2406");
	// Nine bytes fill these text members with no terminator. The case below expects them cut to
	// their first 8 characters: "093000123" becomes "09300012" and "202406031" becomes "20240603".
	memcpy(noNul.UpdateTime, "093000123", 9);
	memcpy(noNul.ActionDay, "202406031", 9);
	CFTDQorvMarketDataBaseField baseNoNul = Base();
	memcpy(baseNoNul.TradingDay, "202406039", 9);
	memcpy(baseNoNul.SettlementGroupID, "SG0123456", 9);
	CFTDQorvMarketDataUpdateTimeField longId = UpdateTime("");
	// The whole id array is filled with 'A' and no terminator, so the stored key is cut to
	// LONG_ID.
	memset(longId.InstrumentID, 'A', sizeof(longId.InstrumentID));
	CFTDQorvMarketDataStaticField smallStatic = Static();
	// -1e-9 lies on the 1e-9 limit and is kept. 9.99e-10 is inside the limit and becomes 0. -0.0
	// becomes +0.0, which the byte comparison tells apart. DBL_MAX is unchanged.
	smallStatic.OpenPrice = -1e-9;
	smallStatic.HighestPrice = 9.99e-10;
	smallStatic.LowestPrice = -0.0;
	smallStatic.CurrDelta = DBL_MAX;
	// This full depth record goes into a package under its own FieldID. Its LastPrice of 1 must
	// not replace the 1.5 given by the last-match group.
	CFTDQorvDepthMarketDataField otherDepth;
	SetOwnMembers(otherDepth);
	SetLastMatch(otherDepth, 1);

	return {
		{"update time alone makes a record that is zero but for it", nullptr,
			{{3, {Field(UpdateTime("IF2406"))}}}, false,
			{{3, "IF2406", [](CFTDQorvDepthMarketDataField &d) { SetUpdateTime(d, "IF2406"); }}}},
		{"every group lands on its members", nullptr,
			{{3, {Field(UpdateTime("IF2406")), Field(Base()), Field(Static()), Field(LastMatch(3510.2)),
					 Field(BestPrice()), Field(Bid23()), Field(Ask23()), Field(Bid45()), Field(Ask45())}}},
			false,
			{{3, "IF2406", [](CFTDQorvDepthMarketDataField &d) {
				  // Nine groups between them set every member these Set functions write.
				  SetUpdateTime(d, "IF2406");
				  SetBase(d);
				  SetStatic(d);
				  SetLastMatch(d, 3510.2);
				  SetLevels(d);
			  }}}},
		{"a later package changes its own groups and the update time only", nullptr,
			{{3, {Field(UpdateTime("IF2406")), Field(Static()), Field(LastMatch(3510.2))}},
				{3, {Field(UpdateTime("IF2406", "09:30:01", 0, "20240604")), Field(LastMatch(3511.4, 20, 1, 2))}}},
			false,
			{{3, "IF2406", [](CFTDQorvDepthMarketDataField &d) {
				  // The second update time replaces all four time members, millisecond 0 included.
				  // The static group from the first package stays, and the last-match group is
				  // replaced.
				  SetUpdateTime(d, "IF2406", "09:30:01", 0, "20240604");
				  SetStatic(d);
				  SetLastMatch(d, 3511.4, 20, 1, 2);
			  }}}},
		{"members no group carries are never written", SetOwnMembers,
			{{3, {Field(UpdateTime("IF2406")), Field(Base()), Field(Static()), Field(LastMatch(3510.2)),
					 Field(BestPrice()), Field(Bid23()), Field(Ask23()), Field(Bid45()), Field(Ask45())}}},
			false,
			{{3, "IF2406", [](CFTDQorvDepthMarketDataField &d) {
				  // The seeded members survive a merge of every group.
				  SetOwnMembers(d);
				  SetUpdateTime(d, "IF2406");
				  SetBase(d);
				  SetStatic(d);
				  SetLastMatch(d, 3510.2);
				  SetLevels(d);
			  }}}},
		{"one instrument on two topics makes two records", nullptr,
			{{3, {Field(UpdateTime("IF2406")), Field(LastMatch(1.5))}},
				{4, {Field(UpdateTime("IF2406", "10:00:00")), Field(LastMatch(2.5))}}},
			false,
			{{3, "IF2406",
				 [](CFTDQorvDepthMarketDataField &d) {
					 // The topic is part of the key, so the same instrument on topic 4 gets a
					 // second record instead of overwriting this one.
					 SetUpdateTime(d, "IF2406");
					 SetLastMatch(d, 1.5);
				 }},
				{4, "IF2406", [](CFTDQorvDepthMarketDataField &d) {
					 // GetCount is 2 here, one record per topic.
					 SetUpdateTime(d, "IF2406", "10:00:00");
					 SetLastMatch(d, 2.5);
				 }}}},
		{"doubles strictly inside 1e-9 of zero become exactly 0", nullptr,
			{{3, {Field(UpdateTime("IF2406")), Field(LastMatch(5e-10, 1, 1e-9, -5e-10)), Field(smallStatic)}}},
			false,
			{{3, "IF2406", [](CFTDQorvDepthMarketDataField &d) {
				  // In LastMatch(5e-10, 1, 1e-9, -5e-10), both half-nanos become 0 while the
				  // turnover of exactly 1e-9 is kept. The same threshold applies to the static
				  // group's values.
				  SetUpdateTime(d, "IF2406");
				  SetStatic(d);
				  SetLastMatch(d, 0.0, 1, 1e-9, 0.0);
				  d.OpenPrice = -1e-9;
				  d.HighestPrice = 0.0;
				  d.LowestPrice = 0.0;
				  d.CurrDelta = DBL_MAX;
			  }}}},
		{"no update-time field: ignored", nullptr, {{3, {Field(LastMatch(3510.2)), Field(Static())}}}, true, {}},
		{"an update-time entry too short for its field: ignored", nullptr,
			{{3, {Cut(Field(UpdateTime("IF2406")), 52), Field(LastMatch(3510.2))}}}, true, {}},
		{"an empty instrument id is a key like any other: created, then merged", nullptr,
			{{3, {Field(UpdateTime("")), Field(LastMatch(3510.2))}},
				{3, {Field(UpdateTime("", "10:00:00")), Field(Base())}}},
			false,
			{{3, "", [](CFTDQorvDepthMarketDataField &d) {
				  // The empty id is found again by the second package. Its time replaces the first
				  // one, the last-match group from the first package stays, and the base group is
				  // added.
				  SetUpdateTime(d, "", "10:00:00");
				  SetLastMatch(d, 3510.2);
				  SetBase(d);
			  }}}},
		{"a group twice is applied twice, the later winning", nullptr,
			{{3, {Field(UpdateTime("IF2406")), Field(LastMatch(1.5)), Field(Base(1)), Field(LastMatch(2.5, 3)),
					 Field(Base(2))}}},
			false,
			{{3, "IF2406", [](CFTDQorvDepthMarketDataField &d) {
				  // The groups are applied in package order: LastMatch(2.5, 3) overwrites
				  // LastMatch(1.5) and Base(2) overwrites Base(1), leaving LastPrice 2.5, Volume 3
				  // and SettlementID 2.
				  SetUpdateTime(d, "IF2406");
				  SetLastMatch(d, 2.5, 3);
				  SetBase(d, 2);
			  }}}},
		{"a second update-time field is skipped", nullptr,
			{{3, {Field(UpdateTime("IF2406")), Field(LastMatch(1.5)),
					 Field(UpdateTime("IF2409", "11:00:00", 900, "20240605"))}}},
			false,
			{{3, "IF2406", [](CFTDQorvDepthMarketDataField &d) {
				  // Only the first update-time entry picks the record. The IF2409 entry neither
				  // creates a record nor changes the time members, so the count stays at 1.
				  SetUpdateTime(d, "IF2406");
				  SetLastMatch(d, 1.5);
			  }}}},
		{"an instrument id filling its 31 bytes is cut to 30 characters", nullptr,
			{{3, {Field(longId)}}, {3, {Field(longId), Field(LastMatch(1.5))}}}, false,
			{{3, LONG_ID, [](CFTDQorvDepthMarketDataField &d) {
				  // The first package creates the record from the update time alone. The second
				  // finds it again through the same cut key, so the store still holds one record.
				  SetUpdateTime(d, LONG_ID.c_str());
				  SetLastMatch(d, 1.5);
			  }}}},
		{"texts received without their NUL are cut to 8 characters", nullptr,
			{{3, {Field(noNul), Field(baseNoNul)}}}, false,
			{{3, "IF2406", [](CFTDQorvDepthMarketDataField &d) {
				  // The time and action day are cut to 8 characters, as are the trading day
				  // "202406039" and the group id "SG0123456" below. The millisecond is untouched.
				  SetUpdateTime(d, "IF2406", "09300012", 500, "20240603");
				  SetBase(d);
				  strcpy(d.TradingDay, "20240603");
				  strcpy(d.SettlementGroupID, "SG012345");
			  }}}},
		{"fields of other ids and group entries too short are skipped", nullptr,
			{{3, {Field(UpdateTime("IF2406")), Field(LastMatch(1.5)), Field(Base()), Field(otherDepth),
					 Raw(0x9999, 8), Raw(0x3044, 28), Cut(Field(LastMatch(2.5)), 27), Cut(Field(Base(2)), 0),
					 Field(BestPrice())}}},
			false,
			{{3, "IF2406", [](CFTDQorvDepthMarketDataField &d) {
				  // The full depth record, the entry under another id, the raw 28-byte entry, the
				  // 27-byte last match and the empty base are all skipped. The best-price group
				  // after them is still applied, so a skipped entry does not end the walk.
				  SetUpdateTime(d, "IF2406");
				  SetLastMatch(d, 1.5);
				  SetBase(d);
				  d.BidPrice1 = 3509;
				  d.BidVolume1 = 11;
				  d.AskPrice1 = 3511;
				  d.AskVolume1 = 12;
			  }}}},
	};
}

} // namespace

TEST(TopicDepthMarketDataStorage, MergeOfIncrementalPackages)
{
	// Each case starts with a new storage, so the counts and lookups see only that case's
	// packages.
	for (const TMergeCase &c : MergeCases()) {
		SCOPED_TRACE(c.name);
		CTopicDepthMarketDataStorage storage;
		if (c.seed != nullptr) {
			// The seed binds to the fill function's non-const reference, so the stored type
			// derives from the depth record and adds TopicID.
			CTopicDepthMarketDataField seed;
			c.seed(seed);
			strcpy(seed.InstrumentID, "IF2406");
			seed.TopicID = 3;
			storage.Add(seed);
		}
		CTopicDepthMarketDataField *last = nullptr;
		for (const TStep &step : c.steps) {
			CUpdatePackage package(step.entries);
			// Only the result of the last step is kept; it is null when that package was ignored.
			last = storage.MergeUpdate(package.Get(), step.topic);
		}
		EXPECT_EQ(static_cast<int>(c.records.size()), storage.GetCount());
		if (c.lastIgnored) {
			EXPECT_EQ(nullptr, last);
		}
		for (const TExpected &e : c.records) {
			SCOPED_TRACE(testing::Message() << "topic " << e.topic << " instrument " << e.instrument);
			CTopicDepthMarketDataField *record = storage.Find(e.topic, e.instrument.c_str());
			ASSERT_NE(nullptr, record);
			EXPECT_EQ(e.topic, record->TopicID);
			CFTDQorvDepthMarketDataField expected;
			e.fill(expected);
			ExpectSameRecord(expected, *record);
		}
		if (!c.lastIgnored && !c.records.empty()) {
			// The returned pointer is the stored record itself, not a copy.
			EXPECT_EQ(storage.Find(c.records.back().topic, c.records.back().instrument.c_str()), last);
		}
	}
}

TEST(TopicDepthMarketDataStorage, MergeUpdatesTheStoredRecordInPlace)
{
	CTopicDepthMarketDataStorage storage;
	CUpdatePackage first({Field(UpdateTime("IF2406")), Field(LastMatch(1.5))});
	// The pointer is checked again after 300 other records are added, to show the stored record is
	// not moved while the store grows.
	CTopicDepthMarketDataField *record = storage.MergeUpdate(first.Get(), 3);
	ASSERT_NE(nullptr, record);
	for (int i = 0; i < 300; i++) {
		CUpdatePackage other({Field(UpdateTime(("C" + std::to_string(i)).c_str()))});
		storage.MergeUpdate(other.Get(), 3);
	}
	CUpdatePackage again({Field(UpdateTime("IF2406")), Field(LastMatch(2.5))});
	EXPECT_EQ(record, storage.MergeUpdate(again.Get(), 3));
	EXPECT_EQ(2.5, record->LastPrice);
	// That is the 300 other instruments plus IF2406, merged twice into one record.
	EXPECT_EQ(301, storage.GetCount());
	// A null package is ignored and returns null.
	EXPECT_EQ(nullptr, storage.MergeUpdate(nullptr, 3));
}

// Storing a record applies the copy rule to every member.
TEST(TopicDepthMarketDataStorage, AddCopiesByTheCopyRule)
{
	CTopicDepthMarketDataField source;
	SetOwnMembers(source);
	strcpy(source.InstrumentID, "IF2406");
	// Both text members are filled without a terminator. The stored copy keeps only their first
	// size-1 characters, which is why the expectation below uses size-1.
	memset(source.InstrumentName, 'N', sizeof(source.InstrumentName));
	memset(source.TradingDay, '9', sizeof(source.TradingDay));
	source.ArbiType = '\x7f';
	// An integer is kept as is, even when negative; the near-zero rule applies to doubles only.
	source.Volume = -5;
	source.LastPrice = 5e-10;
	source.AvgPrice = -5e-10;
	source.HisHighestPrice = 1e-9;
	source.AskPrice5 = -1e-9;
	source.Turnover = DBL_MAX;
	// The NaN is not zeroed. Its expected bytes are taken from the source, since NaN compares
	// unequal even to itself.
	source.OpenPrice = std::nan("");
	source.TopicID = 65535;

	CTopicDepthMarketDataStorage storage;
	CTopicDepthMarketDataField *stored = storage.Add(source);
	ASSERT_NE(nullptr, stored);
	EXPECT_EQ(65535, stored->TopicID);

	CFTDQorvDepthMarketDataField expected;
	SetOwnMembers(expected);
	strcpy(expected.InstrumentID, "IF2406");
	memset(expected.InstrumentName, 'N', sizeof(expected.InstrumentName) - 1);
	memset(expected.TradingDay, '9', sizeof(expected.TradingDay) - 1);
	expected.ArbiType = '\x7f';
	expected.Volume = -5;
	expected.LastPrice = 0.0;
	expected.AvgPrice = 0.0;
	expected.HisHighestPrice = 1e-9;
	expected.AskPrice5 = -1e-9;
	expected.Turnover = DBL_MAX;
	expected.OpenPrice = source.OpenPrice;
	ExpectSameRecord(expected, *stored);

	// A copy of the stored record keeps the same bytes and the topic.
	CTopicDepthMarketDataField copy(*stored);
	ExpectSameRecord(expected, copy);
	EXPECT_EQ(65535, copy.TopicID);
}

// Lookups of many keys, repeated in another order (a key found before is remembered,
// keys share cache slots): each finds exactly its record, by the first 30 characters; a
// key not yet stored is found once it is added.
TEST(TopicDepthMarketDataStorage, RepeatedLookupsOfManyKeysFindTheirOwnRecord)
{
	CTopicDepthMarketDataStorage storage;
	std::vector<std::pair<unsigned short, std::string>> keys;
	for (int i = 0; i < 3000; i++)
		keys.emplace_back(static_cast<unsigned short>(i % 3 == 0 ? 7 : 1031), "IF" + std::to_string(i));
	keys.emplace_back(7, LONG_ID);
	std::vector<CTopicDepthMarketDataField *> stored;
	for (const auto &key : keys) {
		// Every key is looked up while still absent before it is added, which is the case where a
		// stale cached slot would show.
		EXPECT_EQ(nullptr, storage.Find(key.first, key.second.c_str())) << key.second;
		CTopicDepthMarketDataField record;
		strcpy(record.InstrumentID, key.second.c_str());
		record.TopicID = key.first;
		stored.push_back(storage.Add(record));
	}
	for (int pass = 0; pass < 3; pass++) {
		for (size_t n = 0; n < keys.size(); n++) {
			// Passes 0 and 2 step by 7919 modulo 3001; since 7919 is prime and does not divide
			// 3001, each index comes once per pass, for example n = 1 gives 7919 - 6002 = 1917.
			// Pass 1 walks the keys in reverse.
			size_t i = pass == 1 ? keys.size() - 1 - n : (n * 7919) % keys.size();
			ASSERT_EQ(stored[i], storage.Find(keys[i].first, keys[i].second.c_str())) << pass << " " << i;
		}
	}
	// The same id on a topic it was not stored for, a prefix, a longer id cut to 30.
	EXPECT_EQ(nullptr, storage.Find(1031, "IF0"));
	EXPECT_EQ(nullptr, storage.Find(7, "IF1"));
	EXPECT_EQ(nullptr, storage.Find(1031, "IF"));
	// The 33-character id is cut to its first 30 and finds the LONG_ID record.
	EXPECT_EQ(stored.back(), storage.Find(7, (LONG_ID + "XYZ").c_str()));
}

// The index orders by topic, then by instrument id as unsigned bytes with a prefix
// first; lookups find exactly their key, by the first 30 characters.
TEST(TopicDepthMarketDataStorage, FindAndIndexOrder)
{
	struct TKey
	{
		unsigned short topic;
		std::string instrument;
	} keys[] = {
		{65535, "A"}, {3, "IF2406"}, {3, "\xC0" "A"}, {0, "IF"}, {3, "IF"}, {3, "IF2"}, {3, ""}, {3, "A"},
		{4, "IF2406"}, {3, LONG_ID},
	};
	// The records are added out of index order, so the walk below shows the order comes from the
	// index and not from insertion.
	CTopicDepthMarketDataStorage storage;
	std::vector<CTopicDepthMarketDataField *> stored;
	for (const TKey &key : keys) {
		CTopicDepthMarketDataField record;
		strcpy(record.InstrumentID, key.instrument.c_str());
		record.TopicID = key.topic;
		stored.push_back(storage.Add(record));
	}
	for (size_t i = 0; i < stored.size(); i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(stored[i], storage.Find(keys[i].topic, keys[i].instrument.c_str()));
	}
	// A null id finds the empty-id record of the topic.
	EXPECT_EQ(stored[6], storage.Find(3, nullptr));
	EXPECT_EQ(stored[9], storage.Find(3, (LONG_ID + "BCD").c_str()));
	EXPECT_EQ(nullptr, storage.Find(5, "IF2406"));
	// "IF24" is a prefix of a stored id but no key, and a lookup matches exactly, never by prefix.
	EXPECT_EQ(nullptr, storage.Find(3, "IF24"));
	// The only topic-0 key is "IF", so the empty id finds nothing there.
	EXPECT_EQ(nullptr, storage.Find(0, ""));

	// In-order walk of the index.
	std::vector<std::string> order;
	std::vector<const CIndexNode *> stack;
	// The loop is an iterative in-order walk: it pushes the left chain, visits the node on top of
	// the stack, then goes right.
	const CIndexNode *node = storage.GetIndex(0)->GetRoot();
	while (node != nullptr || !stack.empty()) {
		for (; node != nullptr; node = node->pLeft)
			stack.push_back(node);
		node = stack.back();
		stack.pop_back();
		const CTopicDepthMarketDataField *r = static_cast<const CTopicDepthMarketDataField *>(node->pRecord);
		order.push_back(std::to_string(r->TopicID) + ":" + r->InstrumentID);
		node = node->pRight;
	}
	// Topics order numerically (65535 is last). Within topic 3, "" comes first, "A" comes before
	// LONG_ID since a prefix sorts first, and "\xC0A" comes after "IF2406" because 0xC0 is above
	// 'I' as an unsigned byte.
	std::vector<std::string> expected = {"0:IF", "3:", "3:A", "3:" + LONG_ID, "3:IF", "3:IF2", "3:IF2406",
		"3:\xC0" "A", "4:IF2406", "65535:A"};
	EXPECT_EQ(expected, order);
}
