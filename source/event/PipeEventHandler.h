// Wakes a reactor from other threads: Notify writes one byte into a connected pair of
// local sockets whose read end the reactor watches, so a round waiting for I/O ends at
// once. At most one byte is ever unread, notifications on the reactor's own thread write
// none (its next round serves the work before it waits), and notifications that come
// faster than 40 per millisecond over a 15 ms window write nothing during the next window.
#ifndef ZRK_PIPE_EVENT_HANDLER_H
#define ZRK_PIPE_EVENT_HANDLER_H

#include <atomic>
#include <cstdint>

#include "event/EventHandler.h"
#include "flow/CachedFlow.h"

namespace zelvo_zrk {

// The throttle: a window lasts this many milliseconds...
const uint32_t PIPE_WINDOW_MS = 15;
// ...and writes stay on while it saw at most this many notifications per millisecond.
const uint32_t PIPE_NOTIFY_PER_MS = 40;

// Whether a wake-up byte written is still unread: more bytes written than read, on
// counts that wrap at 32 bits.
inline bool PipeBytesOutstanding(uint32_t written, uint32_t read)
{
	return static_cast<int32_t>(written - read) > 0;
}

// It is also the flow observer that a request flow tells of every append.
class CPipeEventHandler : public CEventHandler, public CFlowObserver
{
public:
	// With create set, makes the socket pair and registers with the reactor. When the
	// system gives no sockets (the descriptor limit) a diagnostic line says so and the
	// handler stays without them: Notify then wakes nothing and the reactor serves the
	// work at its next 10 ms round. Without create it holds no sockets. A registration
	// that throws closes the pair before the exception leaves.
	CPipeEventHandler(CReactor *reactor, bool create);
	// Closes both sockets; runs on the reactor's thread or after its loop has ended,
	// and after the last Notify has returned.
	~CPipeEventHandler() override;

	// Reads the wake-up byte. An error or the end of the stream stops watching the
	// pair for good (reported once), so a broken pair cannot spin the reactor.
	int HandleInput() override;
	void GetIds(int *readId, int *writeId) override;
	// Wakes the reactor; any thread.
	void Notify() override;

	bool HasSockets() const { return m_nReadFd > 0; }
	// Whether it was built to make its pair (false: a handler without sockets by design).
	bool IsCreated() const { return m_bCreate; }
	uint32_t GetBytesWritten() const { return m_nBytesWritten.load(); }
	uint32_t GetBytesRead() const { return m_nBytesRead.load(); }
	bool IsWriteEnabled() const { return m_bWriteEnabled.load(); }
	// Sets both counts, as they stand at some moment between threads.
	void SetByteCountsForTesting(uint32_t written, uint32_t read)
	{
		m_nBytesWritten.store(written);
		m_nBytesRead.store(read);
	}

private:
	int m_nReadFd;
	int m_nWriteFd;
	std::atomic<uint32_t> m_nWindowStart;
	std::atomic<uint32_t> m_nNotifyCount;
	std::atomic<bool> m_bWriteEnabled;
	std::atomic<bool> m_bBroken;
	bool m_bCreate;
	std::atomic<uint32_t> m_nBytesWritten;
	std::atomic<uint32_t> m_nBytesRead;
};

} // namespace zelvo_zrk

#endif
