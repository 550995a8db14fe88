// The FTDC package catalogue: for each transaction id (TID) the field types a package of
// that TID carries and how often, and its lookup by TID. The table itself is generated
// with the field dictionary (ftdfield/FtdData.h).
#ifndef ZRK_FTDC_PACKAGE_DEFINE_MAP_H
#define ZRK_FTDC_PACKAGE_DEFINE_MAP_H

#include <cstdint>

#include "datastruct/HashMap.h"
#include "ftdprotocol/FieldDescribe.h"

namespace zelvo_zrk {

// Occurrence bound meaning any number.
const int FIELD_USE_ANY_NUMBER = 1000;

// One field type that a package of a TID carries.
struct TFieldUse
{
	int nFieldID;
	// The description of that type; it always has the FieldID above.
	CFieldDescribe *pDescribe;
	int nMinOccur; // 0 or 1
	int nMaxOccur; // 1 or FIELD_USE_ANY_NUMBER
};

// The definition of the packages of one TID.
struct TPackageDefine
{
	uint32_t nTID;
	int nFieldUseCount;
	const TFieldUse *pFieldUses;
};

// The catalogue's lookup: TID -> definition. Find yields null for a TID outside the table.
class CFTDCPackageDefineMap : public CHashMap<uint32_t, const TPackageDefine *, HashInt>
{
public:
	// Inserts every row of the table, in table order, into a map of 53 buckets.
	CFTDCPackageDefineMap(const TPackageDefine *first, int count);
	~CFTDCPackageDefineMap() override;
};

} // namespace zelvo_zrk

#endif
