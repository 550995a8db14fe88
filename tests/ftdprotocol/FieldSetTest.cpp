/*
 * Tests two readers and one writer of field lists. Each list entry is a big-endian two-byte
 * FieldID, a two-byte size, then that many data bytes. CFieldIterator walks such a list, and
 * CFieldSet builds one after an 8-byte header and reads it back. CListBuilder writes lists by
 * hand, including broken ones, so the iterator's stopping rules can be checked. Packed and
 * MakeText give a TTextField in the 27-byte packed form that the filtered reads expect. The
 * fixture writes its header before every test, so fields start at offset 8 of a 200-byte buffer.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "TestFields.h"
#include "ftdprotocol/FieldSet.h"

using namespace zelvo_zrk;

namespace {

// Builds a raw field list entry by entry.
class CListBuilder
{
public:
	// Writes the four-byte header high byte first, so FieldID 0x3001 with size 5 becomes 0x30 0x01
	// 0x00 0x05. The declared size is not checked against the data, which lets a test build
	// entries that claim more bytes than follow.
	CListBuilder &Entry(uint16_t fieldID, uint16_t size, const std::string &data)
	{
		m_bytes.push_back(static_cast<char>(fieldID >> 8));
		m_bytes.push_back(static_cast<char>(fieldID & 0xFF));
		m_bytes.push_back(static_cast<char>(size >> 8));
		m_bytes.push_back(static_cast<char>(size & 0xFF));
		m_bytes += data;
		return *this;
	}
	// An entry whose declared size matches its data.
	CListBuilder &Field(uint16_t fieldID, const std::string &data)
	{
		return Entry(fieldID, static_cast<uint16_t>(data.size()), data);
	}
	// No header is written, so a test can leave stray or cut-off bytes at the end of a list.
	CListBuilder &Raw(const std::string &bytes)
	{
		m_bytes += bytes;
		return *this;
	}
	const std::string &Bytes() const { return m_bytes; }

private:
	std::string m_bytes;
};

std::string Packed(const TTextField &record)
{
	// The buffer is sized by the describe's stream size, not by sizeof(TTextField); for TTextField
	// both are 11 + 16 = 27 bytes.
	std::string packed(TTextField::m_Describe.GetStreamSize(), '\0');
	TTextField::m_Describe.StructToStream(&record, &packed[0], false);
	return packed;
}

TTextField MakeText(const char *broker, const char *user)
{
	TTextField record;
	// Zeroing first makes the bytes after each terminator zero, so the packed image is the same on
	// every run.
	memset(&record, 0, sizeof(record));
	strcpy(record.BrokerID, broker);
	strcpy(record.UserID, user);
	return record;
}

// The FieldIDs the iterator visits, without a filter.
std::vector<int> VisitedIDs(const std::string &list)
{
	std::vector<int> ids;
	// With no describe, the iterator stops at every complete entry whatever its id or size.
	for (CFieldIterator it(list.data(), list.data() + list.size()); !it.IsEnd(); it.Next())
		ids.push_back(it.GetFieldID());
	return ids;
}

} // namespace

TEST(FieldIterator, WalksEveryCompleteEntry)
{
	// The cases show that the walk stops at the first entry whose declared size runs past the end,
	// and does not resume after it: in the fourth case, field 2 is never reached. Fewer than four
	// trailing bytes are not an entry, but a bare four-byte header with size 0 is one.
	struct TCase
	{
		const char *name;
		std::string list;
		std::vector<int> ids;
	} cases[] = {
		{"empty", "", {}},
		{"three fields", CListBuilder().Field(1, "ab").Field(2, "").Field(3, "xyz").Bytes(), {1, 2, 3}},
		{"last entry claims more than remains", CListBuilder().Field(1, "ab").Entry(2, 10, "short").Bytes(), {1}},
		{"first entry claims more than remains", CListBuilder().Entry(1, 0xFFFF, "abc").Field(2, "x").Bytes(), {}},
		{"three stray bytes after a field", CListBuilder().Field(1, "ab").Raw("\x00\x02\x00").Bytes(), {1}},
		{"entry header alone at the end", CListBuilder().Field(7, "a").Entry(8, 0, "").Bytes(), {7, 8}},
		{"entry header cut after two bytes", CListBuilder().Raw(std::string("\x00\x09", 2)).Bytes(), {}},
	};
	for (const TCase &c : cases)
		EXPECT_EQ(c.ids, VisitedIDs(c.list)) << c.name;
}

TEST(FieldIterator, ReportsSizeAndData)
{
	std::string list = CListBuilder().Field(0x3001, "hello").Bytes();
	CFieldIterator it(list.data(), list.data() + list.size());
	ASSERT_FALSE(it.IsEnd());
	EXPECT_EQ(0x3001, it.GetFieldID());
	EXPECT_EQ(5, it.GetFieldSize());
	// The data pointer is the entry's start plus the four header bytes.
	EXPECT_EQ(list.data() + 4, it.GetFieldData());
	it.Next();
	EXPECT_TRUE(it.IsEnd());
	// At the end there is no entry, so the data pointer is null and a further Next is a no-op.
	EXPECT_EQ(nullptr, it.GetFieldData());
	it.Next(); // stays at the end
	EXPECT_TRUE(it.IsEnd());
}

TEST(FieldIterator, NullOrReversedRangeIsEmpty)
{
	// The bytes form a valid id-1, size-0 header, so each IsEnd below comes from the range checks
	// on the pointers, not from the content.
	const char data[8] = {0, 1, 0, 0};
	EXPECT_TRUE(CFieldIterator(nullptr, nullptr).IsEnd());
	EXPECT_TRUE(CFieldIterator(data + 8, data).IsEnd());
	EXPECT_TRUE(CFieldIterator(data, nullptr).IsEnd());
}

TEST(FieldIterator, FilterSkipsOtherFieldsAndShortEntries)
{
	const std::string first = Packed(MakeText("0001", "alice"));
	const std::string second = Packed(MakeText("0002", "bob"));
	// With the TTextField describe as filter, only TEXT_FIELD_ID entries of at least 27 bytes are
	// visited. The 26-byte one is skipped, and the 31-byte one is unpacked from its first 27
	// bytes.
	std::string list = CListBuilder()
						   .Field(0x1234, "other")
						   .Field(TEXT_FIELD_ID, first)
						   .Entry(TEXT_FIELD_ID, 26, first.substr(0, 26)) // one byte short: absent
						   .Field(0x1234, "other")
						   .Field(TEXT_FIELD_ID, second + "tail") // longer: read for the packed size only
						   .Bytes();
	std::vector<std::string> users;
	for (CFieldIterator it(list.data(), list.data() + list.size(), &TTextField::m_Describe); !it.IsEnd();
		 it.Next()) {
		TTextField record;
		// The 0x7F fill shows any byte that Retrieve leaves unwritten. Reading UserID as a C
		// string relies on the unpacked terminator.
		memset(&record, 0x7F, sizeof(record));
		// Retrieve without a describe argument unpacks with the filter given to the iterator, and
		// returns the 27 packed bytes it consumed.
		EXPECT_EQ(27, it.Retrieve(&record));
		users.push_back(record.UserID);
	}
	EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), users);
}

TEST(FieldIterator, RetrieveRefusesWhatItCannotFill)
{
	const std::string packed = Packed(MakeText("0001", "alice"));
	// The entry holds only 10 of the 27 packed bytes, and it is followed by a second entry so that
	// two Next calls reach the end.
	std::string list = CListBuilder().Entry(TEXT_FIELD_ID, 10, packed.substr(0, 10)).Field(0x55, "x").Bytes();
	CFieldIterator it(list.data(), list.data() + list.size());
	ASSERT_FALSE(it.IsEnd());
	TTextField record = MakeText("keep", "me");
	EXPECT_EQ(0, it.Retrieve(&TTextField::m_Describe, &record)) << "an entry shorter than the record";
	EXPECT_STREQ("me", record.UserID);
	// This iterator was built without a filter, so the one-argument Retrieve has nothing to unpack
	// with and returns 0.
	EXPECT_EQ(0, it.Retrieve(&record)) << "no filter to unpack with";
	EXPECT_EQ(0, it.Retrieve(&TTextField::m_Describe, nullptr));
	// The first Next moves to field 0x55 and the second moves past it to the end.
	it.Next();
	it.Next();
	EXPECT_EQ(0, it.Retrieve(&TTextField::m_Describe, &record)) << "at the end";
}

namespace {

class FieldSetTest : public testing::Test
{
protected:
	// The 8 given to the set matches the 8-byte header: GetFieldBegin is checked below to be
	// Address() + 8.
	FieldSetTest() : m_set(8)
	{
		m_set.Allocate(200, 16);
		m_set.Reset();
		m_set.Truncate(0);
		// Every test starts with Length() at 8 and 192 free bytes in the 200-byte buffer.
		m_set.Append("HEADER..", 8);
	}
	CFieldSet m_set;
};

} // namespace

TEST_F(FieldSetTest, AllocFieldWritesTheEntryHeader)
{
	char *data = m_set.AllocField(0x3025, 3);
	ASSERT_NE(nullptr, data);
	memcpy(data, "abc", 3);
	// The expected length is 8 + 4 + 3 = 15: the header, then FieldID 0x3025 and size 3 high byte
	// first, then the data.
	EXPECT_EQ(std::string("HEADER..\x30\x25\x00\x03" "abc", 15), std::string(m_set.Address(), m_set.Length()));
	EXPECT_EQ(m_set.Address() + 8, m_set.GetFieldBegin());
	EXPECT_EQ(m_set.GetTail(), m_set.GetFieldEnd());
}

TEST_F(FieldSetTest, AllocFieldKeepsTheLastByteOfTheBuffer)
{
	// 192 bytes of room after the header: a field ending exactly at the end is refused,
	// one ending a byte before it is taken.
	EXPECT_EQ(nullptr, m_set.AllocField(1, 188));
	// 8 + 4 + 188 = 200 would fill the buffer exactly, so AllocField refuses and the length stays
	// at the header's 8.
	EXPECT_EQ(8, m_set.Length());
	EXPECT_NE(nullptr, m_set.AllocField(1, 187));
	EXPECT_EQ(199, m_set.Length());
	// 8 + 4 + 187 = 199 leaves one byte, too few for even a four-byte header with no data.
	EXPECT_EQ(nullptr, m_set.AllocField(1, 0));
	// Append may still fill the buffer exactly.
	EXPECT_TRUE(m_set.Append("z", 1));
}

TEST_F(FieldSetTest, AllocFieldWithoutBuffer)
{
	// With no buffer allocated, AllocField returns null even for a zero-size field.
	CFieldSet empty(0);
	EXPECT_EQ(nullptr, empty.AllocField(1, 0));
}

TEST_F(FieldSetTest, GetSingleFieldUnpacksTheFirstOfItsID)
{
	TTextField first = MakeText("0001", "first");
	TTextField second = MakeText("0002", "second");
	ASSERT_TRUE(m_set.AddField(&TTextField::m_Describe, &first));
	ASSERT_TRUE(m_set.AddField(&TTextField::m_Describe, &second));
	TTextField out;
	// Both records are stored under TEXT_FIELD_ID, and GetSingleField stops at the first one in
	// list order.
	EXPECT_EQ(27, m_set.GetSingleField(&TTextField::m_Describe, &out));
	EXPECT_STREQ("first", out.UserID);
	TPaddedField padded;
	EXPECT_EQ(0, m_set.GetSingleField(&TPaddedField::m_Describe, &padded)) << "no such field";
	// A null describe gives 0 rather than a search.
	EXPECT_EQ(0, m_set.GetSingleField(nullptr, &out));

	int count = 0;
	// The filtered iterator still sees both entries, where GetSingleField returned only the first.
	for (CFieldIterator it = m_set.GetFieldIterator(&TTextField::m_Describe); !it.IsEnd(); it.Next())
		count++;
	EXPECT_EQ(2, count);
}

TEST_F(FieldSetTest, GetSingleFieldSkipsAShortEntry)
{
	const std::string packed = Packed(MakeText("0009", "whole"));
	char *shortField = m_set.AllocField(TEXT_FIELD_ID, 5);
	ASSERT_NE(nullptr, shortField);
	memcpy(shortField, packed.data(), 5);
	TTextField out = MakeText("x", "untouched");
	// A 5-byte entry is shorter than the 27 packed bytes, so it counts as absent and the output
	// record is left as it was.
	EXPECT_EQ(0, m_set.GetSingleField(&TTextField::m_Describe, &out));
	EXPECT_STREQ("untouched", out.UserID);

	// GetSingleField passes over the short entry in front and unpacks this one, so the search goes
	// on past entries too short to read.
	char *whole = m_set.AllocField(TEXT_FIELD_ID, 27);
	memcpy(whole, packed.data(), 27);
	EXPECT_EQ(27, m_set.GetSingleField(&TTextField::m_Describe, &out));
	EXPECT_STREQ("whole", out.UserID);
}

TEST_F(FieldSetTest, ViewShorterThanTheHeaderHasNoFields)
{
	// Cutting the length below the 8-byte header leaves an empty field range rather than a
	// negative one.
	m_set.Truncate(5);
	EXPECT_EQ(m_set.GetFieldEnd(), m_set.GetFieldBegin());
	TTextField out;
	EXPECT_EQ(0, m_set.GetSingleField(&TTextField::m_Describe, &out));
}

TEST_F(FieldSetTest, RawModeCarriesTheRecordImage)
{
	m_set.SetRaw(true);
	TPaddedField record;
	memset(&record, 0x5A, sizeof(record));
	record.Flag = 'r';
	record.Value = 2.5;
	ASSERT_TRUE(m_set.AddField(&TPaddedField::m_Describe, &record));
	// In raw mode the entry carries sizeof(TPaddedField) = 16 bytes (Flag, 7 padding bytes, Value)
	// rather than the 9-byte packed form.
	EXPECT_EQ(8 + 4 + 16, m_set.Length());
	TPaddedField out;
	memset(&out, 0, sizeof(out));
	EXPECT_EQ(16, m_set.GetSingleField(&TPaddedField::m_Describe, &out));
	// The whole record compares equal, padding included, because the raw read copies the stored
	// image byte for byte.
	EXPECT_EQ(0, memcmp(&out, &record, sizeof(out)));

	// Read without raw, the same 16-byte entry is long enough for the 9-byte packed form.
	m_set.SetRaw(false);
	EXPECT_EQ(9, m_set.GetSingleField(&TPaddedField::m_Describe, &out));
}
