// Publishes a flow on one series: each record (a complete FTDC package) is read into the
// endpoint's package, stamped with the series and its sequence number (its 1-based
// number in the flow's current phase) and sent through the FTDC protocol.
#ifndef ZRK_FTDC_PUB_END_POINT_H
#define ZRK_FTDC_PUB_END_POINT_H

#include <cstdint>

#include "flow/FlowReader.h"
#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/FtdcPackageVersionTrans.h"

namespace zelvo_zrk {

class CFTDCProtocol;
class CReadOnlyFlow;

// The largest flow record an endpoint sends, and the room in front of it.
const int FTDC_PUB_PACKAGE_CAPACITY = 4032;
const int FTDC_PUB_PACKAGE_RESERVE = 1000;
// Packages one endpoint sends per publish round at most.
const int FTDC_PUB_PACKAGES_PER_ROUND = 40;
// Every publish endpoint sends in the active early revision (off in this system).
const bool FTDC_FORCE_OLD_PEER = false;

class CFTDCPubEndPoint
{
public:
	// The flow is not owned and must outlive the endpoint; reading starts at startId.
	CFTDCPubEndPoint(CReadOnlyFlow *flow, WORD series, int startId, bool oldPeer, CFTDCProtocol *protocol);
	virtual ~CFTDCPubEndPoint();
	CFTDCPubEndPoint(const CFTDCPubEndPoint &) = delete;
	CFTDCPubEndPoint &operator=(const CFTDCPubEndPoint &) = delete;

	// Moves the reader to startId.
	void SetStartId(int startId);
	// Sends up to 40 records; the number sent.
	int PublishPackages();

	WORD GetSeries() const { return m_nSeries; }
	CReadOnlyFlow *GetFlow() const { return m_pFlow; }
	bool IsOldPeer() const { return m_bOldPeer; }
	// The id of the next record to send.
	int GetNextId() const { return m_Reader.GetId(); }

private:
	WORD m_nSeries;
	CReadOnlyFlow *m_pFlow;
	CFTDCProtocol *m_pProtocol;
	CFTDCPackage m_Package;
	CFlowReader m_Reader;
	bool m_bOldPeer;
	FtdcPackageVersionTrans m_Trans;
};

} // namespace zelvo_zrk

#endif
