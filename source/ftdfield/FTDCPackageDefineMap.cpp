/*
 * Builds the lookup from TID to package definition over a caller's table, storing pointers to its
 * rows, so the table must outlive the map.
 */
#include "ftdfield/FTDCPackageDefineMap.h"

namespace zelvo_zrk {

namespace {

const int PACKAGE_DEFINE_BUCKETS = 53;

} // namespace

CFTDCPackageDefineMap::CFTDCPackageDefineMap(const TPackageDefine *first, int count)
	: CHashMap<uint32_t, const TPackageDefine *, HashInt>(PACKAGE_DEFINE_BUCKETS)
{
	// A null table leaves the map empty whatever the count.
	if (first == nullptr)
		return;
	for (int i = 0; i < count; i++)
		Insert(first[i].nTID, &first[i]);
}

CFTDCPackageDefineMap::~CFTDCPackageDefineMap()
{
}

} // namespace zelvo_zrk
