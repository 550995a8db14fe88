// A monitor sink that keeps every report, installed for the life of the object. Reports
// made in a process forked from the one that installed it go nowhere: the child's copy
// of its lock may have been taken, at the fork, by a thread the child does not have.
#ifndef TESTS_SUPPORT_RECORDING_SINK_H
#define TESTS_SUPPORT_RECORDING_SINK_H

#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "event/EventMonitor.h"

class CRecordingSink : public zelvo_zrk::CMonitorSink
{
public:
	struct TReport
	{
		std::string kind;
		int level;
		std::string line;
	};

	explicit CRecordingSink(int threshold = zelvo_zrk::LOG_DEBUG, bool shortPrefix = false)
		: CMonitorSink("test", 7), m_owner(getpid())
	{
		zelvo_zrk::SetMonitorThresholdForTesting(threshold);
		zelvo_zrk::SetMonitorShortPrefixForTesting(shortPrefix);
		zelvo_zrk::SetMonitorSinkForTesting(this);
	}

	~CRecordingSink() override
	{
		zelvo_zrk::SetMonitorSinkForTesting(nullptr);
		zelvo_zrk::SetMonitorThresholdForTesting(0);
		zelvo_zrk::SetMonitorShortPrefixForTesting(false);
	}

	void Write(const char *, int, const char *kind, int level, const char *line, bool) override
	{
		if (getpid() != m_owner)
			return;
		std::lock_guard<std::mutex> guard(m_lock);
		m_reports.push_back(TReport{kind, level, line});
	}

	std::vector<TReport> Reports()
	{
		std::lock_guard<std::mutex> guard(m_lock);
		return m_reports;
	}

	// The connect reports in order, each from "Connect to " on ("Connect to
	// 127.0.0.1:port" or "... Error").
	std::vector<std::string> ConnectReports()
	{
		std::vector<std::string> lines;
		for (const TReport &report : Reports()) {
			size_t at = report.line.find("Connect to ");
			if (at != std::string::npos)
				lines.push_back(report.line.substr(at));
		}
		return lines;
	}

	// True when some report's line contains the text.
	bool Saw(const std::string &text)
	{
		std::lock_guard<std::mutex> guard(m_lock);
		for (const TReport &report : m_reports) {
			if (report.line.find(text) != std::string::npos)
				return true;
		}
		return false;
	}

private:
	const pid_t m_owner;
	std::mutex m_lock;
	std::vector<TReport> m_reports;
};

#endif
