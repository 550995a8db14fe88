/*
 * Reads one channel read into the package buffer: a datagram replaces the view, while a stream
 * moves its unread bytes to the buffer start and appends after them.
 */
#include "channelprotocol/ChannelPackage.h"

#include <cstring>

#include "event/EventMonitor.h"
#include "network/Channel.h"
#include "platform/PlatformThread.h"

namespace zelvo_zrk {

CChannelPackage::CChannelPackage(int size)
{
	Allocate(size, 0);
}

CChannelPackage::~CChannelPackage()
{
}

int CChannelPackage::ReadFromChannel(CChannel *channel)
{
	// With no buffer the read reports the thread and returns 0, as if nothing had arrived.
	if (m_pBuffer == nullptr) {
		g_EventMonitor.ReportEvent(LOG_INFO, "mouse", "CChannelPackage,CurrThreadID=[%d]",
			static_cast<int>(PlatformCurrentThreadId()));
		return 0;
	}
	char *start = m_pBuffer->Data();
	int size = m_pBuffer->Size();
	int r;
	m_bLastReadShort = false;
	if (channel->GetType() == CT_DATAGRAM) {
		m_pHead = m_pTail = start;
		r = channel->Read(size, start);
	} else {
		// Example: size 100, with 30 unread bytes at offset 50, moves them to offset 0 and asks
		// for 70 bytes at offset 30; 40 bytes read is a short read.
		int unread = Length();
		if (unread > 0 && m_pHead != start)
			memmove(start, m_pHead, unread);
		m_pHead = start;
		m_pTail = start + unread;
		if (size - unread <= 0)
			return -1;
		r = channel->Read(size - unread, m_pTail);
		m_bLastReadShort = r > 0 && r < size - unread;
	}
	m_pEnd = start + size;
	m_pLowBound = start;
	if (r > 0) {
		// A result larger than the room is clamped, so the tail never passes the buffer end.
		if (r > static_cast<int>(start + size - m_pTail))
			r = static_cast<int>(start + size - m_pTail);
		m_pTail += r;
	}
	return r;
}

} // namespace zelvo_zrk
