// The user API object's state that outlives it and what the server's answers change in
// it, without a connection: the resume file, the topic counter files, subscriptions,
// login answers and dissemination notices as the response callback receives them.
#include <atomic>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "datastruct/Utility.h"
#include "event/FatalStop.h"
#include "ftdprotocol/FTDCSubEndPoint.h"
#include "qorvuserapi/FtdcUserSubscriber.h"
#include "qorvuserapi/UserFlow.h"
#include "support/VirtualSlot.h"
#include "qorvuserapi/UserFlow.h"
#include "support/NullUserSpi.h"
#include "support/StdoutCapture.h"
#include "qorvuserapi/UserApiTestSupport.h"

using namespace zelvo_zrk;

namespace {

const char *const RESUME_FILE = "TraderApiresume.con";

class CLoginSpi : public CNullUserSpi
{
public:
	void OnRspUserLogin(CFTDQorvRspUserLoginField *, CFTDQorvRspInfoField *pRspInfo, int, bool) override
	{
		m_nLogins++;
		m_nLastError = pRspInfo != nullptr ? pRspInfo->ErrorID : -12345;
	}
	void OnRspQueryUserLogin(CFTDQorvRspUserLoginField *, CFTDQorvRspInfoField *, int, bool) override
	{
		m_nQueryLogins++;
	}
	int m_nLogins = 0;
	int m_nQueryLogins = 0;
	int m_nLastError = 0;
};

// A counter-file line as the library writes it.
std::string CounterLine(int phase, int count)
{
	char line[64];
	snprintf(line, sizeof(line), "%5d,%10d\n", phase, count);
	return line;
}

int DayPhase(const char *tradingDay)
{
	return static_cast<uint16_t>(DateToDayNumber(tradingDay));
}

} // namespace

// ---------------------------------------------------------------------------------------
// Resume file

struct TResumeCase
{
	const char *name;
	bool exists;
	const char *content;
	const char *tradingDay;
	int dataCenterID;
	const char *fileAfter;
};

TEST(ResumeFileTest, ReadAtConstructionAndReplacedWhenInvalid)
{
	const TResumeCase cases[] = {
		{"missing", false, "", "", 0, "1,,0\n"},
		{"valid", true, "1,20261214,3\n", "20261214", 3, "1,20261214,3\n"},
		{"valid without line feed", true, "1,20261214,3", "20261214", 3, "1,20261214,3"},
		{"nine-digit day keeps eight", true, "1,202612149,3\n", "20261214", 3, "1,202612149,3\n"},
		{"empty day", true, "1,,0\n", "", 0, "1,,0\n"},
		{"version 2", true, "2,20261214,3\n", "", 0, "1,,0\n"},
		{"four values", true, "1,20261214,3,4\n", "", 0, "1,,0\n"},
		{"two values", true, "1,20261214\n", "", 0, "1,,0\n"},
		{"empty file", true, "", "", 0, "1,,0\n"},
		{"only a line feed", true, "\n", "", 0, "1,,0\n"},
	};
	for (const TResumeCase &c : cases) {
		SCOPED_TRACE(c.name);
		CScratchFolder folder;
		if (c.exists) {
			ASSERT_TRUE(WriteWholeFile(folder.File(RESUME_FILE), c.content));
		}
		CUserApiHolder api(folder.FlowPath());
		EXPECT_STREQ(api->GetTradingDay(), c.tradingDay);
		EXPECT_EQ(api->GetResume().DataCenterID, c.dataCenterID);
		EXPECT_EQ(ReadWholeFile(folder.File(RESUME_FILE)), c.fileAfter);
	}
}

TEST(ResumeFileTest, NamedByFlowPathAndInstance)
{
	CScratchFolder folder;
	{
		CUserApiHolder api(folder.FlowPath() + "md_", g_MduserApiProfile, "MduserApi");
	}
	EXPECT_EQ(ReadWholeFile(folder.File("md_MduserApiresume.con")), "1,,0\n");
}

TEST(ResumeFileTest, AFileThatCannotBeWrittenIsIgnored)
{
	CScratchFolder folder;
	CUserApiHolder api(folder.FlowPath() + "no/such/folder/");
	EXPECT_STREQ(api->GetTradingDay(), "");
	CTestPackage answer(TID_RspUserLogin);
	FillLoginAnswer(&answer, "20261214", 2, 0);
	api->HandleResponse(&answer, nullptr);
	// The record in memory still holds the new day.
	EXPECT_STREQ(api->GetTradingDay(), "20261214");
}

TEST(ResumeFileDeathTest, ARecordThatCannotBeReadIsLeftForTheNextStart)
{
	// A record that is there but cannot be read (here one its owner may only write, read
	// by that owner: root reads every file, so a root run reads it as user 65534) is not
	// taken for a missing one: the object starts with an empty day and the record stays
	// for the next start; the next login's record replaces it.
	CScratchFolder folder;
	const uid_t user = geteuid() == 0 ? 65534 : geteuid();
	const gid_t group = geteuid() == 0 ? 65534 : getegid();
	const std::string path = folder.File(RESUME_FILE);
	ASSERT_TRUE(WriteWholeFile(path, "1,20261214,3\n"));
	ASSERT_EQ(chown(folder.File("").c_str(), user, group), 0);
	ASSERT_EQ(chown(path.c_str(), user, group), 0);
	ASSERT_EQ(chmod(path.c_str(), 0200), 0);
	EXPECT_EXIT(
		{
			if (geteuid() == 0 &&
				(setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 ||
					setresuid(user, user, user) != 0))
				_exit(2);
			bool started;
			{
				CUserApiHolder api(folder.FlowPath());
				started = api->GetTradingDay()[0] == '\0';
			}
			if (!started || ReadWholeFile(path) != "<missing>")
				_exit(3);
			if (chmod(path.c_str(), 0600) != 0 || ReadWholeFile(path) != "1,20261214,3\n" ||
				chmod(path.c_str(), 0200) != 0)
				_exit(4);
			{
				CUserApiHolder api(folder.FlowPath());
				CTestPackage answer(TID_RspUserLogin);
				FillLoginAnswer(&answer, "20261215", 2, 0);
				api->HandleResponse(&answer, nullptr);
			}
			_exit(0);
		},
		::testing::ExitedWithCode(0), "");
	EXPECT_EQ(ReadWholeFile(path), "1,20261215,2\n");
}

TEST(ResumeFileTest, ALinkIsWrittenThroughButADeviceOrFolderNever)
{
	// A link is read through, and the record it names is replaced, the link staying as it
	// is; a device or a folder at the end is never written, nor anything in its place.
	// The record in memory holds the login answer's day in every case.
	enum TKind
	{
		LINK_TO_A_RECORD,
		LINK_TO_A_DEVICE,
		FOLDER,
	};
	struct TCase
	{
		const char *name;
		TKind kind;
		const char *dayRead;
		const char *recordAfter;
	};
	const TCase cases[] = {
		{"a link to a record elsewhere", LINK_TO_A_RECORD, "20261213", "1,20261215,2\n"},
		{"a link to /dev/null", LINK_TO_A_DEVICE, "", "1,20261213,4\n"},
		{"a folder", FOLDER, "", "1,20261213,4\n"},
	};
	for (const TCase &c : cases) {
		SCOPED_TRACE(c.name);
		CScratchFolder folder;
		CScratchFolder elsewhere;
		const std::string path = folder.File(RESUME_FILE);
		const std::string target = elsewhere.File("record");
		ASSERT_TRUE(WriteWholeFile(target, "1,20261213,4\n"));
		if (c.kind == LINK_TO_A_RECORD) {
			ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
		} else if (c.kind == LINK_TO_A_DEVICE) {
			ASSERT_EQ(symlink("/dev/null", path.c_str()), 0);
		} else {
			ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
		}
		struct stat before;
		ASSERT_EQ(lstat(path.c_str(), &before), 0);
		CUserApiHolder api(folder.FlowPath());
		EXPECT_STREQ(api->GetTradingDay(), c.dayRead);
		CTestPackage answer(TID_RspUserLogin);
		FillLoginAnswer(&answer, "20261215", 2, 0);
		api->HandleResponse(&answer, nullptr);
		EXPECT_STREQ(api->GetTradingDay(), "20261215");
		struct stat after;
		ASSERT_EQ(lstat(path.c_str(), &after), 0);
		EXPECT_EQ(after.st_ino, before.st_ino);
		EXPECT_EQ(after.st_mode, before.st_mode);
		EXPECT_EQ(ReadWholeFile(target), c.recordAfter);
		// Nothing beside either.
		for (const CScratchFolder *each : {&folder, &elsewhere}) {
			DIR *names = opendir(each->File("").c_str());
			ASSERT_NE(names, nullptr);
			int count = 0;
			while (struct dirent *entry = readdir(names))
				count += entry->d_name[0] != '.' ? 1 : 0;
			closedir(names);
			EXPECT_EQ(count, 1);
		}
	}
}

// ---------------------------------------------------------------------------------------
// Login answers on the response callback

struct TLoginAnswerCase
{
	const char *name;
	uint32_t tid;
	bool withLogin;
	bool withRspInfo;
	int errorID;
	bool withLimits;
	// Expected:
	int callbacks;
	const char *resumeFile;
	bool limitsApplied;
};

TEST(LoginAnswerTest, LimitsApplyWhateverTheErrorResumeAndPhasesOnlyWithout)
{
	const TLoginAnswerCase cases[] = {
		{"accepted with limits", TID_RspUserLogin, true, true, 0, true, 1, "1,20261215,2\n", true},
		{"accepted without limits", TID_RspUserLogin, true, true, 0, false, 1, "1,20261215,2\n", false},
		{"refused with limits", TID_RspUserLogin, true, true, 1, true, 1, "1,,0\n", true},
		{"query login accepted", TID_RspQueryUserLogin, true, true, 0, true, 1, "1,20261215,2\n", true},
		{"no RspInfo: dropped", TID_RspUserLogin, true, false, 0, true, 0, "1,,0\n", false},
		{"no login record: dropped", TID_RspUserLogin, false, true, 0, true, 0, "1,,0\n", false},
	};
	for (const TLoginAnswerCase &c : cases) {
		SCOPED_TRACE(c.name);
		CScratchFolder folder;
		ASSERT_TRUE(WriteWholeFile(folder.File("Private.con"), CounterLine(7, 42)));
		CUserApiHolder api(folder.FlowPath());
		CLoginSpi spi;
		api->RegisterSpi(&spi);
		api->SubscribePrivateTopic(RESUME_FROM_RECEIVED);
		CFtdcUserSubscriber *dialog = api->GetSubscriber(SERIES_DIALOG);
		CFtdcUserSubscriber *query = api->GetSubscriber(SERIES_QUERY);
		ASSERT_EQ(dialog->CheckFlowControl(), 0);
		ASSERT_EQ(query->CheckFlowControl(), 0);

		CTestPackage answer(c.tid);
		CFTDQorvRspUserLoginField login;
		snprintf(login.TradingDay, sizeof(login.TradingDay), "%s", "20261215");
		login.DataCenterID = 2;
		CFTDQorvRspInfoField rspInfo;
		rspInfo.ErrorID = c.errorID;
		CFTDQorvApiReqLimitField limits = Limits(6, 2, 8, 3);
		if (c.withLogin)
			answer.Add(login);
		if (c.withRspInfo)
			answer.Add(rspInfo);
		if (c.withLimits)
			answer.Add(limits);
		EXPECT_EQ(api->HandleResponse(&answer, nullptr), 0);

		EXPECT_EQ(spi.m_nLogins + spi.m_nQueryLogins, c.callbacks);
		EXPECT_EQ(ReadWholeFile(folder.File(RESUME_FILE)), c.resumeFile);
		bool accepted = c.callbacks == 1 && c.errorID == 0;
		EXPECT_STREQ(api->GetTradingDay(), accepted ? "20261215" : "");
		if (c.limitsApplied) {
			EXPECT_EQ(dialog->GetPerSecondLimit(), 6);
			EXPECT_EQ(dialog->GetUnfinishedLimit(), 8);
			EXPECT_EQ(query->GetPerSecondLimit(), 2);
			EXPECT_EQ(query->GetUnfinishedLimit(), 3);
			EXPECT_EQ(dialog->GetUnfinishedCount(), 0);
			EXPECT_EQ(query->GetUnfinishedCount(), 0);
		} else {
			EXPECT_EQ(dialog->GetPerSecondLimit(), 500);
			EXPECT_EQ(dialog->GetUnfinishedLimit(), 200);
			EXPECT_EQ(query->GetPerSecondLimit(), 1);
			EXPECT_EQ(query->GetUnfinishedLimit(), 1);
			EXPECT_EQ(dialog->GetUnfinishedCount(), 1);
			EXPECT_EQ(query->GetUnfinishedCount(), 1);
		}
		// A new trading day starts the topic's count again, in memory and in its file.
		EXPECT_EQ(ReadWholeFile(folder.File("Private.con")),
			accepted ? CounterLine(DayPhase("20261215"), 0) : CounterLine(7, 42));
		EXPECT_EQ(api->GetSubscriber(SERIES_PRIVATE)->GetReceivedCount(), accepted ? 0 : 42);
	}
}

TEST(LoginAnswerTest, TheSameTradingDayKeepsTopicCounts)
{
	CScratchFolder folder;
	int phase = DayPhase("20261214");
	ASSERT_TRUE(WriteWholeFile(folder.File("Public.con"), CounterLine(phase, 42)));
	ASSERT_TRUE(WriteWholeFile(folder.File("00000102.con"), CounterLine(phase - 1, 9)));
	CUserApiHolder api(folder.FlowPath());
	api->SubscribePublicTopic(RESUME_FROM_RECEIVED);
	api->SubscribeTopic(258, RESUME_FROM_RECEIVED);
	CTestPackage answer(TID_RspUserLogin);
	FillLoginAnswer(&answer, "20261214", 1, 0);
	api->HandleResponse(&answer, nullptr);
	EXPECT_EQ(api->GetSubscriber(SERIES_PUBLIC)->GetReceivedCount(), 42);
	EXPECT_EQ(ReadWholeFile(folder.File("Public.con")), CounterLine(phase, 42));
	EXPECT_EQ(api->GetSubscriber(258)->GetReceivedCount(), 0);
	EXPECT_EQ(ReadWholeFile(folder.File("00000102.con")), CounterLine(phase, 0));
	// The dialog and query series keep no phase.
	EXPECT_EQ(api->GetSubscriber(SERIES_DIALOG)->GetOwnCommPhaseNo(), 0);
	EXPECT_EQ(api->GetSubscriber(SERIES_QUERY)->GetOwnCommPhaseNo(), 0);
}

// ---------------------------------------------------------------------------------------
// Counter files

TEST(CounterFileTest, OneLineRewrittenInPlace)
{
	CScratchFolder folder;
	CUserFlow flow;
	flow.Open("Private", folder.FlowPath().c_str(), true);
	const std::string path = folder.File("Private.con");
	EXPECT_EQ(ReadWholeFile(path), "    0,         0\n");
	EXPECT_EQ(flow.Append("x", 1), 0);
	EXPECT_EQ(flow.Append("y", 1), 1);
	EXPECT_EQ(ReadWholeFile(path), "    0,         2\n");
	flow.SetCommPhaseNo(7);
	EXPECT_EQ(ReadWholeFile(path), "    7,         0\n");
	EXPECT_TRUE(flow.Truncate(42));
	EXPECT_EQ(ReadWholeFile(path), "    7,        42\n");
	EXPECT_EQ(ReadWholeFile(path).size(), 17u);
	// The same phase keeps the count.
	flow.SetCommPhaseNo(7);
	EXPECT_EQ(flow.GetCount(), 42);
	EXPECT_TRUE(flow.Truncate(-1));
	EXPECT_EQ(ReadWholeFile(path), "    7,        -1\n");
	EXPECT_TRUE(flow.Truncate(2147483647));
	EXPECT_EQ(ReadWholeFile(path), "    7,2147483647\n");
	flow.SetCommPhaseNo(65535);
	EXPECT_EQ(ReadWholeFile(path), "65535,         0\n");
	EXPECT_EQ(flow.GetCountAddress(), flow.GetCountAddress());
	EXPECT_EQ(*flow.GetCountAddress(), 0);
}

TEST(CounterFileTest, AnExistingLineIsResumedAndNeverShortened)
{
	CScratchFolder folder;
	const std::string path = folder.File("User.con");
	ASSERT_TRUE(WriteWholeFile(path, "7,42\nmore text that stays\n"));
	CUserFlow flow;
	flow.Open("User", folder.FlowPath().c_str(), true);
	EXPECT_EQ(flow.GetCommPhaseNo(), 7);
	EXPECT_EQ(flow.GetCount(), 42);
	// Opening does not write.
	EXPECT_EQ(ReadWholeFile(path), "7,42\nmore text that stays\n");
	flow.Append("x", 1);
	EXPECT_EQ(ReadWholeFile(path), "    7,        43\nat stays\n");
}

TEST(CounterFileTest, ALineThatCannotBeReadIsWrittenAfresh)
{
	CScratchFolder folder;
	const std::string path = folder.File("Public.con");
	ASSERT_TRUE(WriteWholeFile(path, "garbage"));
	CUserFlow flow;
	flow.Open("Public", folder.FlowPath().c_str(), true);
	EXPECT_EQ(flow.GetCount(), 0);
	EXPECT_EQ(ReadWholeFile(path), "    0,         0\n");
}

TEST(CounterFileTest, TheLineIsTheOnePrintfFormats)
{
	const int cases[][2] = {{0, 0}, {7, 42}, {65535, 2147483647}, {1, -1}, {12, INT_MIN}, {0, 999999999},
		{99999, 1000000000}, {123456, 5}, {-3, 10}};
	for (const auto &row : cases) {
		char line[USER_FLOW_LINE_MAX + 8];
		int length = FormatUserFlowLine(row[0], row[1], line);
		SCOPED_TRACE(CounterLine(row[0], row[1]));
		if (row[0] >= 0 && row[0] <= 65535) {
			EXPECT_LE(length, USER_FLOW_LINE_MAX);
		}
		EXPECT_EQ(std::string(line, static_cast<size_t>(length)), CounterLine(row[0], row[1]));
	}
}

TEST(CounterFileDeathTest, AProcessThatDiesKeepsTheCountOfEveryPackage)
{
	CScratchFolder folder;
	const std::string path = folder.File("Private.con");
	// The child counts and is killed without closing anything: what it stored is in the file.
	EXPECT_EXIT(
		{
			CUserFlow flow;
			flow.Open("Private", folder.FlowPath().c_str(), true);
			flow.SetCommPhaseNo(3);
			for (int i = 0; i < 1000; i++)
				flow.Append("x", 1);
			raise(SIGKILL);
		},
		testing::KilledBySignal(SIGKILL), "");
	EXPECT_EQ(ReadWholeFile(path), CounterLine(3, 1000));
	CUserFlow resumed;
	resumed.Open("Private", folder.FlowPath().c_str(), true);
	EXPECT_EQ(resumed.GetCount(), 1000);
	EXPECT_EQ(resumed.GetCommPhaseNo(), 3);
}

TEST(CounterFileTest, AShortLineIsMappedOnceWrittenAndALongerLineGoesThroughTheStream)
{
	CScratchFolder folder;
	const std::string path = folder.File("User.con");
	ASSERT_TRUE(WriteWholeFile(path, "1,2\n"));
	CUserFlow flow;
	flow.Open("User", folder.FlowPath().c_str(), true);
	EXPECT_FALSE(flow.IsMapped());
	EXPECT_EQ(flow.Append("x", 1), 2);
	EXPECT_EQ(ReadWholeFile(path), "    1,         3\n");
	EXPECT_TRUE(flow.IsMapped());
	EXPECT_EQ(flow.Append("x", 1), 3);
	EXPECT_EQ(ReadWholeFile(path), "    1,         4\n");
	// 18 bytes: written through the stream, and the file is mapped again with its new length.
	EXPECT_TRUE(flow.Truncate(-2147483647 - 1));
	EXPECT_EQ(ReadWholeFile(path), "    1,-2147483648\n");
	EXPECT_TRUE(flow.IsMapped());
	// Never shortened: the last byte of the longer line stays.
	EXPECT_TRUE(flow.Truncate(5));
	EXPECT_EQ(ReadWholeFile(path), "    1,         5\n\n");
}

TEST(CounterFileTest, AFileThatCannotBeMappedIsWrittenThroughTheStream)
{
	CScratchFolder folder;
	ASSERT_EQ(symlink("/dev/null", folder.File("Null.con").c_str()), 0);
	CUserFlow flow;
	flow.Open("Null", folder.FlowPath().c_str(), true);
	EXPECT_FALSE(flow.IsMapped());
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(flow.Append("x", 1), i);
	EXPECT_EQ(flow.GetCount(), 3);
	EXPECT_FALSE(flow.IsMapped());
}

TEST(CounterFileDeathTest, FatalStops)
{
	CScratchFolder folder;
	const std::string missing = folder.FlowPath() + "no/such/folder/";
	EXPECT_EXIT(
		{
			dup2(2, 1);
			CUserApiHolder api(missing);
			api->SubscribePrivateTopic(RESUME_FROM_RECEIVED);
		},
		testing::ExitedWithCode(FATAL_EXIT_STATUS),
		"counter file \\[" + missing + "Private.con\\] can be neither opened nor created\n"
		"RuntimeError:can not open CFlow file in line");
	EXPECT_EXIT(
		{
			dup2(2, 1);
			CUserFlow flow;
			flow.Open("Private", folder.FlowPath().c_str(), true);
			char buffer[64];
			flow.Get(0, buffer, sizeof(buffer));
		},
		testing::ExitedWithCode(FATAL_EXIT_STATUS), "RuntimeError:Can't use this function - CUserFlow::Get\n");
}

// ---------------------------------------------------------------------------------------
// Subscriptions

TEST(SubscriptionTest, TopicsResumeFromTheirCounterFiles)
{
	CScratchFolder folder;
	ASSERT_TRUE(WriteWholeFile(folder.File("Private.con"), CounterLine(7, 42)));
	CUserApiHolder api(folder.FlowPath());
	EXPECT_FALSE(api->IsSubscribed());
	api->SubscribePrivateTopic(RESUME_FROM_RECEIVED);
	EXPECT_TRUE(api->IsSubscribed());
	CFtdcUserSubscriber *privateTopic = api->GetSubscriber(SERIES_PRIVATE);
	ASSERT_NE(privateTopic, nullptr);
	// The next package taken is number 43.
	EXPECT_EQ(privateTopic->GetReceivedCount(), 42);
	EXPECT_EQ(privateTopic->GetFlow()->GetCommPhaseNo(), 7);

	api->SubscribeTopic(258, RESUME_FROM_START);
	EXPECT_EQ(ReadWholeFile(folder.File("00000102.con")), "    0,         0\n");
	ASSERT_NE(api->GetSubscriber(258), nullptr);
	EXPECT_EQ(api->GetSubscriber(258)->GetTopicId(), 258);
	// The series is the low 16 bits of the topic id, the file is named by all 32.
	api->SubscribeTopic(0x10007, RESUME_NEW_ONLY);
	EXPECT_TRUE(FileExists(folder.File("00010007.con")));
	EXPECT_EQ(api->GetSubscriber(7)->GetResumeType(), RESUME_NEW_ONLY);
	EXPECT_EQ(api->GetSubscriberCount(), 5);
}

TEST(SubscriptionTest, SubscribingAgainOnlyChangesTheResumeType)
{
	CScratchFolder folder;
	CUserApiHolder api(folder.FlowPath());
	api->SubscribePrivateTopic(RESUME_FROM_START);
	CFtdcUserSubscriber *first = api->GetSubscriber(SERIES_PRIVATE);
	CUserFlow *flow = first->GetFlow();
	api->SubscribePrivateTopic(RESUME_NEW_ONLY);
	EXPECT_EQ(api->GetSubscriber(SERIES_PRIVATE), first);
	EXPECT_EQ(first->GetFlow(), flow);
	EXPECT_EQ(first->GetResumeType(), RESUME_NEW_ONLY);
	EXPECT_EQ(api->GetSubscriberCount(), 3);

	// Each fixed topic has its own file and flow; a second subscription does not open
	// the file again.
	api->SubscribeUserTopic(RESUME_FROM_RECEIVED);
	api->SubscribeForQuoteTopic(RESUME_FROM_RECEIVED);
	EXPECT_EQ(ReadWholeFile(folder.File("User.con")), "    0,         0\n");
	EXPECT_EQ(ReadWholeFile(folder.File("ForQuote.con")), "    0,         0\n");
	EXPECT_NE(api->GetSubscriber(SERIES_USER)->GetFlow(), api->GetSubscriber(SERIES_FORQUOTE)->GetFlow());
	ASSERT_TRUE(WriteWholeFile(folder.File("ForQuote.con"), CounterLine(3, 10)));
	api->SubscribeForQuoteTopic(RESUME_FROM_START);
	EXPECT_EQ(api->GetSubscriber(SERIES_FORQUOTE)->GetReceivedCount(), 0);
	EXPECT_EQ(api->GetSubscriber(SERIES_FORQUOTE)->GetResumeType(), RESUME_FROM_START);
	// Any resume type is kept as given.
	api->SubscribePublicTopic(7);
	EXPECT_EQ(api->GetSubscriber(SERIES_PUBLIC)->GetResumeType(), 7);
}

TEST(SubscriptionTest, TopicIdsOfTheDialogOrQuerySeriesOnlySetTheirResumeType)
{
	// The topic's counter file is opened, and the series' own subscriber (without a
	// counter flow) takes the resume type the login will send for it.
	const struct
	{
		int topic;
		unsigned short series;
	} rows[] = {{1, SERIES_DIALOG}, {4, SERIES_QUERY}, {0x10001, SERIES_DIALOG}, {0x7FFF0004, SERIES_QUERY}};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.topic);
		CScratchFolder folder;
		CUserApiHolder api(folder.FlowPath());
		CFtdcUserSubscriber *subscriber = api->GetSubscriber(row.series);
		CStdoutCapture capture;
		api->SubscribeTopic(row.topic, RESUME_NEW_ONLY);
		EXPECT_EQ(capture.Finish(), "");
		EXPECT_EQ(api->GetSubscriberCount(), 2);
		EXPECT_EQ(api->GetSubscriber(row.series), subscriber);
		EXPECT_EQ(subscriber->GetResumeType(), RESUME_NEW_ONLY);
		EXPECT_EQ(subscriber->GetFlow(), nullptr);
		EXPECT_TRUE(api->IsSubscribed());
		char name[32];
		snprintf(name, sizeof(name), "%08x.con", static_cast<unsigned>(row.topic));
		EXPECT_EQ(ReadWholeFile(folder.File(name)), "    0,         0\n");
		// Again: the same file, only the resume type changes.
		api->SubscribeTopic(row.topic, RESUME_FROM_START);
		EXPECT_EQ(subscriber->GetResumeType(), RESUME_FROM_START);
	}
}

TEST(SubscriptionTest, TopicIdsOfTheLoginAnswersSeriesAreRefused)
{
	// Series 0 carries the login answers, which must reach the login handling without a
	// subscriber's sequence check.
	for (int topic : {0, 0x30000}) {
		SCOPED_TRACE(topic);
		CScratchFolder folder;
		CUserApiHolder api(folder.FlowPath());
		CStdoutCapture capture;
		api->SubscribeTopic(topic, RESUME_FROM_START);
		EXPECT_EQ(capture.Finish(), "CFtdcUserApiImplBase::SubscribeTopic, topic [" + std::to_string(topic) +
										"] names the login answers' series [0]: not subscribed\n");
		EXPECT_EQ(api->GetSubscriberCount(), 2);
		EXPECT_EQ(api->GetSubscriber(0), nullptr);
		EXPECT_FALSE(api->IsSubscribed());
		char name[32];
		snprintf(name, sizeof(name), "%08x.con", static_cast<unsigned>(topic));
		EXPECT_FALSE(FileExists(folder.File(name)));
	}
}

// ---------------------------------------------------------------------------------------
// Dissemination notices

TEST(DisseminationTest, ANoticeSetsTheCountsOfSubscribedSeries)
{
	CScratchFolder folder;
	CUserApiHolder api(folder.FlowPath());
	api->SubscribePrivateTopic(RESUME_FROM_RECEIVED);
	api->SubscribeTopic(258, RESUME_FROM_RECEIVED);
	CTestPackage notice(TID_RtnDissemination);
	notice.Add(Dissemination(2, 100)).Add(Dissemination(9, 5)).Add(Dissemination(0x10102, 7));
	EXPECT_EQ(api->HandleResponse(&notice, nullptr), 0);
	EXPECT_EQ(api->GetSubscriber(SERIES_PRIVATE)->GetReceivedCount(), 100);
	EXPECT_EQ(ReadWholeFile(folder.File("Private.con")), "    0,       100\n");
	// The low 16 bits name the series.
	EXPECT_EQ(api->GetSubscriber(258)->GetReceivedCount(), 7);
	EXPECT_EQ(ReadWholeFile(folder.File("00000102.con")), "    0,         7\n");
	// Series 9 has no subscriber: nothing is made for it.
	EXPECT_EQ(api->GetSubscriber(9), nullptr);
	EXPECT_EQ(api->GetSubscriberCount(), 4);
	// The dialog series counts in memory only.
	CTestPackage dialogNotice(TID_RtnDissemination);
	dialogNotice.Add(Dissemination(1, 3));
	api->HandleResponse(&dialogNotice, nullptr);
	EXPECT_EQ(api->GetSubscriber(SERIES_DIALOG)->GetReceivedCount(), 3);
}

TEST(DisseminationTest, CountsAtTheLimitsOfAnIntNeverOverflow)
{
	// A front may set any count; the next package on the topic then arrives through the
	// session's subscriber endpoint. A count at the largest int takes no package (its
	// number could not be counted): it is refused like a gap, which ends the session.
	const struct
	{
		int count;
		uint32_t sequenceNo;
		int result;
		int countAfter;
		const char *line;
	} rows[] = {
		{INT_MAX - 1, 0x7FFFFFFFu, 0, INT_MAX, "    0,2147483647\n"},
		{INT_MAX, 0x80000000u, -1, INT_MAX, "    0,2147483647\n"},
		{INT_MAX, 0xFFFFFFFFu, -1, INT_MAX, "    0,2147483647\n"},
		{INT_MAX, 5, 0, INT_MAX, "    0,2147483647\n"}, // already received: dropped
		{INT_MIN, 0, -1, INT_MIN, "    0,-2147483648\n"},
		{-1, 0, 0, 0, "    0,         0\n"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(std::to_string(row.count) + " then " + std::to_string(row.sequenceNo));
		CScratchFolder folder;
		CUserApiHolder api(folder.FlowPath());
		api->SubscribePrivateTopic(RESUME_FROM_RECEIVED);
		CFtdcUserSubscriber *subscriber = api->GetSubscriber(SERIES_PRIVATE);
		CTestPackage notice(TID_RtnDissemination);
		notice.Add(Dissemination(SERIES_PRIVATE, row.count));
		api->HandleResponse(&notice, nullptr);
		ASSERT_EQ(subscriber->GetReceivedCount(), row.count);
		CFTDCSubEndPoint endpoint(subscriber);
		CTestPackage order(TID_RtnOrder, FTDC_CHAIN_LAST, SERIES_PRIVATE, row.sequenceNo);
		order.Add(CFTDQorvOrderField());
		EXPECT_EQ(endpoint.HandlePackage(&order), row.result);
		EXPECT_EQ(subscriber->GetReceivedCount(), row.countAfter);
		EXPECT_EQ(ReadWholeFile(folder.File("Private.con")), row.line);
	}
	// The counter flow itself never counts past the largest int.
	CScratchFolder folder;
	CUserFlow flow;
	flow.Open("Limit", folder.FlowPath().c_str(), true);
	ASSERT_TRUE(flow.Truncate(INT_MAX));
	EXPECT_EQ(flow.Append(nullptr, 0), -1);
	EXPECT_EQ(flow.GetCount(), INT_MAX);
}

// ---------------------------------------------------------------------------------------
// Set-up calls

TEST(SetUpTest, LogsThatCannotBeOpenedAreReported)
{
	CScratchFolder folder;
	CUserApiHolder api(folder.FlowPath());
	for (bool response : {false, true}) {
		const std::string path = folder.FlowPath() + "no/such/folder/log.txt";
		CStdoutCapture capture;
		int result = response ? api->OpenResponseLog(path.c_str()) : api->OpenRequestLog(path.c_str());
		EXPECT_EQ(result, -1);
		EXPECT_EQ(capture.Finish(), "Can't open request log file [" + path + "]\n");
	}
	EXPECT_EQ(api->OpenRequestLog(folder.File("request.log").c_str()), 0);
	EXPECT_EQ(api->OpenResponseLog(folder.File("response.log").c_str()), 0);
	// Opening again closes the first file.
	EXPECT_EQ(api->OpenRequestLog(folder.File("request2.log").c_str()), 0);
	EXPECT_TRUE(FileExists(folder.File("request.log")));
}

TEST(SetUpTest, RequestsWithoutASessionFailAndAreLogged)
{
	CScratchFolder folder;
	CUserApiHolder api(folder.FlowPath());
	ASSERT_EQ(api->OpenRequestLog(folder.File("request.log").c_str()), 0);
	CFTDQorvReqUserLogoutField logout;
	snprintf(logout.BrokerID, sizeof(logout.BrokerID), "0001");
	snprintf(logout.UserID, sizeof(logout.UserID), "u1");
	EXPECT_EQ(api->ReqUserLogout(&logout, 1), -1);
	CFTDQorvQryOrderField query;
	EXPECT_EQ(api->ReqQryOrder(&query, 2), -1);
	CFTDQorvReqUserLoginField login;
	EXPECT_EQ(api->ReqUserLogin(&login, 3), -1);
	EXPECT_EQ(api->ReqQueryUserLogin(&login, 4), -1);
	EXPECT_EQ(api->ReqUserLogout(nullptr, 5), -1);
	// Dialog requests are logged whatever the result, queries and logins not at all.
	std::string log = ReadWholeFile(folder.File("request.log"));
	ASSERT_EQ(log.size(), 17u + std::string(",ReqUserLogout,-1,[CFTDQorvReqUserLogoutField,BrokerID,0001,UserID,u1]\n").size())
		<< log;
	EXPECT_EQ(log.substr(17), ",ReqUserLogout,-1,[CFTDQorvReqUserLogoutField,BrokerID,0001,UserID,u1]\n");
	// Without a session the flow control recorded nothing.
	EXPECT_EQ(api->GetSubscriber(SERIES_DIALOG)->GetUnfinishedCount(), 0);
}

TEST(SetUpTest, DefaultsAndSettings)
{
	CScratchFolder folder;
	CUserApiHolder api(folder.FlowPath());
	EXPECT_EQ(api->GetHeartbeatTimeout(), 10u);
	api->SetHeartbeatTimeout(30);
	EXPECT_EQ(api->GetHeartbeatTimeout(), 30u);
	// Join before Init: no thread ever ran.
	EXPECT_EQ(api->Join(), 1);
	EXPECT_FALSE(api->IsApiThread());
	// Multicast is not handled yet: the calls change nothing that could fail.
	api->RegisterMulticastFront("multi://127.0.0.1@239.1.1.1:5000");
	api->EnableMulticast(true);
	api->RegisterFront(nullptr);
	api->RegisterNameServer(nullptr);
}

TEST(InterfaceTest, TheObjectsOwnOperationsFollowTheInterfacesSixtyNine)
{
	// The interface's operations take slots 0 to 68; the object adds the dispatch and
	// the terminal-information step in 69 and 70, before its destructor's entries.
	EXPECT_EQ(Slot(&CQorvFtdcUserApi::Release), 0);
	EXPECT_EQ(Slot(&CQorvFtdcUserApi::ReqQryQuote), 68);
	EXPECT_EQ(Slot(&CFtdcUserApiImplBase::DispatchPackage), 69);
	EXPECT_EQ(Slot(&CFtdcUserApiImplBase::ReqDSSubmitLocalSystemInfo), 70);
}
