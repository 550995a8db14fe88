/*
 * Gives the compress package its 2-byte header: a received view is checked for length and its
 * header read in place, and an outgoing one gets the header pushed into its front room before
 * MakePackage.
 */
#include "compressprotocol/CompressPackage.h"

#include "event/FatalStop.h"

namespace zelvo_zrk {

namespace {

const char *const NULL_BUFFER_MESSAGE = "[rzk_frame] Error: EncodeHeader, pBuf is NULL !";

} // namespace

CCompressPackage::CCompressPackage() : m_pHeader(nullptr)
{
}

CCompressPackage::~CCompressPackage()
{
}

int CCompressPackage::GetActiveId()
{
	return GetUpperId();
}

int CCompressPackage::ValidPackage()
{
	int length = Length();
	if (length < COMPRESS_HEADER_LENGTH)
		return -1;
	if (m_pHead == nullptr)
		ZRK_EMERGENCY_EXIT(NULL_BUFFER_MESSAGE);
	m_pHeader = reinterpret_cast<uint8_t *>(m_pHead);
	// Everything from the header to the end of the view is one package, so the whole length is
	// returned.
	SetHeaderLength(COMPRESS_HEADER_LENGTH);
	return length;
}

void CCompressPackage::EncodeHeader(uint8_t upperId, uint8_t method)
{
	char *place = Push(COMPRESS_HEADER_LENGTH);
	if (place == nullptr)
		ZRK_EMERGENCY_EXIT(NULL_BUFFER_MESSAGE);
	m_pHeader = reinterpret_cast<uint8_t *>(place);
	m_pHeader[0] = upperId;
	m_pHeader[1] = method;
	MakePackage();
}

} // namespace zelvo_zrk
