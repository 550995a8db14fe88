// The user API's receiver of multicast market data: full depth market data (TID 0x5071)
// arriving by multicast goes to the owning API object's dispatch with the topic its
// header carries; a multicast client that hears nothing for a whole check cycle is
// reported to the application as a heartbeat warning. Runs on the API object's reactor
// thread, where the multicast client sessions are registered.
#ifndef QORV_MD_MULTI_PACKAGE_HANDLER_H
#define QORV_MD_MULTI_PACKAGE_HANDLER_H

#include "ftdfield/FtdData.h"
#include "ftdprotocol/MulticastSession.h"

class CFtdcUserApiImplBase;

// The check cycle of the user API's multicast clients, in milliseconds; also the time
// lapse that a silent cycle reports.
const int MULTICAST_CHECK_CYCLE_MS = 60000;

class CMDMultiPackageHandler final : public zelvo_zrk::CMDMultiSessionCallback
{
public:
	explicit CMDMultiPackageHandler(CFtdcUserApiImplBase *api) : m_pApi(api) {}
	~CMDMultiPackageHandler() {}
	CMDMultiPackageHandler(const CMDMultiPackageHandler &) = delete;
	CMDMultiPackageHandler &operator=(const CMDMultiPackageHandler &) = delete;

	// Depth market data goes to the API object's dispatch with its topic as the series;
	// packages of every other TID are dropped. Always 0.
	int HandlePackage(zelvo_zrk::CFTDCPackage *package, zelvo_zrk::CMulticastClientApi *session, int tag) override;
	// Heartbeats only keep the silence check quiet.
	void OnHeartbeat(zelvo_zrk::CFTDCPackage *) override {}
	// A silent check cycle: the callback object, when one is registered, gets
	// OnHeartBeatWarning with the cycle in milliseconds.
	void OnTimeout() override;
	void Reset() override {}

	// True for a depth-market-data package (TID 0x5071), with its topic in series: the
	// low 16 bits of the header's RequestId. False for any other package, or none.
	static bool GetDepthMarketDataSeries(const zelvo_zrk::CFTDCPackage *package, unsigned short *series)
	{
		if (package == nullptr || package->GetHeader() == nullptr)
			return false;
		if (package->GetTID() != zelvo_zrk::TID_RtnDepthMarketData)
			return false;
		*series = static_cast<unsigned short>(package->GetRequestId() & 0xFFFF);
		return true;
	}

private:
	CFtdcUserApiImplBase *m_pApi;
};

#endif
