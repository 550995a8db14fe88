// A session factory that also asks name servers for its fronts. It alternates front
// rounds (the base factory's, over the front list in registration order) and
// name-server rounds (from a random start): after a front round without a session, or a
// lost session, it waits 5 seconds, runs a name-server round, and the answer replaces
// the whole front list before the next front round starts at once. A name server that
// closes without an answer, or does not answer in time, ends the name-server round the
// same way, with the front list unchanged.
#ifndef QORV_NS_SESSION_FACTORY_H
#define QORV_NS_SESSION_FACTORY_H

#include <string>
#include <vector>

#include "channelprotocol/SessionFactory.h"
#include "qorvuserapi/NsSession.h"

namespace zelvo_zrk {

class CConnecterManager;

// The addresses of a name server's message, in order: CR, LF and NUL separate them;
// separators at the start, in a row or at the end give no address.
std::vector<std::string> SplitNameServerReply(const char *bytes, int length);

// How long a connected name server may take to answer.
const int NS_ANSWER_TIMEOUT_MS = 5000;
// The factory's answer timer (timer 1 is the connect timer).
const int NS_ANSWER_TIMER_ID = 2;

class CNsSessionFactory : public CSessionFactory, public CNsSessionCallback
{
public:
	// Fronts are tried in registration order.
	CNsSessionFactory(CReactor *reactor, int maxSessions);
	// Stops connecting first (the name-server manager goes through the connect
	// reactor, a pending name-server session is deleted).
	~CNsSessionFactory() override;

	// Appends a name server (a service name; one that is not valid is refused with a
	// diagnostic line and not added).
	void AddNameServer(const char *address, int tag);

	void OnTimer(int id) override;
	int HandleEvent(int id, uint32_t dwParam, void *pParam) override;

	// Replaces the front list with the addresses of the reply, ends the name-server
	// session and lets the next front round start. Returns -1 (the message is not
	// consumed: the session ends).
	int OnNameServerReply(CNsPackage *reply, CNsSession *session) override;
	void OnNameServerDisconnected(CNsSession *session, int reason) override;

	bool IsNameServerPhase() const { return m_bNameServerPhase; }
	CNsSession *GetNameServerSession() const { return m_pNsSession; }
	// Null once StopConnecting has run.
	CConnecterManager *GetNameServerManager() const { return m_pNsConnecterManager; }

	// Shortens the answer time for tests; 0 or below brings the default back.
	static void SetAnswerTimeoutForTesting(int timeoutMs);
	static int GetAnswerTimeout();

protected:
	void OnStopConnecting(std::vector<CConnecterManager *> *released) override;
	void RebindConnecterManagers() override;

private:
	// A connect result of the name-server round.
	void OnNameServerConnected(CChannel *channel);
	// Forgets the pending name-server session: its connecter loses the channel and the
	// round ends (the next front round follows); with disconnect set the session is
	// also disconnected (it then deletes itself).
	void ForgetNameServer(bool disconnect);
	// Adds one address of a reply when it can be connected to; else a diagnostic line.
	void AddReplyAddress(const std::string &address);

	CConnecterManager *m_pNsConnecterManager;
	CNsSession *m_pNsSession;
	bool m_bNameServerPhase;
};

} // namespace zelvo_zrk

#endif
