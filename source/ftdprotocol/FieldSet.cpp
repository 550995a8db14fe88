/*
 * Walks and builds the field list of a field set. An iterator keeps a cursor just past the last
 * entry it read, plus a pointer to the current field. Seek reads each 4-byte big-endian entry
 * header, skips entries that do not match the filter or are too short for it, and stops at a
 * truncated entry. A set appends entries at its tail through AllocField and AddField, and
 * GetSingleField takes the first matching entry through a filtered iterator. The raw flag makes
 * each field's length the record size instead of the packed size; the set passes it to its
 * iterators.
 */
#include "ftdprotocol/FieldSet.h"

#include <cstring>
#include <endian.h>

namespace zelvo_zrk {

namespace {

inline uint16_t ReadU16(const char *at)
{
	uint16_t value;
	memcpy(&value, at, 2);
	return be16toh(value);
}

inline void WriteU16(char *at, uint16_t value)
{
	value = htobe16(value);
	memcpy(at, &value, 2);
}

} // namespace

CFieldIterator::CFieldIterator(const char *begin, const char *end, const CFieldDescribe *filter, bool raw)
	: m_nFieldID(0), m_nFieldSize(0), m_pFilter(filter), m_pEnd(end), m_pNext(begin), m_pCurrent(nullptr),
	  m_bRaw(raw)
{
	// An invalid range becomes an empty list: with both pointers null, Seek returns at once and
	// IsEnd is true.
	if (begin == nullptr || end == nullptr || end < begin)
		m_pNext = m_pEnd = nullptr;
	Seek();
}

void CFieldIterator::Next()
{
	Seek();
}

void CFieldIterator::Seek()
{
	m_pCurrent = nullptr;
	if (m_pNext == nullptr)
		return;
	// Without a filter every entry qualifies, whatever its size.
	int needed = m_pFilter != nullptr ? FieldDataSize(m_pFilter, m_bRaw) : 0;
	while (m_pEnd - m_pNext >= FIELD_ENTRY_HEADER_LENGTH) {
		uint16_t fieldID = ReadU16(m_pNext);
		uint16_t size = ReadU16(m_pNext + 2);
		const char *data = m_pNext + FIELD_ENTRY_HEADER_LENGTH;
		// For example, with 10 bytes left and a header size of 8, only 6 bytes follow the header,
		// so the walk stops here.
		if (m_pEnd - data < size)
			break; // a truncated last entry ends the list
		// The cursor moves past the entry before the match test, so a skipped entry is never read
		// again and Next resumes behind the current field.
		m_pNext = data + size;
		if (m_pFilter == nullptr || (fieldID == m_pFilter->GetFieldID() && size >= needed)) {
			m_nFieldID = fieldID;
			m_nFieldSize = size;
			m_pCurrent = data;
			return;
		}
	}
	// Parking the cursor at the end makes every later Next end at once.
	m_pNext = m_pEnd;
}

int CFieldIterator::Retrieve(void *record) const
{
	return Retrieve(m_pFilter, record);
}

int CFieldIterator::Retrieve(const CFieldDescribe *describe, void *record) const
{
	if (m_pCurrent == nullptr || describe == nullptr || record == nullptr)
		return 0;
	int needed = FieldDataSize(describe, m_bRaw);
	// An entry shorter than the description needs is refused rather than read past its end.
	if (m_nFieldSize < needed)
		return 0;
	describe->StreamToStruct(record, m_pCurrent, m_bRaw);
	return needed;
}

CFieldSet::CFieldSet(int headerLength) : m_nFieldHeaderLength(headerLength < 0 ? 0 : headerLength), m_bRaw(false)
{
}

CFieldSet::~CFieldSet()
{
}

char *CFieldSet::AllocField(uint16_t fieldID, uint16_t size)
{
	if (m_pTail == nullptr)
		return nullptr;
	// The field must end before the buffer's last byte is used up.
	if (m_pEnd - m_pTail <= FIELD_ENTRY_HEADER_LENGTH + static_cast<long>(size))
		return nullptr;
	WriteU16(m_pTail, fieldID);
	WriteU16(m_pTail + 2, size);
	char *data = m_pTail + FIELD_ENTRY_HEADER_LENGTH;
	// The tail moves past header and data: a 20-byte field moves it 24 bytes.
	m_pTail = data + size;
	return data;
}

bool CFieldSet::AddField(const CFieldDescribe *describe, const void *record)
{
	if (describe == nullptr || record == nullptr)
		return false;
	int size = FieldDataSize(describe, m_bRaw);
	// The entry header holds the size in 16 bits, so a larger field cannot be listed.
	if (size > 0xFFFF)
		return false;
	char *data = AllocField(describe->GetFieldID(), static_cast<uint16_t>(size));
	if (data == nullptr)
		return false;
	describe->StructToStream(record, data, m_bRaw);
	return true;
}

int CFieldSet::GetSingleField(const CFieldDescribe *describe, void *record) const
{
	if (describe == nullptr)
		return 0;
	CFieldIterator iterator = GetFieldIterator(describe);
	return iterator.Retrieve(record);
}

const char *CFieldSet::GetFieldBegin() const
{
	// Returning the tail when the view is shorter than the header makes begin equal end, an empty
	// list.
	if (m_pHead == nullptr || Length() < m_nFieldHeaderLength)
		return m_pTail;
	return m_pHead + m_nFieldHeaderLength;
}

} // namespace zelvo_zrk
