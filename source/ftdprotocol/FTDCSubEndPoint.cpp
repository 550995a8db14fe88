#include "ftdprotocol/FTDCSubEndPoint.h"

#include <climits>

#include "event/EventMonitor.h"
#include "ftdprotocol/FTDCSubscriber.h"

namespace zelvo_zrk {

CFTDCSubEndPoint::CFTDCSubEndPoint(CFTDCSubscriber *subscriber) : m_pSubscriber(subscriber)
{
}

CFTDCSubEndPoint::~CFTDCSubEndPoint()
{
}

int CFTDCSubEndPoint::HandlePackage(CFTDCPackage *package)
{
	long long sequenceNo = package->GetSequenceNo();
	long long received = m_pSubscriber->GetReceivedCount();
	if (sequenceNo <= received) {
		g_EventMonitor.ReportEvent(LOG_DEBUG, "zrk_frame",
			"%s, package already received dropped. series [%d], SequenceNo [%lld], received [%lld]",
			"zelvo_zrk::CFTDCSubEndPoint::HandlePackage", package->GetSequenceSeries(), sequenceNo, received);
		return 0;
	}
	// A gap is refused; so is any package once the count has reached the largest int (a
	// front may set any count): it could not be counted.
	if (sequenceNo != received + 1 || received >= INT_MAX)
		return -1;
	CFTDCPackage *up = m_Trans.ExecUpFtdcPackageChange(package, 0);
	if (up == nullptr)
		return -1;
	m_pSubscriber->HandleMessage(up);
	return 0;
}

} // namespace zelvo_zrk
