/*
 * Builds the FTDC session's protocol stack, with the compress layer over XMP and the FTDC layer
 * over compress, and ties publishing, receiving and teardown to it. Publish rounds run from GetIds
 * whenever nothing is queued for writing. Disconnect clears the endpoints after an optional last
 * round. Packages no subscriber takes come up through HandlePackage, are converted up, and go to a
 * handler chosen by package type. An early-revision package marks the peer old, so endpoints
 * created by later Publish calls send in that revision.
 */
#include "ftdprotocol/FTDCSession.h"

#include "channelprotocol/ChannelProtocol.h"
#include "compressprotocol/CompressProtocol.h"
#include "event/EventIds.h"
#include "event/EventMonitor.h"
#include "ftdprotocol/FTDCProtocol.h"
#include "xmpprotocol/XMPProtocol.h"

namespace zelvo_zrk {

CFTDCSession::CFTDCSession(CReactor *reactor, CChannel *channel)
	: CXMPSession(reactor, channel), m_pFTDCProtocol(nullptr), m_pCompressProtocol(nullptr), m_pReqHandler(nullptr),
	  m_pRspHandler(nullptr), m_bOldPeer(false), m_bGroupFlush(false)
{
	// The layers are stacked bottom up. The session receives both layers' events and is the FTDC
	// layer's default callback, so unrouted packages reach HandlePackage.
	m_pCompressProtocol = new CCompressProtocol(reactor);
	m_pCompressProtocol->AttachLower(m_pXMPProtocol, FTDC_SESSION_COMPRESS_ID);
	m_pCompressProtocol->SetEventTarget(this);
	m_pFTDCProtocol = new CFTDCProtocol(reactor);
	m_pFTDCProtocol->AttachLower(m_pCompressProtocol, FTDC_SESSION_FTDC_ID);
	m_pFTDCProtocol->SetEventTarget(this);
	m_pFTDCProtocol->SetDefaultCallback(this);
}

CFTDCSession::~CFTDCSession()
{
	// Deleted top down, the FTDC layer before the compress layer it sits on.
	delete m_pFTDCProtocol;
	delete m_pCompressProtocol;
}

void CFTDCSession::Publish(CReadOnlyFlow *flow, WORD series, int startId)
{
	m_pFTDCProtocol->Publish(flow, series, startId, m_bOldPeer);
	g_EventMonitor.ReportEvent(LOG_INFO, "FTDCSession",
		"%s, sessionID[0x%08x], subjectId[0x%08x], startId[%d], isOldSession [%d]", "zelvo_zrk::CFTDCSession::Publish",
		m_nSessionID, static_cast<unsigned>(series), startId, m_bOldPeer ? 1 : 0);
}

void CFTDCSession::RegisterSubscriber(CFTDCSubscriber *subscriber)
{
	if (subscriber == nullptr)
		return;
	m_pFTDCProtocol->RegisterSubscriber(subscriber);
	g_EventMonitor.ReportEvent(LOG_INFO, "FTDCSession", "%s, sessionID[0x%08x], subjectId[0x%08x], receive count[%d]",
		"zelvo_zrk::CFTDCSession::RegisterSubscriber", m_nSessionID,
		static_cast<unsigned>(subscriber->GetSequenceSeries()), subscriber->GetReceivedCount());
}

void CFTDCSession::SetTcpSendNoDelayFlag(int flags)
{
	const char *const name = "zelvo_zrk::CFTDCSession::SetTcpSendNoDelayFlag";
	// NO_DELAY_EACH wins: flags 3 enable write-through only and leave group flush off.
	if ((flags & NO_DELAY_EACH) != 0) {
		g_EventMonitor.ReportEvent(LOG_INFO, "zrk_frame", "FTDCSession::%s, Flag [%s]", name, "NO_DELAY_EACH");
		EnableTcpSendNoDelay();
	} else if ((flags & NO_DELAY_GROUP) != 0) {
		m_bGroupFlush = true;
		g_EventMonitor.ReportEvent(LOG_INFO, "zrk_frame", "FTDCSession::%s, Flag [%s]", name, "NO_DELAY_GROUP");
	}
}

int CFTDCSession::HandleEvent(int id, uint32_t dwParam, void *pParam)
{
	switch (id) {
	// These events disconnect with their own id as reason, never 0, so no final publish round
	// runs.
	case EVENT_HEARTBEAT_TIMEOUT:
	case EVENT_HEARTBEAT_SEND_ERROR:
	case EVENT_XMP_PACKAGE_ERROR:
	case EVENT_FTDC_PACKAGE_ERROR:
		Disconnect(id);
		return 0;
	case EVENT_HEARTBEAT_WARNING:
		if (m_pCallback != nullptr)
			m_pCallback->OnSessionWarning(this, EVENT_HEARTBEAT_WARNING, static_cast<int>(dwParam));
		return 0;
	default:
		return CSession::HandleEvent(id, dwParam, pParam);
	}
}

void CFTDCSession::GetIds(int *readId, int *writeId)
{
	CSession::GetIds(readId, writeId);
	// Data is already queued, so the round waits until the socket has drained.
	if (*writeId != 0)
		return;
	bool more = m_pFTDCProtocol->PublishRound(m_bGroupFlush, m_pChannelProtocol);
	*readId = 0;
	*writeId = 0;
	// The ids are queried afresh because the round may have queued data. With more true, writeId 0
	// and readId 7, writeId becomes 7.
	CSession::GetIds(readId, writeId);
	// An endpoint stopped at its limit while everything it sent has already been flushed
	// (group flush): the socket's writability calls for the next round at once, instead
	// of the reactor waiting out its round for input.
	if (more && *writeId == 0 && *readId > 0)
		*writeId = *readId;
}

int CFTDCSession::Disconnect(int reason)
{
	// Only a reason of 0 sends what is ready. If Disconnect is called from inside a round, the
	// clear below is deferred.
	if (reason == 0)
		m_pFTDCProtocol->PublishRound(m_bGroupFlush, m_pChannelProtocol);
	m_pFTDCProtocol->ClearEndPoints();
	return CSession::Disconnect(reason);
}

int CFTDCSession::HandlePackage(CPackage *package, CProtocol *from)
{
	// Only packages coming up from this session's own FTDC layer are handled.
	if (from != m_pFTDCProtocol)
		return 0;
	// A package the converter cannot take is logged as lost and ignored with 0.
	CFTDCPackage *p = m_Trans.ExecUpFtdcPackageChange(static_cast<CFTDCPackage *>(package), m_nSessionID);
	if (p == nullptr) {
		g_EventMonitor.ReportEvent(LOG_ERROR, "zrk_frame",
			"CFTDCSession, package can not be converted, data lost. Tid [0x%08x]",
			static_cast<CFTDCPackage *>(package)->GetTID());
		return 0;
	}
	uint8_t type = p->GetType();
	if (type == FTDC_TYPE_REQUEST && m_pReqHandler != nullptr)
		return m_pReqHandler->HandleResponse(p, this);
	if (type == FTDC_TYPE_RESPONSE && m_pRspHandler != nullptr)
		return m_pRspHandler->HandleResponse(p, this);
	// The old-peer flag is set once. Endpoints that already exist keep the flag they were created
	// with.
	if (type == FTDC_TYPE_EARLY && !m_bOldPeer) {
		m_bOldPeer = true;
		g_EventMonitor.ReportEvent(LOG_INFO, "zrk_frame", "client using old vorlan api. sessionId [0x%08x]. Handler[%s]",
			m_nSessionID, m_pReqHandler != nullptr ? "ReqHandler" : "RspHandler");
	}
	// Any other type, or a request or response without its own handler, falls to the request
	// handler, then the response handler.
	if (m_pReqHandler != nullptr)
		return m_pReqHandler->HandleResponse(p, this);
	if (m_pRspHandler != nullptr)
		return m_pRspHandler->HandleResponse(p, this);
	g_EventMonitor.ReportEvent(LOG_ERROR, "zrk_frame", "CFTDCSession, no handler, data lost. Tid [0x%08x]", p->GetTID());
	return 0;
}

} // namespace zelvo_zrk
