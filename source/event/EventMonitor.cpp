/*
 * Holds the monitor settings as process-wide atomics and routes each report through them.
 * ReportEvent drops a report when no sink is installed or its level is above the threshold.
 * Otherwise it formats a prefix and the caller's text into one bounded line and hands it to the
 * sink's Write. The sink pointer is stored with release and read with acquire, so a report sees a
 * fully built sink. The line formatters stamp the local time from the platform clock for sinks
 * that print.
 */
#include "event/EventMonitor.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "platform/ForkGate.h"

namespace zelvo_zrk {

namespace {

// Constant-initialised, so reports made by other statics before the monitor object is
// constructed read valid settings.
std::atomic<CMonitorSink *> g_pSink{nullptr};
// Starts at 0, so until a test raises it every report with a level above LOG_NONE is dropped.
std::atomic<int> g_nThreshold{0};
std::atomic<bool> g_bShortPrefix{false};

// Indexed by level value, so its order must match the LOG_ enum from 0 to 6.
const char *const g_levelNames[] = {"LOG_NONE", "LOG_EMERGENCY", "LOG_CRITICAL", "LOG_ERROR",
	"LOG_WARNING", "LOG_INFO", "LOG_DEBUG"};

// The registry of monitor objects: created by the first construction, never destroyed.
struct TMonitorRegistry
{
	std::mutex lock;
	std::vector<CMonitorIndex *> entries;
};

TMonitorRegistry *GetMonitorRegistry()
{
	// Allocated once and never freed, so monitor objects destroyed during static teardown still
	// find a live registry and lock.
	static TMonitorRegistry *registry = new TMonitorRegistry;
	return registry;
}

} // namespace

CMonitorIndex::CMonitorIndex()
{
	GetMonitorRegistry();
}

CMonitorIndex::~CMonitorIndex()
{
	TMonitorRegistry *registry = GetMonitorRegistry();
	std::lock_guard<std::mutex> guard(registry->lock);
	std::vector<CMonitorIndex *> &entries = registry->entries;
	entries.erase(std::remove(entries.begin(), entries.end(), this), entries.end());
}

CEventMonitor::CEventMonitor() : m_pLevelNames(g_levelNames)
{
}

CEventMonitor::~CEventMonitor()
{
	m_pLevelNames = nullptr;
}

void CEventMonitor::Describe()
{
}

const char *CEventMonitor::GetLevelName(int level) const
{
	// Negative levels and levels past LOG_DEBUG would index outside the seven names, and after
	// destruction the table pointer is null; both cases give "" instead.
	if (m_pLevelNames == nullptr || level < LOG_NONE || level > LOG_DEBUG)
		return "";
	return m_pLevelNames[level];
}

void CEventMonitor::ReportEvent(int level, const char *category, const char *format, ...)
{
	CMonitorSink *sink = g_pSink.load(std::memory_order_acquire);
	if (sink == nullptr)
		return;
	if (level > g_nThreshold.load(std::memory_order_relaxed))
		return;

	char line[MAX_REPORT_LINE + 1];
	int used;
	if (g_bShortPrefix.load(std::memory_order_relaxed))
		used = snprintf(line, sizeof(line), "%s ", category);
	else
		used = snprintf(line, sizeof(line), "%s %d ", category, level);
	if (used < 0)
		used = 0;
	// Skips the caller's text when the prefix already fills the line, since snprintf then reports
	// the untruncated length. For example, with category "Pipe" and level 3 the prefix is "Pipe 3
	// ", used is 7, and the text gets the remaining 4089 bytes.
	if (used < static_cast<int>(sizeof(line)) - 1) {
		va_list args;
		va_start(args, format);
		vsnprintf(line + used, sizeof(line) - used, format, args);
		va_end(args);
	}
	line[MAX_REPORT_LINE] = '\0';
	sink->Write(sink->GetName(), sink->GetId(), "event", level, line, false);
}

void SetMonitorSinkForTesting(CMonitorSink *sink)
{
	g_pSink.store(sink, std::memory_order_release);
}

void SetMonitorThresholdForTesting(int threshold)
{
	g_nThreshold.store(threshold, std::memory_order_relaxed);
}

void SetMonitorShortPrefixForTesting(bool shortPrefix)
{
	g_bShortPrefix.store(shortPrefix, std::memory_order_relaxed);
}

namespace {

void FormatLocalTime(char *text, size_t size)
{
	time_t seconds;
	int milliseconds;
	GetClock()->RealTime(&seconds, &milliseconds);
	if (!PlatformFormatLocalTime(seconds, "%b %d %H:%M:%S", text, size) && size > 0)
		text[0] = '\0';
}

} // namespace

void WriteMonitorLine(FILE *file, const char *text1, const char *text2, int number1, int number2,
	const char *text3, const char *text4)
{
	char timeText[64];
	FormatLocalTime(timeText, sizeof(timeText));
	fprintf(file, "%s %s %s %d[%d]: %s %s\n", timeText, text1, text2, number1, number2, text3, text4);
}

int FormatMonitorLine(char *buffer, int size, const char *text1, const char *text2, int number1,
	int number2, const char *text3, const char *text4)
{
	if (buffer == nullptr || size <= 0)
		return 0;
	char timeText[64];
	FormatLocalTime(timeText, sizeof(timeText));
	// Returns what snprintf returns: the full length, which exceeds size - 1 when the line was cut
	// short.
	return snprintf(buffer, size, "%s %s %s %d[%d]: %s %s\n", timeText, text1, text2, number1, number2,
		text3, text4);
}

} // namespace zelvo_zrk
