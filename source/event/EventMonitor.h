// The process-wide event monitor: reports with a level and a category, handed to a
// report sink when one is installed. The libraries install none, so a report costs
// two comparisons; tests install one to see what the framework reports.
#ifndef ZRK_EVENT_MONITOR_H
#define ZRK_EVENT_MONITOR_H

#include <cstdio>

namespace zelvo_zrk {

enum
{
	LOG_NONE = 0,
	LOG_EMERGENCY = 1,
	LOG_CRITICAL = 2,
	LOG_ERROR = 3,
	LOG_WARNING = 4,
	LOG_INFO = 5,
	LOG_DEBUG = 6
};

// Longest report line, without its terminating zero.
const int MAX_REPORT_LINE = 4095;

class IMonitorIndex
{
public:
	virtual ~IMonitorIndex() {}
	// Nothing in the framework calls this; monitor objects describe themselves here.
	virtual void Describe() = 0;
};

// Base of every monitor object; keeps the process-wide registry of monitor objects.
class CMonitorIndex : public IMonitorIndex
{
public:
	CMonitorIndex();
	~CMonitorIndex() override;
};

// Where reports go once installed: a name, an identifier and a write operation.
class CMonitorSink
{
public:
	CMonitorSink(const char *name, int id) : m_pszName(name), m_nId(id) {}
	virtual ~CMonitorSink() {}
	virtual void Write(const char *name, int id, const char *kind, int level, const char *line, bool flag) = 0;
	const char *GetName() const { return m_pszName; }
	int GetId() const { return m_nId; }

private:
	const char *m_pszName;
	int m_nId;
};

class CEventMonitor : public CMonitorIndex
{
public:
	CEventMonitor();
	~CEventMonitor() override;
	void Describe() override;

	// Formats "%s %d " (category, level), or "%s " with the short prefix, then the
	// caller's text, into one line of at most 4095 characters for the sink. Dropped at
	// once without a sink or above the threshold. Safe from any thread.
	void ReportEvent(int level, const char *category, const char *format, ...)
		__attribute__((format(printf, 4, 5)));

	// Name of a level (LOG_NONE .. LOG_DEBUG), or "" outside the table.
	const char *GetLevelName(int level) const;

private:
	const char *const *m_pLevelNames;
};

// The library's monitor (never destroyed).
extern CEventMonitor &g_EventMonitor;

// The monitor settings. The libraries never change them; these exist for tests.
void SetMonitorSinkForTesting(CMonitorSink *sink);
void SetMonitorThresholdForTesting(int threshold);
void SetMonitorShortPrefixForTesting(bool shortPrefix);

// Ready-made line formatters for sinks: the local time as "%b %d %H:%M:%S", then
// "%s %s %s %d[%d]: %s %s\n" over the time text and the given values.
void WriteMonitorLine(FILE *file, const char *text1, const char *text2, int number1, int number2,
	const char *text3, const char *text4);
int FormatMonitorLine(char *buffer, int size, const char *text1, const char *text2, int number1,
	int number2, const char *text3, const char *text4);

} // namespace zelvo_zrk

#endif
