// FTDC packages of older peers: a 20-byte (vorlan) or 24-byte (stock, md) header whose
// Version byte is below 10, followed by the field list.
//
//   0 u8 Version   1 u8 Chain   2 u16 SequenceSeries   4 u32 TransactionId
//   8 u32 SequenceNo   12 u16 FieldCount   14 u16 ContentLength   16 u32 RequestId
//   20 u32 Extra (stock: SessionId, md: Reserved1)
#ifndef ZRK_EARLY_FTDC_PACKAGE_H
#define ZRK_EARLY_FTDC_PACKAGE_H

#include <cstdint>

#include "ftdprotocol/FieldSet.h"

namespace zelvo_zrk {

class CFTDCPackage;

namespace early_revision {

enum
{
	EARLY_REVISION_VORLAN = 1,
	EARLY_REVISION_STOCK = 2,
	EARLY_REVISION_MD = 3
};

const int VORLAN_HEADER_LENGTH = 20;
const int STOCK_HEADER_LENGTH = 24;
const int MD_HEADER_LENGTH = 24;
// The Version byte written into an early header.
const uint8_t EARLY_FTDC_VERSION = 1;

// The early revision this process speaks (vorlan).
int GetActiveEarlyRevision();
void SetActiveEarlyRevisionForTesting(int revision);
// Header length of a revision, 0 for an unknown one.
int EarlyHeaderLength(int revision);

// The decoded header, in host order.
struct TEarlyFTDCHeader
{
	uint8_t Version;
	uint8_t Chain;
	uint16_t SequenceSeries;
	uint32_t TransactionId;
	uint32_t SequenceNo;
	uint16_t FieldCount;
	uint16_t ContentLength;
	uint32_t RequestId;
	uint32_t Extra;
};

// Reads an early header of headerLength bytes at data: headerLength + ContentLength when
// the view of length bytes holds exactly that package, -1 when it is shorter than the
// header, -2 (with a report) when the lengths disagree.
int ReadEarlyPackage(const char *data, int length, int headerLength, TEarlyFTDCHeader *header);

// The decode of a received package whose Version is below 10: the result of the active
// revision's reader (-2 also for a content longer than the version converter carries).
// On success the package's header is a provisional version-10 header in its decoded-
// header area with the series, the sequence number and the early Version. The header
// length to pop is 0 in every case: the view still starts at the early header.
int DecodeEarlyPackage(CFTDCPackage *package);

class CEarlyFTDCPackage : public CFieldSet
{
public:
	~CEarlyFTDCPackage() override;

	// The reader: on success the view holds the content (the header is popped).
	int ValidPackage() override;
	// The writer: counts the fields of the view, pushes the header in front; 0, or -1
	// without room for it (or a content beyond 65535 bytes).
	int MakePackage() override;

	TEarlyFTDCHeader &GetEarlyHeader() { return m_Header; }
	int GetEarlyHeaderLength() const { return m_nEarlyHeaderLength; }

protected:
	explicit CEarlyFTDCPackage(int headerLength);

	TEarlyFTDCHeader m_Header;
	int m_nEarlyHeaderLength;
};

namespace vorlan_revision {
class CFTDCPackage : public CEarlyFTDCPackage
{
public:
	CFTDCPackage() : CEarlyFTDCPackage(VORLAN_HEADER_LENGTH) {}
};
} // namespace vorlan_revision

namespace stock_revision {
class CFTDCPackage : public CEarlyFTDCPackage
{
public:
	CFTDCPackage() : CEarlyFTDCPackage(STOCK_HEADER_LENGTH) {}
};
} // namespace stock_revision

namespace md_revision {
class CFTDCPackage : public CEarlyFTDCPackage
{
public:
	CFTDCPackage() : CEarlyFTDCPackage(MD_HEADER_LENGTH) {}
};
} // namespace md_revision

} // namespace early_revision
} // namespace zelvo_zrk

#endif
