// The XMP package: a 4-byte header naming the upper protocol (Type, 0 for the layer's
// own control packages), an optional extension [tag][data length][data] and the content.
//
//   0 u8 Type   1 u8 ExtensionLength (0, or 2 + data length, below 128)
//   2 u16 ContentLength (big-endian, at most 4096)   4 extension   then the content
#ifndef ZRK_XMP_PACKAGE_H
#define ZRK_XMP_PACKAGE_H

#include <cstdint>

#include "channelprotocol/Package.h"

namespace zelvo_zrk {

const int XMP_HEADER_LENGTH = 4;
const int XMP_MAX_CONTENT_LENGTH = 4096;
// Tag and data length in front of an extension's data.
const int XMP_EXTENSION_HEAD_LENGTH = 2;

// Extension tags.
const uint8_t XMP_TAG_HEARTBEAT = 5;
const uint8_t XMP_TAG_HEARTBEAT_TIMEOUT = 7;

// Type of a control package.
const uint8_t XMP_TYPE_CONTROL = 0;

class CXMPPackage : public CPackage
{
public:
	CXMPPackage();
	~CXMPPackage() override;

	// The Type byte; 0 without a header.
	int GetActiveId() override;
	// The package's length (header, extension and content), -1 when more bytes are
	// needed, -2 for a content over 4096 bytes, -3 for a bad extension length (1, 128 or
	// more, or an extension whose own data length disagrees with it). On success the
	// view covers exactly this package.
	int ValidPackage() override;
	// Fills ExtensionLength and ContentLength from the view; 0.
	int MakePackage() override;

	// The 4 bytes become the header, zeroed. Null is a fatal stop.
	void EncodeHeader(char *buffer);
	// Pushes [tag][length][data] in front of the view. A package without room for it is
	// a fatal stop.
	void AddExtension(uint8_t tag, const void *data, uint8_t length);

	uint8_t *GetHeader() const { return m_pHeader; }
	// The extension's tag byte, or null without an extension.
	uint8_t *GetExtension() const { return m_pExtension; }
	uint8_t GetType() const { return m_pHeader != nullptr ? m_pHeader[0] : 0; }
	void SetType(uint8_t type)
	{
		if (m_pHeader != nullptr)
			m_pHeader[0] = type;
	}
	uint8_t GetExtensionTag() const { return m_pExtension != nullptr ? m_pExtension[0] : 0; }
	uint8_t GetExtensionDataLength() const { return m_pExtension != nullptr ? m_pExtension[1] : 0; }
	const uint8_t *GetExtensionData() const { return m_pExtension != nullptr ? m_pExtension + 2 : nullptr; }

private:
	uint8_t *m_pHeader;
	uint8_t *m_pExtension;
};

} // namespace zelvo_zrk

#endif
