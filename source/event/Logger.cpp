/*
 * CStdLogger installs itself as the global logger on construction. It writes each formatted
 * message to standard output under its own mutex and flushes before the lock drops.
 */
#include "event/Logger.h"

#include <cstdarg>
#include <cstdio>

namespace zelvo_zrk {

CLogger *g_pLogger = nullptr;

CStdLogger::CStdLogger()
{
	g_pLogger = this;
}

CStdLogger::~CStdLogger()
{
	if (g_pLogger == this)
		g_pLogger = nullptr;
}

void CStdLogger::Output(const char *format, ...)
{
	std::lock_guard<std::mutex> guard(m_lock);
	va_list args;
	va_start(args, format);
	vprintf(format, args);
	va_end(args);
	fflush(stdout);
}

} // namespace zelvo_zrk
