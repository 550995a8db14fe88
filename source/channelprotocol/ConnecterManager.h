// The addresses a session factory connects to, and the connects themselves: the
// manager lives on the library's connect reactor ("con"), where each connect may block
// for the client's waits, and posts every result to its factory without waiting for it.
// One connect thread serves the managers of every factory in turn; a factory that goes
// detaches its managers instead of waiting for that thread.
#ifndef ZRK_CONNECTER_MANAGER_H
#define ZRK_CONNECTER_MANAGER_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "event/EventHandler.h"
#include "network/ConnectCancel.h"
#include "network/ServiceName.h"

namespace zelvo_zrk {

class CChannel;
class CSessionFactory;

// One registered address, the channel connected to it (null while there is none; the
// session owns it) and the tag the factory passes to CreateSession.
class CConnecter
{
public:
	CConnecter(const char *location, int tag, bool quiet = false)
		: m_ServiceName(location, quiet), m_pChannel(nullptr), m_nTag(tag)
	{
	}

	CServiceName m_ServiceName;
	CChannel *m_pChannel;
	int m_nTag;
};

class CConnecterManager : public CEventHandler
{
public:
	// reactor: the connect reactor; owner: the factory that receives the results.
	CConnecterManager(CReactor *reactor, CSessionFactory *owner);
	// Deletes every connecter. On the connect reactor's thread (through
	// EVENT_CONNECTER_RELEASE) or while it does not run.
	~CConnecterManager() override;

	// Appends (owned).
	void AddConnecter(CConnecter *connecter);
	// Deletes every connecter; no round runs afterwards.
	void Clear();
	// Appends the connecters of a manager inherited from the process this one was
	// forked from, which no thread here uses (its memory only is read, none of its
	// locks). That manager is left without connecters.
	void TakeConnecters(CConnecterManager *inherited);

	// A new round: with random set the list is first rotated by a random number of
	// places (the cyclic order stays), then the first connecter without a channel is
	// tried. A client's connect warning (GetConnectWarning) is printed once per round.
	void StartRound(bool random);
	// Rotates the list right by rand() % n places.
	void Rotate();
	// Posts EVENT_TRY_CONNECT for the next connecter without a channel after the
	// current one and returns its index; with none left, ends the round, sends
	// EVENT_CONNECT_ROUND_END to the factory and returns -1. Factory's thread only.
	int ConnectNext();
	void EndRound() { m_nIndex = -1; }
	bool IsConnecting() const { return m_nIndex != -1; }
	// Stores the channel in the connecter being tried.
	void SetCurrentChannel(CChannel *channel);
	// Clears the channel from every connecter holding it.
	void ForgetChannel(CChannel *channel);
	// ForgetChannel, then EVENT_CONNECT_ROUND_END posted to the factory.
	void OnDisconnected(CChannel *channel);

	// Any thread: ends the connect in progress at once and lets no further one start.
	// In a process forked from the one that made the manager, it ends only this
	// process's own connects, never those of the other process.
	void Cancel() { m_Cancel.Cancel(); }
	// Any thread, once the factory's thread no longer uses this manager: from now on
	// nothing here reaches the factory. The manager's own connect in flight is cancelled
	// and waited for (it ends at once), a channel it still brings is closed on the
	// connect thread, the connects still queued are skipped, and the cancel's sockets
	// are freed at once. Never waits for the connects of other managers, which the
	// connect thread may be busy with.
	void Detach();

	int GetCount() const { return static_cast<int>(m_connecters.size()); }
	CConnecter *GetConnecter(int index) const { return m_connecters[static_cast<size_t>(index)]; }
	int GetIndex() const { return m_nIndex; }

	// EVENT_TRY_CONNECT: connect through the factory chain, report, and post the
	// result (tag, channel or null) to the factory; a connect that failed with a detail
	// of its client (GetFailureDetail: a TLS handshake refused) prints it in one line.
	// EVENT_CONNECTER_RELEASE: delete (CEventDispatcher::DeleteHandler).
	int HandleEvent(int id, uint32_t dwParam, void *pParam) override;

private:
	// Posts the result to the factory (or closes the channel once detached); the connect
	// thread never waits for the factory's. Ends the connect in flight.
	void HandOver(int tag, CChannel *channel);

	std::vector<CConnecter *> m_connecters;
	// Null once detached. Written only under m_ownerLock; the connect thread reads it
	// only under that lock.
	CSessionFactory *m_pOwner;
	std::mutex m_ownerLock;
	// A connect of this manager runs on the connect thread (under m_ownerLock).
	bool m_bConnecting;
	std::condition_variable m_connectEnded;
	int m_nIndex;
	CConnectCancel m_Cancel;
	// Set once this round's connect warning is printed (the round starts on the
	// factory's thread, the connects run on the connect thread).
	std::atomic<bool> m_bRoundWarned;
};

} // namespace zelvo_zrk

#endif
