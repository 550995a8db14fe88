// Installs a monitor sink for the life of the object and keeps every report line.
#ifndef TESTS_SUPPORT_REPORT_CAPTURE_H
#define TESTS_SUPPORT_REPORT_CAPTURE_H

#include <mutex>
#include <string>
#include <vector>

#include "event/EventMonitor.h"

class CReportCapture : public zelvo_zrk::CMonitorSink
{
public:
	struct TReport
	{
		int level;
		std::string line;
	};

	CReportCapture() : CMonitorSink("capture", 1)
	{
		zelvo_zrk::SetMonitorThresholdForTesting(zelvo_zrk::LOG_DEBUG);
		zelvo_zrk::SetMonitorSinkForTesting(this);
	}

	~CReportCapture() override
	{
		zelvo_zrk::SetMonitorSinkForTesting(nullptr);
		zelvo_zrk::SetMonitorThresholdForTesting(0);
	}

	void Write(const char *, int, const char *, int level, const char *line, bool) override
	{
		std::lock_guard<std::mutex> guard(m_lock);
		m_reports.push_back(TReport{level, line});
	}

	std::vector<TReport> Reports()
	{
		std::lock_guard<std::mutex> guard(m_lock);
		return m_reports;
	}

	size_t Count()
	{
		std::lock_guard<std::mutex> guard(m_lock);
		return m_reports.size();
	}

	// The line of the only report, or "" (and the count) when there is not exactly one.
	std::string Only()
	{
		std::lock_guard<std::mutex> guard(m_lock);
		if (m_reports.size() != 1)
			return "<" + std::to_string(m_reports.size()) + " reports>";
		return m_reports[0].line;
	}

	void Reset()
	{
		std::lock_guard<std::mutex> guard(m_lock);
		m_reports.clear();
	}

private:
	std::mutex m_lock;
	std::vector<TReport> m_reports;
};

#endif
