// Keeps sessions connected: a session factory holds a list of addresses, connects to
// them in rounds on the library's connect thread "con", turns each connected channel
// into a session on its own reactor, and after a round without a session, or after a
// session is lost, waits 5 seconds and tries again. The derived class decides what
// kind of session a channel becomes (CreateSession).
#ifndef ZRK_SESSION_FACTORY_H
#define ZRK_SESSION_FACTORY_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "channelprotocol/Session.h"
#include "datastruct/HashMap.h"
#include "event/EventHandler.h"

namespace zelvo_zrk {

class CChannel;
class CConnecterManager;
class CReactor;

// The wait after a round without a session or a lost session.
const int SESSION_FACTORY_RETRY_INTERVAL_MS = 5000;
// Buckets of the session map.
const int SESSION_MAP_BUCKETS = 53;

// The library's connect reactor: made on first use (at load, by the statics) and not
// running until the first factory starts it. Its thread is stopped and joined at exit
// or when the library unloads; the connects in flight are cancelled first, so this
// takes no longer than a connect needs to give up, from any thread (an application
// callback that calls exit included). The reactor itself is never freed. A forked
// child, whether forked before or after the first start, neither stops nor cancels
// anything of its parent's at exit (the thread is not its own, and the cancels would
// end its parent's connects), and the parent's exit ends nothing of a child's own. The
// child never touches the reactor or the managers it inherited (a thread of the parent
// may have held their locks at the fork): a factory made or started in the child
// connects through a fresh reactor on a thread of the child's own.
CReactor *GetStaticConnectReactor();
// Names the connect reactor's thread "con" and starts it unless it runs, then prints
// "static connect reactor start. \n" (on every call).
void StartStaticConnectReactor();
// The holder's start and manager-list locks, taken by the library's fork handler before
// a fork (in that order) and released after it in both processes (plain mutexes: the
// child's thread, which has an id of its own, may release them). The reactor's and the
// managers' own locks are not taken: the child never takes them, it sets the reactor and
// the managers aside.
void LockConnectReactorForFork();
void UnlockConnectReactorAfterFork();
// Every connecter manager of the library is known here, so that the stop of the connect
// reactor at exit can end the connects in flight at once instead of waiting them out.
void RegisterConnecterManager(CConnecterManager *manager);
void UnregisterConnecterManager(CConnecterManager *manager);
// A manager this process inherited from the one it was forked from, which it never
// touches again: kept reachable, never freed.
void SetAsideInheritedConnecterManager(CConnecterManager *manager);

class CSessionFactory : public CEventHandler, public CSessionCallback
{
public:
	// An event handler on the reactor (the sessions run there) keeping at most
	// maxSessions sessions; random start, connecting and accepting are on.
	CSessionFactory(CReactor *reactor, int maxSessions);
	// Stops connecting (StopConnecting), then disconnects and deletes every session it
	// holds. Runs after the reactor's loop has ended (or before it ever ran), or on the
	// reactor's own thread.
	~CSessionFactory() override;

	// Appends an address to the connect list. A location that is not a valid service
	// name was refused with a diagnostic line when it was parsed and is not added.
	void RegisterConnecter(const char *location, int tag);
	// Begin each round at a randomly chosen address (else in registration order).
	void SetRandomConnect(bool random) { m_bRandomStart = random; }

	// Starts the connect reactor, then the first round at once (on the reactor's thread
	// when it runs). Nothing for a factory started in the process this one was forked
	// from.
	virtual void Start();
	// Counts the factory as started in this process, ahead of Start, before its owner
	// makes anything the start needs (its reactor's thread among them): a process forked
	// from this one from then on knows the factory for this process's. False when it was
	// started already, here or in the process this one was forked from.
	bool MarkStarted();
	// Connecting on or off. Off: the retry timer is killed and no round starts (a
	// connect in flight still completes). On: a round starts at once.
	void EnableConnect(bool enable);
	// Connecting off, then every session disconnected with reason 0.
	void DisconnectAll();
	// For good: connecting off, the connect in flight (on the connect thread) ended at
	// once and waited for, and the connecter managers detached, after which nothing on
	// the connect thread reaches this factory (a later channel is closed there, queued
	// connects are skipped, the managers are deleted there); a result still queued for
	// the factory is taken back and its channel closed. The name server's pending
	// session goes too. Call it first when releasing a factory: a derived class's
	// destructor calls it before its own members go. Any thread, the reactor's own
	// included (the connect thread never waits for the factory's). Returns promptly,
	// also while the connect thread is busy with another factory's connect, whatever its
	// queue holds.
	void StopConnecting();

	// Builds the session for a connected channel (tag of its connecter), or returns
	// null without taking the channel. On the reactor's thread.
	virtual CSession *CreateSession(CChannel *channel, int tag) = 0;

	// Timer 1: a connect round.
	void OnTimer(int id) override;
	int HandleEvent(int id, uint32_t dwParam, void *pParam) override;

	void OnSessionConnected(CSession *session) override;
	void OnSessionDisconnected(CSession *session, int reason) override;
	void OnSessionWarning(CSession *, int, int) override {}

	int GetSessionCount() const { return m_SessionMap.GetCount(); }
	int GetMaxSessions() const { return m_nMaxSessions; }
	bool IsConnectEnabled() const { return m_bConnectEnabled.load(std::memory_order_acquire); }
	bool IsStopped() const { return m_bStopped.load(std::memory_order_acquire); }
	// Null once StopConnecting has run.
	CConnecterManager *GetConnecterManager() const { return m_pConnecterManager; }
	CReactor *GetConnectReactor() const { return m_pConnectReactor; }
	// Whether the factory was started in the process this one was forked from: it
	// cannot be used here (its reactor's thread and its connects stayed there).
	bool IsStartedInAnotherProcess() const;

	// Shortens the 5-second wait for tests; 0 or below brings the default back.
	static void SetRetryIntervalForTesting(int intervalMs);
	static int GetRetryInterval();

protected:
	// In a process forked from the one that made the factory, before it was ever
	// started: the connecter managers it made there are set aside, and managers of this
	// process's own, on this process's connect reactor, take over their addresses. False
	// for a factory started in the other process, which stays as it is. Set-up calls and
	// the start call it first.
	bool BindToThisProcess();
	// Replaces every connecter manager by one of this process's own
	// (RebindConnecterManager). A derived class with managers of its own extends it.
	virtual void RebindConnecterManagers();
	// A new manager on the connect reactor with the addresses of the inherited one,
	// which is set aside.
	CConnecterManager *RebindConnecterManager(CConnecterManager *inherited);

	// A connected channel becomes a session (nothing while the reactor stops; a channel
	// CreateSession refuses is closed): registered with the reactor, this factory as
	// its callback, OnSessionConnected through the callback. The session or null.
	CSession *OnChannelCreated(CChannel *channel, int tag);
	// On the reactor's thread while stopping: kills the timer and hands over the
	// connecter managers that must be released through the connect reactor. A derived
	// class with managers or pending sessions of its own extends it.
	virtual void OnStopConnecting(std::vector<CConnecterManager *> *released);

	CHashMap<uint32_t, CSession *> m_SessionMap;
	CConnecterManager *m_pConnecterManager;
	int m_nMaxSessions;
	bool m_bRandomStart;
	std::atomic<bool> m_bConnectEnabled;
	bool m_bAcceptEnabled;
	CReactor *m_pConnectReactor;
	std::atomic<bool> m_bStopped;
	// The identity of the process whose connect reactor and managers the factory uses
	// (PlatformProcessIdentity), and whether it was started (then in that process).
	std::atomic<uint64_t> m_nProcess;
	std::atomic<bool> m_bStarted;

private:
	void OnConnectResult(int tag, CChannel *channel);
	void OnChannelAccepted(int tag, CChannel *channel);
	// Every live session, in map order.
	std::vector<CSession *> Sessions() const;
};

} // namespace zelvo_zrk

#endif
