/*
 * Implements the record's copy: the copy constructor starts from a value-initialized base and
 * topic 0, then defers to the assignment, which walks the dictionary's member list.
 */
#include "qorvuserapi/TopicDepthMarketDataField.h"

#include "ftdfield/FtdData.h"

using namespace zelvo_zrk;

CTopicDepthMarketDataField::CTopicDepthMarketDataField(const CTopicDepthMarketDataField &other)
	: CFTDQorvDepthMarketDataField(), TopicID(0)
{
	*this = other;
}

CTopicDepthMarketDataField &CTopicDepthMarketDataField::operator=(const CTopicDepthMarketDataField &other)
{
	// Copying a member onto itself would make the copies overlap.
	if (this == &other)
		return *this;
	// Member by member, as the dictionary lays out the depth market data; padding is
	// not copied.
	const CFieldDescribe *describe = &g_CFTDQorvDepthMarketDataFieldDescribe;
	// Dictionary offsets are relative to the base part; TopicID lies outside it and is copied
	// last.
	char *to = reinterpret_cast<char *>(static_cast<CFTDQorvDepthMarketDataField *>(this));
	const char *from = reinterpret_cast<const char *>(static_cast<const CFTDQorvDepthMarketDataField *>(&other));
	for (int i = 0; i < describe->GetMemberCount(); i++) {
		const TMemberDesc *member = describe->GetMemberDesc(i);
		char *dst = to + member->nStructOffset;
		const char *src = from + member->nStructOffset;
		size_t size = static_cast<size_t>(member->nSize);
		if (member->nType == FT_REAL8) {
			double value;
			memcpy(&value, src, sizeof(value));
			value = DepthValue(value);
			memcpy(dst, &value, sizeof(value));
		} else if (member->nType == FT_BYTE && size > 1) {
			// A 9-byte member keeps at most 8 characters and always ends in a NUL.
			CopyDepthText(dst, size, src, size, size - 1);
		} else {
			// One-byte members and integers are copied unchanged.
			memcpy(dst, src, size);
		}
	}
	TopicID = other.TopicID;
	return *this;
}
