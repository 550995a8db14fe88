// Field types of the tests' own, with FieldIDs far from the dictionary's, registered
// when the test program loads as the dictionary's types are.
#ifndef TESTS_FTDPROTOCOL_TEST_FIELDS_H
#define TESTS_FTDPROTOCOL_TEST_FIELDS_H

#include <cstdint>

#include "ftdprotocol/FieldDescribe.h"

// Every member type, with padding before the double and after the last text.
struct TMixedField
{
	char Text[9];
	char Flag;
	int32_t Count;
	double Price;
	int16_t Small;
	int64_t Big;
	float Ratio;
	char Password[7];
	static zelvo_zrk::CFieldDescribe m_Describe;
};

// A one-byte member followed by a double: 7 bytes of padding in the record.
struct TPaddedField
{
	char Flag;
	double Value;
	static zelvo_zrk::CFieldDescribe m_Describe;
};

// Texts only, like the dictionary's login-out field.
struct TTextField
{
	char BrokerID[11];
	char UserID[16];
	static zelvo_zrk::CFieldDescribe m_Describe;
};

// Ends with a double, so its dump ends in the double's own comma.
struct TPriceField
{
	char InstrumentID[8];
	double LastPrice;
	double Volume;
	static zelvo_zrk::CFieldDescribe m_Describe;
};

// A member of a type code the codec does not know: skipped when packing and dumping.
struct TOddField
{
	int32_t Unknown;
	char Tag[4];
	static zelvo_zrk::CFieldDescribe m_Describe;
};

const uint16_t MIXED_FIELD_ID = 0xEE01;
const uint16_t PADDED_FIELD_ID = 0xEE02;
const uint16_t TEXT_FIELD_ID = 0xEE03;
const uint16_t PRICE_FIELD_ID = 0xEE04;
const uint16_t ODD_FIELD_ID = 0xEE05;

#endif
