#include "network/ConnectCancel.h"

#include "platform/PlatformSocket.h"
#include "platform/PlatformThread.h"

namespace zelvo_zrk {

const char *const CONNECT_REASON_CANCELLED = "Connect cancelled";

CConnectCancel::CConnectCancel() : m_nReadFd(0), m_nWriteFd(0), m_bCancelled(false), m_nOwner(0)
{
	OpenSockets();
}

CConnectCancel::~CConnectCancel()
{
	// Closing only drops this process's descriptors; a process that shares the sockets
	// keeps them.
	PlatformCloseSocket(m_nReadFd);
	PlatformCloseSocket(m_nWriteFd);
}

void CConnectCancel::OpenSockets()
{
	m_nReadFd = 0;
	m_nWriteFd = 0;
	int fds[2];
	if (PlatformCreateSocketPair(fds)) {
		m_nReadFd = fds[0];
		m_nWriteFd = fds[1];
	}
	m_nOwner.store(PlatformProcessIdentity(), std::memory_order_release);
}

bool CConnectCancel::IsOwnProcess() const
{
	return m_nOwner.load(std::memory_order_acquire) == PlatformProcessIdentity();
}

void CConnectCancel::Cancel()
{
	if (m_bCancelled.exchange(true, std::memory_order_acq_rel))
		return;
	// One byte is never read back: the read end stays readable for every later wait.
	std::lock_guard<std::mutex> guard(m_lock);
	if (m_nWriteFd > 0 && IsOwnProcess())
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

void CConnectCancel::Renew()
{
	std::lock_guard<std::mutex> guard(m_lock);
	if (IsOwnProcess())
		return;
	PlatformCloseSocket(m_nReadFd);
	PlatformCloseSocket(m_nWriteFd);
	OpenSockets();
	// A cancel that came before (in this process, or in the parent before the fork)
	// still ends every wait.
	if (IsCancelled() && m_nWriteFd > 0)
		PlatformSocketWrite(m_nWriteFd, "x", 1);
}

} // namespace zelvo_zrk
