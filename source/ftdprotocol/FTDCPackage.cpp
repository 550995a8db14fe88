/*
 * Implements the FTDC package over its field-set buffer, with the header held as a pointer into
 * the package's own bytes. For an outgoing package, PreparePackage empties the buffer and pushes a
 * 32-byte header, fields are then appended, and MakePackage writes ContentLength last. For a
 * received package, ValidPackage checks the version, header length and content length, and hands
 * early-revision packages to their own decoder. It then points the header at the head and records
 * the received header length with the field set. Every accessor converts between host order and
 * the header's big-endian fields, and does nothing without a header.
 */
#include "ftdprotocol/FTDCPackage.h"

#include <atomic>
#include <cstring>
#include <endian.h>

#include "event/EventMonitor.h"
#include "event/FatalStop.h"
#include "ftdprotocol/early_revision/EarlyFTDCPackage.h"

namespace zelvo_zrk {

namespace {

// Relaxed loads and stores are used because the flag is read on its own and orders no other data.
std::atomic<bool> g_bAcceptNewerVersion(true);

const char *const VALID_PACKAGE_NAME = "zelvo_zrk::CFTDCPackage::ValidPackage";

} // namespace

bool AcceptNewerFtdcVersion()
{
	return g_bAcceptNewerVersion.load(std::memory_order_relaxed);
}

void SetAcceptNewerFtdcVersionForTesting(bool accept)
{
	g_bAcceptNewerVersion.store(accept, std::memory_order_relaxed);
}

// The field set reserves room for the 32-byte header; the header stays null until it is built or
// decoded.
CFTDCPackage::CFTDCPackage() : CFieldSet(FTDC_HEADER_LENGTH), m_pHeader(nullptr)
{
	memset(m_DecodedHeader, 0, sizeof(m_DecodedHeader));
}

CFTDCPackage::~CFTDCPackage()
{
}

int CFTDCPackage::GetActiveId()
{
	// A missing header yields series 0.
	return GetSequenceSeries();
}

TFTDCHeader *CFTDCPackage::PreparePackage(DWORD tid, BYTE chain)
{
	// The package is emptied first so that Push places the header at the very front. The Chain and
	// TID writes must follow EncodeHeader, which sets m_pHeader and zeroes the header bytes.
	Reset();
	Truncate(0);
	EncodeHeader(Push(FTDC_HEADER_LENGTH));
	m_pHeader->Chain = chain;
	// Stored big-endian: TID 0x00001001 lies as the bytes 00 00 10 01.
	m_pHeader->TransactionId = htobe32(tid);
	return m_pHeader;
}

void CFTDCPackage::EncodeHeader(char *buffer)
{
	if (buffer == nullptr)
		ZRK_EMERGENCY_EXIT("[rzk_frame] Error: EncodeHeader, pBuf is NULL !");
	m_pHeader = reinterpret_cast<TFTDCHeader *>(buffer);
	// Type, ContentLength, the sequence fields, SessionId and the reserved fields stay 0 until
	// they are set.
	memset(buffer, 0, FTDC_HEADER_LENGTH);
	m_pHeader->Version = FTDC_VERSION;
	m_pHeader->HeaderLength = FTDC_HEADER_LENGTH;
}

void CFTDCPackage::DecodeHeader(char *buffer)
{
	if (buffer == nullptr)
		ZRK_EMERGENCY_EXIT("[rzk_frame] Error: DecodeHeader, pBuf is NULL !");
	m_pHeader = reinterpret_cast<TFTDCHeader *>(buffer);
}

int CFTDCPackage::MakePackage()
{
	// Length counts the header: 132 bytes give content 100. Content above 65535 cannot fit the
	// 16-bit field, so the header is left untouched.
	int content = Length() - FTDC_HEADER_LENGTH;
	if (m_pHeader == nullptr || content < 0 || content > 0xFFFF)
		return -1;
	m_pHeader->ContentLength = htobe16(static_cast<uint16_t>(content));
	return 0;
}

int CFTDCPackage::ValidPackage()
{
	// Cleared first, so a package that fails validation leaves no stale header and the getters
	// return 0.
	m_pHeader = nullptr;
	int length = Length();
	if (length < 1)
		return -1;
	// Raw bytes are read before decoding, since an early-revision package does not have this
	// header layout. Version is byte 0 and HeaderLength is byte 2.
	const unsigned char *head = reinterpret_cast<const unsigned char *>(m_pHead);
	int version = head[0];
	if (version < FTDC_VERSION)
		return early_revision::DecodeEarlyPackage(this);
	// HeaderLength is byte 2, so fewer than 3 bytes means more are needed.
	if (length < 3)
		return -1;
	int headerLength = head[2];
	if (headerLength < FTDC_HEADER_LENGTH) {
		// A header shorter than ours would put its own fields past its end.
		g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame",
			"FTDCPackage::%s...error header length. HdrLen [%d], Len [%d]", VALID_PACKAGE_NAME, headerLength,
			length);
		return -2;
	}
	// The whole header must be present before ContentLength can be read from it.
	if (length < headerLength)
		return -1;
	DecodeHeader(m_pHead);
	int content = be16toh(m_pHeader->ContentLength);
	// The view must be exactly one package. With a 32-byte header and content 100, only length 132
	// passes; both 120 and 140 give -2, not -1.
	if (content != length - headerLength) {
		g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame",
			"FTDCPackage::%s...error body length. ContentLen [%d], Len [%d], HdrLen [%d]", VALID_PACKAGE_NAME,
			content, length, headerLength);
		return -2;
	}
	// A newer package may carry a longer header; its own HeaderLength is kept below.
	if (version > FTDC_VERSION) {
		if (!AcceptNewerFtdcVersion()) {
			g_EventMonitor.ReportEvent(LOG_CRITICAL, "zrk_frame",
				"FTDCPACKAGE::%s...receive newer package, verson [%d], myVersion [%d]", VALID_PACKAGE_NAME,
				version, FTDC_VERSION);
			return -2;
		}
		// A newer package is cut to our header on its way up; a content the converter
		// cannot hold would reach the application with fields missing.
		if (content > FTDC_CONVERT_CONTENT_CAPACITY) {
			g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame",
				"FTDCPackage::%s...content too long to convert. ContentLen [%d], Max [%d]", VALID_PACKAGE_NAME,
				content, FTDC_CONVERT_CONTENT_CAPACITY);
			return -2;
		}
	}
	SetHeaderLength(headerLength);
	// Header length plus content, so 32 + 100 gives 132.
	return headerLength + content;
}

uint8_t CFTDCPackage::GetVersion() const
{
	// A 0 from these getters does not tell a missing header from a zero field.
	return m_pHeader != nullptr ? m_pHeader->Version : 0;
}

uint8_t CFTDCPackage::GetType() const
{
	return m_pHeader != nullptr ? m_pHeader->Type : 0;
}

uint8_t CFTDCPackage::GetChain() const
{
	return m_pHeader != nullptr ? m_pHeader->Chain : 0;
}

uint16_t CFTDCPackage::GetContentLength() const
{
	return m_pHeader != nullptr ? be16toh(m_pHeader->ContentLength) : 0;
}

uint16_t CFTDCPackage::GetSequenceSeries() const
{
	return m_pHeader != nullptr ? be16toh(m_pHeader->SequenceSeries) : 0;
}

uint32_t CFTDCPackage::GetTID() const
{
	return m_pHeader != nullptr ? be32toh(m_pHeader->TransactionId) : 0;
}

uint32_t CFTDCPackage::GetSequenceNo() const
{
	return m_pHeader != nullptr ? be32toh(m_pHeader->SequenceNo) : 0;
}

uint32_t CFTDCPackage::GetRequestId() const
{
	return m_pHeader != nullptr ? be32toh(m_pHeader->RequestId) : 0;
}

uint32_t CFTDCPackage::GetSessionId() const
{
	return m_pHeader != nullptr ? be32toh(m_pHeader->SessionId) : 0;
}

uint32_t CFTDCPackage::GetReserved1() const
{
	return m_pHeader != nullptr ? be32toh(m_pHeader->Reserved1) : 0;
}

void CFTDCPackage::SetChain(uint8_t chain)
{
	if (m_pHeader != nullptr)
		m_pHeader->Chain = chain;
}

void CFTDCPackage::SetSequenceSeries(uint16_t series)
{
	if (m_pHeader != nullptr)
		m_pHeader->SequenceSeries = htobe16(series);
}

void CFTDCPackage::SetTID(uint32_t tid)
{
	if (m_pHeader != nullptr)
		m_pHeader->TransactionId = htobe32(tid);
}

void CFTDCPackage::SetSequenceNo(uint32_t sequenceNo)
{
	if (m_pHeader != nullptr)
		m_pHeader->SequenceNo = htobe32(sequenceNo);
}

void CFTDCPackage::SetRequestId(uint32_t requestId)
{
	if (m_pHeader != nullptr)
		m_pHeader->RequestId = htobe32(requestId);
}

} // namespace zelvo_zrk
