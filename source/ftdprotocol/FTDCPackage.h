// The FTDC package: a 32-byte version-10 header followed by a field list. The header is
// read and written in place, in the package's own bytes.
#ifndef ZRK_FTDC_PACKAGE_H
#define ZRK_FTDC_PACKAGE_H

#include <cstdint>

#include "ftdprotocol/FieldSet.h"

namespace zelvo_zrk {

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;

// The header as it lies on the wire: every number big-endian. Packed, so it may be
// read at any address; use the package's accessors for host-order values.
struct TFTDCHeader
{
	uint8_t Version;
	uint8_t Type;
	uint8_t HeaderLength;
	uint8_t Chain;
	uint16_t ContentLength;
	uint16_t SequenceSeries;
	uint32_t TransactionId;
	uint32_t SequenceNo;
	uint32_t RequestId;
	uint32_t SessionId;
	uint32_t Reserved1;
	uint32_t Reserved2;
} __attribute__((packed));

static_assert(sizeof(TFTDCHeader) == 32, "the FTDC header is 32 bytes");

const int FTDC_VERSION = 10;
const int FTDC_HEADER_LENGTH = 32;
const uint8_t FTDC_CHAIN_LAST = 'L';
const uint8_t FTDC_CHAIN_CONTINUE = 'C';
const uint8_t FTDC_TYPE_REQUEST = 'R';
const uint8_t FTDC_TYPE_RESPONSE = 'O';
const uint8_t FTDC_TYPE_EARLY = 'E';
// Largest content the version converter carries up or down (its packages' capacity).
const int FTDC_CONVERT_CONTENT_CAPACITY = 4000;
// Size of the area that holds the provisional header of an early-revision package.
const int FTDC_DECODED_HEADER_AREA = 1024;

// Whether packages of a newer version than ours are accepted (on in this system).
bool AcceptNewerFtdcVersion();
void SetAcceptNewerFtdcVersionForTesting(bool accept);

class CFTDCPackage : public CFieldSet
{
public:
	CFTDCPackage();
	~CFTDCPackage() override;

	// The header's SequenceSeries (host order); 0 without a header.
	int GetActiveId() override;
	// Checks and decodes the header at the head: HeaderLength + ContentLength, -1 when
	// more bytes are needed, -2 when invalid. The view must hold exactly one package.
	int ValidPackage() override;
	// Writes ContentLength = Length - 32; -1 (nothing written) without a header or when
	// the content does not fit the 16-bit length.
	int MakePackage() override;

	// Starts a new outgoing package in the buffer: an empty header with the TID and the
	// chain, in front of an empty field list. A buffer without room for the header is a
	// fatal stop.
	TFTDCHeader *PreparePackage(DWORD tid, BYTE chain);
	// The 32 bytes become the header: zeroed, Version 10, HeaderLength 32. Null is a
	// fatal stop.
	void EncodeHeader(char *buffer);
	// Points the header at a received header (null is a fatal stop).
	void DecodeHeader(char *buffer);

	// The header (in the package's bytes, or the provisional header of an early-revision
	// package), null until one is built or decoded.
	TFTDCHeader *GetHeader() const { return m_pHeader; }
	void SetHeader(TFTDCHeader *header) { m_pHeader = header; }
	char *GetDecodedHeaderArea() { return m_DecodedHeader; }

	// Host-order access to the header; the getters return 0 without a header and the
	// setters do nothing then.
	uint8_t GetVersion() const;
	uint8_t GetType() const;
	uint8_t GetChain() const;
	uint16_t GetContentLength() const;
	uint16_t GetSequenceSeries() const;
	uint32_t GetTID() const;
	uint32_t GetSequenceNo() const;
	uint32_t GetRequestId() const;
	uint32_t GetSessionId() const;
	uint32_t GetReserved1() const;
	void SetChain(uint8_t chain);
	void SetSequenceSeries(uint16_t series);
	void SetTID(uint32_t tid);
	void SetSequenceNo(uint32_t sequenceNo);
	void SetRequestId(uint32_t requestId);

private:
	TFTDCHeader *m_pHeader;
	alignas(8) char m_DecodedHeader[FTDC_DECODED_HEADER_AREA];
};

} // namespace zelvo_zrk

#endif
