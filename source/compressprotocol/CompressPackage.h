// The compress package: a 2-byte header [UpperId][Method] in front of the content, which
// runs to the end of the XMP content that carries it.
#ifndef ZRK_COMPRESS_PACKAGE_H
#define ZRK_COMPRESS_PACKAGE_H

#include <cstdint>

#include "channelprotocol/Package.h"

namespace zelvo_zrk {

const int COMPRESS_HEADER_LENGTH = 2;
// Coding methods: plain and zero-run-length.
const uint8_t COMPRESS_METHOD_NONE = 0;
const uint8_t COMPRESS_METHOD_ZERO_RUN_LENGTH = 3;

class CCompressPackage : public CPackage
{
public:
	CCompressPackage();
	~CCompressPackage() override;

	// The UpperId byte; 0 without a header.
	int GetActiveId() override;
	// -1 for fewer than 2 bytes; else the whole view is one package.
	int ValidPackage() override;

	// Pushes the header in front of the view and writes it; a package without room for
	// it is a fatal stop.
	void EncodeHeader(uint8_t upperId, uint8_t method);

	uint8_t GetUpperId() const { return m_pHeader != nullptr ? m_pHeader[0] : 0; }
	uint8_t GetMethod() const { return m_pHeader != nullptr ? m_pHeader[1] : 0; }

private:
	uint8_t *m_pHeader;
};

} // namespace zelvo_zrk

#endif
