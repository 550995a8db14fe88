// The bottom layer of a stack: reads a channel into a channel package and passes it up,
// and writes what the uppers send. On a stream outgoing bytes queue in a cache list that
// leaves when the socket is writable, on the layer's 1-second timer, at once in
// write-through mode, or on an explicit flush; a datagram is written at once.
#ifndef ZRK_CHANNEL_PROTOCOL_H
#define ZRK_CHANNEL_PROTOCOL_H

#include "channelprotocol/ChannelPackage.h"
#include "channelprotocol/Protocol.h"

namespace zelvo_zrk {

class CChannel;
class CCacheList;

// Block size of the write cache; a package is never split across blocks.
const int CHANNEL_WRITE_BLOCK_SIZE = 20480;
// At most this many bytes per channel write, and this many writes per flush.
const int CHANNEL_WRITE_CHUNK = 8192;
const int CHANNEL_WRITES_PER_FLUSH = 8;
// At most this many channel reads per readiness report.
const int CHANNEL_READS_PER_INPUT = 8;
// Period of the flush timer of a stream channel, in milliseconds.
const int CHANNEL_FLUSH_INTERVAL = 1000;
// The most a stream's write cache may hold (16 MiB). A peer that reads nothing but
// keeps its session alive would otherwise make it grow without end; a push beyond it
// ends the session as a write error (EVENT_CHANNEL_WRITE_ERROR). Normal operation stays
// far below: a publish round runs only when nothing is queued.
const long long CHANNEL_WRITE_CACHE_LIMIT = 16LL * 1024 * 1024;

class CChannelProtocol : public CProtocol
{
public:
	// The channel is not owned. maxPackageSize: the read buffer, the largest package the
	// stack above can receive.
	CChannelProtocol(CReactor *reactor, CChannel *channel, int maxPackageSize);
	~CChannelProtocol() override;

	// Every push is flushed at once.
	void SetSendNoDelay() { m_bWriteThrough = true; }
	bool IsSendNoDelay() const { return m_bWriteThrough; }
	// Writes queued bytes: at most 8 writes of up to 8192 bytes, stopping when the
	// socket takes less. A write error raises EVENT_CHANNEL_WRITE_ERROR and returns the
	// write's negative result; else 0. Nothing happens on a closed channel.
	int Flush();

	// The connection has ended: nothing read from it is passed up any more, also not
	// the rest of the read under way. The session calls it when it disconnects.
	void Close() { m_bClosed = true; }
	// Closed, or the channel is no longer connected.
	bool IsClosed() const override;

	// A stream queues the package (and flushes it in write-through mode); a package that
	// would take the queued bytes beyond CHANNEL_WRITE_CACHE_LIMIT is not queued:
	// EVENT_CHANNEL_WRITE_ERROR (once) and -1. A datagram is written at once.
	int Push(CPackage *package, CProtocol *upper) override;
	// Up to 8 reads, each passed up at once, and more while the channel still holds input
	// it took off the socket. A short read of a channel whose short reads empty the
	// socket (TCP) is the last one. A read error raises EVENT_CHANNEL_READ_ERROR and returns
	// -1; an upper's refusal is returned as it is. Once closed, nothing is read (-1).
	int HandleInput() override;
	int HandleOutput() override;
	void OnTimer(int id) override;
	// The channel's socket for reading while it is available, and for writing while
	// bytes are queued.
	void GetIds(int *readId, int *writeId) override;

	CChannel *GetChannel() const { return m_pChannel; }
	CChannelPackage *GetReadPackage() { return &m_ReadPackage; }
	// Bytes queued for writing (the cache exists only once something was queued).
	bool HasQueuedData() const;
	bool HasWriteCache() const { return m_pWriteCache != nullptr; }
	long long GetQueuedBytes() const { return m_nQueuedBytes; }

private:
	CChannel *m_pChannel;
	// Made on the first queued write; until then a channel protocol holds no write blocks.
	CCacheList *m_pWriteCache;
	long long m_nQueuedBytes;
	CChannelPackage m_ReadPackage;
	bool m_bWriteThrough;
	bool m_bClosed;
};

} // namespace zelvo_zrk

#endif
