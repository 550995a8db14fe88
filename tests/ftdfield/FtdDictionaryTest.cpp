// The field dictionary as registered at load, checked against the published totals and
// an independent list of every type's FieldID, packed size and member count, so a lost or
// changed row fails here; and the package catalogue against the list of every TID's uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ftdfield/FtdData.h"

using namespace zelvo_zrk;

namespace {

// The packed size is the stream size, not sizeof, and the member count is what GetMemberCount
// returns.
struct TExpectedType
{
	const char *pszClassName;
	unsigned int nFieldID;
	int nPackedSize;
	int nMemberCount;
};

// The rows are looked up by FieldID, so their order is not checked. Types that share a layout show
// the same figures, such as the two depth-market-data types at 465 bytes and 57 members.
const TExpectedType EXPECTED_TYPES[] = {
	{"CFTDQorvRspInfoField", 0x3001, 85, 2},
	{"CFTDQorvRspUserLoginField", 0x3002, 182, 13},
	{"CFTDQorvReqUserLogoutField", 0x3003, 27, 2},
	{"CFTDQorvRspUserLogoutField", 0x3004, 27, 2},
	{"CFTDQorvForceUserExitField", 0x3005, 27, 2},
	{"CFTDQorvUserPasswordUpdateField", 0x3006, 109, 4},
	{"CFTDQorvInputOrderField", 0x3007, 307, 27},
	{"CFTDQorvOrderActionField", 0x3008, 166, 12},
	{"CFTDQorvMemDbField", 0x3009, 61, 1},
	{"CFTDQorvQryOrderField", 0x300a, 140, 9},
	{"CFTDQorvQryTradeField", 0x300b, 128, 7},
	{"CFTDQorvQryInstrumentField", 0x300c, 55, 3},
	{"CFTDQorvRspInstrumentField", 0x300d, 375, 40},
	{"CFTDQorvInstrumentStatusField", 0x300e, 384, 41},
	{"CFTDQorvQryInvestorAccountField", 0x300f, 46, 3},
	{"CFTDQorvRspInvestorAccountField", 0x3010, 203, 23},
	{"CFTDQorvQryUserInvestorField", 0x3011, 27, 2},
	{"CFTDQorvRspUserInvestorField", 0x3012, 46, 3},
	{"CFTDQorvQryTradingCodeField", 0x3013, 76, 5},
	{"CFTDQorvRspTradingCodeField", 0x3014, 63, 7},
	{"CFTDQorvQryExchangeField", 0x3015, 11, 1},
	{"CFTDQorvRspExchangeField", 0x3016, 42, 2},
	{"CFTDQorvQryInvestorPositionField", 0x3017, 88, 5},
	{"CFTDQorvRspInvestorPositionField", 0x3018, 212, 25},
	{"CFTDQorvQryComplianceParamField", 0x3019, 76, 5},
	{"CFTDQorvRspComplianceParamField", 0x301a, 80, 9},
	{"CFTDQorvQryUserField", 0x301b, 32, 2},
	{"CFTDQorvUserField", 0x301c, 177, 11},
	{"CFTDQorvQryInvestorFeeField", 0x301d, 107, 6},
	{"CFTDQorvInvestorFeeField", 0x301e, 166, 16},
	{"CFTDQorvQryInvestorMarginField", 0x301f, 107, 6},
	{"CFTDQorvInvestorMarginField", 0x3020, 118, 10},
	{"CFTDQorvReqUserLoginField", 0x3025, 336, 15},
	{"CFTDQorvApiReqLimitField", 0x3624, 16, 4},
	{"CFTDAPIQorvUserDepositField", 0x3026, 76, 6},
	{"CFTDAPIQorvTransferMoneyField", 0x3027, 198, 11},
	{"CFTDQorvTradeField", 0x3030, 369, 32},
	{"CFTDQorvOrderField", 0x3031, 415, 41},
	{"CFTDQorvFlowMessageCancelField", 0x3032, 25, 5},
	{"CFTDQorvDisseminationField", 0x3033, 8, 2},
	{"CFTDQorvInvestorAccountDepositResField", 0x3034, 105, 9},
	{"CFTDQorvInputQuoteField", 0x3035, 410, 28},
	{"CFTDQorvRtnQuoteField", 0x3036, 496, 33},
	{"CFTDQorvQuoteActionField", 0x3037, 237, 12},
	{"CFTDQorvReqForQuoteField", 0x3038, 157, 10},
	{"CFTDQorvSyncMoneyTransferField", 0x3039, 195, 14},
	{"CFTDQorvInputMarginCombActionField", 0x3204, 171, 13},
	{"CFTDQorvQryInvestorCombPositionField", 0x3205, 102, 6},
	{"CFTDQorvRspInvestorCombPositionField", 0x3206, 181, 12},
	{"CFTDQorvMarginCombinationLegField", 0x3207, 96, 7},
	{"CFTDQorvQryInvestorLegPositionField", 0x3208, 92, 6},
	{"CFTDQorvRspInvestorLegPositionField", 0x3209, 140, 14},
	{"CFTDQorvQryQorvInstrumentGroupField", 0x320a, 53, 3},
	{"CFTDQorvRspInstrumentGroupField", 0x320b, 84, 4},
	{"CFTDQorvQryClientMarginCombTypeField", 0x320c, 73, 5},
	{"CFTDQorvRspClientMarginCombTypeField", 0x320d, 84, 6},
	{"CFTDQorvReqQrySystemTimeField", 0x3250, 11, 1},
	{"CFTDQorvRspQrySystemTimeField", 0x3251, 20, 2},
	{"CFTDQorvInputExecOrderField", 0x3429, 246, 15},
	{"CFTDQorvInputExecOrderActionField", 0x342a, 140, 11},
	{"CFTDQorvExecOrderField", 0x342b, 363, 26},
	{"CFTDQorvReqQryMarginPrefParamField", 0x3440, 104, 4},
	{"CFTDQorvRspQryMarginPrefParamField", 0x3441, 227, 19},
	{"CFTDQorvQryQuoteField", 0x3442, 120, 7},
	{"CFTDQorvMarketDataBaseField", 0x3041, 54, 7},
	{"CFTDQorvMarketDataStaticField", 0x3042, 64, 8},
	{"CFTDQorvMarketDataLastMatchField", 0x3043, 28, 4},
	{"CFTDQorvMarketDataBestPriceField", 0x3045, 24, 4},
	{"CFTDQorvMarketDataBid23Field", 0x3046, 24, 4},
	{"CFTDQorvMarketDataAsk23Field", 0x3047, 24, 4},
	{"CFTDQorvMarketDataBid45Field", 0x3048, 24, 4},
	{"CFTDQorvMarketDataAsk45Field", 0x3049, 24, 4},
	{"CFTDQorvMarketDataUpdateTimeField", 0x3050, 53, 4},
	{"CFTDQorvDepthMarketDataField", 0x3051, 465, 57},
	{"CFTDQorvSpecificInstrumentField", 0x3052, 31, 1},
	{"CFTDQorvMultiChannelHeartBeatField", 0x3053, 4, 1},
	{"CFTDQorvReqMarketTopicField", 0x3054, 11, 1},
	{"CFTDQorvRspMarketTopicField", 0x3055, 15, 2},
	{"CFTDQorvReqQryMarketDataField", 0x342c, 42, 2},
	{"CFTDQorvRspDepthMarketDataField", 0x342d, 465, 57},
	{"CFTDQorvDSUserInfoField", 0x3430, 49, 3},
	{"CFTDQorvDSUserCertReqDataField", 0x3431, 840, 4},
	{"CFTDQorvDSUserCertRspDataField", 0x3432, 841, 5},
	{"CFTDQorvDSLocalSystemDataField", 0x3433, 833, 3},
	{"CFTDQorvDSProxyCheckUserInfoField", 0x3434, 49, 3},
	{"CFTDQorvDSProxySubmitDataField", 0x3435, 930, 7},
	{"CFTDQorvDSProxyUserCertInField", 0x3436, 4097, 1},
	{"CFTDQorvDSProxyUserCertOutField", 0x3437, 4101, 2},
	{"CFTDQorvDSOfflineInfoField", 0x3438, 71, 3},
};

// Each row is compared by position with g_FTDCPackageDefines, so the rows must follow the
// catalogue's own order.
struct TExpectedPackage
{
	uint32_t nTID;
	// The field uses in order, as "FieldID[min..max]" separated by spaces.
	const char *pszUses;
};

// The rows follow the catalogue rather than numeric order, so 0x7001 to 0x7003 come before 0x5070.
// A maximum of 1000 here is the value the bounds test names FIELD_USE_ANY_NUMBER. There are 114
// rows with 174 uses in all.
const TExpectedPackage EXPECTED_PACKAGES[] = {
	{0x5000, "0x3001[1..1]"},
	{0x5001, "0x3025[1..1] 0x3033[0..1000]"},
	{0x5002, "0x3002[1..1000] 0x3001[1..1]"},
	{0x5003, "0x3003[1..1]"},
	{0x5004, "0x3004[1..1] 0x3001[1..1]"},
	{0x5005, "0x3006[1..1]"},
	{0x5006, "0x3006[1..1] 0x3001[1..1]"},
	{0x5007, "0x3005[1..1]"},
	{0x5008, "0x3005[1..1] 0x3001[1..1]"},
	{0x5009, "0x3005[1..1]"},
	{0x500a, "0x3005[1..1] 0x3001[1..1]"},
	{0x501b, "0x3009[1..1]"},
	{0x5020, "0x3007[1..1]"},
	{0x5021, "0x3007[1..1] 0x3001[1..1]"},
	{0x5022, "0x3008[1..1000]"},
	{0x5023, "0x3008[1..1000] 0x3001[1..1000]"},
	{0x5024, "0x3035[1..1]"},
	{0x5025, "0x3035[1..1] 0x3001[1..1]"},
	{0x5026, "0x3037[1..1]"},
	{0x5027, "0x3037[1..1] 0x3001[1..1]"},
	{0x5028, "0x3038[1..1]"},
	{0x5029, "0x3038[1..1] 0x3001[1..1]"},
	{0x502a, "0x3204[1..1]"},
	{0x502b, "0x3204[1..1] 0x3001[1..1]"},
	{0x502c, "0x3026[1..1]"},
	{0x502d, "0x3026[1..1000] 0x3001[1..1000]"},
	{0x502e, "0x3027[1..1]"},
	{0x502f, "0x3027[1..1000] 0x3001[1..1]"},
	{0x5030, "0x3032[0..1000]"},
	{0x5031, "0x3033[0..1000]"},
	{0x5032, "0x3030[1..1]"},
	{0x5033, "0x3031[1..1]"},
	{0x5034, "0x3007[1..1] 0x3001[1..1]"},
	{0x5035, "0x3008[1..1] 0x3001[1..1]"},
	{0x5036, "0x300e[1..1000]"},
	{0x5037, "0x3034[1..1]"},
	{0x5038, "0x3036[1..1]"},
	{0x5039, "0x3035[1..1] 0x3001[1..1]"},
	{0x503a, "0x3037[1..1] 0x3001[1..1]"},
	{0x503b, "0x3038[1..1]"},
	{0x503c, "0x3207[1..1000]"},
	{0x503d, "0x3204[1..1]"},
	{0x503e, "0x3026[1..1]"},
	{0x503f, "0x3025[1..1] 0x3033[0..1000]"},
	{0x5040, "0x3002[1..1000] 0x3001[1..1]"},
	{0x5041, "0x300a[1..1]"},
	{0x5042, "0x3031[1..1000] 0x3001[1..1000]"},
	{0x5043, "0x300b[1..1]"},
	{0x5044, "0x3030[1..1000] 0x3001[1..1000]"},
	{0x5045, "0x3011[1..1]"},
	{0x5046, "0x3012[1..1000] 0x3001[1..1000]"},
	{0x5047, "0x3013[1..1]"},
	{0x5048, "0x3014[1..1000] 0x3001[1..1000]"},
	{0x5049, "0x300f[1..1]"},
	{0x504a, "0x3010[1..1000] 0x3001[1..1000]"},
	{0x504b, "0x300c[1..1]"},
	{0x504c, "0x300d[1..1000] 0x3001[1..1000]"},
	{0x504d, "0x3015[1..1]"},
	{0x504e, "0x3016[1..1000] 0x3001[1..1000]"},
	{0x504f, "0x3017[1..1]"},
	{0x5050, "0x3018[1..1000] 0x3001[1..1000]"},
	{0x5051, "0x3033[0..1000]"},
	{0x5052, "0x3033[0..1000] 0x3001[1..1]"},
	{0x5053, "0x3019[1..1]"},
	{0x5054, "0x301a[1..1000] 0x3001[1..1000]"},
	{0x5055, "0x3033[1..1]"},
	{0x5056, "0x3033[1..1] 0x3001[1..1]"},
	{0x5057, "0x301b[1..1]"},
	{0x5058, "0x301c[1..1000] 0x3001[1..1]"},
	{0x5059, "0x301d[1..1]"},
	{0x5060, "0x301e[1..1000] 0x3001[1..1]"},
	{0x5061, "0x301f[1..1]"},
	{0x5062, "0x3020[1..1000] 0x3001[1..1]"},
	{0x5063, "0x3205[1..1]"},
	{0x5064, "0x3206[1..1000] 0x3001[1..1]"},
	{0x5065, "0x3208[1..1]"},
	{0x5066, "0x3209[1..1000] 0x3001[1..1]"},
	{0x5067, "0x320a[1..1]"},
	{0x5068, "0x320b[1..1000] 0x3001[1..1]"},
	{0x5069, "0x320c[1..1]"},
	{0x506a, "0x320d[1..1000] 0x3001[1..1]"},
	{0x506b, "0x3429[1..1]"},
	{0x506c, "0x3429[1..1] 0x3001[1..1]"},
	{0x506d, "0x342a[1..1]"},
	{0x506e, "0x342a[1..1] 0x3001[1..1]"},
	{0x506f, "0x342b[1..1]"},
	{0x7001, "0x3429[1..1] 0x3001[1..1]"},
	{0x7002, "0x342a[1..1] 0x3001[1..1]"},
	{0x7003, "0x3039[1..1]"},
	{0x5070, "0x3041[0..1] 0x3042[0..1] 0x3043[0..1] 0x3045[0..1] 0x3046[0..1] 0x3047[0..1] 0x3048[0..1] 0x3049[0..1] 0x3050[1..1]"},
	{0x5071, "0x3051[1..1000]"},
	{0x5072, "0x3052[1..1000]"},
	{0x5073, "0x3052[1..1000] 0x3001[1..1]"},
	{0x5074, "0x3052[1..1000]"},
	{0x5075, "0x3052[1..1000] 0x3001[1..1]"},
	{0x5076, "0x3053[0..1]"},
	{0x5080, "0x3250[1..1]"},
	{0x5081, "0x3251[1..1] 0x3001[1..1]"},
	{0x5082, "0x3054[1..1]"},
	{0x5083, "0x3055[1..1000] 0x3001[1..1]"},
	{0x5084, "0x342c[1..1]"},
	{0x5085, "0x342d[1..1] 0x3001[1..1]"},
	{0x5086, "0x3440[1..1]"},
	{0x5087, "0x3441[1..1000] 0x3001[1..1]"},
	{0x5090, "0x3430[1..1]"},
	{0x5091, "0x3432[1..1000] 0x3001[1..1]"},
	{0x5092, "0x3433[1..1]"},
	{0x5093, "0x3435[1..1]"},
	{0x5094, "0x3001[1..1]"},
	{0x5095, "0x3434[1..1] 0x3436[1..1] 0x3437[1..1]"},
	{0x5096, "0x3438[1..1]"},
	{0x5097, "0x3001[1..1]"},
	{0x5098, "0x3442[1..1]"},
	{0x5099, "0x3036[1..1000] 0x3001[1..1]"},
};

// Every registered description, in registration order.
std::vector<CFieldDescribe *> AllDescribes()
{
	std::vector<CFieldDescribe *> all;
// The vector gets one entry per type, in the order of the type list.
#define FTD_TEST_ADD(T) all.push_back(GetFtdDescribe<T>());
	FTD_FOR_EACH_FIELD_TYPE(FTD_TEST_ADD)
#undef FTD_TEST_ADD
	return all;
}

// Builds the same text as the expected rows. %04x gives lower-case hex padded to four digits, so a
// use of 0x3001 exactly once prints "0x3001[1..1]", and every entry after the first is preceded by
// one space.
std::string UsesText(const TPackageDefine &define)
{
	std::string text;
	char item[64];
	for (int i = 0; i < define.nFieldUseCount; i++) {
		const TFieldUse &use = define.pFieldUses[i];
		snprintf(item, sizeof(item), "%s0x%04x[%d..%d]", i == 0 ? "" : " ", use.nFieldID, use.nMinOccur,
			use.nMaxOccur);
		text += item;
	}
	return text;
}

} // namespace

TEST(FtdDictionaryTest, EveryTypeIsRegisteredWithItsIdSizesAndMemberCount)
{
	// The table, FTD_FIELD_TYPE_COUNT, the expanded type list and the registry's count must all be
	// 89, so a type missing from any one of them shows as a mismatch.
	const int expectedCount = sizeof(EXPECTED_TYPES) / sizeof(EXPECTED_TYPES[0]);
	ASSERT_EQ(89, expectedCount);
	ASSERT_EQ(89, FTD_FIELD_TYPE_COUNT);
	std::vector<CFieldDescribe *> all = AllDescribes();
	ASSERT_EQ(89u, all.size());
	EXPECT_EQ(89, GetFieldDescribeMap()->GetCount());

	for (const TExpectedType &expected : EXPECTED_TYPES) {
		SCOPED_TRACE(expected.pszClassName);
		// Finding the row by FieldID in the registry, and then the same pointer in the expanded
		// list, ties each row to a description that is both registered and returned by
		// GetFtdDescribe.
		CFieldDescribe *describe = GetFieldDescribeMap()->Find(expected.nFieldID);
		ASSERT_NE(nullptr, describe);
		EXPECT_STREQ(expected.pszClassName, describe->GetFieldName());
		EXPECT_EQ(expected.nPackedSize, describe->GetStreamSize());
		EXPECT_EQ(expected.nMemberCount, describe->GetMemberCount());
		EXPECT_NE(all.end(), std::find(all.begin(), all.end(), describe));
	}
}

TEST(FtdDictionaryTest, MemberTotalsAndLayoutRules)
{
	int members = 0;
	int byType[6] = {};
	for (CFieldDescribe *describe : AllDescribes()) {
		SCOPED_TRACE(describe->GetFieldName());
		std::set<std::string> names;
		int packed = 0;
		int end = 0;
		int largestAlign = 1;
		for (int i = 0; i < describe->GetMemberCount(); i++) {
			const TMemberDesc *member = describe->GetMemberDesc(i);
			SCOPED_TRACE(member->szName);
			members++;
			// Only the three member types occur. byType is indexed by the type value, so these
			// constants must be below 6.
			ASSERT_TRUE(member->nType == FT_BYTE || member->nType == FT_DWORD || member->nType == FT_REAL8);
			byType[member->nType]++;
			// Member names are unique within a type.
			EXPECT_TRUE(names.insert(member->szName).second);
			// Packed: back to back. Memory: the next offset aligned to the member's own size.
			EXPECT_EQ(packed, member->nStreamOffset);
			int align = member->nType == FT_BYTE ? 1 : member->nSize;
			// This rounds end up to a multiple of align. For the certificate-out record, the
			// 4097-byte text ends at 4097, and the int aligns to (4097 + 3) / 4 * 4 = 4100.
			int offset = (end + align - 1) / align * align;
			EXPECT_EQ(offset, member->nStructOffset);
			packed += member->nSize;
			end = offset + member->nSize;
			largestAlign = std::max(largestAlign, align);
		}
		EXPECT_EQ(packed, describe->GetStreamSize());
		// The memory size is the last end rounded up to the largest alignment; for example,
		// RspInfo ends at 85 with alignment 4 and is 88 bytes.
		EXPECT_EQ((end + largestAlign - 1) / largestAlign * largestAlign, describe->GetStructSize());
		// No type may exceed 80 members; the largest in the table has 57.
		EXPECT_LE(describe->GetMemberCount(), 80);
		EXPECT_GT(strlen(describe->GetComment()), 0u);
	}
	// 562 + 155 + 167 = 884, so the three per-type totals account for every member.
	EXPECT_EQ(884, members);
	EXPECT_EQ(884, FTD_FIELD_MEMBER_COUNT);
	EXPECT_EQ(562, byType[FT_BYTE]);
	EXPECT_EQ(155, byType[FT_DWORD]);
	EXPECT_EQ(167, byType[FT_REAL8]);
}

TEST(FtdDictionaryTest, RecordSizesMatchTheDescriptions)
{
// Each record's sizeof must equal its described memory size, so the compiler's layout agrees with
// the computed offsets.
#define FTD_TEST_SIZE(T) EXPECT_EQ(static_cast<int>(sizeof(T)), GetFtdDescribe<T>()->GetStructSize()) << #T;
	FTD_FOR_EACH_FIELD_TYPE(FTD_TEST_SIZE)
#undef FTD_TEST_SIZE
	// Padding makes the record larger than its packed form.
	EXPECT_EQ(88u, sizeof(CFTDQorvRspInfoField));
	EXPECT_EQ(4104u, sizeof(CFTDQorvDSProxyUserCertOutField));
	EXPECT_EQ(80u, sizeof(CFTDAPIQorvUserDepositField));
	// Records of texts only or ints only have no padding: 27, 8 and 16 match their packed sizes.
	EXPECT_EQ(27u, sizeof(CFTDQorvReqUserLogoutField));
	EXPECT_EQ(8u, sizeof(CFTDQorvDisseminationField));
	EXPECT_EQ(16u, sizeof(CFTDQorvApiReqLimitField));
}

TEST(FtdDictionaryTest, SecretMembersAreExactlyThePasswordsAndAuthorisationCodes)
{
	const std::set<std::string> secretNames = {"Password", "OldPassword", "NewPassword", "BankPasswd",
		"AccountPasswd", "Authenticate2Password", "AuthCode"};
	std::set<std::string> flagged;
	int secrets = 0;
	for (CFieldDescribe *describe : AllDescribes()) {
		for (int i = 0; i < describe->GetMemberCount(); i++) {
			const TMemberDesc *member = describe->GetMemberDesc(i);
			bool named = secretNames.count(member->szName) != 0;
			// A member is flagged secret exactly when its name is in the list, so both an
			// unflagged password and a flagged ordinary member fail.
			EXPECT_EQ(named, member->bSecret) << describe->GetFieldName() << "::" << member->szName;
			if (member->bSecret) {
				secrets++;
				flagged.insert(member->szName);
			}
		}
	}
	EXPECT_EQ(secretNames, flagged);
	// All seven names occur, and nine flags in total means some names are flagged in more than one
	// type.
	EXPECT_EQ(9, secrets);
}

TEST(FtdDictionaryTest, DescriptionsAreTheGbkBytes)
{
	struct
	{
		CFieldDescribe *pDescribe;
		const char *pszBytes;
	} cases[] = {
		{GetFtdDescribe<CFTDQorvRspInfoField>(), "\xcf\xec\xd3\xa6\xd0\xc5\xcf\xa2"},
		{GetFtdDescribe<CFTDQorvDepthMarketDataField>(), "\xc9\xee\xb6\xc8\xd0\xd0\xc7\xe9"},
		{GetFtdDescribe<CFTDQorvApiReqLimitField>(), "API\xcf\xde\xc1\xf7\xb2\xce\xca\xfd"},
		{GetFtdDescribe<CFTDQorvMarketDataBid23Field>(),
			"\xd0\xd0\xc7\xe9\xc9\xea\xc2\xf2\xb6\xfe\xa1\xa2\xc8\xfd\xca\xf4\xd0\xd4"},
		{GetFtdDescribe<CFTDQorvQryTradingCodeField>(), "\xbd\xbb\xd2\xd7\xb1\xe0\xc2\xeb\xb2\xe9\xd1\xaf"},
		// The answer type carries the query type's text.
		{GetFtdDescribe<CFTDQorvRspTradingCodeField>(), "\xbd\xbb\xd2\xd7\xb1\xe0\xc2\xeb\xb2\xe9\xd1\xaf"},
	};
	// EXPECT_STREQ compares the comments as raw bytes, so no text conversion takes place.
	for (const auto &c : cases)
		EXPECT_STREQ(c.pszBytes, c.pDescribe->GetComment()) << c.pDescribe->GetFieldName();
}

TEST(FtdDictionaryTest, ClassNamesOfTheIrregularTypes)
{
	// GetFieldName returns the class name as spelled, including these irregular spellings.
	EXPECT_STREQ("CFTDAPIQorvUserDepositField", GetFtdDescribe<CFTDAPIQorvUserDepositField>()->GetFieldName());
	EXPECT_STREQ("CFTDAPIQorvTransferMoneyField", GetFtdDescribe<CFTDAPIQorvTransferMoneyField>()->GetFieldName());
	EXPECT_STREQ("CFTDQorvQryQorvInstrumentGroupField",
		GetFtdDescribe<CFTDQorvQryQorvInstrumentGroupField>()->GetFieldName());
}

TEST(FtdDictionaryTest, TypesThatShareMembersDescribeThemAlike)
{
	struct
	{
		CFieldDescribe *pFirst;
		CFieldDescribe *pSecond;
		int nShared;
	} cases[] = {
		{GetFtdDescribe<CFTDQorvRspInstrumentField>(), GetFtdDescribe<CFTDQorvInstrumentStatusField>(), 40},
		{GetFtdDescribe<CFTDQorvDepthMarketDataField>(), GetFtdDescribe<CFTDQorvRspDepthMarketDataField>(), 57},
		{GetFtdDescribe<CFTDQorvDSUserInfoField>(), GetFtdDescribe<CFTDQorvDSProxyCheckUserInfoField>(), 3},
		{GetFtdDescribe<CFTDQorvInputExecOrderField>(), GetFtdDescribe<CFTDQorvExecOrderField>(), 15},
		{GetFtdDescribe<CFTDAPIQorvUserDepositField>(), GetFtdDescribe<CFTDAPIQorvTransferMoneyField>(), 6},
		{GetFtdDescribe<CFTDQorvInputOrderField>(), GetFtdDescribe<CFTDQorvOrderField>(), 26},
		{GetFtdDescribe<CFTDQorvInputQuoteField>(), GetFtdDescribe<CFTDQorvRtnQuoteField>(), 25},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.pSecond->GetFieldName());
		// Only the first nShared members are compared, index by index. Name, type, size and both
		// offsets must match, so the shared prefix sits in the same place in both forms.
		for (int i = 0; i < c.nShared; i++) {
			const TMemberDesc *a = c.pFirst->GetMemberDesc(i);
			const TMemberDesc *b = c.pSecond->GetMemberDesc(i);
			ASSERT_NE(nullptr, a);
			ASSERT_NE(nullptr, b);
			EXPECT_STREQ(a->szName, b->szName);
			EXPECT_EQ(a->nType, b->nType);
			EXPECT_EQ(a->nSize, b->nSize);
			EXPECT_EQ(a->nStreamOffset, b->nStreamOffset);
			EXPECT_EQ(a->nStructOffset, b->nStructOffset);
		}
	}
	// InstrumentStatus has one member more than RspInstrument, 41 against 40, which adds 9 packed
	// bytes: 384 against 375.
	EXPECT_EQ(384, GetFtdDescribe<CFTDQorvInstrumentStatusField>()->GetStreamSize());
	EXPECT_EQ(375, GetFtdDescribe<CFTDQorvRspInstrumentField>()->GetStreamSize());
	// The depth record holds the nine market-data groups in order, member for member.
	CFieldDescribe *groups[] = {GetFtdDescribe<CFTDQorvMarketDataBaseField>(),
		GetFtdDescribe<CFTDQorvMarketDataStaticField>(), GetFtdDescribe<CFTDQorvMarketDataLastMatchField>(),
		GetFtdDescribe<CFTDQorvMarketDataBestPriceField>(), GetFtdDescribe<CFTDQorvMarketDataBid23Field>(),
		GetFtdDescribe<CFTDQorvMarketDataAsk23Field>(), GetFtdDescribe<CFTDQorvMarketDataBid45Field>(),
		GetFtdDescribe<CFTDQorvMarketDataAsk45Field>(), GetFtdDescribe<CFTDQorvMarketDataUpdateTimeField>()};
	CFieldDescribe *depth = GetFtdDescribe<CFTDQorvDepthMarketDataField>();
	int index = 0;
	// Only names and sizes are compared, because each group starts at offset 0 while its members
	// sit further into the depth record.
	for (CFieldDescribe *group : groups) {
		for (int i = 0; i < group->GetMemberCount(); i++, index++) {
			EXPECT_STREQ(group->GetMemberDesc(i)->szName, depth->GetMemberDesc(index)->szName);
			EXPECT_EQ(group->GetMemberDesc(i)->nSize, depth->GetMemberDesc(index)->nSize);
		}
	}
	// The group counts sum to 7 + 8 + 4 * 7 = 43, the first 43 of the depth record's 57 members.
	EXPECT_EQ(43, index);
}

TEST(FtdCatalogueTest, EveryTidWithItsFieldUsesInTableOrder)
{
	const int expectedCount = sizeof(EXPECTED_PACKAGES) / sizeof(EXPECTED_PACKAGES[0]);
	// The catalogue has 114 rows, and the map holds all of them in 53 buckets.
	ASSERT_EQ(114, expectedCount);
	ASSERT_EQ(114, FTDC_PACKAGE_DEFINE_COUNT);
	EXPECT_EQ(114, g_FTDCPackageDefineMap.GetCount());
	EXPECT_EQ(53, g_FTDCPackageDefineMap.GetBucketCount());
	int uses = 0;
	for (int i = 0; i < FTDC_PACKAGE_DEFINE_COUNT; i++) {
		const TPackageDefine &define = g_FTDCPackageDefines[i];
		SCOPED_TRACE(define.nTID);
		EXPECT_EQ(EXPECTED_PACKAGES[i].nTID, define.nTID);
		EXPECT_EQ(EXPECTED_PACKAGES[i].pszUses, UsesText(define));
		// Each define must be the very entry Find returns for its TID, so no two rows can share a
		// TID.
		EXPECT_EQ(&define, g_FTDCPackageDefineMap.Find(define.nTID));
		for (int j = 0; j < define.nFieldUseCount; j++) {
			const TFieldUse &use = define.pFieldUses[j];
			// Every use must point at the registered description of its own FieldID.
			ASSERT_NE(nullptr, use.pDescribe);
			EXPECT_EQ(use.nFieldID, use.pDescribe->GetFieldID());
			EXPECT_EQ(use.pDescribe, GetFieldDescribeMap()->Find(use.nFieldID));
		}
		uses += define.nFieldUseCount;
	}
	// 174 uses in all, which equals the bounds counts below: 115 + 44 + 9 + 6.
	EXPECT_EQ(174, uses);
	EXPECT_EQ(174, FTDC_FIELD_USE_COUNT);
}

TEST(FtdCatalogueTest, BoundsOccurWithThePublishedFrequencies)
{
	int oneOne = 0, oneAny = 0, zeroOne = 0, zeroAny = 0;
	// Every use must fall into one of the four bound pairs; any other pair is reported as a
	// failure, and the counts pin how often each pair occurs.
	for (const TFieldUse &use : g_FTDCFieldUses) {
		if (use.nMinOccur == 1 && use.nMaxOccur == 1)
			oneOne++;
		else if (use.nMinOccur == 1 && use.nMaxOccur == FIELD_USE_ANY_NUMBER)
			oneAny++;
		else if (use.nMinOccur == 0 && use.nMaxOccur == 1)
			zeroOne++;
		else if (use.nMinOccur == 0 && use.nMaxOccur == FIELD_USE_ANY_NUMBER)
			zeroAny++;
		else
			ADD_FAILURE() << "bounds " << use.nMinOccur << ".." << use.nMaxOccur;
	}
	EXPECT_EQ(115, oneOne);
	EXPECT_EQ(44, oneAny);
	EXPECT_EQ(9, zeroOne);
	EXPECT_EQ(6, zeroAny);
}

TEST(FtdCatalogueTest, LookupByTid)
{
	EXPECT_EQ(nullptr, g_FTDCPackageDefineMap.Find(0x10000001u)); // the multicast heartbeat TID
	// 0x5011 lies in a gap in the table between 0x500a and 0x501b, and 0 is no TID.
	EXPECT_EQ(nullptr, g_FTDCPackageDefineMap.Find(0x5011u));
	EXPECT_EQ(nullptr, g_FTDCPackageDefineMap.Find(0u));

	const TPackageDefine *marketData = g_FTDCPackageDefineMap.Find(TID_RtnMarketData);
	ASSERT_NE(nullptr, marketData);
	// The only row with nine uses is 0x5070. Its first eight groups may each appear at most once,
	// and the update-time group is required exactly once.
	ASSERT_EQ(9, marketData->nFieldUseCount);
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(0, marketData->pFieldUses[i].nMinOccur);
		EXPECT_EQ(1, marketData->pFieldUses[i].nMaxOccur);
	}
	EXPECT_EQ(GetFtdDescribe<CFTDQorvMarketDataUpdateTimeField>(), marketData->pFieldUses[8].pDescribe);
	EXPECT_EQ(1, marketData->pFieldUses[8].nMinOccur);
	EXPECT_EQ(1, marketData->pFieldUses[8].nMaxOccur);

	// TID constants name their rows.
	EXPECT_EQ(0x5000u, TID_RspError);
	EXPECT_EQ(0x5060u, TID_RspQryInvestorFee);
	EXPECT_EQ(0x7003u, TID_RtnTransferMoney);
	EXPECT_EQ(0x5099u, TID_RspQryQuote);
	// The only row that begins with the user-info type, 0x3430, is 0x5090.
	const TPackageDefine *certification = g_FTDCPackageDefineMap.Find(TID_ReqDSUserCertification);
	ASSERT_NE(nullptr, certification);
	EXPECT_EQ(GetFtdDescribe<CFTDQorvDSUserInfoField>(), certification->pFieldUses[0].pDescribe);
}

TEST(FtdCatalogueTest, MapOverAnEmptyOrNullTable)
{
	// A null table gives an empty map whatever count is passed.
	CFTDCPackageDefineMap none(nullptr, 5);
	EXPECT_EQ(0, none.GetCount());
	CFTDCPackageDefineMap empty(g_FTDCPackageDefines, 0);
	EXPECT_EQ(0, empty.GetCount());
	// A map built from the first two rows only finds 0x5001 but not 0x5002, which lies outside
	// those rows.
	CFTDCPackageDefineMap two(g_FTDCPackageDefines, 2);
	EXPECT_EQ(2, two.GetCount());
	EXPECT_EQ(&g_FTDCPackageDefines[1], two.Find(0x5001u));
	EXPECT_EQ(nullptr, two.Find(0x5002u));
}
