/*
 * Gives every channel the shared front of its reads, writes, disconnect and connection checks,
 * which call the derived class's Imp methods and return -1 once the channel is disconnected. Each
 * call can be logged: WriteLog stamps a record with the fd, the clock's calendar time and the
 * event. It packs the record as a big-endian 16-byte header and writes it, with the bytes moved,
 * to the attached file, the attached flow or both.
 */
#include "network/Channel.h"

#include <ctime>

#include "flow/Flow.h"
#include "platform/Clock.h"

namespace zelvo_zrk {

namespace {

// Writes the value high byte first: 0x01020304 becomes the bytes 01 02 03 04.
void PutU32(unsigned char *out, uint32_t value)
{
	out[0] = static_cast<unsigned char>(value >> 24);
	out[1] = static_cast<unsigned char>(value >> 16);
	out[2] = static_cast<unsigned char>(value >> 8);
	out[3] = static_cast<unsigned char>(value);
}

void PutU16(unsigned char *out, uint16_t value)
{
	out[0] = static_cast<unsigned char>(value >> 8);
	out[1] = static_cast<unsigned char>(value);
}

} // namespace

// Fills the fields in order at offsets 0, 4, 8, 12 and 14, which together make the 16 bytes of
// CHANNEL_LOG_HEADER_LENGTH.
void PackChannelLogRecord(const CChannelLogRecord &record, unsigned char *out)
{
	PutU32(out, record.nFd);
	PutU32(out + 4, record.nSeconds);
	PutU32(out + 8, record.nMilliseconds);
	PutU16(out + 12, record.nEvent);
	PutU16(out + 14, record.nLength);
}

CChannel::CChannel(int type, int fd)
	: m_nType(type), m_bConnected(true), m_nFd(fd), m_pLogFile(nullptr), m_pLogFlow(nullptr)
{
}

int CChannel::Read(int size, char *buffer)
{
	// A disconnected channel never reaches ReadImp; the refusal is still logged when a log is
	// attached.
	if (!m_bConnected) {
		WriteLog(CHANNEL_LOG_READ_DISCONNECTED, 0, nullptr);
		return -1;
	}
	int result = ReadImp(size, buffer);
	// Without a log the result goes back as it is; otherwise a negative result is logged as an
	// error with no data, and anything else with the bytes read.
	if (m_pLogFile == nullptr && m_pLogFlow == nullptr)
		return result;
	if (result < 0)
		WriteLog(CHANNEL_LOG_READ_ERROR, 0, nullptr);
	else
		WriteLog(CHANNEL_LOG_READ, result, buffer);
	return result;
}

int CChannel::Write(int length, const char *data)
{
	if (!m_bConnected) {
		WriteLog(CHANNEL_LOG_WRITE_DISCONNECTED, 0, nullptr);
		return -1;
	}
	int result = WriteImp(length, data);
	if (m_pLogFile == nullptr && m_pLogFlow == nullptr)
		return result;
	if (result < 0)
		WriteLog(CHANNEL_LOG_WRITE_ERROR, 0, nullptr);
	else
		WriteLog(CHANNEL_LOG_WRITE, result, data);
	return result;
}

bool CChannel::Disconnect()
{
	if (!m_bConnected)
		return false;
	// The connected state becomes whatever DisconnectImp returns, and the record follows the
	// close; a second call returns false at once and logs nothing.
	m_bConnected = DisconnectImp();
	WriteLog(CHANNEL_LOG_DISCONNECT, 0, nullptr);
	return m_bConnected;
}

bool CChannel::CheckConnection()
{
	if (!m_bConnected)
		return false;
	// Once the flag is false, later calls return at the check above without asking
	// CheckConnectionImp again.
	m_bConnected = CheckConnectionImp();
	return m_bConnected;
}

bool CChannel::Available(int *readId, int *writeId)
{
	return m_bConnected && AvailableImp(readId, writeId);
}

void CChannel::WriteLog(int event, int length, const char *data)
{
	if (m_pLogFile == nullptr && m_pLogFlow == nullptr)
		return;
	// A negative length or missing data leaves length 0, so the loop below writes a single header
	// with length 0 and no data.
	if (length < 0 || data == nullptr)
		length = 0;

	time_t seconds;
	int milliseconds;
	GetClock()->RealTime(&seconds, &milliseconds);
	CChannelLogRecord record;
	record.nFd = static_cast<uint32_t>(m_nFd);
	// Only the low 32 bits of the seconds fit the field.
	record.nSeconds = static_cast<uint32_t>(seconds);
	record.nMilliseconds = static_cast<uint32_t>(milliseconds);
	record.nEvent = static_cast<uint16_t>(event);

	// The length field holds 16 bits: a longer read or write becomes several records,
	// so the log never claims fewer bytes than follow the header.
	int offset = 0;
	do {
		// Example: a 70000-byte write gives one record of 65535 bytes, then one of 4465 bytes with
		// the same time and event.
		int chunk = length - offset;
		if (chunk > CHANNEL_LOG_MAX_DATA)
			chunk = CHANNEL_LOG_MAX_DATA;
		record.nLength = static_cast<uint16_t>(chunk);
		unsigned char header[CHANNEL_LOG_HEADER_LENGTH];
		PackChannelLogRecord(record, header);
		if (m_pLogFile != nullptr) {
			fwrite(header, 1, sizeof(header), m_pLogFile);
			if (chunk > 0)
				fwrite(data + offset, 1, static_cast<size_t>(chunk), m_pLogFile);
			// Flushed after each record so the file holds every record written so far.
			fflush(m_pLogFile);
		}
		// A log flow takes the header and the data as two records.
		if (m_pLogFlow != nullptr) {
			m_pLogFlow->Append(header, sizeof(header));
			if (chunk > 0)
				m_pLogFlow->Append(data + offset, chunk);
		}
		offset += chunk;
	} while (offset < length);
}

} // namespace zelvo_zrk
