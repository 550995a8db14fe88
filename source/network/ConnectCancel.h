// Lets another thread end a blocking connect early: the connecting thread waits on the
// cancel's socket beside its own, and Cancel makes that socket readable. Once
// cancelled it stays cancelled.
//
// The sockets belong to the process that made them (or last renewed them), known by its
// identity (its fork generation and process id). A process forked from it shares them,
// so there a cancel signals nothing: its Cancel only marks the cancel as cancelled, and
// before it waits on the cancel the child renews it (Renew), which gives it sockets of
// its own.
#ifndef ZRK_CONNECT_CANCEL_H
#define ZRK_CONNECT_CANCEL_H

#include <atomic>
#include <cstdint>
#include <mutex>

namespace zelvo_zrk {

// The reason a connect or handshake ended by its cancel gives: "Connect cancelled".
extern const char *const CONNECT_REASON_CANCELLED;

class CConnectCancel
{
public:
	CConnectCancel();
	~CConnectCancel();
	CConnectCancel(const CConnectCancel &) = delete;
	CConnectCancel &operator=(const CConnectCancel &) = delete;

	// Any thread: every wait on this cancel, now or later, ends at once. In a process
	// that inherited the cancel, only the mark is set: the sockets are those of the
	// process it was forked from, whose waits are not this process's to end.
	void Cancel();
	// Frees the sockets early, once cancelled and when no wait uses it any more and none
	// will (the flag alone stays). Any thread.
	void Close();
	// In a process that inherited the cancel: its copies of the sockets are closed and
	// a pair of its own takes their place (readable at once when cancelled). Nothing in
	// the process that made the sockets. Call it before waiting on the cancel, never
	// while a wait uses it.
	void Renew();
	bool IsCancelled() const { return m_bCancelled.load(std::memory_order_acquire); }
	// Whether the sockets are this process's own (false in a forked child until Renew).
	bool IsOwnProcess() const;
	// The socket a wait watches for reading; 0 when the system gave none (the flag
	// alone then cancels, between the waits).
	int GetWaitId() const { return m_nReadFd; }

private:
	void OpenSockets();

	int m_nReadFd;
	int m_nWriteFd;
	std::atomic<bool> m_bCancelled;
	// The identity of the process whose sockets these are (PlatformProcessIdentity).
	std::atomic<uint64_t> m_nOwner;
	// Orders the cancel's write with Close and Renew.
	std::mutex m_lock;
};

} // namespace zelvo_zrk

#endif
