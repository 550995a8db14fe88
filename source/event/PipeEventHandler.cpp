#include "event/PipeEventHandler.h"

#include <cstdio>

#include "event/EventMonitor.h"
#include "event/Reactor.h"
#include "platform/PlatformSocket.h"

namespace zelvo_zrk {

CPipeEventHandler::CPipeEventHandler(CReactor *reactor, bool create)
	: CEventHandler(reactor), m_nReadFd(0), m_nWriteFd(0), m_nWindowStart(reactor != nullptr ? reactor->GetMilliTime() : 0),
	  m_nNotifyCount(0), m_bWriteEnabled(false), m_bBroken(false), m_bCreate(create), m_nBytesWritten(0),
	  m_nBytesRead(0)
{
	if (!create || reactor == nullptr)
		return;
	int fds[2];
	if (!PlatformCreateSocketPair(fds)) {
		// Without the pair the reactor still serves the work at its next round.
		int error = PlatformLastSocketError();
		printf("zrk_frame, CPipeEventHandler::%s, Create Pipe failed ! errorno [%d]\n",
			"zelvo_zrk::CPipeEventHandler::CPipeEventHandler", error);
		fflush(stdout);
		g_EventMonitor.ReportEvent(LOG_ERROR, "Pipe", "Create Pipe failed ! errorno [%d]", error);
		return;
	}
	m_nReadFd = fds[0];
	m_nWriteFd = fds[1];
	try {
		reactor->RegisterIO(this);
	} catch (...) {
		// The handler is not made (memory that cannot be had): its pair goes with it.
		PlatformCloseSocket(m_nWriteFd);
		PlatformCloseSocket(m_nReadFd);
		throw;
	}
}

CPipeEventHandler::~CPipeEventHandler()
{
	if (m_nWriteFd > 0)
		PlatformCloseSocket(m_nWriteFd);
	if (m_nReadFd > 0)
		PlatformCloseSocket(m_nReadFd);
	m_nWriteFd = 0;
	m_nReadFd = 0;
}

void CPipeEventHandler::GetIds(int *readId, int *)
{
	if (m_nReadFd > 0 && !m_bBroken.load(std::memory_order_relaxed))
		*readId = m_nReadFd;
}

int CPipeEventHandler::HandleInput()
{
	if (m_nReadFd <= 0 || m_bBroken.load(std::memory_order_relaxed))
		return 0;
	// One byte is outstanding at most; a few more are taken in case two threads
	// notified at the same moment.
	char bytes[16];
	int result = PlatformSocketRead(m_nReadFd, bytes, sizeof(bytes));
	if (result > 0) {
		m_nBytesRead.fetch_add(static_cast<uint32_t>(result));
		return 0;
	}
	if (result == 0)
		return 0; // nothing there after all
	// The pair is broken (it never should be): stop watching it, or every round would
	// find it ready again. Work then waits for the next 10 ms round.
	int error = PlatformLastSocketError();
	g_EventMonitor.ReportEvent(LOG_ERROR, "Pipe", "read notify error from pipe ret=%d last error=%d", result, error);
	perror("READ::");
	m_bBroken.store(true);
	return 0;
}

void CPipeEventHandler::Notify()
{
	if (m_pReactor == nullptr)
		return;
	m_pReactor->SetFlag(true);

	uint32_t count = m_nNotifyCount.fetch_add(1) + 1;
	uint32_t now = m_pReactor->GetMilliTime();
	uint32_t elapsed = now - m_nWindowStart.load();
	if (elapsed > PIPE_WINDOW_MS) {
		m_nWindowStart.store(now);
		m_nNotifyCount.store(0);
		if (static_cast<uint64_t>(count) > static_cast<uint64_t>(elapsed) * PIPE_NOTIFY_PER_MS) {
			m_bWriteEnabled.store(false);
			return;
		}
		m_bWriteEnabled.store(true);
	}
	if (!m_bWriteEnabled.load())
		return;
	if (m_nWriteFd <= 0 || m_bBroken.load(std::memory_order_relaxed))
		return;
	// On the reactor's own thread (a request from inside a callback) there is nothing to
	// wake: the next round asks its handlers for their sockets, and so sends, before it
	// waits. The byte would cost a write here and a read there.
	if (m_pReactor->IsCurrentThread())
		return;
	// A byte still unread wakes the reactor anyway. Only while more bytes are written
	// than read is one outstanding: another thread's write is counted after its call
	// returns, so the reactor may already have read that byte and counted past the
	// bytes written; it then waits again, and this byte must go. The difference is
	// taken signed, so the counts may wrap.
	if (PipeBytesOutstanding(m_nBytesWritten.load(), m_nBytesRead.load()))
		return;

	char byte = 0;
	int result = PlatformSocketWrite(m_nWriteFd, &byte, 1);
	if (result > 0) {
		m_nBytesWritten.fetch_add(1);
		return;
	}
	if (result == 0)
		return;
	g_EventMonitor.ReportEvent(LOG_ERROR, "Pipe", "write notify error to pipe ret=%d last error=%d", result,
		PlatformLastSocketError());
	perror("write::");
}

} // namespace zelvo_zrk
