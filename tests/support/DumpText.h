// DumpField's output for one record, as a string.
#ifndef TESTS_SUPPORT_DUMP_TEXT_H
#define TESTS_SUPPORT_DUMP_TEXT_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ftdprotocol/DumpField.h"

// Writes the record through DumpField into an open_memstream buffer, whose text and size are set
// only once fclose runs, then copies that buffer into a string and frees it.
inline std::string Dump(const void *record, const zelvo_zrk::CFieldDescribe *describe)
{
	char *text = nullptr;
	size_t size = 0;
	FILE *file = open_memstream(&text, &size);
	zelvo_zrk::DumpField(record, describe, file);
	fclose(file);
	std::string result(text, size);
	free(text);
	return result;
}

#endif
