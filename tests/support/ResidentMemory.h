// The calling process's resident memory, as /proc says. Plain system headers only, so
// that test programs, applications run by tests and benchmarks may all use it.
#ifndef TESTS_SUPPORT_RESIDENT_MEMORY_H
#define TESTS_SUPPORT_RESIDENT_MEMORY_H

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Kilobytes, or -1 when /proc cannot be read.
inline long ResidentKilobytes()
{
	FILE *status = fopen("/proc/self/status", "r");
	if (status == nullptr)
		return -1;
	char line[256];
	long kilobytes = -1;
	while (fgets(line, sizeof(line), status) != nullptr) {
		if (strncmp(line, "VmRSS:", 6) == 0) {
			kilobytes = strtol(line + 6, nullptr, 10);
			break;
		}
	}
	fclose(status);
	return kilobytes;
}

#endif
