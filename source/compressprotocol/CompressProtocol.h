// The compress layer between XMP and the FTDC protocol. Its 2-byte header names the
// upper protocol and the coding method of the content. Received zero-run-length contents
// are expanded before they go up. A package is sent coded only when a method is set for
// its upper protocol and the coded form is shorter; otherwise it goes out plain, its
// header written in the front room of the upper's own buffer.
#ifndef ZRK_COMPRESS_PROTOCOL_H
#define ZRK_COMPRESS_PROTOCOL_H

#include <cstdint>
#include <utility>
#include <vector>

#include "channelprotocol/Protocol.h"
#include "compressprotocol/CompressPackage.h"

namespace zelvo_zrk {

// Capacity and front room of the layer's expansion and coding packages.
const int COMPRESS_WORK_CAPACITY = 8192;
const int COMPRESS_WORK_RESERVE = 256;

class CCompressProtocol : public CProtocol
{
public:
	explicit CCompressProtocol(CReactor *reactor);
	~CCompressProtocol() override;

	// Codes the packages of the upper protocol upperId with the method (only the
	// zero-run-length method codes; the first setting of an upper id counts). Nothing in
	// the libraries sets one: every package goes out plain.
	void AddCompressMethod(uint8_t method, uint8_t upperId);
	// The method set for the upper protocol, 0 when none is.
	uint8_t GetCompressMethod(uint8_t upperId) const;

	int Push(CPackage *package, CProtocol *upper) override;
	// Expands a zero-run-length content and routes the package by its UpperId. A content
	// that cannot be expanded raises the layer's error event and is not passed up.
	int OnRecvPackage(CPackage *package) override;
	// Raises EVENT_FTDC_PACKAGE_ERROR: the content for the FTDC layer is unusable.
	int OnRecvErrorPackage(CPackage *package) override;

private:
	std::vector<std::pair<uint8_t, uint8_t>> m_methods;
	CCompressPackage m_ExpansionPackage;
	CCompressPackage m_CodingPackage;
};

} // namespace zelvo_zrk

#endif
