#include "ftdprotocol/FieldDescribe.h"

#include <cstdio>
#include <cstring>
#include <endian.h>

#include "event/FatalStop.h"

namespace zelvo_zrk {

namespace {

const int FIELD_REGISTRY_BUCKETS = 53;

// Copies a text into a fixed array of capacity + 1 bytes; a longer text is a design error
// of the field type that declares it.
void CopyName(char *to, int capacity, const char *text, const char *what)
{
	if (text == nullptr)
		text = "";
	size_t length = strlen(text);
	if (length > static_cast<size_t>(capacity)) {
		char message[192];
		snprintf(message, sizeof(message), "%s longer than %d characters in a field description", what, capacity);
		ZRK_DESIGN_ERROR(message);
	}
	memcpy(to, text, length + 1);
}

// Size that a member of the numeric types must have; 0 for the other codes.
int SizeOfType(int type)
{
	switch (type) {
	case FT_WORD:
		return 2;
	case FT_DWORD:
	case FT_REAL4:
		return 4;
	case FT_QWORD:
	case FT_REAL8:
		return 8;
	default:
		return 0;
	}
}

// Moves a number of 2, 4 or 8 bytes between host and big-endian order. The bytes are
// read and written with memcpy: offsets in the packed form are not aligned.
inline void Swap2(char *to, const char *from)
{
	uint16_t value;
	memcpy(&value, from, 2);
	value = htobe16(value);
	memcpy(to, &value, 2);
}

inline void Swap4(char *to, const char *from)
{
	uint32_t value;
	memcpy(&value, from, 4);
	value = htobe32(value);
	memcpy(to, &value, 4);
}

inline void Swap8(char *to, const char *from)
{
	uint64_t value;
	memcpy(&value, from, 8);
	value = htobe64(value);
	memcpy(to, &value, 8);
}

} // namespace

CFieldDescribe::CFieldDescribe(uint16_t fieldID, int structSize, const char *className, const char *description,
	TDescribeFunc describe)
	: m_nFieldID(fieldID), m_nStructSize(structSize < 0 ? 0 : structSize), m_nStreamSize(0), m_nMemberCount(0),
	  m_nStepCount(0)
{
	memset(m_members, 0, sizeof(m_members));
	memset(m_steps, 0, sizeof(m_steps));
	CopyName(m_szComment, MAX_FIELD_DESCRIPTION_LENGTH, description, "description");
	CopyName(m_szFieldName, MAX_FIELD_NAME_LENGTH, className, "class name");
	if (describe != nullptr)
		describe();
}

void CFieldDescribe::SetupMember(int type, int structOffset, int size, const char *name, bool secret)
{
	if (m_nMemberCount >= MAX_FIELD_MEMBERS)
		ZRK_DESIGN_ERROR("more than 80 members in a field description");
	int typeSize = SizeOfType(type);
	if (size < 0 || (typeSize != 0 && size != typeSize))
		ZRK_DESIGN_ERROR("member size does not fit its type in a field description");
	if (structOffset < 0 || structOffset > m_nStructSize - size)
		ZRK_DESIGN_ERROR("member outside the record in a field description");
	TMemberDesc &member = m_members[m_nMemberCount];
	CopyName(member.szName, MAX_FIELD_NAME_LENGTH, name, "member name");
	member.nType = type;
	member.nStructOffset = structOffset;
	member.nStreamOffset = m_nStreamSize;
	member.nSize = size;
	member.bSecret = secret;

	if (type >= FT_BYTE && type <= FT_REAL8) {
		TCodecStep *last = m_nStepCount > 0 ? &m_steps[m_nStepCount - 1] : nullptr;
		if (type == FT_BYTE && last != nullptr && last->nType == FT_BYTE &&
			last->nStructOffset + last->nSize == structOffset && last->nStreamOffset + last->nSize == m_nStreamSize) {
			last->nSize += size;
		} else {
			TCodecStep &step = m_steps[m_nStepCount++];
			step.nType = type;
			step.nStructOffset = structOffset;
			step.nStreamOffset = m_nStreamSize;
			step.nSize = size;
		}
	}
	m_nStreamSize += size;
	m_nMemberCount++;
}

void CFieldDescribe::Register()
{
	Register(__FILE__, __LINE__);
}

void CFieldDescribe::Register(const char *file, int line)
{
	CFieldDescribeMap *registry = GetFieldDescribeMap();
	if (registry->Find(m_nFieldID) != nullptr) {
		printf("INFO: REGISTER_FIELD, type [%s], duplicate FieldID [0x%08x]\n", "ftd", m_nFieldID);
		fflush(stdout);
		FatalStop(FATAL_EMERGENCY_EXIT, "INFO: duplicate FieldID in REGISTER_FIELD", file, line);
	}
	registry->Insert(m_nFieldID, this);
}

void CFieldDescribe::StructToStream(const void *record, char *stream, bool raw) const
{
	if (record == nullptr || stream == nullptr)
		return;
	const char *from = static_cast<const char *>(record);
	if (raw) {
		memcpy(stream, from, m_nStructSize);
		return;
	}
	for (int i = 0; i < m_nStepCount; i++) {
		const TCodecStep &step = m_steps[i];
		char *to = stream + step.nStreamOffset;
		const char *at = from + step.nStructOffset;
		switch (step.nType) {
		case FT_BYTE:
			memcpy(to, at, step.nSize);
			break;
		case FT_WORD:
			Swap2(to, at);
			break;
		case FT_DWORD:
		case FT_REAL4:
			Swap4(to, at);
			break;
		case FT_QWORD:
		case FT_REAL8:
			Swap8(to, at);
			break;
		default:
			break;
		}
	}
}

void CFieldDescribe::StreamToStruct(void *record, const char *stream, bool raw) const
{
	if (record == nullptr || stream == nullptr)
		return;
	char *to = static_cast<char *>(record);
	if (raw) {
		memcpy(to, stream, m_nStructSize);
		return;
	}
	for (int i = 0; i < m_nStepCount; i++) {
		const TCodecStep &step = m_steps[i];
		char *at = to + step.nStructOffset;
		const char *from = stream + step.nStreamOffset;
		switch (step.nType) {
		case FT_BYTE:
			memcpy(at, from, step.nSize);
			break;
		case FT_WORD:
			Swap2(at, from);
			break;
		case FT_DWORD:
		case FT_REAL4:
			Swap4(at, from);
			break;
		case FT_QWORD:
		case FT_REAL8:
			Swap8(at, from);
			break;
		default:
			break;
		}
	}
}

CFieldDescribeMap *GetFieldDescribeMap()
{
	// Created by the first registration, before any other static of the library that
	// could need it; C++ makes the first call safe against concurrent callers. Never
	// destroyed: an API object's thread may decode a package while the process ends.
	static CFieldDescribeMap *s_registry = new CFieldDescribeMap(FIELD_REGISTRY_BUCKETS);
	return s_registry;
}

} // namespace zelvo_zrk
