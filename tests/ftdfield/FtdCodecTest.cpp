// The dictionary's records on the wire: golden packed bytes of the layouts the trading
// system depends on (gaps in memory that the packed form closes, big-endian numbers,
// texts with whatever lies behind their NUL), a pack-unpack-pack round trip of every
// type, the default state of every record, and the duplicate-FieldID stop.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "event/FatalStop.h"
#include "ftdfield/FtdData.h"

using namespace zelvo_zrk;

namespace {

typedef std::vector<unsigned char> TBytes;

// Fills the buffer with 0xEE before packing, so any byte StructToStream leaves unwritten stands
// out in a comparison. Raw mode sizes the buffer by GetStructSize instead of the packed size.
TBytes Pack(CFieldDescribe *describe, const void *record, bool raw = false)
{
	TBytes out(raw ? describe->GetStructSize() : describe->GetStreamSize(), 0xEE);
	describe->StructToStream(record, reinterpret_cast<char *>(out.data()), raw);
	return out;
}

// Searches by member name one member at a time and returns null when the type has no such member;
// callers assert on that.
const TMemberDesc *FindMember(CFieldDescribe *describe, const char *name)
{
	for (int i = 0; i < describe->GetMemberCount(); i++) {
		if (strcmp(describe->GetMemberDesc(i)->szName, name) == 0)
			return describe->GetMemberDesc(i);
	}
	return nullptr;
}

// There is no bounds check, so from plus count must lie within the bytes.
TBytes Slice(const TBytes &bytes, size_t from, size_t count)
{
	return TBytes(bytes.begin() + from, bytes.begin() + from + count);
}

} // namespace

// Records use int for 32-bit members, so the layout is the same wherever long is 64 bits.
static_assert(std::is_same<decltype(CFTDQorvRspInfoField::ErrorID), int>::value, "int members");
static_assert(std::is_same<decltype(CFTDQorvDisseminationField::SequenceNo), int>::value, "int members");
// Trivial copying and standard layout are what let these tests compare records and their images
// byte by byte.
static_assert(std::is_trivially_copyable<CFTDQorvDepthMarketDataField>::value, "records copy as bytes");
static_assert(std::is_standard_layout<CFTDQorvInputOrderField>::value, "records are plain layouts");

TEST(FtdCodecTest, RspInfoPacksTo85BytesWithoutTheRecordsTailPadding)
{
	CFTDQorvRspInfoField info;
	info.ErrorID = 1;
	strcpy(info.ErrorMsg, "abc");
	CFieldDescribe *describe = GetFtdDescribe<CFTDQorvRspInfoField>();
	// In memory the record is 88 bytes: ErrorID's 4 bytes plus ErrorMsg's 81 make 85, rounded up
	// to a multiple of 4 for the int. The packed form stops at 85.
	EXPECT_EQ(88, describe->GetStructSize());
	TBytes packed = Pack(describe, &info);
	TBytes expected(85, 0);
	// ErrorID 1 packs big-endian into bytes 0 to 3, so only byte 3 is set. The text follows at
	// offset 4, with zeros after its NUL because a new record starts zeroed.
	expected[3] = 1;
	expected[4] = 'a';
	expected[5] = 'b';
	expected[6] = 'c';
	EXPECT_EQ(expected, packed);
	EXPECT_EQ(4, FindMember(describe, "ErrorMsg")->nStreamOffset);
	EXPECT_EQ(81, FindMember(describe, "ErrorMsg")->nSize);
}

TEST(FtdCodecTest, ProxyUserCertOutLengthAfterThe4097ByteText)
{
	// The record is over 4 KB, so it is built on the heap rather than the stack.
	std::unique_ptr<CFTDQorvDSProxyUserCertOutField> out(new CFTDQorvDSProxyUserCertOutField);
	strcpy(out->UserCertRspInfo, "cert");
	out->UserCertRspInfoLen = 0x01020304;
	CFieldDescribe *describe = GetFtdDescribe<CFTDQorvDSProxyUserCertOutField>();
	const TMemberDesc *length = FindMember(describe, "UserCertRspInfoLen");
	ASSERT_NE(nullptr, length);
	// The 4097-byte text ends at 4097 in the packed form, but in memory the int is aligned up to
	// 4100. That gives 4101 bytes packed and 4104 in memory.
	EXPECT_EQ(4097, length->nStreamOffset);
	EXPECT_EQ(4100, length->nStructOffset);
	EXPECT_EQ(4101, describe->GetStreamSize());
	EXPECT_EQ(4104, describe->GetStructSize());
	TBytes packed = Pack(describe, out.get());
	EXPECT_EQ((TBytes{'c', 'e', 'r', 't', 0}), Slice(packed, 0, 5));
	// 0x01020304 packed big-endian reads 1, 2, 3, 4.
	EXPECT_EQ((TBytes{1, 2, 3, 4}), Slice(packed, 4097, 4));

	std::unique_ptr<CFTDQorvDSProxyUserCertOutField> back(new CFTDQorvDSProxyUserCertOutField);
	// Unpacking puts the int back at its memory offset 4100 with its value restored.
	describe->StreamToStruct(back.get(), reinterpret_cast<const char *>(packed.data()), false);
	EXPECT_EQ(0x01020304, back->UserCertRspInfoLen);
	EXPECT_STREQ("cert", back->UserCertRspInfo);
}

TEST(FtdCodecTest, TextOnlyRecordPacksAsItsMemoryImage)
{
	CFTDQorvReqUserLogoutField logout;
	strcpy(logout.BrokerID, "0001");
	strcpy(logout.UserID, "trader01");
	CFieldDescribe *describe = GetFtdDescribe<CFTDQorvReqUserLogoutField>();
	// A record of texts only has no padding, so the packed form, the raw form and the memory image
	// are the same 27 bytes.
	EXPECT_EQ(27, describe->GetStreamSize());
	EXPECT_EQ(27, describe->GetStructSize());
	TBytes packed = Pack(describe, &logout);
	TBytes image(reinterpret_cast<unsigned char *>(&logout), reinterpret_cast<unsigned char *>(&logout) + 27);
	EXPECT_EQ(image, packed);
	EXPECT_EQ(image, Pack(describe, &logout, true));
}

TEST(FtdCodecTest, TextsTravelWholeWhateverTheirLength)
{
	CFieldDescribe *describe = GetFtdDescribe<CFTDQorvReqUserLogoutField>();
	CFTDQorvReqUserLogoutField full;
	strcpy(full.BrokerID, "0123456789"); // n - 1 characters
	CFTDQorvReqUserLogoutField empty;
	memcpy(empty.BrokerID, "\0XYZ", 4); // empty, with bytes behind the NUL
	TBytes fullPacked = Pack(describe, &full);
	TBytes emptyPacked = Pack(describe, &empty);
	// Texts pack at their full declared size, copying every byte, so the bytes behind an empty
	// string's NUL travel too and both records pack to the same length.
	ASSERT_EQ(fullPacked.size(), emptyPacked.size());
	EXPECT_EQ((TBytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0}), Slice(fullPacked, 0, 11));
	EXPECT_EQ((TBytes{0, 'X', 'Y', 'Z', 0}), Slice(emptyPacked, 0, 5));
}

TEST(FtdCodecTest, NumbersPackBigEndianRightBehindTheMemberBefore)
{
	CFTDQorvInputOrderField order;
	order.HedgeFlag = '1';
	order.LimitPrice = 1.0;
	order.Volume = 5;
	TBytes packed = Pack(GetFtdDescribe<CFTDQorvInputOrderField>(), &order);
	// HedgeFlag sits at packed offset 147, and LimitPrice follows at once at 148, though in memory
	// it is aligned to 152.
	ASSERT_EQ(307u, packed.size());
	// 1.0 as a big-endian IEEE double is 3F F0 followed by six zeros; Volume 5 follows as a
	// big-endian int.
	EXPECT_EQ((TBytes{'1', 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}), Slice(packed, 147, 13));

	CFTDQorvDisseminationField dissemination;
	dissemination.SequenceSeries = 1;
	dissemination.SequenceNo = -1;
	// -1 packs as four 0xFF bytes in two's complement.
	EXPECT_EQ((TBytes{0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}),
		Pack(GetFtdDescribe<CFTDQorvDisseminationField>(), &dissemination));

	CFTDQorvMarketDataBestPriceField best;
	best.BidPrice1 = 2.0;
	best.BidVolume1 = 3;
	best.AskPrice1 = -2.0;
	best.AskVolume1 = 0x0A0B0C0D;
	TBytes bestPacked = Pack(GetFtdDescribe<CFTDQorvMarketDataBestPriceField>(), &best);
	// 2.0 packs as 40 and -2.0 as C0, each followed by zeros. Two doubles and two ints fill the 24
	// packed bytes with no gaps, against 32 in memory.
	EXPECT_EQ((TBytes{0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D}),
		bestPacked);
}

TEST(FtdCodecTest, PackedAndMemoryOffsetsOfTheLayoutsThatDiffer)
{
	struct
	{
		CFieldDescribe *pDescribe;
		const char *pszMember;
		int nStreamOffset;
		int nStructOffset;
	} cases[] = {
		{GetFtdDescribe<CFTDQorvInputOrderField>(), "LimitPrice", 148, 152},
		{GetFtdDescribe<CFTDQorvRspUserLoginField>(), "ZavelLifeCycle", 178, 180},
		{GetFtdDescribe<CFTDAPIQorvUserDepositField>(), "Amount", 46, 48},
		{GetFtdDescribe<CFTDQorvFlowMessageCancelField>(), "DataCenterID", 13, 16},
		{GetFtdDescribe<CFTDQorvRspMarketTopicField>(), "TopicID", 11, 12},
		{GetFtdDescribe<CFTDQorvMarketDataBid23Field>(), "BidPrice3", 12, 16},
		{GetFtdDescribe<CFTDQorvMarketDataAsk45Field>(), "AskPrice5", 12, 16},
		{GetFtdDescribe<CFTDQorvDepthMarketDataField>(), "InstrumentID", 266, 308},
		{GetFtdDescribe<CFTDQorvDepthMarketDataField>(), "TotalAskVolume", 461, 516},
		{GetFtdDescribe<CFTDQorvInstrumentStatusField>(), "EnterDate", 375, 400},
		{GetFtdDescribe<CFTDQorvDSUserCertRspDataField>(), "TotalNum", 833, 836},
	};
	// Each case is a member whose packed offset is below its memory offset, because the padding in
	// front of it in memory is dropped when packed.
	for (const auto &c : cases) {
		const TMemberDesc *member = FindMember(c.pDescribe, c.pszMember);
		ASSERT_NE(nullptr, member) << c.pszMember;
		EXPECT_EQ(c.nStreamOffset, member->nStreamOffset) << c.pDescribe->GetFieldName() << "::" << c.pszMember;
		EXPECT_EQ(c.nStructOffset, member->nStructOffset) << c.pDescribe->GetFieldName() << "::" << c.pszMember;
	}
	// Packed sizes of some of these types; for the best-price group that is 24 against 32 in
	// memory.
	EXPECT_EQ(24, GetFtdDescribe<CFTDQorvMarketDataBestPriceField>()->GetStreamSize());
	EXPECT_EQ(32, GetFtdDescribe<CFTDQorvMarketDataBestPriceField>()->GetStructSize());
	EXPECT_EQ(465, GetFtdDescribe<CFTDQorvDepthMarketDataField>()->GetStreamSize());
	EXPECT_EQ(25, GetFtdDescribe<CFTDQorvFlowMessageCancelField>()->GetStreamSize());
	EXPECT_EQ(76, GetFtdDescribe<CFTDAPIQorvUserDepositField>()->GetStreamSize());
}

namespace {

// Every packed byte distinct from its neighbours, so a member packed to the wrong place
// or with the wrong width changes the bytes.
template <class TRecord>
void CheckRoundTrip(const char *name)
{
	SCOPED_TRACE(name);
	CFieldDescribe *describe = GetFtdDescribe<TRecord>();
	// Byte i is i*131 plus the FieldID, truncated to 8 bits. Because 131 is odd, no value repeats
	// within any run of 256 bytes.
	TBytes packed(describe->GetStreamSize());
	for (size_t i = 0; i < packed.size(); i++)
		packed[i] = static_cast<unsigned char>(i * 131 + describe->GetFieldID());

	std::unique_ptr<TRecord> record(new TRecord);
	describe->StreamToStruct(record.get(), reinterpret_cast<const char *>(packed.data()), false);
	// Unpacking then repacking must give back every byte, which fails if a member is unpacked from
	// a different offset, width or byte order than it is packed to.
	EXPECT_EQ(packed, Pack(describe, record.get()));

	// Unpacking the same bytes into a second record gives the same members.
	std::unique_ptr<TRecord> second(new TRecord);
	describe->StreamToStruct(second.get(), reinterpret_cast<const char *>(packed.data()), false);
	// Compares member by member at each memory offset, so padding bytes, whose contents are not
	// part of any member, are never compared.
	for (int i = 0; i < describe->GetMemberCount(); i++) {
		const TMemberDesc *member = describe->GetMemberDesc(i);
		EXPECT_EQ(0, memcmp(reinterpret_cast<char *>(record.get()) + member->nStructOffset,
						 reinterpret_cast<char *>(second.get()) + member->nStructOffset, member->nSize))
			<< member->szName;
	}
}

// The packed form of a default record: zeros but for the three documented defaults.
template <class TRecord>
void CheckDefaults(const char *name)
{
	SCOPED_TRACE(name);
	CFieldDescribe *describe = GetFtdDescribe<TRecord>();
	std::unique_ptr<TRecord> record(new TRecord);
	TBytes expected(describe->GetStreamSize(), 0);
	// DeliveryYear at packed offset 117 is 1900, which is 0x0000076C big-endian, so only bytes 119
	// and 120 are set. DeliveryMonth at 121 is 1. The offsets are the same in both types.
	if (describe == GetFtdDescribe<CFTDQorvRspInstrumentField>() ||
		describe == GetFtdDescribe<CFTDQorvInstrumentStatusField>()) {
		expected[117 + 2] = 0x07; // DeliveryYear 1900
		expected[117 + 3] = 0x6C;
		expected[121 + 3] = 1; // DeliveryMonth 1
	}
	if (describe == GetFtdDescribe<CFTDQorvMarginCombinationLegField>())
		expected[88 + 3] = 1; // LegMultiple 1
	EXPECT_EQ(expected, Pack(describe, record.get()));
}

} // namespace

TEST(FtdCodecTest, EveryTypeSurvivesUnpackAndPack)
{
#define FTD_TEST_ROUND_TRIP(T) CheckRoundTrip<T>(#T);
	// FTD_FOR_EACH_FIELD_TYPE expands the local macro once per registered record type, so a new
	// type is covered without editing this test.
	FTD_FOR_EACH_FIELD_TYPE(FTD_TEST_ROUND_TRIP)
#undef FTD_TEST_ROUND_TRIP
}

TEST(FtdCodecTest, EveryTypeStartsEmptyOrZeroButTheDocumentedDefaults)
{
#define FTD_TEST_DEFAULTS(T) CheckDefaults<T>(#T);
	FTD_FOR_EACH_FIELD_TYPE(FTD_TEST_DEFAULTS)
#undef FTD_TEST_DEFAULTS

	CFTDQorvRspInstrumentField instrument;
	// Direct checks on the member values that the byte expectations above encode.
	EXPECT_EQ(1900, instrument.DeliveryYear);
	EXPECT_EQ(1, instrument.DeliveryMonth);
	EXPECT_EQ(0, instrument.MaxLimitOrderVolume);
	CFTDQorvInstrumentStatusField status;
	EXPECT_EQ(1900, status.DeliveryYear);
	EXPECT_EQ(1, status.DeliveryMonth);
	CFTDQorvMarginCombinationLegField leg;
	EXPECT_EQ(1, leg.LegMultiple);
	EXPECT_EQ(0, leg.Priority);
	EXPECT_EQ(0, leg.LegID);
}

TEST(FtdCodecTest, DepthMarketDataConstructorClearsEveryMember)
{
	// Built over dirty memory, as the libraries build their working records.
	alignas(CFTDQorvDepthMarketDataField) unsigned char storage[sizeof(CFTDQorvDepthMarketDataField)];
	memset(storage, 0xAB, sizeof(storage));
	// Placement new over storage filled with 0xAB: any member the constructor leaves alone would
	// pack as 0xAB and fail the all-zero comparison.
	CFTDQorvDepthMarketDataField *depth = new (storage) CFTDQorvDepthMarketDataField;
	EXPECT_STREQ("", depth->InstrumentID);
	EXPECT_EQ(0.0, depth->LastPrice);
	EXPECT_EQ(0, depth->Volume);
	CFieldDescribe *describe = GetFtdDescribe<CFTDQorvDepthMarketDataField>();
	EXPECT_EQ(TBytes(describe->GetStreamSize(), 0), Pack(describe, depth));
	// The storage is not heap memory, so the destructor is called directly instead of using
	// delete.
	depth->~CFTDQorvDepthMarketDataField();
}

namespace {

// A second type that claims the response information's FieldID; never registered at load.
CFieldDescribe g_DuplicateDescribe(0x3001, 4, "CDuplicateField", "duplicate", nullptr);

} // namespace

TEST(FtdRegisterDeathTest, SecondTypeWithAnExistingFieldIdEndsTheLoad)
{
	// EXPECT_EXIT runs the block in a child process and matches its stderr. dup2 sends stdout
	// there too, so the INFO line is matched along with the emergency-exit line. The 4321 passed
	// to RegisterFtdField comes back as the line number in the message. Because the registration
	// happens only in the child, the parent's registry keeps its entry for 0x3001.
	EXPECT_EXIT(
		{
			dup2(2, 1);
			g_DuplicateDescribe.SetupMember(FT_DWORD, 0, 4, "ErrorID");
			RegisterFtdField(&g_DuplicateDescribe, 4321);
		},
		::testing::ExitedWithCode(FATAL_EXIT_STATUS),
		"INFO: REGISTER_FIELD, type \\[ftd\\], duplicate FieldID \\[0x00003001\\]\n"
		"EmergencyExit:INFO: duplicate FieldID in REGISTER_FIELD in line 4321 of file "
		"\\.\\.\\\\\\.\\.\\\\source\\\\ftdfield\\\\FtdData\n");
	// The registry still holds the dictionary's own description.
	EXPECT_EQ(GetFtdDescribe<CFTDQorvRspInfoField>(), GetFieldDescribeMap()->Find(0x3001));
}
