/*
 * Routes FTDC packages by series between publish endpoints, which send flows, and subscriber
 * endpoints, which receive them. Both kinds live in 53-bucket maps keyed by series and are deleted
 * by this protocol. PublishRound drives the publish endpoints, and OnRecvPackage hands each
 * received package to the subscriber endpoint of its series. A send or a delivery can end the
 * session from inside, so m_nBusy counts the stretches under way. ClearEndPoints then only sets
 * m_bClearPending, and LeaveBusy deletes the endpoints when the outermost stretch ends.
 */
#include "ftdprotocol/FTDCProtocol.h"

#include "channelprotocol/ChannelProtocol.h"
#include "event/EventIds.h"
#include "event/EventMonitor.h"

namespace zelvo_zrk {

// The publish bucket range starts empty (first == end == 0), so a round walks nothing until
// Publish adds an endpoint.
CFTDCProtocol::CFTDCProtocol(CReactor *reactor)
	: CProtocol(reactor, FTDC_HEADER_RESERVE, new CFTDCPackage, new CFTDCPackage), m_SubEndPoints(FTDC_END_POINT_BUCKETS),
	  m_PubEndPoints(FTDC_END_POINT_BUCKETS), m_nPubBucketFirst(0), m_nPubBucketEnd(0), m_nBusy(0),
	  m_bClearPending(false)
{
}

CFTDCProtocol::~CFTDCProtocol()
{
	DeleteEndPoints();
}

void CFTDCProtocol::Publish(CReadOnlyFlow *flow, WORD series, int startId, bool oldPeer)
{
	CFTDCPubEndPoint *endPoint = m_PubEndPoints.Find(series);
	if (endPoint == nullptr) {
		endPoint = new CFTDCPubEndPoint(flow, series, startId, oldPeer, this);
		m_PubEndPoints.Insert(series, endPoint);
		// This bucket must be the one the map chose for the key, or the range would miss the
		// endpoint.
		int bucket = static_cast<int>(HashInt()(series) % static_cast<unsigned int>(m_PubEndPoints.GetBucketCount()));
		// An empty range restarts at this one bucket; otherwise it only widens. For example, range
		// [5,6) with a new bucket 2 becomes [2,6).
		if (m_nPubBucketFirst >= m_nPubBucketEnd) {
			m_nPubBucketFirst = bucket;
			m_nPubBucketEnd = bucket + 1;
		} else if (bucket < m_nPubBucketFirst) {
			m_nPubBucketFirst = bucket;
		} else if (bucket >= m_nPubBucketEnd) {
			m_nPubBucketEnd = bucket + 1;
		}
	}
	// An existing endpoint keeps its flow and old-peer flag; only its read position moves.
	endPoint->SetStartId(startId);
}

void CFTDCProtocol::RegisterSubscriber(CFTDCSubscriber *subscriber)
{
	if (subscriber == nullptr)
		return;
	WORD series = subscriber->GetSequenceSeries();
	// A later subscriber of a taken series is ignored and not deleted here.
	if (m_SubEndPoints.Find(series) != nullptr)
		return;
	m_SubEndPoints.Insert(series, new CFTDCSubEndPoint(subscriber));
}

bool CFTDCProtocol::PublishRound(bool groupFlush, CChannelProtocol *channelProtocol)
{
	if (m_bClearPending)
		return false;
	bool more = false;
	// While busy, a clear from inside a send is only marked. Each loop test rechecks the mark, so
	// sending stops at once.
	m_nBusy++;
	// Map order, as every bucket were walked: the others are empty.
	for (int i = m_nPubBucketFirst; i < m_nPubBucketEnd && !m_bClearPending; i++) {
		for (auto *node = m_PubEndPoints.GetBucket(i); node != nullptr && !m_bClearPending; node = node->pNext) {
			int n = node->value->PublishPackages();
			// Reaching the cap of 40 means the endpoint may have more records ready.
			if (n >= FTDC_PUB_PACKAGES_PER_ROUND)
				more = true;
			if (n > 0 && groupFlush && channelProtocol != nullptr && !m_bClearPending)
				channelProtocol->Flush();
		}
	}
	// LeaveBusy may delete every endpoint here, so no node is touched after it.
	LeaveBusy();
	return more && !m_bClearPending;
}

void CFTDCProtocol::ClearEndPoints()
{
	if (m_nBusy > 0) {
		m_bClearPending = true;
		return;
	}
	DeleteEndPoints();
}

void CFTDCProtocol::LeaveBusy()
{
	if (--m_nBusy == 0 && m_bClearPending)
		DeleteEndPoints();
}

void CFTDCProtocol::DeleteEndPoints()
{
	// The endpoints are deleted first; then each bucket's head key is removed until the bucket is
	// empty.
	m_SubEndPoints.ForEach([](unsigned short, CFTDCSubEndPoint *endPoint) { delete endPoint; });
	m_PubEndPoints.ForEach([](unsigned short, CFTDCPubEndPoint *endPoint) { delete endPoint; });
	for (int i = 0; i < m_SubEndPoints.GetBucketCount(); i++) {
		while (m_SubEndPoints.GetBucket(i) != nullptr)
			m_SubEndPoints.Remove(m_SubEndPoints.GetBucket(i)->key);
	}
	for (int i = 0; i < m_PubEndPoints.GetBucketCount(); i++) {
		while (m_PubEndPoints.GetBucket(i) != nullptr)
			m_PubEndPoints.Remove(m_PubEndPoints.GetBucket(i)->key);
	}
	// The empty range keeps later rounds from walking buckets until a new Publish.
	m_nPubBucketFirst = 0;
	m_nPubBucketEnd = 0;
	m_bClearPending = false;
}

int CFTDCProtocol::OnRecvPackage(CPackage *package)
{
	CFTDCPackage *ftdc = static_cast<CFTDCPackage *>(package);
	WORD series = ftdc->GetSequenceSeries();
	CFTDCSubEndPoint *endPoint = m_SubEndPoints.Find(series);
	if (endPoint == nullptr)
		return CProtocol::OnRecvPackage(package);
	// During a pending clear, a package for a subscribed series is dropped with 0.
	if (m_bClearPending)
		return 0;
	m_nBusy++;
	// A negative result means a gap or a package that cannot be taken. It raises the error event
	// after the busy stretch has ended.
	int rc = endPoint->HandlePackage(ftdc);
	LeaveBusy();
	if (rc < 0) {
		g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame",
			"%s, package out of sequence, session ends. series [%d], SequenceNo [%u]",
			"zelvo_zrk::CFTDCProtocol::OnRecvPackage", series, ftdc->GetSequenceNo());
		RaiseEvent(EVENT_FTDC_PACKAGE_ERROR, 0);
	}
	return rc;
}

int CFTDCProtocol::OnRecvErrorPackage(CPackage *)
{
	RaiseEvent(EVENT_FTDC_PACKAGE_ERROR, 0);
	return 0;
}

} // namespace zelvo_zrk
