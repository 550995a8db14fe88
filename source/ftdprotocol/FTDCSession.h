// The FTDC session: channel protocol, XMP, compress and FTDC layers over one channel,
// with publish endpoints driven by the reactor's id queries and subscriber endpoints.
// What no subscriber takes goes to the response handler.
#ifndef ZRK_FTDC_SESSION_H
#define ZRK_FTDC_SESSION_H

#include "channelprotocol/Protocol.h"
#include "ftdprotocol/FTDCSubscriber.h"
#include "ftdprotocol/FtdcPackageVersionTrans.h"
#include "xmpprotocol/XMPSession.h"

namespace zelvo_zrk {

class CCompressProtocol;
class CFTDCProtocol;
class CReadOnlyFlow;

// Flags of SetTcpSendNoDelayFlag: flush each publish endpoint that sent in a round, or
// write every package at once.
const int NO_DELAY_GROUP = 1;
const int NO_DELAY_EACH = 2;

// Protocol ids of the layers of an FTDC session.
const int FTDC_SESSION_XMP_ID = 0;
const int FTDC_SESSION_COMPRESS_ID = 2;
const int FTDC_SESSION_FTDC_ID = 1;

class CFTDCSession : public CProtocolCallback, public CXMPSession
{
public:
	CFTDCSession(CReactor *reactor, CChannel *channel);
	~CFTDCSession() override;

	// Publishes the flow on the series from startId (the flow must outlive the session).
	// Endpoints made after an early-revision peer was seen send in its revision.
	void Publish(CReadOnlyFlow *flow, WORD series, int startId);
	// The subscriber (not owned) takes the packages of its series from its received
	// count on; the first subscriber of a series keeps it.
	void RegisterSubscriber(CFTDCSubscriber *subscriber);
	void SetRspHandler(CFtdcRspCallback *handler) { m_pRspHandler = handler; }
	// NO_DELAY_EACH: write-through; else NO_DELAY_GROUP: group flush.
	void SetTcpSendNoDelayFlag(int flags);

	// A package the FTDC layer did not route to a subscriber, header in front.
	int HandlePackage(CPackage *package, CProtocol *from) override;
	int HandleEvent(int id, uint32_t dwParam, void *pParam) override;
	// When nothing is queued for writing, one publish round first. When a publish
	// endpoint had more than a round's worth ready, the socket is watched for writing
	// even if the round's packages have already been flushed.
	void GetIds(int *readId, int *writeId) override;
	// Reason 0 publishes what is ready first. Every endpoint goes.
	int Disconnect(int reason) override;

	CFTDCProtocol *GetFTDCProtocol() const { return m_pFTDCProtocol; }
	CCompressProtocol *GetCompressProtocol() const { return m_pCompressProtocol; }
	bool IsOldPeer() const { return m_bOldPeer; }
	bool IsGroupFlush() const { return m_bGroupFlush; }

private:
	CFTDCProtocol *m_pFTDCProtocol;
	CCompressProtocol *m_pCompressProtocol;
	CFtdcRspCallback *m_pReqHandler;
	CFtdcRspCallback *m_pRspHandler;
	bool m_bOldPeer;
	FtdcPackageVersionTrans m_Trans;
	bool m_bGroupFlush;
};

} // namespace zelvo_zrk

#endif
