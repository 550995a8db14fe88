#include "ftdprotocol/DumpField.h"

#include <cctype>
#include <cfloat>
#include <cstdint>
#include <cstring>

namespace zelvo_zrk {

namespace {

template <class T>
T ReadMember(const char *at)
{
	T value;
	memcpy(&value, at, sizeof(T));
	return value;
}

} // namespace

void DumpField(const void *record, const CFieldDescribe *describe, FILE *file)
{
	if (record == nullptr || describe == nullptr || file == nullptr)
		return;
	const char *base = static_cast<const char *>(record);
	fprintf(file, "[%s,", describe->GetFieldName());
	int count = describe->GetMemberCount();
	for (int i = 0; i < count; i++) {
		const TMemberDesc *member = describe->GetMemberDesc(i);
		fprintf(file, "%s,", member->szName);
		const char *at = base + member->nStructOffset;
		if (!member->bSecret) {
			switch (member->nType) {
			case FT_BYTE:
				if (member->nSize == 1) {
					unsigned char c = static_cast<unsigned char>(*at);
					if (isprint(c))
						fprintf(file, "%c", c);
				} else {
					// A text that arrived without its NUL stops at the member's end.
					fprintf(file, "%.*s", member->nSize, at);
				}
				break;
			case FT_WORD:
				fprintf(file, "%d", static_cast<int>(ReadMember<uint16_t>(at)));
				break;
			case FT_DWORD:
				fprintf(file, "%u", ReadMember<uint32_t>(at));
				break;
			case FT_QWORD:
				fprintf(file, "%lld", static_cast<long long>(ReadMember<int64_t>(at)));
				break;
			case FT_REAL4:
				fprintf(file, "%f", static_cast<double>(ReadMember<float>(at)));
				break;
			case FT_REAL8: {
				double value = ReadMember<double>(at);
				// The largest finite double marks "no value".
				if (value != DBL_MAX)
					fprintf(file, "%lf,", value);
				break;
			}
			default:
				break;
			}
		}
		if (i < count - 1)
			fputc(',', file);
	}
	fputc(']', file);
}

} // namespace zelvo_zrk
