// Converts received FTDC packages of any version to version 10 (up), and version-10
// packages to the active early revision for old peers (down). One converter per session
// or endpoint; the package a call returns is valid until the next call on the same one.
#ifndef ZRK_FTDC_PACKAGE_VERSION_TRANS_H
#define ZRK_FTDC_PACKAGE_VERSION_TRANS_H

#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/early_revision/EarlyFTDCPackage.h"

namespace zelvo_zrk {

class FtdcPackageVersionTrans
{
public:
	FtdcPackageVersionTrans();
	~FtdcPackageVersionTrans();
	FtdcPackageVersionTrans(const FtdcPackageVersionTrans &) = delete;
	FtdcPackageVersionTrans &operator=(const FtdcPackageVersionTrans &) = delete;

	// A package that passed ValidPackage: itself when it is version 10, else the
	// converter's package holding its version-10 form. sessionId is for the log lines
	// only. Null for a package that did not pass ValidPackage (no header, or a header and
	// content that do not lie in its view).
	CFTDCPackage *ExecUpFtdcPackageChange(CFTDCPackage *package, DWORD sessionId);
	// The converter's package of the active early revision, filled from a version-10
	// package (its writer puts the early header in front when it is sent). Null when the
	// package has no header or more content than the converter carries.
	early_revision::CEarlyFTDCPackage *ExecDownFtdcPackageChange(CFTDCPackage *package);

private:
	// Resets the up-conversion package to an empty version-10 header.
	void PrepareUpPackage();

	CFTDCPackage m_UpPackage;
	bool m_bNewerLogged;
	bool m_bEarlyLogged;
	early_revision::vorlan_revision::CFTDCPackage m_VorlanPackage;
	early_revision::stock_revision::CFTDCPackage m_StockPackage;
	early_revision::md_revision::CFTDCPackage m_MdPackage;
};

} // namespace zelvo_zrk

#endif
