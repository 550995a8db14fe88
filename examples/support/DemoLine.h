// The demos' output: one line per event, the event in a column of its own, then what it
// says. Lines from the API's thread and the demo's own never mix.
#ifndef QORV_EXAMPLES_DEMO_LINE_H
#define QORV_EXAMPLES_DEMO_LINE_H

#include <cstdarg>
#include <cstdio>
#include <mutex>

inline std::mutex &DemoOutputLock()
{
	static std::mutex lock;
	return lock;
}

inline void Line(const char *event, const char *format, ...) __attribute__((format(printf, 2, 3)));

inline void Line(const char *event, const char *format, ...)
{
	std::lock_guard<std::mutex> guard(DemoOutputLock());
	printf("%-15s ", event);
	va_list arguments;
	va_start(arguments, format);
	vprintf(format, arguments);
	va_end(arguments);
	printf("\n");
	fflush(stdout);
}

#endif
