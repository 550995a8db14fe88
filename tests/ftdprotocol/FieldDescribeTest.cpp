/*
 * Checks how CFieldDescribe turns a record into a packed big-endian stream and back, using the
 * test records from TestFields.h. A description lists members with their type, record offset and
 * size. Packing walks them in list order, places each at its running stream offset and skips
 * padding, while raw mode copies the record's memory image as it is. Descriptions are kept by
 * field id in one shared map. The death tests show that a duplicate id, or a member beyond the
 * description limits, stops the process when the description is built.
 */
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "TestFields.h"
#include "event/FatalStop.h"
#include "ftdprotocol/FieldDescribe.h"

using namespace zelvo_zrk;

namespace {

// Copies exactly length bytes, so embedded NULs and bytes after a terminator stay in the
// comparison.
std::vector<unsigned char> Bytes(const char *data, int length)
{
	return std::vector<unsigned char>(data, data + length);
}

TMixedField SampleMixed()
{
	TMixedField record;
	// Filling the whole record first gives padding and the bytes after each string terminator a
	// known value that the packed-form checks can see.
	memset(&record, 0xCC, sizeof(record)); // padding holds a visible pattern
	strcpy(record.Text, "IF2406");
	record.Flag = '1';
	record.Count = 1;
	record.Price = 1.0;
	record.Small = -2;
	record.Big = 0x0102030405060708LL;
	record.Ratio = 1.5f;
	strcpy(record.Password, "secret");
	return record;
}

} // namespace

TEST(FieldDescribe, MemberTableFollowsDeclarationOrder)
{
	const CFieldDescribe &d = TMixedField::m_Describe;
	EXPECT_EQ(MIXED_FIELD_ID, d.GetFieldID());
	EXPECT_STREQ("CTestMixedField", d.GetFieldName());
	EXPECT_STREQ("mixed members", d.GetComment());
	EXPECT_EQ(static_cast<int>(sizeof(TMixedField)), d.GetStructSize());
	ASSERT_EQ(8, d.GetMemberCount());
	// Packed offsets are the running sum of the sizes, with no padding.
	const int packedOffsets[] = {0, 9, 10, 14, 22, 24, 32, 36};
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(packedOffsets[i], d.GetMemberDesc(i)->nStreamOffset) << i;
	EXPECT_EQ(43, d.GetStreamSize());
	EXPECT_FALSE(d.GetMemberDesc(0)->bSecret);
	EXPECT_TRUE(d.GetMemberDesc(7)->bSecret);
	// Indexes outside 0 to 7 give null rather than a member.
	EXPECT_EQ(nullptr, d.GetMemberDesc(8));
	EXPECT_EQ(nullptr, d.GetMemberDesc(-1));
}

TEST(FieldDescribe, PacksEveryTypeBigEndian)
{
	TMixedField record = SampleMixed();
	char packed[64];
	// Prefilled with 0x55 so that a write past the 43 packed bytes would show at index 43.
	memset(packed, 0x55, sizeof(packed));
	TMixedField::m_Describe.StructToStream(&record, packed, false);

	std::vector<unsigned char> expected = {
		'I', 'F', '2', '4', '0', '6', 0, 0xCC, 0xCC, // the text travels whole, bytes after the NUL too
		'1',                                         // Flag
		0x00, 0x00, 0x00, 0x01,                      // Count 1
		0x3F, 0xF0, 0, 0, 0, 0, 0, 0,                // Price 1.0
		0xFF, 0xFE,                                  // Small -2
		0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, // Big
		0x3F, 0xC0, 0x00, 0x00,                      // Ratio 1.5f
		's', 'e', 'c', 'r', 'e', 't', 0};
	EXPECT_EQ(expected, Bytes(packed, 43));
	EXPECT_EQ(0x55, static_cast<unsigned char>(packed[43])) << "nothing written past the packed size";
}

TEST(FieldDescribe, UnpackInvertsPackAndLeavesPadding)
{
	// The record is unpacked into one filled with 0xAB. Only member bytes are written, and packing
	// the result again must give the same 43 bytes.
	TMixedField record = SampleMixed();
	char packed[43];
	TMixedField::m_Describe.StructToStream(&record, packed, false);

	TMixedField back;
	memset(&back, 0xAB, sizeof(back));
	TMixedField::m_Describe.StreamToStruct(&back, packed, false);
	EXPECT_EQ(0, memcmp(back.Text, record.Text, sizeof(back.Text)));
	EXPECT_EQ('1', back.Flag);
	EXPECT_EQ(1, back.Count);
	EXPECT_EQ(1.0, back.Price);
	EXPECT_EQ(-2, back.Small);
	EXPECT_EQ(0x0102030405060708LL, back.Big);
	EXPECT_EQ(1.5f, back.Ratio);
	EXPECT_STREQ("secret", back.Password);
	// Padding between Flag and Count keeps what it held.
	const unsigned char *raw = reinterpret_cast<const unsigned char *>(&back);
	EXPECT_EQ(0xAB, raw[offsetof(TMixedField, Flag) + 1]);
	EXPECT_EQ(0xAB, raw[offsetof(TMixedField, Small) + 2]);

	char again[43];
	TMixedField::m_Describe.StructToStream(&back, again, false);
	EXPECT_EQ(Bytes(packed, 43), Bytes(again, 43));
}

TEST(FieldDescribe, SpecialDoublesSurviveTheRoundTrip)
{
	// The check uses memcmp rather than ==, because NAN never equals itself and 0.0 equals -0.0,
	// and the exact bit pattern must survive.
	const double values[] = {0.0, -0.0, 1.7976931348623157e308, -1e-300, INFINITY, NAN};
	for (double value : values) {
		TPaddedField record{'x', value};
		char packed[9];
		TPaddedField::m_Describe.StructToStream(&record, packed, false);
		TPaddedField back{};
		TPaddedField::m_Describe.StreamToStruct(&back, packed, false);
		EXPECT_EQ(0, memcmp(&back.Value, &record.Value, sizeof(double))) << value;
	}
}

TEST(FieldDescribe, PaddingIsNotPacked)
{
	// A char followed by a double makes a 16-byte record but only 9 stream bytes; the 7 padding
	// bytes, filled with 0xEE, must not appear.
	EXPECT_EQ(16, TPaddedField::m_Describe.GetStructSize());
	EXPECT_EQ(9, TPaddedField::m_Describe.GetStreamSize());
	TPaddedField record;
	memset(&record, 0xEE, sizeof(record));
	record.Flag = 'A';
	record.Value = 1.0;
	char packed[9];
	TPaddedField::m_Describe.StructToStream(&record, packed, false);
	std::vector<unsigned char> expected = {'A', 0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
	EXPECT_EQ(expected, Bytes(packed, 9));
}

TEST(FieldDescribe, RawModeCopiesTheMemoryImage)
{
	TMixedField record = SampleMixed();
	// Raw mode copies sizeof(TMixedField) bytes, padding included, and nothing more, so the 0x11
	// after them stays.
	std::vector<char> packed(sizeof(TMixedField) + 4, 0x11);
	TMixedField::m_Describe.StructToStream(&record, packed.data(), true);
	EXPECT_EQ(0, memcmp(packed.data(), &record, sizeof(record)));
	EXPECT_EQ(0x11, packed[sizeof(TMixedField)]);

	TMixedField back;
	memset(&back, 0, sizeof(back));
	TMixedField::m_Describe.StreamToStruct(&back, packed.data(), true);
	EXPECT_EQ(0, memcmp(&back, &record, sizeof(record)));
}

TEST(FieldDescribe, TextFieldSizesAreEqual)
{
	// A record made only of text members has no padding, so its record and stream sizes agree at
	// 27.
	EXPECT_EQ(27, TTextField::m_Describe.GetStructSize());
	EXPECT_EQ(27, TTextField::m_Describe.GetStreamSize());
}

TEST(FieldDescribe, RegistryHoldsEachDescriptionByFieldID)
{
	CFieldDescribeMap *registry = GetFieldDescribeMap();
	ASSERT_NE(nullptr, registry);
	EXPECT_EQ(registry, GetFieldDescribeMap());
	// There is one shared map with 53 buckets, and a field id with no description gives null.
	EXPECT_EQ(53, registry->GetBucketCount());
	EXPECT_EQ(&TMixedField::m_Describe, registry->Find(MIXED_FIELD_ID));
	EXPECT_EQ(&TPaddedField::m_Describe, registry->Find(PADDED_FIELD_ID));
	EXPECT_EQ(nullptr, registry->Find(0xEEFF));
}

namespace {

// DescribeDuplicate reaches the description only through this pointer, so it is set before
// placement new builds the object in storage.
CFieldDescribe *g_pDuplicate = nullptr;

void DescribeDuplicate()
{
	g_pDuplicate->SetupMember(FT_DWORD, 0, 4, "Value");
	// The explicit file and line given here appear in the exit message.
	g_pDuplicate->Register(__FILE__, 4242);
}

struct TSmall
{
	int32_t Value;
};

} // namespace

TEST(FieldDescribeDeathTest, DuplicateFieldIDEndsTheProcess)
{
	// The description reuses MIXED_FIELD_ID, which TMixedField already holds, so building it must
	// stop the process with both report lines before the printf is reached.
	EXPECT_EXIT(
		{
			dup2(2, 1);
			alignas(CFieldDescribe) static char storage[sizeof(CFieldDescribe)];
			g_pDuplicate = reinterpret_cast<CFieldDescribe *>(storage);
			new (storage) CFieldDescribe(MIXED_FIELD_ID, sizeof(TSmall), "CDuplicate", "", &DescribeDuplicate);
			printf("registered twice\n");
			fflush(stdout);
		},
		testing::ExitedWithCode(FATAL_EXIT_STATUS),
		"INFO: REGISTER_FIELD, type \\[ftd\\], duplicate FieldID \\[0x0000ee01\\]\n"
		"EmergencyExit:INFO: duplicate FieldID in REGISTER_FIELD in line 4242 of file .*FieldDescribeTest.cpp");
}

namespace {

CFieldDescribe *g_pBad = nullptr;
int g_nBadCase = 0;

// Each case breaks one limit: one member more than MAX_FIELD_MEMBERS, an FT_REAL8 member given 4
// bytes, a 4-byte member at offset 2 of a 4-byte record, or a name one character over
// MAX_FIELD_NAME_LENGTH.
void DescribeBad()
{
	switch (g_nBadCase) {
	case 0:
		for (int i = 0; i <= MAX_FIELD_MEMBERS; i++)
			g_pBad->SetupMember(FT_BYTE, 0, 1, "Byte");
		break;
	case 1:
		g_pBad->SetupMember(FT_REAL8, 0, 4, "Short");
		break;
	case 2:
		g_pBad->SetupMember(FT_DWORD, 2, 4, "Beyond");
		break;
	case 3:
		g_pBad->SetupMember(FT_BYTE, 0, 1, std::string(MAX_FIELD_NAME_LENGTH + 1, 'n').c_str());
		break;
	}
}

void DescribeBadCase(int which)
{
	dup2(2, 1);
	g_nBadCase = which;
	alignas(CFieldDescribe) static char storage[sizeof(CFieldDescribe)];
	g_pBad = reinterpret_cast<CFieldDescribe *>(storage);
	// Constructing the description runs DescribeBad with the chosen case, and that is where the
	// process must stop.
	new (storage) CFieldDescribe(0xEE7F, sizeof(TSmall), "CBad", "", &DescribeBad);
}

} // namespace

// A field type beyond the description's limits is the library's own design error and
// stops at load, before anything could pack it.
TEST(FieldDescribeDeathTest, TypesBeyondTheLimitsStopAtLoad)
{
	EXPECT_EXIT(DescribeBadCase(0), testing::ExitedWithCode(FATAL_EXIT_STATUS),
		"DesignError:more than 80 members in a field description");
	EXPECT_EXIT(DescribeBadCase(1), testing::ExitedWithCode(FATAL_EXIT_STATUS),
		"DesignError:member size does not fit its type");
	EXPECT_EXIT(DescribeBadCase(2), testing::ExitedWithCode(FATAL_EXIT_STATUS),
		"DesignError:member outside the record");
	EXPECT_EXIT(DescribeBadCase(3), testing::ExitedWithCode(FATAL_EXIT_STATUS),
		"DesignError:member name longer than 127 characters");
}

namespace {

// Byte members declared in another order than they lie in the record, and a member of an
// unknown type between two that lie back to back: each keeps its own place when packed.
struct TReordered
{
	char A[3];
	char B[2];
	char C[2];
	char D[2];
	static CFieldDescribe m_Describe;
};

void DescribeReordered()
{
	CFieldDescribe &d = TReordered::m_Describe;
	// The members are listed in the order B, A, C, an unknown type, then D, while the record lays
	// them out as A, B, C, D.
	d.SetupMember(FT_BYTE, offsetof(TReordered, B), 2, "B");
	d.SetupMember(FT_BYTE, offsetof(TReordered, A), 3, "A");
	d.SetupMember(FT_BYTE, offsetof(TReordered, C), 2, "C");
	d.SetupMember(9, offsetof(TReordered, D), 2, "Unknown");
	d.SetupMember(FT_BYTE, offsetof(TReordered, D), 2, "D");
	d.Register();
}

CFieldDescribe TReordered::m_Describe(0xEE06, sizeof(TReordered), "CReordered", "", &DescribeReordered);

} // namespace

TEST(FieldDescribe, PackFollowsMemberOrderNotRecordOrder)
{
	TReordered record;
	memcpy(&record, "aaabbccdd", 9);
	char packed[12];
	memset(packed, '.', sizeof(packed));
	ASSERT_EQ(11, TReordered::m_Describe.GetStreamSize());
	TReordered::m_Describe.StructToStream(&record, packed, false);
	// Worked: B packs as bb, A as aaa and C as cc; the unknown member leaves its two stream bytes
	// untouched; then D packs as dd, for 11 bytes in all. The twelfth byte keeps its dot.
	EXPECT_EQ("bbaaacc..dd.", std::string(packed, 12));

	TReordered back;
	memset(&back, '-', sizeof(back));
	// Unpacking skips the unknown member's bytes and puts each member back at its own record
	// offset, so all nine bytes return in record order.
	TReordered::m_Describe.StreamToStruct(&back, packed, false);
	EXPECT_EQ("aaabbccdd", std::string(reinterpret_cast<char *>(&back), 9));
}
