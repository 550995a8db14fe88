/*
 * Gives each test record type its field description: the FieldID, the record size, names, and a
 * setup function that lists every member with its type code, offset, byte size and name, then
 * calls Register. The member sizes here decide the packed sizes the tests expect; for example,
 * TTextField packs to 11 + 16 = 27 bytes and TPaddedField to 1 + 8 = 9 bytes.
 */
#include "TestFields.h"

#include <cstddef>

using namespace zelvo_zrk;

static void DescribeMixed()
{
	CFieldDescribe &d = TMixedField::m_Describe;
	// Sizes match the array lengths in TestFields.h; a mismatch would change the stream size every
	// packing test relies on.
	d.SetupMember(FT_BYTE, offsetof(TMixedField, Text), 9, "Text");
	d.SetupMember(FT_BYTE, offsetof(TMixedField, Flag), 1, "Flag");
	d.SetupMember(FT_DWORD, offsetof(TMixedField, Count), 4, "Count");
	d.SetupMember(FT_REAL8, offsetof(TMixedField, Price), 8, "Price");
	d.SetupMember(FT_WORD, offsetof(TMixedField, Small), 2, "Small");
	d.SetupMember(FT_QWORD, offsetof(TMixedField, Big), 8, "Big");
	d.SetupMember(FT_REAL4, offsetof(TMixedField, Ratio), 4, "Ratio");
	// Password is the only member set up with the extra true argument.
	d.SetupMember(FT_BYTE, offsetof(TMixedField, Password), 7, "Password", true);
	d.Register();
}

static void DescribePadded()
{
	CFieldDescribe &d = TPaddedField::m_Describe;
	d.SetupMember(FT_BYTE, offsetof(TPaddedField, Flag), 1, "Flag");
	d.SetupMember(FT_REAL8, offsetof(TPaddedField, Value), 8, "Value");
	// This is the only type whose Register call is given its source file and line.
	d.Register(__FILE__, __LINE__);
}

static void DescribeText()
{
	CFieldDescribe &d = TTextField::m_Describe;
	// These two sizes add up to the 27-byte packed form that the FieldSet tests read and write.
	d.SetupMember(FT_BYTE, offsetof(TTextField, BrokerID), 11, "BrokerID");
	d.SetupMember(FT_BYTE, offsetof(TTextField, UserID), 16, "UserID");
	d.Register();
}

static void DescribePrice()
{
	CFieldDescribe &d = TPriceField::m_Describe;
	d.SetupMember(FT_BYTE, offsetof(TPriceField, InstrumentID), 8, "InstrumentID");
	d.SetupMember(FT_REAL8, offsetof(TPriceField, LastPrice), 8, "LastPrice");
	d.SetupMember(FT_REAL8, offsetof(TPriceField, Volume), 8, "Volume");
	d.Register();
}

static void DescribeOdd()
{
	CFieldDescribe &d = TOddField::m_Describe;
	// The raw code 7 is passed here where every other member uses an FT_ constant; TOddField
	// exists to carry a member of a type the codec does not know.
	d.SetupMember(7, offsetof(TOddField, Unknown), 4, "Unknown");
	d.SetupMember(FT_BYTE, offsetof(TOddField, Tag), 4, "Tag");
	d.Register();
}

CFieldDescribe TMixedField::m_Describe(MIXED_FIELD_ID, sizeof(TMixedField), "CTestMixedField", "mixed members",
	&DescribeMixed);
CFieldDescribe TPaddedField::m_Describe(PADDED_FIELD_ID, sizeof(TPaddedField), "CTestPaddedField", "padded",
	&DescribePadded);
CFieldDescribe TTextField::m_Describe(TEXT_FIELD_ID, sizeof(TTextField), "CTestTextField", "texts",
	&DescribeText);
CFieldDescribe TPriceField::m_Describe(PRICE_FIELD_ID, sizeof(TPriceField), "CTestPriceField", "prices",
	&DescribePrice);
CFieldDescribe TOddField::m_Describe(ODD_FIELD_ID, sizeof(TOddField), "CTestOddField", "odd", &DescribeOdd);
