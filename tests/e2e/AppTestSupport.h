// Helpers for the end-to-end programs that, like an application, see only the public
// headers: plain system headers, no framework and no GoogleTest.
#ifndef TESTS_E2E_APP_TEST_SUPPORT_H
#define TESTS_E2E_APP_TEST_SUPPORT_H

#include <atomic>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

// The descriptors the process holds open.
inline int CountOpenDescriptors()
{
	DIR *folder = opendir("/proc/self/fd");
	if (folder == nullptr)
		return -1;
	int count = 0;
	while (struct dirent *entry = readdir(folder)) {
		if (entry->d_name[0] != '.')
			count++;
	}
	closedir(folder);
	// Not the descriptor of the listing itself.
	return count - 1;
}

// The C library's clock_gettime with the monotonic clock moved on by offsetMs
// milliseconds. A program that carries its own clock_gettime (every library of the
// process then takes that one) answers with this: QORV_SHIFTED_MONOTONIC_CLOCK does it.
inline int ShiftedClockGettime(clockid_t clock, struct timespec *now, const std::atomic<long long> &offsetMs)
{
	typedef int (*TClockGettime)(clockid_t, struct timespec *);
	static TClockGettime real = reinterpret_cast<TClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
	int result = real != nullptr ? real(clock, now) : static_cast<int>(syscall(SYS_clock_gettime, clock, now));
	if (result == 0 && clock == CLOCK_MONOTONIC) {
		long long offset = offsetMs.load();
		now->tv_sec += static_cast<time_t>(offset / 1000);
		now->tv_nsec += static_cast<long>(offset % 1000) * 1000000L;
		if (now->tv_nsec >= 1000000000L) {
			now->tv_sec++;
			now->tv_nsec -= 1000000000L;
		}
	}
	return result;
}

// Gives the program its own clock_gettime, whose monotonic clock runs ahead by the
// milliseconds that offset (a std::atomic<long long> the macro defines, 0 at first)
// holds; the program moves its clock with offset.fetch_add.
#define QORV_SHIFTED_MONOTONIC_CLOCK(offset)                                \
	static std::atomic<long long> offset{0};                                  \
	extern "C" int clock_gettime(clockid_t clock, struct timespec *now)      \
	{                                                                         \
		return ShiftedClockGettime(clock, now, offset);                       \
	}

#endif
