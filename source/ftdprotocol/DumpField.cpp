#include "ftdprotocol/DumpField.h"

#include <cctype>
#include <cfloat>
#include <charconv>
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

// An integer in decimal, as printf's %d, %u and %lld write it (no locale touches them).
template <class T>
void PutInteger(T value, FILE *file)
{
	char text[24];
	std::to_chars_result end = std::to_chars(text, text + sizeof(text), value);
	fwrite_unlocked(text, 1, static_cast<size_t>(end.ptr - text), file);
}

} // namespace

// The record is written under the stream's lock, taken once, with the stream's unlocked
// calls; only the real numbers go through fprintf (its %f follows the locale's decimal
// point, as it always did).
void DumpField(const void *record, const CFieldDescribe *describe, FILE *file)
{
	if (record == nullptr || describe == nullptr || file == nullptr)
		return;
	const char *base = static_cast<const char *>(record);
	flockfile(file);
	fputc_unlocked('[', file);
	fputs_unlocked(describe->GetFieldName(), file);
	fputc_unlocked(',', file);
	int count = describe->GetMemberCount();
	for (int i = 0; i < count; i++) {
		const TMemberDesc *member = describe->GetMemberDesc(i);
		fputs_unlocked(member->szName, file);
		fputc_unlocked(',', file);
		const char *at = base + member->nStructOffset;
		if (!member->bSecret) {
			switch (member->nType) {
			case FT_BYTE:
				if (member->nSize == 1) {
					unsigned char c = static_cast<unsigned char>(*at);
					if (isprint(c))
						fputc_unlocked(c, file);
				} else if (member->nSize > 1) {
					// A text that arrived without its NUL stops at the member's end.
					fwrite_unlocked(at, 1, strnlen(at, static_cast<size_t>(member->nSize)), file);
				}
				break;
			case FT_WORD:
				PutInteger(static_cast<int>(ReadMember<uint16_t>(at)), file);
				break;
			case FT_DWORD:
				PutInteger(ReadMember<uint32_t>(at), file);
				break;
			case FT_QWORD:
				PutInteger(static_cast<long long>(ReadMember<int64_t>(at)), file);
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
			fputc_unlocked(',', file);
	}
	fputc_unlocked(']', file);
	funlockfile(file);
}

} // namespace zelvo_zrk
