/*
 * Reads and writes FTDC packages from older peers, whose header is 20 or 24 bytes of big-endian
 * fields. ReadEarlyPackage is the shared parser. The package class's ValidPackage calls it with
 * its own header length. DecodeEarlyPackage calls it with the process-wide active revision and
 * then gives the package a provisional version-10 header. MakePackage is the writer: it puts a
 * header built from m_Header in front of the current view. The active revision is one relaxed
 * atomic, vorlan unless a test changes it.
 */
#include "ftdprotocol/early_revision/EarlyFTDCPackage.h"

#include <atomic>
#include <cstring>
#include <endian.h>

#include "event/EventMonitor.h"
#include "ftdprotocol/FTDCPackage.h"

namespace zelvo_zrk {
namespace early_revision {

namespace {

// Every DecodeEarlyPackage call reads this; only SetActiveEarlyRevisionForTesting changes it.
std::atomic<int> g_nActiveEarlyRevision(EARLY_REVISION_VORLAN);

inline uint16_t ReadU16(const char *at)
{
	// Copying through memcpy lets a header at any alignment be read; the value is then turned from
	// big-endian into host order.
	uint16_t value;
	memcpy(&value, at, 2);
	return be16toh(value);
}

inline uint32_t ReadU32(const char *at)
{
	uint32_t value;
	memcpy(&value, at, 4);
	return be32toh(value);
}

inline void WriteU16(char *at, uint16_t value)
{
	value = htobe16(value);
	memcpy(at, &value, 2);
}

inline void WriteU32(char *at, uint32_t value)
{
	value = htobe32(value);
	memcpy(at, &value, 4);
}

} // namespace

int GetActiveEarlyRevision()
{
	return g_nActiveEarlyRevision.load(std::memory_order_relaxed);
}

void SetActiveEarlyRevisionForTesting(int revision)
{
	g_nActiveEarlyRevision.store(revision, std::memory_order_relaxed);
}

int EarlyHeaderLength(int revision)
{
	switch (revision) {
	case EARLY_REVISION_VORLAN:
		return VORLAN_HEADER_LENGTH;
	case EARLY_REVISION_STOCK:
		return STOCK_HEADER_LENGTH;
	case EARLY_REVISION_MD:
		return MD_HEADER_LENGTH;
	default:
		return 0;
	}
}

int ReadEarlyPackage(const char *data, int length, int headerLength, TEarlyFTDCHeader *header)
{
	// Headers shorter than the 20-byte vorlan layout are refused, since the reads below reach byte
	// 19.
	if (data == nullptr || length < headerLength || headerLength < VORLAN_HEADER_LENGTH)
		return -1;
	header->Version = static_cast<uint8_t>(data[0]);
	header->Chain = static_cast<uint8_t>(data[1]);
	header->SequenceSeries = ReadU16(data + 2);
	header->TransactionId = ReadU32(data + 4);
	header->SequenceNo = ReadU32(data + 8);
	header->FieldCount = ReadU16(data + 12);
	header->ContentLength = ReadU16(data + 14);
	header->RequestId = ReadU32(data + 16);
	// Only a 24-byte header carries the trailing word; a 20-byte header gets 0.
	header->Extra = headerLength >= 24 ? ReadU32(data + 20) : 0;
	// The view must hold exactly the header plus the content. With headerLength 20 and length 60,
	// ContentLength 40 returns 60, while ContentLength 30 gives -2.
	if (length - headerLength != header->ContentLength) {
		g_EventMonitor.ReportEvent(LOG_INFO, "zrk_frame",
			"FTDPackage Length Inconsistent: TransactionId=%08x,Length()-FTDCHLEN=%d m_FTDCHeader.ContentLength=%d",
			header->TransactionId, length - headerLength, header->ContentLength);
		return -2;
	}
	return headerLength + header->ContentLength;
}

int DecodeEarlyPackage(CFTDCPackage *package)
{
	package->SetHeaderLength(0);
	// The header is read at the active revision's length, 20 for vorlan by default. An unknown
	// revision gives 0, and the decode fails with -2.
	int headerLength = EarlyHeaderLength(GetActiveEarlyRevision());
	if (headerLength == 0)
		return -2;
	TEarlyFTDCHeader header;
	int result = ReadEarlyPackage(package->Address(), package->Length(), headerLength, &header);
	// The reader's -1 and -2 pass through unchanged; the header length is already 0, so nothing is
	// popped on any path.
	if (result <= 0)
		return result;
	if (header.ContentLength > FTDC_CONVERT_CONTENT_CAPACITY) {
		// The up-conversion could not carry the whole content.
		g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame",
			"FTDCPackage::%s...content too long to convert. ContentLen [%d], Max [%d]",
			"zelvo_zrk::CFTDCPackage::ValidPackage", header.ContentLength, FTDC_CONVERT_CONTENT_CAPACITY);
		return -2;
	}
	package->EncodeHeader(package->GetDecodedHeaderArea());
	TFTDCHeader *provisional = package->GetHeader();
	provisional->SequenceSeries = htobe16(header.SequenceSeries);
	provisional->SequenceNo = htobe32(header.SequenceNo);
	provisional->Version = header.Version;
	provisional->HeaderLength = 0;
	return result;
}

CEarlyFTDCPackage::CEarlyFTDCPackage(int headerLength) : CFieldSet(0), m_nEarlyHeaderLength(headerLength)
{
	// The header starts zeroed with Chain set to last. MakePackage writes whatever m_Header holds,
	// so callers fill in the fields first.
	memset(&m_Header, 0, sizeof(m_Header));
	m_Header.Chain = FTDC_CHAIN_LAST;
}

CEarlyFTDCPackage::~CEarlyFTDCPackage()
{
}

int CEarlyFTDCPackage::ValidPackage()
{
	SetHeaderLength(0);
	int result = ReadEarlyPackage(m_pHead, Length(), m_nEarlyHeaderLength, &m_Header);
	// The header is popped only on success, leaving only the content in the view; after a failure
	// the view still starts at the header.
	if (result > 0)
		Pop(m_nEarlyHeaderLength);
	return result;
}

int CEarlyFTDCPackage::MakePackage()
{
	int content = Length();
	// ContentLength is 16 bits wide, so a longer content cannot be described.
	if (content > 0xFFFF)
		return -1;
	int fields = 0;
	// Fields are counted before the push, so the header bytes are never walked as fields.
	for (CFieldIterator it(m_pHead, m_pTail); !it.IsEnd(); it.Next())
		fields++;
	char *at = Push(m_nEarlyHeaderLength);
	if (at == nullptr)
		return -1;
	// For vorlan, three fields of 40 bytes in all give FieldCount 3, ContentLength 40 and a
	// 60-byte view.
	m_Header.ContentLength = static_cast<uint16_t>(content);
	m_Header.FieldCount = static_cast<uint16_t>(fields);
	at[0] = static_cast<char>(m_Header.Version);
	at[1] = static_cast<char>(m_Header.Chain);
	WriteU16(at + 2, m_Header.SequenceSeries);
	WriteU32(at + 4, m_Header.TransactionId);
	WriteU32(at + 8, m_Header.SequenceNo);
	WriteU16(at + 12, m_Header.FieldCount);
	WriteU16(at + 14, m_Header.ContentLength);
	WriteU32(at + 16, m_Header.RequestId);
	if (m_nEarlyHeaderLength >= 24)
		WriteU32(at + 20, m_Header.Extra);
	return 0;
}

} // namespace early_revision
} // namespace zelvo_zrk
