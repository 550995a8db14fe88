/*
 * Checks the event monitor's level filter, line prefixes, cut-off and level names, the monitor
 * line formatter, the fatal stops' output and exit status, the error objects' stored values, and
 * that the standard logger keeps lines whole under two writers. Reports go through g_EventMonitor
 * to a CRecordingSink built in the test's scope. Where no sink exists, captured standard output
 * shows nothing was written. Fatal stops run in death-test children that send standard output to
 * standard error, because the death test matches only standard error.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>

#include "event/ErrorObjects.h"
#include "event/EventMonitor.h"
#include "event/FatalStop.h"
#include "event/Logger.h"
#include "support/RecordingSink.h"
#include "support/StdoutCapture.h"

using namespace zelvo_zrk;

TEST(EventMonitor, WithoutSinkNothingIsDelivered)
{
	// No sink is installed by the libraries: a report of any level is dropped.
	CStdoutCapture capture;
	// Covers every level from LOG_NONE through LOG_DEBUG, so neither end of the range is
	// delivered.
	for (int level = LOG_NONE; level <= LOG_DEBUG; level++)
		g_EventMonitor.ReportEvent(level, "zrk_frame", "%s", "x");
	EXPECT_EQ(capture.Finish(), "");
}

TEST(EventMonitor, ThresholdAndPrefixes)
{
	{
		// With threshold LOG_WARNING, the LOG_WARNING (4) and LOG_CRITICAL (2) reports pass and
		// LOG_INFO is dropped. Each line is the module name, the level number and the formatted
		// text.
		CRecordingSink sink(LOG_WARNING);
		g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame", "x");
		g_EventMonitor.ReportEvent(LOG_INFO, "zrk_frame", "dropped");
		g_EventMonitor.ReportEvent(LOG_CRITICAL, "protocol", "n=%d", 12);
		auto reports = sink.Reports();
		ASSERT_EQ(reports.size(), 2u);
		EXPECT_EQ(reports[0].line, "zrk_frame 4 x");
		EXPECT_EQ(reports[0].kind, "event");
		EXPECT_EQ(reports[0].level, LOG_WARNING);
		EXPECT_EQ(reports[1].line, "protocol 2 n=12");
	}
	{
		// The second argument true leaves the level number out of the prefix.
		CRecordingSink sink(LOG_WARNING, true);
		g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame", "x");
		auto reports = sink.Reports();
		ASSERT_EQ(reports.size(), 1u);
		EXPECT_EQ(reports[0].line, "zrk_frame x");
	}
}

TEST(EventMonitor, LongTextIsCutAt4095Characters)
{
	CRecordingSink sink;
	// The 12-character prefix "zrk_frame 5 " plus 5000 characters is cut to 4095, which leaves
	// 4083 of the 'y' characters.
	std::string text(5000, 'y');
	g_EventMonitor.ReportEvent(LOG_INFO, "zrk_frame", "%s", text.c_str());
	auto reports = sink.Reports();
	ASSERT_EQ(reports.size(), 1u);
	EXPECT_EQ(reports[0].line.size(), 4095u);
	EXPECT_EQ(reports[0].line.compare(0, 12, "zrk_frame 5 "), 0);
}

TEST(EventMonitor, LevelNames)
{
	EXPECT_STREQ(g_EventMonitor.GetLevelName(LOG_EMERGENCY), "LOG_EMERGENCY");
	EXPECT_STREQ(g_EventMonitor.GetLevelName(LOG_DEBUG), "LOG_DEBUG");
	// A level with no name gives an empty string rather than null.
	EXPECT_STREQ(g_EventMonitor.GetLevelName(7), "");
}

TEST(EventMonitor, SinkLineFormatters)
{
	char line[256];
	int length = FormatMonitorLine(line, sizeof(line), "host", "app", 3, 42, "Connect", "up");
	ASSERT_GT(length, 0);
	// "%b %d %H:%M:%S" is 15 characters, then the fields.
	EXPECT_STREQ(line + 15, " host app 3[42]: Connect up\n");
	// A buffer of size 0 gives length 0.
	EXPECT_EQ(FormatMonitorLine(line, 0, "a", "b", 1, 2, "c", "d"), 0);
}

// The four fatal stops. Standard output is sent to standard error inside the dying
// child so the death test can match it.
struct TFatalCase
{
	// Chooses the word that starts the line, such as DesignError.
	EFatalForm form;
	const char *expected; // the whole visible output
};

// Runs the one death test once for each TFatalCase listed below.
class FatalStopDeathTest : public ::testing::TestWithParam<TFatalCase>
{
};

TEST_P(FatalStopDeathTest, WritesItsLineAndEndsWithFailure)
{
	const TFatalCase &c = GetParam();
	// The regex is anchored with ^ and $, so the stop's line must be the child's only output.
	EXPECT_EXIT(
		{
			dup2(STDERR_FILENO, STDOUT_FILENO);
			FatalStop(c.form, "Invalid location", "ServiceName.cpp", 42);
		},
		::testing::ExitedWithCode(FATAL_EXIT_STATUS), c.expected);
}

// All four forms share the message, file and line, and only the leading word differs.
INSTANTIATE_TEST_SUITE_P(Forms, FatalStopDeathTest,
	::testing::Values(
		TFatalCase{FATAL_DESIGN_ERROR, "^DesignError:Invalid location in line 42 of file ServiceName.cpp\n$"},
		TFatalCase{FATAL_RUNTIME_ERROR, "^RuntimeError:Invalid location in line 42 of file ServiceName.cpp\n$"},
		// Nothing on standard output; one line on standard error says why.
		TFatalCase{FATAL_EMERGENCY_EXIT, "^EmergencyExit:Invalid location in line 42 of file ServiceName.cpp\n$"},
		TFatalCase{FATAL_CHANNEL_ERROR, "^ChannelError:Invalid location in line 42 of file ServiceName.cpp\n$"}));

TEST(FatalStopMacroDeathTest, ReportsToTheSinkAndNeverReturns)
{
	// The macro supplies the caller's file and line, so the regex accepts any line number and any
	// path ending in MonitorTest.cpp. The printf after it would break the $ anchor, so a match
	// also shows the macro does not return.
	EXPECT_EXIT(
		{
			dup2(STDERR_FILENO, STDOUT_FILENO);
			CRecordingSink sink;
			ZRK_RUNTIME_ERROR("Invalid location");
			printf("after the stop\n"); // never runs
		},
		::testing::ExitedWithCode(FATAL_EXIT_STATUS), "^RuntimeError:Invalid location in line [0-9]+ of file .*MonitorTest.cpp\n$");
}

TEST(ErrorObjects, KeepTheirValues)
{
	CDesignError design("bad design", "a.cpp", 7);
	CRuntimeError runtime("bad run", "b.cpp", 9);
	EXPECT_STREQ(design.GetMessage(), "bad design");
	EXPECT_STREQ(design.GetFile(), "a.cpp");
	EXPECT_EQ(design.GetLine(), 7);
	EXPECT_STREQ(runtime.GetMessage(), "bad run");
	EXPECT_STREQ(runtime.GetFile(), "b.cpp");
	EXPECT_EQ(runtime.GetLine(), 9);
}

TEST(StdLogger, ConcurrentWritersProduceWholeLines)
{
	// Output must reach the standard logger, because that is what CStdoutCapture collects.
	ASSERT_EQ(g_pLogger, &g_StdLogger);
	const int lines = 2000;
	CStdoutCapture capture;
	// Each writer prints 2000 lines of 60 copies of its letter, a '|' and the index.
	auto writer = [&](char c) {
		std::string text(60, c);
		for (int i = 0; i < lines; i++)
			g_pLogger->Output("%s|%d\n", text.c_str(), i);
	};
	std::thread a(writer, 'a');
	std::thread b(writer, 'b');
	a.join();
	b.join();
	std::string out = capture.Finish();
	size_t start = 0;
	int count = 0;
	// Splits the output at newlines and requires each line to be 60 of one letter and then '|', so
	// text from both threads mixed inside one line fails.
	while (start < out.size()) {
		size_t end = out.find('\n', start);
		ASSERT_NE(end, std::string::npos);
		std::string line = out.substr(start, end - start);
		ASSERT_GE(line.size(), 61u);
		char c = line[0];
		ASSERT_TRUE(c == 'a' || c == 'b');
		EXPECT_EQ(line.find_first_not_of(c), 60u) << line;
		EXPECT_EQ(line[60], '|');
		count++;
		start = end + 1;
	}
	// Two writers times 2000 lines gives 4000 whole lines.
	EXPECT_EQ(count, 2 * lines);
}
