// The text form of one unpacked field, as the request and response logs write it:
// [ClassName,Member,value,Member,value,...]. Secret members are written with an empty value.
#ifndef ZRK_DUMP_FIELD_H
#define ZRK_DUMP_FIELD_H

#include <cstdio>

#include "ftdprotocol/FieldDescribe.h"

namespace zelvo_zrk {

void DumpField(const void *record, const CFieldDescribe *describe, FILE *file);

} // namespace zelvo_zrk

#endif
