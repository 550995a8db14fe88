#include "network/ConnectCancel.h"

#include "platform/PlatformSocket.h"

namespace zelvo_zrk {

const char *const CONNECT_REASON_CANCELLED = "Connect cancelled";

CConnectCancel::CConnectCancel() : m_nReadFd(0), m_nWriteFd(0), m_bCancelled(false)
{
	int fds[2];
	if (PlatformCreateSocketPair(fds)) {
		m_nReadFd = fds[0];
		m_nWriteFd = fds[1];
	}
}

CConnectCancel::~CConnectCancel()
{
	PlatformCloseSocket(m_nReadFd);
	PlatformCloseSocket(m_nWriteFd);
}

void CConnectCancel::Cancel()
{
	if (m_bCancelled.exchange(true, std::memory_order_acq_rel))
		return;
	// One byte is never read back: the read end stays readable for every later wait.
	std::lock_guard<std::mutex> guard(m_lock);
	if (m_nWriteFd > 0)
		PlatformSocketWrite(m_nWriteFd, "x", 1);
}

void CConnectCancel::Close()
{
	if (!IsCancelled())
		return;
	std::lock_guard<std::mutex> guard(m_lock);
	PlatformCloseSocket(m_nReadFd);
	PlatformCloseSocket(m_nWriteFd);
	m_nReadFd = 0;
	m_nWriteFd = 0;
}

} // namespace zelvo_zrk
