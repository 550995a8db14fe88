#include "event/SelectReactor.h"

#include "event/EventHandler.h"
#include "platform/PlatformSocket.h"
#include "platform/PlatformThread.h"

namespace zelvo_zrk {

namespace {

// What counts as ready: data or the end of the stream for reading, room for writing;
// an error, a hang-up or a bad descriptor in both, so the handler's next call sees it
// instead of the round skipping the socket for ever.
const short READ_READY = POLLIN | POLLHUP | POLLERR | POLLNVAL;
const short WRITE_READY = POLLOUT | POLLHUP | POLLERR | POLLNVAL;

} // namespace

CSelectReactor::CSelectReactor(bool noWait)
	: m_bNoWait(noWait), m_nRoundTimeoutMs(REACTOR_ROUND_TIMEOUT_MS), m_nReadCount(0), m_nWriteCount(0)
{
	m_entries.reserve(2 * REACTOR_MAX_SOCKETS);
}

void CSelectReactor::SetRoundTimeoutForTesting(int timeoutMs)
{
	m_nRoundTimeoutMs.store(timeoutMs > 0 ? timeoutMs : REACTOR_ROUND_TIMEOUT_MS);
}

void CSelectReactor::Watch(int fd, short direction)
{
	for (struct pollfd &entry : m_entries) {
		if (entry.fd != fd)
			continue;
		if (entry.events & direction)
			return;
		int &count = direction == POLLIN ? m_nReadCount : m_nWriteCount;
		if (count >= REACTOR_MAX_SOCKETS)
			return;
		entry.events |= direction;
		count++;
		return;
	}
	int &count = direction == POLLIN ? m_nReadCount : m_nWriteCount;
	if (count >= REACTOR_MAX_SOCKETS)
		return;
	struct pollfd entry;
	entry.fd = fd;
	entry.events = direction;
	entry.revents = 0;
	m_entries.push_back(entry);
	count++;
}

bool CSelectReactor::IsReady(int fd, short direction) const
{
	short ready = direction == POLLIN ? READ_READY : WRITE_READY;
	for (const struct pollfd &entry : m_entries) {
		if (entry.fd == fd)
			return (entry.events & direction) != 0 && (entry.revents & ready) != 0;
	}
	return false;
}

void CSelectReactor::DispatchIOEvents()
{
	int timeout = HasPendingWork() ? 0 : m_nRoundTimeoutMs.load(std::memory_order_relaxed);

	m_entries.clear();
	m_nReadCount = 0;
	m_nWriteCount = 0;
	PurgeRemovedHandlers();
	for (CEventHandler *handler : m_handlers) {
		if (handler == nullptr)
			continue;
		int readId = 0;
		int writeId = 0;
		handler->GetIds(&readId, &writeId);
		if (readId > 0)
			Watch(readId, POLLIN);
		if (writeId > 0)
			Watch(writeId, POLLOUT);
	}

	if (m_entries.empty()) {
		if (!m_bNoWait)
			PlatformSleepMs(timeout);
		SyncTime();
		return;
	}

	int ready = PlatformPoll(m_entries.data(), static_cast<int>(m_entries.size()), m_bNoWait ? 0 : timeout);
	if (ready < 0 && !m_bNoWait)
		PlatformSleepMs(timeout); // a failing poll must not turn the loop into a spin
	SyncTime();
	if (ready <= 0)
		return;

	// Handlers registered during the pass are visited too; removed ones leave an empty
	// entry behind, purged at the next round.
	for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it) {
		CEventHandler *handler = *it;
		if (handler == nullptr)
			continue;
		int readId = 0;
		int writeId = 0;
		handler->GetIds(&readId, &writeId);
		if (readId < 0 || (readId > 0 && IsReady(readId, POLLIN)))
			handler->HandleInput();
		if (*it != handler)
			continue;
		if (writeId < 0 || (writeId > 0 && IsReady(writeId, POLLOUT)))
			handler->HandleOutput();
	}
}

} // namespace zelvo_zrk
