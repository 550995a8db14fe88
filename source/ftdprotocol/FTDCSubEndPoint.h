// Receives the packages of one series for a subscriber, in sequence. A package already
// received (SequenceNo not above the received count) is consumed and dropped; the next
// one is delivered; one beyond it (a gap) is refused, and the FTDC protocol ends the
// session, which resumes from the subscriber's count on its next connection.
#ifndef ZRK_FTDC_SUB_END_POINT_H
#define ZRK_FTDC_SUB_END_POINT_H

#include "ftdprotocol/FtdcPackageVersionTrans.h"

namespace zelvo_zrk {

class CFTDCSubscriber;

class CFTDCSubEndPoint
{
public:
	explicit CFTDCSubEndPoint(CFTDCSubscriber *subscriber);
	virtual ~CFTDCSubEndPoint();
	CFTDCSubEndPoint(const CFTDCSubEndPoint &) = delete;
	CFTDCSubEndPoint &operator=(const CFTDCSubEndPoint &) = delete;

	// 0 when delivered or dropped as already received; -1 when refused (a gap, or a
	// package that cannot be converted to version 10).
	int HandlePackage(CFTDCPackage *package);

	CFTDCSubscriber *GetSubscriber() const { return m_pSubscriber; }

private:
	CFTDCSubscriber *m_pSubscriber;
	FtdcPackageVersionTrans m_Trans;
};

} // namespace zelvo_zrk

#endif
