// An object's resume record (the trading day and data center of its last login answer,
// in the flow path's TraderApiresume.con, which the next start's logins carry) is
// replaced whole or not at all. The application is e2e_resume_app (the public headers
// and the trader library alone), run as a child of this test against a test front here:
// a first run logs in and leaves a record; a second run, with a new trading day at the
// front, is killed or refused by the system where the library writes the new record; a
// third run must find the first run's record whole, before Init and in its login.
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/SpawnToFile.h"
#include "support/TestFiles.h"
#include "testfront/TestFront.h"

using qorv_testfront::CTestFront;
using qorv_testfront::TFrontRequest;

namespace {

// A bound on a run of the application, which takes well under a second when nothing hangs.
const int CHILD_BOUND_SECONDS = 120;
const int KILLED = 128 + SIGKILL;

const char *const RESUME_FILE = "TraderApiresume.con";

struct TFaultCase
{
	const char *name;
	// e2e_resume_app's fault at the second run's record.
	const char *fault;
	// The second run's status: killed, or ended normally with its record left unwritten.
	int status;
};

void PrintTo(const TFaultCase &faultCase, std::ostream *out)
{
	*out << faultCase.name;
}

const TFaultCase CASES[] = {
	{"KilledBeforeTheWrite", "kill-before-write", KILLED},
	{"KilledAfterTheWrite", "kill-after-write", KILLED},
	{"KilledBeforeTheRecordIsInPlace", "kill-before-rename", KILLED},
	{"WriteFailsWithNoSpace", "enospc-at-write", 0},
	{"SyncFailsWithIoError", "eio-at-fsync", 0},
};

class ResumeRecord : public ::testing::TestWithParam<TFaultCase>
{
protected:
	void SetUp() override { ASSERT_TRUE(m_Front.Start()) << m_Front.GetError(); }
	void TearDown() override { m_Front.Stop(); }

	TProgramRun Run(const char *fault)
	{
		return RunToEnd({RESUME_APP_PROGRAM, m_Folder.FlowPath(), m_Front.GetAddress(), fault},
			m_Folder.File("app.out"), CHILD_BOUND_SECONDS,
			"(killed: still running after " + std::to_string(CHILD_BOUND_SECONDS) + " s)\n");
	}
	std::string Record() { return ReadWholeFile(m_Folder.File(RESUME_FILE)); }
	// The files beside the record whose names start with its own and a '.'.
	std::vector<std::string> FilesBesideTheRecord()
	{
		std::vector<std::string> names;
		DIR *listing = opendir(m_Folder.File("").c_str());
		if (listing == nullptr)
			return names;
		std::string prefix = std::string(RESUME_FILE) + ".";
		while (struct dirent *entry = readdir(listing)) {
			std::string name = entry->d_name;
			if (name.compare(0, prefix.size(), prefix) == 0)
				names.push_back(name);
		}
		closedir(listing);
		return names;
	}

	CTestFront m_Front{"tcp://127.0.0.1:0"};
	CScratchFolder m_Folder;
};

} // namespace

TEST_P(ResumeRecord, TheNextStartFindsThePreviousRecordWhole)
{
	const TFaultCase &c = GetParam();

	// The first run has no record before Init and leaves the login answer's.
	m_Front.SetTradingDay("20260105");
	m_Front.SetDataCenterID(3);
	TProgramRun first = Run("none");
	ASSERT_EQ(first.Status, 0) << first.Output;
	EXPECT_NE(first.Output.find("before init: []\n"), std::string::npos) << first.Output;
	EXPECT_NE(first.Output.find("logged in: [20260105]\n"), std::string::npos) << first.Output;
	ASSERT_EQ(Record(), "1,20260105,3\n");
	EXPECT_EQ(FilesBesideTheRecord(), std::vector<std::string>());

	// The second run reads it, and is killed or refused at the new one.
	m_Front.SetTradingDay("20260106");
	m_Front.SetDataCenterID(4);
	TProgramRun second = Run(c.fault);
	EXPECT_EQ(second.Status, c.status) << second.Output;
	EXPECT_NE(second.Output.find("before init: [20260105]\n"), std::string::npos) << second.Output;
	EXPECT_EQ(Record(), "1,20260105,3\n");
	// A kill leaves at most the file the new record was going to; a refusal removes it.
	std::vector<std::string> strays = FilesBesideTheRecord();
	EXPECT_LE(strays.size(), c.status == KILLED ? 1u : 0u);
	for (const std::string &name : strays) {
		EXPECT_TRUE(std::regex_match(name, std::regex("TraderApiresume\\.con\\.tmp-[A-Za-z0-9]{6}"))) << name;
		std::string text = ReadWholeFile(m_Folder.File(name));
		EXPECT_TRUE(text == "" || text == "1,20260106,4\n") << name << ": [" << text << "]";
	}

	// The third run finds the first run's record: before Init, and in its login (a
	// subscribed topic makes the login carry the record's day and data center).
	m_Front.ClearRequests();
	TProgramRun third = Run("none");
	ASSERT_EQ(third.Status, 0) << third.Output;
	EXPECT_NE(third.Output.find("before init: [20260105]\n"), std::string::npos) << third.Output;
	EXPECT_NE(third.Output.find("logged in: [20260106]\n"), std::string::npos) << third.Output;
	std::vector<TFrontRequest> logins = m_Front.GetRequests(zelvo_zrk::TID_ReqUserLogin);
	ASSERT_EQ(logins.size(), 1u);
	std::vector<CFTDQorvReqUserLoginField> records = logins[0].Records<CFTDQorvReqUserLoginField>();
	ASSERT_EQ(records.size(), 1u);
	EXPECT_STREQ(records[0].TradingDay, "20260105");
	EXPECT_EQ(records[0].DataCenterID, 3);
	// Its own login answer replaces the record; another process's file is left alone.
	EXPECT_EQ(Record(), "1,20260106,4\n");
	EXPECT_EQ(FilesBesideTheRecord(), strays);
}

INSTANTIATE_TEST_SUITE_P(Faults, ResumeRecord, ::testing::ValuesIn(CASES),
	[](const ::testing::TestParamInfo<TFaultCase> &info) { return std::string(info.param.name); });
