// One open socket seen as a byte pipe: read, write, disconnect and a few questions
// about the peer. Everything above the network layer uses only these operations.
#ifndef ZRK_CHANNEL_H
#define ZRK_CHANNEL_H

#include <cstdint>
#include <cstdio>

namespace zelvo_zrk {

class CFlow;

// Channel types: the channel protocol cuts a stream into packages, and takes each
// datagram as one package.
const int CT_STREAM = 0;
const int CT_DATAGRAM = 1;

// Events of the channel log record.
enum
{
	CHANNEL_LOG_READ = 1,
	CHANNEL_LOG_WRITE = 2,
	CHANNEL_LOG_READ_ERROR = 3,
	CHANNEL_LOG_WRITE_ERROR = 4,
	CHANNEL_LOG_DISCONNECT = 5,
	CHANNEL_LOG_READ_DISCONNECTED = 6,
	CHANNEL_LOG_WRITE_DISCONNECTED = 7
};

// The header of a channel log record, all numbers big-endian on disk; the bytes read
// or written follow it.
struct CChannelLogRecord
{
	uint32_t nFd;
	uint32_t nSeconds;		// since 1970-01-01 UTC, low 32 bits
	uint32_t nMilliseconds; // within that second
	uint16_t nEvent;
	uint16_t nLength;
};
const int CHANNEL_LOG_HEADER_LENGTH = 16;
// The largest data length one record carries; longer reads and writes are logged as
// several records of the same event.
const int CHANNEL_LOG_MAX_DATA = 0xFFFF;

// Writes the header in its on-disk form into 16 bytes.
void PackChannelLogRecord(const CChannelLogRecord &record, unsigned char *out);

class CChannel
{
public:
	CChannel(int type, int fd);
	// Derived channels disconnect in their own destructor (the socket is theirs).
	virtual ~CChannel() {}
	CChannel(const CChannel &) = delete;
	CChannel &operator=(const CChannel &) = delete;

	virtual const char *GetRemoteName() { return ""; }
	virtual int GetRemotePort() { return 0; }
	// The peer's IPv4 address in network order, where the channel keeps one.
	virtual uint32_t GetRemoteAddress() { return 0; }
	virtual const char *GetLocalName() { return ""; }
	// The peer certificate's common name on a TLS channel; null elsewhere.
	virtual const char *GetCommonName() { return nullptr; }
	virtual int GetId() { return m_nFd; }

	// Result convention of reads and writes: the bytes moved, 0 when nothing can move
	// now, -1 when the peer closed or the channel failed.
	virtual int ReadImp(int size, char *buffer) = 0;
	virtual int WriteImp(int length, const char *data) = 0;
	virtual bool AvailableImp(int *readId, int *writeId) = 0;
	// Closes the socket; returns the new connected state (false).
	virtual bool DisconnectImp() = 0;
	virtual bool CheckConnectionImp() = 0;
	// Input the channel has already taken off its socket and holds itself (a TLS
	// record decrypted but not yet read out). Waiting for the socket does not show it,
	// so a reader goes on reading while this is true.
	virtual bool HasBufferedInput() { return false; }
	// Whether a read that returns fewer bytes than asked for has emptied the socket, so
	// a reader can wait for the socket again instead of reading on until a read finds
	// nothing (a plain TCP socket: yes; elsewhere the reader goes on).
	virtual bool ShortReadEmptiesSocket() { return false; }

	// -1 once disconnected; every call is logged when a log is attached (a read that
	// finds nothing is logged with length 0).
	int Read(int size, char *buffer);
	int Write(int length, const char *data);
	// Closes the channel once; returns the connected state afterwards (false).
	bool Disconnect();
	bool CheckConnection();
	bool Available(int *readId, int *writeId);

	int GetType() const { return m_nType; }
	bool IsConnected() const { return m_bConnected; }

	// Attaches a channel log (not owned); null detaches. A log file receives each
	// record and is flushed after it; a log flow receives the header and the data as
	// two records (the data only when there is some).
	void SetLogFile(FILE *file) { m_pLogFile = file; }
	void SetLogFlow(CFlow *flow) { m_pLogFlow = flow; }
	void WriteLog(int event, int length, const char *data);

protected:
	int m_nType;
	bool m_bConnected;
	int m_nFd;
	FILE *m_pLogFile;
	CFlow *m_pLogFlow;
};

} // namespace zelvo_zrk

#endif
