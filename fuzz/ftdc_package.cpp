// Received FTDC packages: the header check, the field walk with and without a filter,
// unpacking, the field dump and the version conversions, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ftdprotocol/DumpField.h"
#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/FtdcPackageVersionTrans.h"

using namespace zelvo_zrk;

namespace {

// Any field of the dictionary: unpacked with its own description, so every registered
// member table meets arbitrary bytes.
alignas(8) char g_record[16384];

FILE *g_pNull = fopen("/dev/null", "w");

CFieldDescribe *DescribeOf(uint16_t fieldID)
{
	CFieldDescribe *describe = GetFieldDescribeMap()->Find(fieldID);
	if (describe == nullptr || describe->GetStructSize() > static_cast<int>(sizeof(g_record)))
		return nullptr;
	return describe;
}

void WalkFields(CFTDCPackage *package)
{
	for (CFieldIterator it = package->GetFieldIterator(); !it.IsEnd(); it.Next()) {
		volatile uint16_t id = it.GetFieldID();
		(void)id;
		if (it.GetFieldSize() > 0) {
			volatile char first = it.GetFieldData()[0];
			volatile char last = it.GetFieldData()[it.GetFieldSize() - 1];
			(void)first;
			(void)last;
		}
		CFieldDescribe *describe = DescribeOf(it.GetFieldID());
		if (describe != nullptr && it.Retrieve(describe, g_record) > 0)
			DumpField(g_record, describe, g_pNull);
	}
	// Filtered walks with the response information, the field most packages carry.
	CFieldDescribe *rspInfo = DescribeOf(0x3001);
	if (rspInfo == nullptr)
		return;
	for (CFieldIterator it = package->GetFieldIterator(rspInfo); !it.IsEnd(); it.Next())
		it.Retrieve(g_record);
	package->GetSingleField(rspInfo, g_record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// An exact-size copy: any read past the view is a heap overflow.
	std::vector<char> bytes(data, data + size);
	static FtdcPackageVersionTrans trans;

	CFTDCPackage package;
	package.AttachBuffer(bytes.data(), static_cast<int>(bytes.size()));
	int result = package.ValidPackage();
	if (result > 0) {
		WalkFields(&package);
		CFTDCPackage *up = trans.ExecUpFtdcPackageChange(&package, 1);
		if (up != nullptr) {
			WalkFields(up);
			early_revision::CEarlyFTDCPackage *down = trans.ExecDownFtdcPackageChange(up);
			if (down != nullptr)
				down->MakePackage();
		}
	}

	// Every prefix that is a view of more bytes to come must ask for them or refuse.
	for (size_t cut = 0; cut < size && cut < 40; cut++) {
		CFTDCPackage prefix;
		prefix.AttachBuffer(bytes.data(), static_cast<int>(cut));
		prefix.ValidPackage();
	}
	return 0;
}
