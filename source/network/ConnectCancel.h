// Lets another thread end a blocking connect early: the connecting thread waits on the
// cancel's socket beside its own, and Cancel makes that socket readable. Once
// cancelled it stays cancelled.
#ifndef ZRK_CONNECT_CANCEL_H
#define ZRK_CONNECT_CANCEL_H

#include <atomic>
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

	// Any thread: every wait on this cancel, now or later, ends at once.
	void Cancel();
	// Frees the sockets early, once cancelled and when no wait uses it any more and none
	// will (the flag alone stays). Any thread.
	void Close();
	bool IsCancelled() const { return m_bCancelled.load(std::memory_order_acquire); }
	// The socket a wait watches for reading; 0 when the system gave none (the flag
	// alone then cancels, between the waits).
	int GetWaitId() const { return m_nReadFd; }

private:
	int m_nReadFd;
	int m_nWriteFd;
	std::atomic<bool> m_bCancelled;
	// Orders the cancel's write with Close.
	std::mutex m_lock;
};

} // namespace zelvo_zrk

#endif
