/*
 * Sends one series' flow: each record is read into the endpoint's own package and stamped with the
 * series and the reader's id as sequence number. When the peer is old, the package is converted
 * down. It is then sent through the protocol, at most 40 per call.
 */
#include "ftdprotocol/FTDCPubEndPoint.h"

#include "ftdprotocol/FTDCProtocol.h"

namespace zelvo_zrk {

CFTDCPubEndPoint::CFTDCPubEndPoint(CReadOnlyFlow *flow, WORD series, int startId, bool oldPeer, CFTDCProtocol *protocol)
	: m_nSeries(series), m_pFlow(flow), m_pProtocol(protocol), m_bOldPeer(oldPeer)
{
	m_Package.Allocate(FTDC_PUB_PACKAGE_CAPACITY, FTDC_PUB_PACKAGE_RESERVE);
	m_Reader.AttachFlow(flow, startId);
}

CFTDCPubEndPoint::~CFTDCPubEndPoint()
{
}

void CFTDCPubEndPoint::SetStartId(int startId)
{
	if (m_Reader.GetId() != startId)
		m_Reader.SetId(startId);
}

int CFTDCPubEndPoint::PublishPackages()
{
	int count = 0;
	// The loop stops on a pending clear, the end of ready records, a failed conversion, a failed
	// send, or 40 sent.
	while (!m_pProtocol->IsClearPending()) {
		// Reset before each read, so no field of the previous record remains.
		m_Package.Reset();
		if (!m_Reader.GetNext(&m_Package, false))
			break;
		m_Package.SetSequenceNo(static_cast<uint32_t>(m_Reader.GetId()));
		m_Package.SetSequenceSeries(m_nSeries);
		CPackage *send = &m_Package;
		if (m_bOldPeer || FTDC_FORCE_OLD_PEER) {
			send = m_Trans.ExecDownFtdcPackageChange(&m_Package);
			if (send == nullptr)
				break;
		}
		if (m_pProtocol->Send(send) != 0)
			break;
		if (++count >= FTDC_PUB_PACKAGES_PER_ROUND)
			break;
	}
	return count;
}

} // namespace zelvo_zrk
