// A session with the XMP layer on its channel protocol: heartbeats, and a disconnect on
// a heartbeat time-out, a failed heartbeat or an invalid XMP package.
#ifndef ZRK_XMP_SESSION_H
#define ZRK_XMP_SESSION_H

#include "channelprotocol/Session.h"

namespace zelvo_zrk {

class CXMPProtocol;

// Read buffer of an XMP session: the largest XMP package and then some.
const int XMP_SESSION_MAX_PACKAGE_SIZE = 4358;

class CXMPSession : public CSession
{
public:
	CXMPSession(CReactor *reactor, CChannel *channel);
	~CXMPSession() override;

	int HandleEvent(int id, uint32_t dwParam, void *pParam) override;
	// The XMP time-out in seconds; the peer is asked for heartbeats to match.
	void SetHeartbeatTimeout(int seconds);

	CXMPProtocol *GetXMPProtocol() const { return m_pXMPProtocol; }

protected:
	CXMPProtocol *m_pXMPProtocol;
};

} // namespace zelvo_zrk

#endif
