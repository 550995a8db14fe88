// The calling process's resident memory, as /proc says. Plain system headers only, so
// that test programs, applications run by tests and benchmarks may all use it.
#ifndef TESTS_SUPPORT_RESIDENT_MEMORY_H
#define TESTS_SUPPORT_RESIDENT_MEMORY_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// The kilobytes of a line of /proc/self/status ("VmRSS:", "VmHWM:"), or -1 when /proc
// cannot be read.
inline long StatusKilobytes(const char *field)
{
	FILE *status = fopen("/proc/self/status", "r");
	if (status == nullptr)
		return -1;
	char line[256];
	long kilobytes = -1;
	size_t length = strlen(field);
	while (fgets(line, sizeof(line), status) != nullptr) {
		if (strncmp(line, field, length) == 0) {
			kilobytes = strtol(line + length, nullptr, 10);
			break;
		}
	}
	fclose(status);
	return kilobytes;
}

// Kilobytes resident now, or -1 when /proc cannot be read.
inline long ResidentKilobytes()
{
	return StatusKilobytes("VmRSS:");
}

// The most kilobytes resident since the process started or the peak was last reset.
inline long PeakResidentKilobytes()
{
	return StatusKilobytes("VmHWM:");
}

// The peak starts again from what is resident now; false when the system does not let it.
inline bool ResetResidentPeak()
{
	int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	bool reset = write(fd, "5", 1) == 1;
	close(fd);
	return reset;
}

#endif
