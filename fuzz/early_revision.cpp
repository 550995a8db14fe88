// Early-revision packages from old peers: the three readers, the decode inside the FTDC
// header check and the conversion up to version 10 for each revision, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/FtdcPackageVersionTrans.h"
#include "ftdprotocol/early_revision/EarlyFTDCPackage.h"

using namespace zelvo_zrk;
using namespace zelvo_zrk::early_revision;

namespace {

void ReadAll(CEarlyFTDCPackage &package, std::vector<char> &bytes)
{
	package.AttachBuffer(bytes.data(), static_cast<int>(bytes.size()));
	if (package.ValidPackage() > 0) {
		int count = 0;
		for (CFieldIterator it(package.Address(), package.GetTail()); !it.IsEnd(); it.Next())
			count++;
		(void)count;
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	// The first byte picks the revision; the rest is the package, as an exact-size copy.
	int revision = EARLY_REVISION_VORLAN + data[0] % 3;
	std::vector<char> bytes(data + 1, data + size);
	if (!bytes.empty())
		bytes[0] = static_cast<char>(static_cast<unsigned char>(bytes[0]) % 10); // an early Version byte

	vorlan_revision::CFTDCPackage vorlan;
	stock_revision::CFTDCPackage stock;
	md_revision::CFTDCPackage md;
	ReadAll(vorlan, bytes);
	ReadAll(stock, bytes);
	ReadAll(md, bytes);

	SetActiveEarlyRevisionForTesting(revision);
	static FtdcPackageVersionTrans trans;
	CFTDCPackage package;
	package.AttachBuffer(bytes.data(), static_cast<int>(bytes.size()));
	if (package.ValidPackage() > 0) {
		CFTDCPackage *up = trans.ExecUpFtdcPackageChange(&package, 0);
		if (up != nullptr) {
			for (CFieldIterator it = up->GetFieldIterator(); !it.IsEnd(); it.Next()) {
			}
			CEarlyFTDCPackage *down = trans.ExecDownFtdcPackageChange(up);
			if (down != nullptr)
				down->MakePackage();
		}
	}
	SetActiveEarlyRevisionForTesting(EARLY_REVISION_VORLAN);
	return 0;
}
