// The FTDC layer: the top of an FTDC session (above the compress layer) and of a
// multicast session. Packages are organised in series (the header's SequenceSeries); a
// publish endpoint sends a flow on a series, a subscriber endpoint receives one. A
// received package on a series without subscriber goes to the default callback.
#ifndef ZRK_FTDC_PROTOCOL_H
#define ZRK_FTDC_PROTOCOL_H

#include "channelprotocol/Protocol.h"
#include "datastruct/HashMap.h"
#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/FTDCPubEndPoint.h"
#include "ftdprotocol/FTDCSubEndPoint.h"
#include "ftdprotocol/FTDCSubscriber.h"

namespace zelvo_zrk {

class CChannelProtocol;

const int FTDC_HEADER_RESERVE = 32;
const int FTDC_END_POINT_BUCKETS = 53;

class CFTDCProtocol : public CProtocol
{
public:
	explicit CFTDCProtocol(CReactor *reactor);
	~CFTDCProtocol() override;

	// Publishes the flow on the series from startId: a new endpoint, or the existing one
	// of the series moved to startId (it keeps its flow and old-peer flag).
	void Publish(CReadOnlyFlow *flow, WORD series, int startId, bool oldPeer);
	// The first subscriber of a series keeps it.
	void RegisterSubscriber(CFTDCSubscriber *subscriber);
	// Each publish endpoint in map order sends up to 40 packages; with groupFlush an
	// endpoint that sent anything is flushed to the socket at once. True when an endpoint
	// stopped at its limit of 40, so more of its flow may be ready to go.
	bool PublishRound(bool groupFlush, CChannelProtocol *channelProtocol);
	// Deletes every endpoint (not the subscribers and flows). While a publish round or a
	// delivery to a subscriber is under way (a write error or a subscriber may end the
	// session from inside it) the endpoints are only marked: the round stops, and they
	// are deleted once it has returned.
	void ClearEndPoints();

	// Routes by series: to the subscriber endpoint of the series, else to the default
	// callback. A gap in a subscribed series raises EVENT_FTDC_PACKAGE_ERROR.
	int OnRecvPackage(CPackage *package) override;
	// Raises EVENT_FTDC_PACKAGE_ERROR.
	int OnRecvErrorPackage(CPackage *package) override;

	CFTDCPubEndPoint *GetPubEndPoint(WORD series) const { return m_PubEndPoints.Find(series); }
	CFTDCSubEndPoint *GetSubEndPoint(WORD series) const { return m_SubEndPoints.Find(series); }
	int GetPubEndPointCount() const { return m_PubEndPoints.GetCount(); }
	int GetSubEndPointCount() const { return m_SubEndPoints.GetCount(); }
	// True from a deferred clear until the endpoints are gone: nothing more is sent.
	bool IsClearPending() const { return m_bClearPending; }

private:
	void DeleteEndPoints();
	// Ends a stretch in which the endpoints must stay; runs a deferred clear at the end
	// of the outermost one.
	void LeaveBusy();

	CHashMap<unsigned short, CFTDCSubEndPoint *, HashInt> m_SubEndPoints;
	CHashMap<unsigned short, CFTDCPubEndPoint *, HashInt> m_PubEndPoints;
	// The buckets from m_nPubBucketFirst up to m_nPubBucketEnd (one past) hold every publish
	// endpoint: a round walks those only (endpoints are only added, or all deleted).
	int m_nPubBucketFirst;
	int m_nPubBucketEnd;
	int m_nBusy;
	bool m_bClearPending;
};

} // namespace zelvo_zrk

#endif
