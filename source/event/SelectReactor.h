// The reactor of the framework: each I/O round waits up to 10 ms for the sockets of
// its handlers (through poll) and calls them for input and output. A round watches at
// most 64 sockets for reading and 64 for writing; further sockets wait for a later
// round. With work pending (queued events, a due timer) the round does not wait.
#ifndef ZRK_SELECT_REACTOR_H
#define ZRK_SELECT_REACTOR_H

#include <atomic>
#include <poll.h>
#include <vector>

#include "event/Reactor.h"

namespace zelvo_zrk {

// Sockets watched per direction and round.
const int REACTOR_MAX_SOCKETS = 64;
// The longest wait of a round, in milliseconds.
const int REACTOR_ROUND_TIMEOUT_MS = 10;

class CSelectReactor : public CReactor
{
public:
	// In no-wait mode a round never waits: a poll with time-out 0, no sleep without sockets.
	explicit CSelectReactor(bool noWait = false);
	~CSelectReactor() override {}

	void DispatchIOEvents() override;

	// Lengthens or shortens the round's wait, so tests can show that only a socket
	// event ends a round early; 0 or below brings the default back.
	void SetRoundTimeoutForTesting(int timeoutMs);

private:
	// Adds a socket to the read (POLLIN) or write (POLLOUT) set of the round, unless it
	// is there already or that set holds REACTOR_MAX_SOCKETS sockets.
	void Watch(int fd, short direction);
	// Whether the socket was watched in that direction and the round found it ready.
	bool IsReady(int fd, short direction) const;

	bool m_bNoWait;
	std::atomic<int> m_nRoundTimeoutMs;
	// One poll entry per watched socket (both directions share it); at most 128.
	std::vector<struct pollfd> m_entries;
	int m_nReadCount;
	int m_nWriteCount;
};

} // namespace zelvo_zrk

#endif
