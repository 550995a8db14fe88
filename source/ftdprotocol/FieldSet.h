// Field sets: packages whose content, after the owning protocol's header, is a list of
// fields, each [u16 FieldID][u16 size][size bytes of the packed field], big-endian, back
// to back up to the tail. Field iterators walk that list and unpack fields.
#ifndef ZRK_FIELD_SET_H
#define ZRK_FIELD_SET_H

#include <cstdint>

#include "channelprotocol/Package.h"
#include "ftdprotocol/FieldDescribe.h"

namespace zelvo_zrk {

// Bytes in front of each packed field in a list: FieldID and size.
const int FIELD_ENTRY_HEADER_LENGTH = 4;

class CFieldIterator
{
public:
	// Walks the list in [begin, end): every field, or with a filter only the fields of
	// the filter's FieldID. A filtered entry shorter than the filter needs is absent.
	CFieldIterator(const char *begin, const char *end, const CFieldDescribe *filter = nullptr, bool raw = false);

	// Moves to the next (matching) field.
	void Next();
	// True past the last field; the current field must not be read then.
	bool IsEnd() const { return m_pCurrent == nullptr; }
	uint16_t GetFieldID() const { return m_nFieldID; }
	uint16_t GetFieldSize() const { return m_nFieldSize; }
	// The current packed field, or null at the end.
	const char *GetFieldData() const { return m_pCurrent; }

	// Unpacks the current field with the filter (or the given description) into the
	// record: the record size when raw, else the packed size; 0 at the end, without a
	// description, or when the entry is shorter than the description needs (then the
	// record is left untouched). A longer entry is read for its packed size only.
	int Retrieve(void *record) const;
	int Retrieve(const CFieldDescribe *describe, void *record) const;

private:
	void Seek();

	uint16_t m_nFieldID;
	uint16_t m_nFieldSize;
	const CFieldDescribe *m_pFilter;
	const char *m_pEnd;
	const char *m_pNext;
	const char *m_pCurrent;
	bool m_bRaw;
};

class CFieldSet : public CPackage
{
public:
	// headerLength: bytes of the owning protocol's header in front of the field list.
	explicit CFieldSet(int headerLength);
	~CFieldSet() override;

	// Room for a packed field of size bytes behind a new entry header at the tail, or null
	// when the field would reach the last byte of the buffer.
	char *AllocField(uint16_t fieldID, uint16_t size);
	// Packs the record as a new field at the tail; false without room.
	bool AddField(const CFieldDescribe *describe, const void *record);
	// Unpacks the first field of the describe's FieldID (entries too short for it are
	// absent): the record size when raw, else the packed size; 0 when there is none.
	int GetSingleField(const CFieldDescribe *describe, void *record) const;

	// The field list: from head + header length to the tail (empty when the view is
	// shorter than the header).
	const char *GetFieldBegin() const;
	const char *GetFieldEnd() const { return m_pTail; }
	CFieldIterator GetFieldIterator(const CFieldDescribe *filter = nullptr) const
	{
		return CFieldIterator(GetFieldBegin(), GetFieldEnd(), filter, m_bRaw);
	}

	int GetFieldHeaderLength() const { return m_nFieldHeaderLength; }
	bool IsRaw() const { return m_bRaw; }
	void SetRaw(bool raw) { m_bRaw = raw; }

protected:
	int m_nFieldHeaderLength;
	bool m_bRaw;
};

// Bytes a field of the description takes in a list when packed (raw: the record size).
inline int FieldDataSize(const CFieldDescribe *describe, bool raw)
{
	return raw ? describe->GetStructSize() : describe->GetStreamSize();
}

} // namespace zelvo_zrk

#endif
