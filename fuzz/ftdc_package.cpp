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

struct TFuzzField
{
	char Text[5];
	int32_t Count;
	double Price;
	char Flag;
	static CFieldDescribe m_Describe;
};

void DescribeFuzzField()
{
	CFieldDescribe &d = TFuzzField::m_Describe;
	d.SetupMember(FT_BYTE, offsetof(TFuzzField, Text), 5, "Text");
	d.SetupMember(FT_DWORD, offsetof(TFuzzField, Count), 4, "Count");
	d.SetupMember(FT_REAL8, offsetof(TFuzzField, Price), 8, "Price");
	d.SetupMember(FT_BYTE, offsetof(TFuzzField, Flag), 1, "Flag");
	d.Register();
}

// FieldID 0x3001, so fuzzed lists of dictionary-looking ids hit it.
CFieldDescribe TFuzzField::m_Describe(0x3001, sizeof(TFuzzField), "CFuzzField", "fuzz", &DescribeFuzzField);

FILE *g_pNull = fopen("/dev/null", "w");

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
		TFuzzField record;
		if (it.Retrieve(&TFuzzField::m_Describe, &record) > 0)
			DumpField(&record, &TFuzzField::m_Describe, g_pNull);
	}
	TFuzzField record;
	for (CFieldIterator it = package->GetFieldIterator(&TFuzzField::m_Describe); !it.IsEnd(); it.Next())
		it.Retrieve(&record);
	package->GetSingleField(&TFuzzField::m_Describe, &record);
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
