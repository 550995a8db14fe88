#include "channelprotocol/ChannelProtocol.h"

#include <new>

#include "event/EventIds.h"
#include "event/EventMonitor.h"
#include "flow/CacheList.h"
#include "network/Channel.h"

namespace zelvo_zrk {

CChannelProtocol::CChannelProtocol(CReactor *reactor, CChannel *channel, int maxPackageSize)
	: CProtocol(reactor, 0, nullptr, nullptr), m_pChannel(channel), m_pWriteCache(nullptr), m_nQueuedBytes(0),
	  m_ReadPackage(maxPackageSize), m_bWriteThrough(false), m_bClosed(false)
{
	if (m_pChannel != nullptr && m_pChannel->GetType() == CT_STREAM)
		SetTimer(TIMER_ID_DEFAULT, CHANNEL_FLUSH_INTERVAL);
}

CChannelProtocol::~CChannelProtocol()
{
	delete m_pWriteCache;
}

bool CChannelProtocol::HasQueuedData() const
{
	return m_pWriteCache != nullptr && !m_pWriteCache->IsEmpty();
}

bool CChannelProtocol::IsClosed() const
{
	return m_bClosed || !m_pChannel->IsConnected();
}

int CChannelProtocol::Flush()
{
	if (!m_pChannel->CheckConnection())
		return 0;
	if (m_pWriteCache == nullptr)
		return 0;
	for (int i = 0; i < CHANNEL_WRITES_PER_FLUSH; i++) {
		int len = CHANNEL_WRITE_CHUNK;
		char *data = m_pWriteCache->GetData(&len);
		if (data == nullptr)
			break;
		int n = m_pChannel->Write(len, data);
		if (n < 0) {
			RaiseEvent(EVENT_CHANNEL_WRITE_ERROR, 0);
			return n;
		}
		m_nQueuedBytes -= m_pWriteCache->PopFront(n);
		if (n < len)
			break;
	}
	return 0;
}

int CChannelProtocol::Push(CPackage *package, CProtocol *)
{
	if (m_pChannel->GetType() == CT_DATAGRAM) {
		int length = package->Length();
		return m_pChannel->Write(length, package->Address()) == length ? 0 : -1;
	}
	if (m_pWriteCache == nullptr) {
		m_pWriteCache = new (std::nothrow) CCacheList(CHANNEL_WRITE_BLOCK_SIZE, 0);
		if (m_pWriteCache == nullptr)
			return -1;
	}
	int length = package->Length();
	if (m_nQueuedBytes + length > CHANNEL_WRITE_CACHE_LIMIT) {
		// The peer has taken nothing for a long while: the session ends.
		if (!IsClosed()) {
			g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame",
				"%s, write cache holds [%lld] bytes the peer does not take, the session ends",
				"zelvo_zrk::CChannelProtocol::Push", m_nQueuedBytes);
			Close();
			RaiseEvent(EVENT_CHANNEL_WRITE_ERROR, 0);
		}
		return -1;
	}
	if (m_pWriteCache->PushBack(package->Address(), length) == nullptr)
		return -1;
	m_nQueuedBytes += length;
	if (m_bWriteThrough)
		return Flush();
	return 0;
}

int CChannelProtocol::HandleInput()
{
	// Input the channel already holds (a decrypted TLS record) does not make the socket
	// readable again, so reading goes on past the limit until it is taken.
	for (int i = 0; i < CHANNEL_READS_PER_INPUT || m_pChannel->HasBufferedInput(); i++) {
		// An upper that ended the session (from a callback, or by a write error there)
		// gets nothing more of this connection.
		if (IsClosed())
			return -1;
		int r = m_ReadPackage.ReadFromChannel(m_pChannel);
		if (r < 0) {
			RaiseEvent(EVENT_CHANNEL_READ_ERROR, 0);
			return -1;
		}
		if (r == 0)
			return 0;
		// A short read of a socket that it empties ends the input here: one more read
		// would only find nothing (a system call per input for nothing), and whatever
		// arrives meanwhile makes the socket readable for the next round.
		bool emptied = m_ReadPackage.LastReadWasShort() && m_pChannel->ShortReadEmptiesSocket();
		int rc = OnRecvPackage(&m_ReadPackage);
		if (rc != 0)
			return rc;
		if (emptied && !m_pChannel->HasBufferedInput())
			return 0;
	}
	return 0;
}

int CChannelProtocol::HandleOutput()
{
	return Flush();
}

void CChannelProtocol::OnTimer(int)
{
	Flush();
}

void CChannelProtocol::GetIds(int *readId, int *writeId)
{
	int readDummy = 0;
	int writeDummy = 0;
	if (!m_pChannel->Available(&readDummy, &writeDummy)) {
		*readId = 0;
		*writeId = 0;
		return;
	}
	*readId = m_pChannel->GetId();
	*writeId = HasQueuedData() ? m_pChannel->GetId() : 0;
}

} // namespace zelvo_zrk
