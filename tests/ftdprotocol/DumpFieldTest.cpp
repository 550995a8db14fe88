/*
 * Checks the text Dump writes for records described by the test descriptions. The text is
 * bracketed, starts with the class name, then gives each member's name and value in order. The
 * value rules are tested one member at a time against a fixed baseline record. One-byte members
 * print only when printable. 16-bit and 32-bit integers print unsigned and 64-bit ones print
 * signed. A double prints fixed-point followed by an extra empty item, and DBL_MAX prints nothing.
 * Text stops at the member's end, and secrets and unknown member types print empty.
 */
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "TestFields.h"
#include "ftdprotocol/DumpField.h"
#include "support/DumpText.h"

using namespace zelvo_zrk;

namespace {

// Builds a baseline with every member type set. The memset zeroes padding and any unset bytes, so
// two dumps of the baseline match exactly.
TMixedField Mixed()
{
	TMixedField record;
	memset(&record, 0, sizeof(record));
	strcpy(record.Text, "IF2406");
	record.Flag = 'B';
	record.Count = 7;
	record.Price = 3.5;
	record.Small = 12;
	record.Big = 1234567890123LL;
	record.Ratio = 0.25f;
	strcpy(record.Password, "pw1234");
	return record;
}

} // namespace

TEST(DumpField, TextsOnly)
{
	TTextField record;
	memset(&record, 0, sizeof(record));
	strcpy(record.BrokerID, "0001");
	strcpy(record.UserID, "u1");
	EXPECT_EQ("[CTestTextField,BrokerID,0001,UserID,u1]", Dump(&record, &TTextField::m_Describe));
}

TEST(DumpField, EveryMemberTypeAndTheSecretBlank)
{
	TMixedField record = Mixed();
	// Price, a double, is followed by an extra empty item (",,"), and Password prints no value.
	EXPECT_EQ("[CTestMixedField,Text,IF2406,Flag,B,Count,7,Price,3.500000,,Small,12,Big,1234567890123,"
			  "Ratio,0.250000,Password,]",
		Dump(&record, &TMixedField::m_Describe));
}

TEST(DumpField, ValueRules)
{
	// Each case changes one member of the baseline and names a fragment the dump must contain.
	// Neighbouring member names are part of each fragment, so the value is pinned between them.
	struct TCase
	{
		const char *name;
		void (*change)(TMixedField &);
		const char *expected;
	} cases[] = {
		{"zero one-byte member prints nothing", [](TMixedField &r) { r.Flag = 0; }, "Flag,,Count"},
		{"unprintable one-byte member prints nothing", [](TMixedField &r) { r.Flag = '\x01'; }, "Flag,,Count"},
		{"high one-byte member prints nothing", [](TMixedField &r) { r.Flag = '\xB0'; }, "Flag,,Count"},
		{"16-bit member is unsigned", [](TMixedField &r) { r.Small = -2; }, "Small,65534,"},
		{"32-bit member is unsigned", [](TMixedField &r) { r.Count = -1; }, "Count,4294967295,"},
		{"64-bit member is signed", [](TMixedField &r) { r.Big = -5; }, "Big,-5,"},
		{"largest double is no value", [](TMixedField &r) { r.Price = DBL_MAX; }, "Price,,Small"},
		{"not-a-number is printed", [](TMixedField &r) { r.Price = NAN; }, "Price,nan,,Small"},
		{"text without its NUL stops at the member's end",
			[](TMixedField &r) { memcpy(r.Text, "ABCDEFGHI", 9); }, "Text,ABCDEFGHI,Flag"},
		{"empty text", [](TMixedField &r) { r.Text[0] = 0; }, "Text,,Flag"},
	};
	for (const TCase &c : cases) {
		TMixedField record = Mixed();
		// In the case without a NUL, the text fills the member, and the dump still stops before
		// Flag.
		c.change(record);
		std::string text = Dump(&record, &TMixedField::m_Describe);
		EXPECT_NE(std::string::npos, text.find(c.expected)) << c.name << ": " << text;
	}
}

// Integers are written as printf's %d (a 16-bit member, unsigned), %u (32 bits) and %lld
// (64 bits, signed) write them, at the ends of their ranges and at every count of digits.
TEST(DumpField, IntegersAsPrintfWritesThem)
{
	std::vector<int64_t> values = {0, 1, -1, 9, -9, INT16_MAX, INT16_MIN, UINT16_MAX, INT32_MAX, INT32_MIN,
		static_cast<int64_t>(UINT32_MAX), INT64_MAX, INT64_MIN, INT64_MIN + 1};
	// Adds each power of ten, the number just below it and its negation, which covers every count
	// of digits. The bound stops at 10^17 so that power * 10 never overflows.
	for (int64_t power = 10; power <= INT64_MAX / 10; power *= 10) {
		values.push_back(power);
		values.push_back(power - 1);
		values.push_back(-power);
	}
	for (int64_t value : values) {
		TMixedField record = Mixed();
		// Each cast keeps only the member's width. For example, 100000 stored as Small becomes
		// -31072 and dumps as 34464.
		record.Small = static_cast<int16_t>(value);
		record.Count = static_cast<int32_t>(value);
		record.Big = value;
		char expected[128];
		// The expected text uses the same printf formats on the stored values. Price stays
		// 3.500000 from the baseline, so its ",," sits between Count and Small.
		snprintf(expected, sizeof(expected), "Count,%u,Price,3.500000,,Small,%d,Big,%lld,",
			static_cast<uint32_t>(record.Count), static_cast<int>(static_cast<uint16_t>(record.Small)),
			static_cast<long long>(record.Big));
		std::string text = Dump(&record, &TMixedField::m_Describe);
		EXPECT_NE(std::string::npos, text.find(expected)) << value << ": " << text;
	}
}

TEST(DumpField, DoubleAtTheEndKeepsItsComma)
{
	TPriceField record;
	memset(&record, 0, sizeof(record));
	strcpy(record.InstrumentID, "cu2409");
	record.LastPrice = 1.5;
	record.Volume = 2;
	// A double in the last place still gets its extra item before the bracket, but DBL_MAX writes
	// neither a value nor that extra item.
	EXPECT_EQ("[CTestPriceField,InstrumentID,cu2409,LastPrice,1.500000,,Volume,2.000000,]",
		Dump(&record, &TPriceField::m_Describe));
	record.Volume = DBL_MAX;
	EXPECT_EQ("[CTestPriceField,InstrumentID,cu2409,LastPrice,1.500000,,Volume,]",
		Dump(&record, &TPriceField::m_Describe));
}

TEST(DumpField, UnknownTypePrintsNothing)
{
	TOddField record;
	record.Unknown = 99;
	strcpy(record.Tag, "ok");
	EXPECT_EQ("[CTestOddField,Unknown,,Tag,ok]", Dump(&record, &TOddField::m_Describe));
	// ... and is skipped when packing.
	char packed[8];
	memset(packed, '#', sizeof(packed));
	TOddField::m_Describe.StructToStream(&record, packed, false);
	// The four leading '#' stay unwritten where Unknown would sit, and Tag's four bytes follow as
	// "ok" padded with NULs.
	EXPECT_EQ(std::string("####ok\0\0", 8), std::string(packed, 8));
}

TEST(DumpField, NullArgumentsWriteNothing)
{
	TTextField record{};
	// A null record or a null description gives an empty string.
	EXPECT_EQ("", Dump(nullptr, &TTextField::m_Describe));
	EXPECT_EQ("", Dump(&record, nullptr));
	// A null output target must only return, without writing or crashing.
	DumpField(&record, &TTextField::m_Describe, nullptr);
}
