// The run-time description of one FTD field type: its FieldID, names, sizes and member
// table. From it a record is packed into its big-endian wire form and back, and dumped.
// One static description per field type, registered by FieldID when the library loads.
#ifndef ZRK_FIELD_DESCRIBE_H
#define ZRK_FIELD_DESCRIBE_H

#include <cstdint>

#include "datastruct/HashMap.h"

namespace zelvo_zrk {

// Member type codes.
enum
{
	FT_BYTE = 0,  // fixed-width bytes: texts and single characters, copied as they are
	FT_WORD = 1,  // 16-bit integer
	FT_DWORD = 2, // 32-bit integer
	FT_QWORD = 3, // 64-bit integer
	FT_REAL4 = 4, // float
	FT_REAL8 = 5  // double
};

const int MAX_FIELD_MEMBERS = 80;
const int MAX_FIELD_NAME_LENGTH = 127;
const int MAX_FIELD_DESCRIPTION_LENGTH = 129;

struct TMemberDesc
{
	int nType;
	int nStructOffset;
	int nStreamOffset;
	int nSize;
	char szName[MAX_FIELD_NAME_LENGTH + 1];
	// A secret (a password) is blanked in every text made of the record.
	bool bSecret;
};

class CFieldDescribe;

typedef void (*TDescribeFunc)();

class CFieldDescribe
{
public:
	// Stores the id, texts and record size, clears the member table, then calls the
	// describe callback, which adds the members and registers the description.
	CFieldDescribe(uint16_t fieldID, int structSize, const char *className, const char *description,
		TDescribeFunc describe);
	// Trivial: a description is plain data, so the statics of the field dictionary have
	// nothing to destroy and stay readable by the libraries' threads until the process ends.
	~CFieldDescribe() = default;
	CFieldDescribe(const CFieldDescribe &) = delete;
	CFieldDescribe &operator=(const CFieldDescribe &) = delete;

	// Appends a member at the current packed size.
	void SetupMember(int type, int structOffset, int size, const char *name, bool secret = false);

	// Registers the description in the FieldID registry; a FieldID registered twice is a
	// fatal stop. The second form names the caller's source file and line in that stop.
	void Register();
	void Register(const char *file, int line);

	// Pack into (at least) GetStreamSize() bytes (GetStructSize() when raw); raw copies the
	// record's memory image.
	void StructToStream(const void *record, char *stream, bool raw) const;
	// Unpack from a packed field of (at least) GetStreamSize() bytes (GetStructSize() when
	// raw); padding bytes of the record are left as they were.
	void StreamToStruct(void *record, const char *stream, bool raw) const;

	uint16_t GetFieldID() const { return m_nFieldID; }
	int GetStructSize() const { return m_nStructSize; }
	int GetStreamSize() const { return m_nStreamSize; }
	int GetMemberCount() const { return m_nMemberCount; }
	const TMemberDesc *GetMemberDesc(int index) const
	{
		return (index >= 0 && index < m_nMemberCount) ? &m_members[index] : nullptr;
	}
	const char *GetFieldName() const { return m_szFieldName; }
	const char *GetComment() const { return m_szComment; }

private:
	// One pack or unpack step: a member, or several byte members that lie back to back in
	// both the record and the packed form, moved as one.
	struct TCodecStep
	{
		int nType;
		int nStructOffset;
		int nStreamOffset;
		int nSize;
	};

	uint16_t m_nFieldID;
	char m_szComment[MAX_FIELD_DESCRIPTION_LENGTH + 1];
	int m_nStructSize;
	int m_nStreamSize;
	int m_nMemberCount;
	char m_szFieldName[MAX_FIELD_NAME_LENGTH + 1];
	TMemberDesc m_members[MAX_FIELD_MEMBERS];
	TCodecStep m_steps[MAX_FIELD_MEMBERS];
	int m_nStepCount;
};

typedef CHashMap<uint32_t, CFieldDescribe *, HashInt> CFieldDescribeMap;

// The library's FieldID registry, created on first use (thread-safe) and never destroyed:
// the libraries' threads may read it until the process ends.
CFieldDescribeMap *GetFieldDescribeMap();

} // namespace zelvo_zrk

#endif
