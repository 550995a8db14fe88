/*
 * Hands multicast depth market data to the API object's dispatch and turns a silent check cycle
 * into a heartbeat warning; both steps do nothing without an API object, and the warning also
 * needs a callback object.
 */
#include "qorvuserapi/MDMultiPackageHandler.h"

#include "qorvuserapi/FtdcUserApiImplBase.h"

using namespace zelvo_zrk;

int CMDMultiPackageHandler::HandlePackage(CFTDCPackage *package, CMulticastClientApi *, int)
{
	unsigned short series = 0;
	if (m_pApi != nullptr && GetDepthMarketDataSeries(package, &series))
		m_pApi->DispatchPackage(package, series);
	return 0;
}

void CMDMultiPackageHandler::OnTimeout()
{
	if (m_pApi == nullptr)
		return;
	CQorvFtdcUserSpi *spi = m_pApi->GetSpi();
	if (spi != nullptr)
		spi->OnHeartBeatWarning(MULTICAST_CHECK_CYCLE_MS);
}
