/*
 * Reads and writes XMP framing on a package view. To send, EncodeHeader and AddExtension lay out
 * the package and MakePackage fills in its length fields. On receipt, ValidPackage parses a
 * buffer, checks its lengths and trims the view to exactly one package. The header and extension
 * pointers point into the package's own bytes.
 */
#include "xmpprotocol/XMPPackage.h"

#include <cstring>

#include "event/FatalStop.h"

namespace zelvo_zrk {

namespace {

const char *const NULL_BUFFER_MESSAGE = "[rzk_frame] Error: EncodeHeader, pBuf is NULL !";

} // namespace

CXMPPackage::CXMPPackage() : m_pHeader(nullptr), m_pExtension(nullptr)
{
}

CXMPPackage::~CXMPPackage()
{
}

int CXMPPackage::GetActiveId()
{
	return GetType();
}

void CXMPPackage::EncodeHeader(char *buffer)
{
	if (buffer == nullptr)
		ZRK_EMERGENCY_EXIT(NULL_BUFFER_MESSAGE);
	m_pHeader = reinterpret_cast<uint8_t *>(buffer);
	memset(buffer, 0, XMP_HEADER_LENGTH);
}

void CXMPPackage::AddExtension(uint8_t tag, const void *data, uint8_t length)
{
	// Push moves the front of the view back by the extension's size, so the extension must be
	// added before EncodeHeader pushes the header in front of it.
	char *place = Push(length + XMP_EXTENSION_HEAD_LENGTH);
	if (place == nullptr)
		ZRK_EMERGENCY_EXIT(NULL_BUFFER_MESSAGE);
	m_pExtension = reinterpret_cast<uint8_t *>(place);
	m_pExtension[0] = tag;
	m_pExtension[1] = length;
	if (length > 0 && data != nullptr)
		memcpy(place + XMP_EXTENSION_HEAD_LENGTH, data, length);
}

int CXMPPackage::MakePackage()
{
	int extensionLength = 0;
	int content;
	if (m_pExtension != nullptr && m_pExtension[0] != 0) {
		int dataLength = m_pExtension[1];
		extensionLength = dataLength + XMP_EXTENSION_HEAD_LENGTH;
		// Content is whatever lies behind the header and extension. For example, a 20-byte view
		// whose extension data length is 4 gives 20 - 4 - 2 - 4 = 10.
		content = Length() - dataLength - XMP_EXTENSION_HEAD_LENGTH - XMP_HEADER_LENGTH;
	} else {
		content = Length() - XMP_HEADER_LENGTH;
	}
	if (m_pHeader == nullptr)
		return 0;
	m_pHeader[1] = static_cast<uint8_t>(extensionLength);
	m_pHeader[2] = static_cast<uint8_t>(content >> 8);
	m_pHeader[3] = static_cast<uint8_t>(content);
	return 0;
}

int CXMPPackage::ValidPackage()
{
	m_pHeader = nullptr;
	m_pExtension = nullptr;
	int length = Length();
	if (length < XMP_HEADER_LENGTH)
		return -1;
	if (m_pHead == nullptr)
		ZRK_EMERGENCY_EXIT(NULL_BUFFER_MESSAGE);
	m_pHeader = reinterpret_cast<uint8_t *>(m_pHead);
	int extensionLength = m_pHeader[1];
	int content = (m_pHeader[2] << 8) | m_pHeader[3];
	if (content > XMP_MAX_CONTENT_LENGTH)
		return -2;
	// An extension length of 1 cannot hold the 2-byte tag and length, and a set bit 7 means 128 or
	// more.
	if ((extensionLength & 0x80) != 0 || extensionLength == 1)
		return -3;
	int total = XMP_HEADER_LENGTH + extensionLength + content;
	if (length < total)
		return -1;
	if (extensionLength != 0) {
		m_pExtension = m_pHeader + XMP_HEADER_LENGTH;
		// The extension's own data length must fill its extension exactly; a reader of
		// the data must never run past it.
		if (m_pExtension[1] + XMP_EXTENSION_HEAD_LENGTH != extensionLength) {
			m_pExtension = nullptr;
			return -3;
		}
	}
	SetHeaderLength(XMP_HEADER_LENGTH + extensionLength);
	m_pTail = m_pHead + total;
	return total;
}

} // namespace zelvo_zrk
