// An object's resume record (the trading day and data center of its last login answer,
// in the flow path's TraderApiresume.con, which the next start's logins carry) is
// replaced whole or not at all. The application is e2e_resume_app (the public headers
// and the trader library alone), run as a child of this test against a test front here:
// a first run logs in and leaves a record; a second run, with a new trading day at the
// front, is killed or refused by the system where the library writes the new record; a
// third run must find the first run's record whole, before Init and in its login.
//
// Where the record cannot be replaced so, it is written as a file opened for writing
// would be: the record through a link is the file the link names; an existing record
// keeps its mode, owner and group; a record of other names (hard links) is written in
// place, and so is one the process may write but no new file can take the place of (in a
// folder where it may not make files, or one with the sticky bit and the record another
// owner's); a record the process may not write is left as it is. The last two need a
// process that is not root: as root, the application runs as user and group 65534
// through setpriv. Written in place as well: a record whose owner and group the new
// file cannot take (root's, in a folder every user may write, the application run as
// user 65534), and one on a full file system (a small tmpfs, which root mounts), whose
// own blocks are written over.
//
// A link in a folder every user may write that has the sticky bit (as /tmp), at the
// record's name or on the way to it, is followed only when it is the process's own or
// the folder owner's: through another user's link the record reads as none and nothing
// is written. Only a regular file is read: a pipe at the name, or a link to one, reads as
// no record and holds nothing up, in both libraries (e2e_exit_app, a trader and a
// market-data object, for the latter).
//
// The record is opened as a plain open would be: where another process holds a lease on
// it (e2e_lease_holder, as a file server holds one, giving it back when the system asks),
// both libraries wait for the lease to be given back, at the read when the object is made
// (a write lease) and at the login's write (a read lease), so neither the stored day nor
// the new one is lost. A record that is there but cannot be read (EIO) is left as it is,
// nothing written at the object's start, also where the application's operator delete
// changes errno (as an allocator may); only where there is none are the defaults written.
// An object made on a thread with a descriptor table of its own reads and replaces its
// own record, not the file the main thread holds at the same descriptor number. Links the
// system resolves to an open folder (/proc/self/fd/N) are left to the system: the record
// lies where the topic's counter file does, in the folder the descriptor holds, even
// where that folder's path cannot be searched by the process or has another file system
// mounted over it. A record whose name is up to the file system's limit (250 characters,
// too long for the name followed by ".tmp-" and six characters) is written all the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/SpawnToFile.h"
#include "support/TestFiles.h"
#include "testfront/MarketDataFeed.h"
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

// A test front here, the flow folder, and runs of the application against them.
class ResumeRecordFixture : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(m_Front.Start()) << m_Front.GetError();
		m_Front.SetDataCenterID(3);
	}
	void TearDown() override
	{
		m_Front.Stop();
		// A folder a test made read-only is emptied all the same.
		chmod(m_Folder.File("").c_str(), 0700);
	}

	// A run with the fault, of the application or of the command given that runs it.
	TProgramRun Run(const char *fault, const std::vector<std::string> &application = {RESUME_APP_PROGRAM})
	{
		return RunIn(m_Folder.FlowPath(), fault, application);
	}
	// The same with another flow path.
	TProgramRun RunIn(const std::string &flowPath, const char *fault,
		const std::vector<std::string> &application = {RESUME_APP_PROGRAM},
		const std::vector<std::string> &options = {})
	{
		std::vector<std::string> command = application;
		command.insert(command.end(), {flowPath, m_Front.GetAddress(), fault});
		command.insert(command.end(), options.begin(), options.end());
		return RunToEnd(command, m_Output.File("app.out"), CHILD_BOUND_SECONDS,
			"(killed: still running after " + std::to_string(CHILD_BOUND_SECONDS) + " s)\n");
	}
	// e2e_exit_app with a trader object (FLOWPATH/0/) and a market-data object
	// (FLOWPATH/1/): both are made and log in, and the market-data one receives a tick of
	// the front's; the run must end so.
	void RunBothLibraries();
	std::string RecordPath() { return m_Folder.File(RESUME_FILE); }
	std::string Record() { return ReadWholeFile(RecordPath()); }
	// The files beside the record whose names start with its own and a '.'.
	std::vector<std::string> FilesBesideTheRecord() { return FilesNamedAfter(m_Folder.File(""), RESUME_FILE); }
	// The files of the folder whose names start with the name and a '.'.
	static std::vector<std::string> FilesNamedAfter(const std::string &folder, const std::string &name)
	{
		std::vector<std::string> names;
		for (const std::string &entry : FolderNames(folder)) {
			if (entry.compare(0, name.size() + 1, name + ".") == 0)
				names.push_back(entry);
		}
		return names;
	}
	// The day a run printed before Init ("before init: [DAY]"), or its whole output.
	static std::string DayBeforeInit(const TProgramRun &run)
	{
		const std::string mark = "before init: [";
		size_t at = run.Output.find(mark);
		size_t end = at == std::string::npos ? at : run.Output.find("]\n", at);
		return end == std::string::npos ? run.Output : run.Output.substr(at + mark.size(), end - at - mark.size());
	}
	// The trading day each login carried since the last call.
	std::vector<std::string> CarriedDays()
	{
		std::vector<std::string> days;
		for (const TFrontRequest &login : m_Front.GetRequests(zelvo_zrk::TID_ReqUserLogin)) {
			for (const CFTDQorvReqUserLoginField &record : login.Records<CFTDQorvReqUserLoginField>())
				days.push_back(record.TradingDay);
		}
		m_Front.ClearRequests();
		return days;
	}

	CTestFront m_Front{"tcp://127.0.0.1:0"};
	CScratchFolder m_Folder;
	CScratchFolder m_Output;
};

class ResumeRecord : public ResumeRecordFixture, public ::testing::WithParamInterface<TFaultCase>
{
};

class ResumeRecordFile : public ResumeRecordFixture
{
};

// The user that runs the application where the process must not be root, and the
// command that runs it so: this process's own user when it is not root; as root, user
// and group 65534 (nobody), without other groups, through setpriv (util-linux). WhyNot
// says why it cannot be done.
struct TUnprivileged
{
	std::vector<std::string> Command{RESUME_APP_PROGRAM};
	uid_t Uid = 0;
	gid_t Gid = 0;
	std::string WhyNot;
};

std::string ProgramOnPath(const char *program)
{
	const char *path = getenv("PATH");
	std::string folders = std::string(path != nullptr ? path : "") + ":/usr/bin:/bin:/usr/sbin:/sbin";
	size_t start = 0;
	while (start <= folders.size()) {
		size_t end = folders.find(':', start);
		if (end == std::string::npos)
			end = folders.size();
		std::string candidate = folders.substr(start, end - start) + "/" + program;
		if (end > start && access(candidate.c_str(), X_OK) == 0)
			return candidate;
		start = end + 1;
	}
	return "";
}

// A copy of the file that every user may read and run.
bool CopyForEveryone(const std::string &from, const std::string &to)
{
	std::string bytes = ReadWholeFile(from, "");
	return !bytes.empty() && WriteWholeFile(to, bytes) && chmod(to.c_str(), 0755) == 0;
}

// As root, the application and its library are run from copies in the folder (made
// readable to all), as the build's own folder may lie where that user cannot go.
TUnprivileged Unprivileged(const CScratchFolder &folder)
{
	TUnprivileged user;
	if (geteuid() != 0) {
		user.Uid = geteuid();
		user.Gid = getegid();
		return user;
	}
	const uid_t NOBODY = 65534;
	user.Uid = NOBODY;
	user.Gid = NOBODY;
	std::string setpriv = ProgramOnPath("setpriv");
	std::string env = ProgramOnPath("env");
	if (setpriv.empty() || env.empty()) {
		user.WhyNot = "running as root, and no setpriv (util-linux) or env to run the application as another user";
		return user;
	}
	const std::string program = folder.File("e2e_resume_app");
	if (chmod(folder.File("").c_str(), 0755) != 0 || !CopyForEveryone(RESUME_APP_PROGRAM, program) ||
		!CopyForEveryone(TRADER_LIBRARY_PATH, folder.File(TRADER_LIBRARY_SONAME))) {
		user.WhyNot = "cannot copy the application and its library to " + folder.File("");
		return user;
	}
	user.Command = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", env,
		"LD_LIBRARY_PATH=" + folder.File(""), program};
	// Without arguments the application prints its usage and ends with status 2.
	TProgramRun run = RunToEnd(user.Command, folder.File("probe.out"), CHILD_BOUND_SECONDS, "(killed)\n");
	if (run.Status != 2 || run.Output.find("usage:") == std::string::npos) {
		user.WhyNot = "user 65534 cannot run the application (status " + std::to_string(run.Status) + "): " + run.Output;
	}
	return user;
}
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

TEST_F(ResumeRecordFile, ALinkIsFollowedToTheRecordItNames)
{
	// The name is a link to a record in another folder: each login's record replaces the
	// record the link names, and the link stays as it is.
	CScratchFolder elsewhere;
	const std::string target = elsewhere.File("record");
	ASSERT_TRUE(WriteWholeFile(target, "1,20260106,3\n"));
	ASSERT_EQ(symlink(target.c_str(), RecordPath().c_str()), 0);
	const char *const days[] = {"20260107", "20260108", "20260109"};
	std::vector<std::string> before;
	for (const char *day : days) {
		m_Front.SetTradingDay(day);
		TProgramRun run = Run("none");
		ASSERT_EQ(run.Status, 0) << run.Output;
		size_t at = run.Output.find("before init: [");
		before.push_back(at == std::string::npos ? run.Output : run.Output.substr(at + 14, 8));
	}
	EXPECT_EQ(before, (std::vector<std::string>{"20260106", "20260107", "20260108"}));
	EXPECT_EQ(CarriedDays(), (std::vector<std::string>{"20260106", "20260107", "20260108"}));
	EXPECT_EQ(ReadWholeFile(target), "1,20260109,3\n");
	struct stat status;
	ASSERT_EQ(lstat(RecordPath().c_str(), &status), 0);
	EXPECT_TRUE(S_ISLNK(status.st_mode));
	char text[4096] = {};
	EXPECT_EQ(readlink(RecordPath().c_str(), text, sizeof(text) - 1), static_cast<ssize_t>(target.size()));
	EXPECT_EQ(text, target);
	EXPECT_EQ(FilesBesideTheRecord(), std::vector<std::string>());
}

TEST_F(ResumeRecordFile, TheRecordKeepsItsModeOwnerAndGroup)
{
	// Another owner where this process may give files away (as root); a group of its own.
	const uid_t owner = geteuid() == 0 ? 65534 : geteuid();
	const gid_t group = AnotherGroup();
	if (group == getegid())
		std::cout << "No other group to give a file: the group kept is the process's own.\n";
	ASSERT_TRUE(WriteWholeFile(RecordPath(), "1,20260105,3\n"));
	ASSERT_EQ(chown(RecordPath().c_str(), owner, group), 0) << strerror(errno);
	ASSERT_EQ(chmod(RecordPath().c_str(), 0640), 0);
	m_Front.SetTradingDay("20260106");
	TProgramRun run = Run("none");
	ASSERT_EQ(run.Status, 0) << run.Output;
	EXPECT_EQ(Record(), "1,20260106,3\n");
	struct stat status;
	ASSERT_EQ(lstat(RecordPath().c_str(), &status), 0);
	EXPECT_EQ(status.st_mode & 07777, 0640u);
	EXPECT_EQ(status.st_uid, owner);
	EXPECT_EQ(status.st_gid, group);
	EXPECT_EQ(FilesBesideTheRecord(), std::vector<std::string>());
}

TEST_F(ResumeRecordFile, EveryNameOfTheRecordSeesTheNewRecord)
{
	// The record has a second name (a hard link) in another folder.
	CScratchFolder elsewhere;
	const std::string copy = elsewhere.File("record");
	ASSERT_TRUE(WriteWholeFile(RecordPath(), "1,20260105,3\n"));
	ASSERT_EQ(link(RecordPath().c_str(), copy.c_str()), 0);
	struct stat before;
	ASSERT_EQ(lstat(RecordPath().c_str(), &before), 0);
	m_Front.SetTradingDay("20260106");
	TProgramRun run = Run("none");
	ASSERT_EQ(run.Status, 0) << run.Output;
	EXPECT_EQ(Record(), "1,20260106,3\n");
	EXPECT_EQ(ReadWholeFile(copy), "1,20260106,3\n");
	struct stat after;
	ASSERT_EQ(lstat(RecordPath().c_str(), &after), 0);
	EXPECT_EQ(after.st_ino, before.st_ino);
	EXPECT_EQ(after.st_nlink, 2u);
	EXPECT_EQ(FilesBesideTheRecord(), std::vector<std::string>());
}

TEST_F(ResumeRecordFile, ARecordTheProcessMayNotWriteIsLeftUnchanged)
{
	// Read-only to its owner, in a folder of the owner's: the record is read, the login
	// carries it, and it stays as it is.
	TUnprivileged user = Unprivileged(m_Output);
	if (!user.WhyNot.empty())
		GTEST_SKIP() << user.WhyNot;
	ASSERT_TRUE(WriteWholeFile(RecordPath(), "1,20260105,3\n"));
	ASSERT_EQ(chown(m_Folder.File("").c_str(), user.Uid, user.Gid), 0) << strerror(errno);
	ASSERT_EQ(chown(RecordPath().c_str(), user.Uid, user.Gid), 0) << strerror(errno);
	ASSERT_EQ(chmod(RecordPath().c_str(), 0444), 0);
	for (const char *day : {"20260106", "20260107"}) {
		m_Front.SetTradingDay(day);
		TProgramRun run = Run("none", user.Command);
		ASSERT_EQ(run.Status, 0) << run.Output;
		EXPECT_NE(run.Output.find("before init: [20260105]\n"), std::string::npos) << run.Output;
		EXPECT_NE(run.Output.find("logged in: [" + std::string(day) + "]\n"), std::string::npos) << run.Output;
	}
	EXPECT_EQ(CarriedDays(), (std::vector<std::string>{"20260105", "20260105"}));
	EXPECT_EQ(Record(), "1,20260105,3\n");
	struct stat status;
	ASSERT_EQ(lstat(RecordPath().c_str(), &status), 0);
	EXPECT_EQ(status.st_mode & 07777, 0444u);
	EXPECT_EQ(status.st_uid, user.Uid);
	EXPECT_EQ(FilesBesideTheRecord(), std::vector<std::string>());
}

struct TInPlaceCase
{
	const char *name;
	// The folder: the user's, read-only; or everyone's with the sticky bit (as /tmp),
	// the record another owner's that the user may write but not rename over.
	bool sticky;
};

void PrintTo(const TInPlaceCase &inPlaceCase, std::ostream *out)
{
	*out << inPlaceCase.name;
}

class ResumeRecordInPlace : public ResumeRecordFixture, public ::testing::WithParamInterface<TInPlaceCase>
{
};

TEST_P(ResumeRecordInPlace, WhereNoNewFileCanTakeTheRecordsPlaceItIsWrittenInPlace)
{
	const TInPlaceCase &c = GetParam();
	TUnprivileged user = Unprivileged(m_Output);
	if (!user.WhyNot.empty())
		GTEST_SKIP() << user.WhyNot;
	if (c.sticky && geteuid() != 0)
		GTEST_SKIP() << "only root can make a record of another owner than the user running the application";
	// The record and the topic's counter file are for the user to write.
	const std::string folder = m_Folder.File("");
	const std::string counter = m_Folder.File("Private.con");
	ASSERT_TRUE(WriteWholeFile(RecordPath(), "1,20260105,3\n"));
	ASSERT_TRUE(WriteWholeFile(counter, ""));
	ASSERT_EQ(chown(counter.c_str(), user.Uid, user.Gid), 0) << strerror(errno);
	if (c.sticky) {
		ASSERT_EQ(chmod(RecordPath().c_str(), 0666), 0);
		ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
	} else {
		ASSERT_EQ(chown(RecordPath().c_str(), user.Uid, user.Gid), 0) << strerror(errno);
		ASSERT_EQ(chmod(RecordPath().c_str(), 0600), 0);
		ASSERT_EQ(chown(folder.c_str(), user.Uid, user.Gid), 0) << strerror(errno);
		ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
	}
	struct stat before;
	ASSERT_EQ(lstat(RecordPath().c_str(), &before), 0);

	// Killed where the record is written: the previous record stays whole (in place, the
	// new one goes over it before the file is cut to its length).
	m_Front.SetTradingDay("20260106");
	TProgramRun killed = Run("kill-before-write", user.Command);
	EXPECT_EQ(killed.Status, KILLED) << killed.Output;
	EXPECT_EQ(Record(), "1,20260105,3\n");

	TProgramRun run = Run("none", user.Command);
	ASSERT_EQ(run.Status, 0) << run.Output;
	EXPECT_NE(run.Output.find("before init: [20260105]\n"), std::string::npos) << run.Output;
	EXPECT_EQ(Record(), "1,20260106,3\n");
	m_Front.SetTradingDay("20260107");
	TProgramRun next = Run("none", user.Command);
	ASSERT_EQ(next.Status, 0) << next.Output;
	EXPECT_NE(next.Output.find("before init: [20260106]\n"), std::string::npos) << next.Output;
	EXPECT_EQ(CarriedDays(), (std::vector<std::string>{"20260105", "20260105", "20260106"}));
	EXPECT_EQ(Record(), "1,20260107,3\n");
	struct stat after;
	ASSERT_EQ(lstat(RecordPath().c_str(), &after), 0);
	EXPECT_EQ(after.st_ino, before.st_ino);
	EXPECT_EQ(after.st_mode, before.st_mode);
	EXPECT_EQ(after.st_uid, before.st_uid);
	// No new file is left beside the record: none may be made in the closed folder, and in
	// the shared one the new file, which cannot be given the record's owner, is removed
	// before the record is written in place (and the kill came at that write).
	EXPECT_EQ(FilesBesideTheRecord(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Folders, ResumeRecordInPlace,
	::testing::Values(TInPlaceCase{"FolderWhereNoFileMayBeMade", false},
		TInPlaceCase{"StickyFolderAndAnotherOwnersRecord", true}),
	[](const ::testing::TestParamInfo<TInPlaceCase> &info) { return std::string(info.param.name); });

namespace {

const uid_t ROOT = 0;
const uid_t NOBODY = 65534;

// Where the link under test lies on the way to the record.
enum TLinkPlace
{
	// At the record's name, naming the record in another folder.
	LINK_AT_THE_NAME,
	// At the flow folder's name, naming another folder, which holds the record.
	LINK_AT_THE_FOLDER,
	// Second in a chain: the record's name is the process's own link, in a folder of its
	// own, to this one, which names the record in another folder.
	LINK_SECOND_IN_A_CHAIN,
};

struct TLinkCase
{
	const char *name;
	TLinkPlace place;
	// The folder the link lies in (its mode and owner) and the link's owner; the process
	// is root.
	mode_t folderMode;
	uid_t folderOwner;
	uid_t linkOwner;
	// Whether the link names a missing file.
	bool dangling;
	// Whether the record is read and written through the link.
	bool followed;
	// Whether the application subscribes its private topic, whose counter file the system
	// opens through the same flow path (and whose login then carries the record's day).
	bool topic = true;
};

void PrintTo(const TLinkCase &linkCase, std::ostream *out)
{
	*out << linkCase.name;
}

const TLinkCase LINK_CASES[] = {
	// Another user's link in a folder every user may write that has the sticky bit, as
	// one planted in /tmp.
	{"AnotherUsersLinkToARecord", LINK_AT_THE_NAME, 01777, ROOT, NOBODY, false, false},
	{"AnotherUsersLinkToAMissingFile", LINK_AT_THE_NAME, 01777, ROOT, NOBODY, true, false},
	// Through this planted folder link the application opens nothing but its record,
	// which the library walks to itself: it subscribes no topic, whose counter file the
	// system would open through the link. So nothing here rests on the machine's guard
	// against planted links (fs.protected_symlinks), which the library's walk does not
	// consult; the system's own guard refuses only a link at the end of a path, so it
	// would follow this folder link for the counter file whatever the setting, but a
	// stricter system may refuse it, and the row checks the record alone.
	{"AnotherUsersLinkToTheFlowFolder", LINK_AT_THE_FOLDER, 01777, ROOT, NOBODY, false, false, false},
	{"AnotherUsersLinkSecondInAChain", LINK_SECOND_IN_A_CHAIN, 01777, ROOT, NOBODY, false, false},
	// Links followed in such a folder: the process's own, and the folder owner's.
	{"TheProcesssOwnLinkToARecord", LINK_AT_THE_NAME, 01777, ROOT, ROOT, false, true},
	{"TheProcesssOwnLinkToAMissingFile", LINK_AT_THE_NAME, 01777, ROOT, ROOT, true, true},
	{"TheProcesssOwnLinkToTheFlowFolder", LINK_AT_THE_FOLDER, 01777, ROOT, ROOT, false, true},
	{"TheProcesssOwnLinkSecondInAChain", LINK_SECOND_IN_A_CHAIN, 01777, ROOT, ROOT, false, true},
	{"TheFolderOwnersLinkToARecord", LINK_AT_THE_NAME, 01777, NOBODY, NOBODY, false, true},
	// Another user's link where the folder lacks the sticky bit, or others may not write it.
	{"AnotherUsersLinkInAFolderWithoutTheStickyBit", LINK_AT_THE_NAME, 0777, ROOT, NOBODY, false, true},
	{"AnotherUsersLinkInAStickyFolderOthersMayNotWrite", LINK_AT_THE_NAME, 01775, ROOT, NOBODY, false, true},
};

class ResumeRecordLink : public ResumeRecordFixture, public ::testing::WithParamInterface<TLinkCase>
{
};

// The flow folder on a small file system of its own (tmpfs), unmounted at the end.
class ResumeRecordFullDisk : public ResumeRecordFixture
{
protected:
	void TearDown() override
	{
		if (m_bMounted)
			umount2(m_Folder.File("").c_str(), MNT_DETACH);
		ResumeRecordFixture::TearDown();
	}

	// Mounts it; why it cannot be mounted, when the system refuses.
	std::string MountSmallFileSystem()
	{
		if (mount("tmpfs", m_Folder.File("").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") != 0) {
			return std::string("cannot mount a small file system (tmpfs) on the flow folder, which takes root: ") +
				strerror(errno);
		}
		m_bMounted = true;
		return "";
	}

	bool m_bMounted = false;
};

// Fills the file system the file is made on, with the file, until the system refuses a
// write: the refusal's errno (0 when 64 MiB went in, so the file system is no small one).
int FillFileSystem(const std::string &file)
{
	int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	if (fd < 0)
		return errno;
	const std::string block(4096, 'x');
	int error = 0;
	for (size_t total = 0; total < (64u << 20);) {
		ssize_t written = write(fd, block.data(), block.size());
		if (written < 0 && errno == EINTR)
			continue;
		if (written < 0) {
			error = errno;
			break;
		}
		total += static_cast<size_t>(written);
	}
	close(fd);
	return error;
}

// The front's market data ticking every few milliseconds while it lives: a market-data
// object of e2e_exit_app waits for its first tick.
class CTicker
{
public:
	explicit CTicker(CTestFront *front)
		: m_Thread([this, front] {
			  while (!m_bStop) {
				  front->GetMarketDataFeed()->Tick();
				  std::this_thread::sleep_for(std::chrono::milliseconds(5));
			  }
		  })
	{
	}
	~CTicker()
	{
		m_bStop = true;
		m_Thread.join();
	}
	CTicker(const CTicker &) = delete;
	CTicker &operator=(const CTicker &) = delete;

private:
	std::atomic<bool> m_bStop{false};
	std::thread m_Thread;
};

void ResumeRecordFixture::RunBothLibraries()
{
	CTicker ticker(&m_Front);
	const std::string front = m_Front.GetAddress();
	TProgramRun run = RunToEnd({EXIT_APP_PROGRAM, "exit", m_Folder.FlowPath(), "-", "trader:loggedin:" + front,
								   "md:loggedin:" + front},
		m_Output.File("exit-app.out"), CHILD_BOUND_SECONDS,
		"(killed: still running after " + std::to_string(CHILD_BOUND_SECONDS) + " s)\n");
	EXPECT_EQ(run.Status, 0) << run.Output;
	EXPECT_NE(run.Output.find("exit-app ending by exit with 2 objects running"), std::string::npos) << run.Output;
}

struct TPipeCase
{
	const char *name;
	// The pipe lies elsewhere, and the record's name is a link to it.
	bool throughLink;
};

void PrintTo(const TPipeCase &pipeCase, std::ostream *out)
{
	*out << pipeCase.name;
}

class ResumeRecordPipe : public ResumeRecordFixture, public ::testing::WithParamInterface<TPipeCase>
{
};

} // namespace

TEST_P(ResumeRecordLink, IsFollowedOnlyWhereNoOtherUserCanHavePlantedIt)
{
	const TLinkCase &c = GetParam();
	if (geteuid() != 0)
		GTEST_SKIP() << "not root: a link of another owner than the process cannot be made";
	CScratchFolder elsewhere;
	CScratchFolder hops;
	// The record the links lead to, the flow path, and the link under test with its
	// folder and text.
	const bool atFolder = c.place == LINK_AT_THE_FOLDER;
	const std::string record = elsewhere.File(atFolder ? RESUME_FILE : "record");
	const std::string flowPath = atFolder ? m_Folder.File("flow/") : m_Folder.FlowPath();
	std::string link = RecordPath();
	std::string linkFolder = m_Folder.File("");
	std::string text = record;
	if (atFolder) {
		link = m_Folder.File("flow");
		text = elsewhere.File("");
		text.pop_back();
	} else if (c.place == LINK_SECOND_IN_A_CHAIN) {
		link = hops.File("hop");
		linkFolder = hops.File("");
		ASSERT_EQ(symlink(link.c_str(), RecordPath().c_str()), 0) << strerror(errno);
	}
	ASSERT_EQ(symlink(text.c_str(), link.c_str()), 0) << strerror(errno);
	ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0) << strerror(errno);
	ASSERT_EQ(chown(linkFolder.c_str(), c.folderOwner, c.folderOwner), 0) << strerror(errno);
	ASSERT_EQ(chmod(linkFolder.c_str(), c.folderMode), 0) << strerror(errno);
	struct stat before = {};
	if (!c.dangling) {
		ASSERT_TRUE(WriteWholeFile(record, "1,20260105,3\n"));
		ASSERT_EQ(chmod(record.c_str(), 0644), 0);
		ASSERT_EQ(lstat(record.c_str(), &before), 0);
	}

	// Two runs, each of which would leave its login's record where the link leads.
	std::vector<std::string> daysBefore;
	for (const char *day : {"20260106", "20260107"}) {
		m_Front.SetTradingDay(day);
		std::vector<std::string> application = {RESUME_APP_PROGRAM};
		TProgramRun run = c.topic ? RunIn(flowPath, "none") : RunIn(flowPath, "none", application, {"no-topic"});
		ASSERT_EQ(run.Status, 0) << run.Output;
		EXPECT_NE(run.Output.find("logged in: [" + std::string(day) + "]\n"), std::string::npos) << run.Output;
		daysBefore.push_back(DayBeforeInit(run));
	}
	// Followed, each run reads the record the one before left (the first, the one made
	// here, or none where the link names a missing file); else neither finds one, and
	// their logins carry an empty day (as does a login without a topic).
	const std::vector<std::string> expected = c.followed
		? std::vector<std::string>{c.dangling ? "" : "20260105", "20260106"}
		: std::vector<std::string>{"", ""};
	EXPECT_EQ(daysBefore, expected);
	EXPECT_EQ(CarriedDays(), expected);
	if (c.followed) {
		EXPECT_EQ(ReadWholeFile(record), "1,20260107,3\n");
	} else if (c.dangling) {
		// Nothing is made where the link points.
		EXPECT_EQ(FolderNames(elsewhere.File("")), std::vector<std::string>());
	} else {
		EXPECT_EQ(ReadWholeFile(record), "1,20260105,3\n");
		struct stat after;
		ASSERT_EQ(lstat(record.c_str(), &after), 0);
		EXPECT_EQ(after.st_ino, before.st_ino);
		EXPECT_EQ(after.st_mode, before.st_mode);
		EXPECT_EQ(after.st_uid, before.st_uid);
		EXPECT_EQ(after.st_gid, before.st_gid);
	}
	// The links stay as they were, and no new file is left beside the record's name or
	// beside the file the links lead to.
	struct stat linkStatus;
	ASSERT_EQ(lstat(link.c_str(), &linkStatus), 0);
	EXPECT_TRUE(S_ISLNK(linkStatus.st_mode));
	EXPECT_EQ(linkStatus.st_uid, c.linkOwner);
	EXPECT_EQ(LinkText(link), text);
	if (c.place == LINK_SECOND_IN_A_CHAIN) {
		EXPECT_EQ(LinkText(RecordPath()), link);
		EXPECT_EQ(FolderNames(hops.File("")), std::vector<std::string>{"hop"});
	}
	EXPECT_EQ(FilesBesideTheRecord(), std::vector<std::string>());
	const std::string recordName = record.substr(record.rfind('/') + 1);
	EXPECT_EQ(FilesNamedAfter(elsewhere.File(""), recordName), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Links, ResumeRecordLink, ::testing::ValuesIn(LINK_CASES),
	[](const ::testing::TestParamInfo<TLinkCase> &info) { return std::string(info.param.name); });

TEST_F(ResumeRecordFullDisk, OnAFullFileSystemTheRecordIsWrittenOverItsOwnBlocks)
{
	const std::string whyNot = MountSmallFileSystem();
	if (!whyNot.empty())
		GTEST_SKIP() << whyNot;

	// The first run, with room, leaves the record and the private topic's counter file.
	m_Front.SetTradingDay("20260105");
	TProgramRun first = Run("none");
	ASSERT_EQ(first.Status, 0) << first.Output;
	ASSERT_EQ(Record(), "1,20260105,3\n");
	// The counter file is written through a mapping: it is given its pages now, as a store
	// to a page the full file system cannot give would fault.
	const std::string counter = m_Folder.File("Private.con");
	int fd = open(counter.c_str(), O_RDWR | O_CLOEXEC);
	ASSERT_GE(fd, 0) << strerror(errno);
	struct stat counterStatus;
	ASSERT_EQ(fstat(fd, &counterStatus), 0);
	EXPECT_TRUE(counterStatus.st_size == 0 || fallocate(fd, 0, 0, counterStatus.st_size) == 0) << strerror(errno);
	close(fd);
	ASSERT_EQ(FillFileSystem(m_Folder.File("filler")), ENOSPC);
	struct statvfs room;
	ASSERT_EQ(statvfs(m_Folder.File("").c_str(), &room), 0);
	ASSERT_EQ(room.f_bavail, 0u);
	struct stat before;
	ASSERT_EQ(lstat(RecordPath().c_str(), &before), 0);
	m_Front.ClearRequests();

	// No new file can be written beside the record: the second run's goes over it.
	m_Front.SetTradingDay("20260106");
	TProgramRun second = Run("none");
	ASSERT_EQ(second.Status, 0) << second.Output;
	EXPECT_NE(second.Output.find("before init: [20260105]\n"), std::string::npos) << second.Output;
	EXPECT_NE(second.Output.find("logged in: [20260106]\n"), std::string::npos) << second.Output;
	EXPECT_EQ(Record(), "1,20260106,3\n");
	EXPECT_EQ(FilesBesideTheRecord(), std::vector<std::string>());

	// The third run finds it, before Init and in its login, and writes its own so.
	m_Front.SetTradingDay("20260107");
	TProgramRun third = Run("none");
	ASSERT_EQ(third.Status, 0) << third.Output;
	EXPECT_NE(third.Output.find("before init: [20260106]\n"), std::string::npos) << third.Output;
	EXPECT_NE(third.Output.find("logged in: [20260107]\n"), std::string::npos) << third.Output;
	EXPECT_EQ(CarriedDays(), (std::vector<std::string>{"20260105", "20260106"}));
	EXPECT_EQ(Record(), "1,20260107,3\n");
	struct stat after;
	ASSERT_EQ(lstat(RecordPath().c_str(), &after), 0);
	EXPECT_EQ(after.st_ino, before.st_ino);
	EXPECT_EQ(FilesBesideTheRecord(), std::vector<std::string>());
}

TEST_F(ResumeRecordFile, AnotherOwnersRecordKeepsItsOwnerGroupModeAndInode)
{
	// Root's record, which every user may write, in a folder every user may write (no
	// sticky bit): the user's new file could take the record's name but not its owner and
	// group, so the record is written in place.
	if (geteuid() != 0)
		GTEST_SKIP() << "only root can make a record of another owner than the user running the application";
	TUnprivileged user = Unprivileged(m_Output);
	if (!user.WhyNot.empty())
		GTEST_SKIP() << user.WhyNot;
	ASSERT_TRUE(WriteWholeFile(RecordPath(), "1,20260105,3\n"));
	ASSERT_EQ(chown(RecordPath().c_str(), ROOT, 0), 0) << strerror(errno);
	ASSERT_EQ(chmod(RecordPath().c_str(), 0666), 0);
	ASSERT_EQ(chmod(m_Folder.File("").c_str(), 0777), 0);
	struct stat before;
	ASSERT_EQ(lstat(RecordPath().c_str(), &before), 0);

	m_Front.SetTradingDay("20260106");
	TProgramRun run = Run("none", user.Command);
	ASSERT_EQ(run.Status, 0) << run.Output;
	EXPECT_NE(run.Output.find("before init: [20260105]\n"), std::string::npos) << run.Output;
	EXPECT_NE(run.Output.find("logged in: [20260106]\n"), std::string::npos) << run.Output;
	EXPECT_EQ(CarriedDays(), std::vector<std::string>{"20260105"});
	EXPECT_EQ(Record(), "1,20260106,3\n");
	struct stat after;
	ASSERT_EQ(lstat(RecordPath().c_str(), &after), 0);
	EXPECT_EQ(after.st_ino, before.st_ino);
	EXPECT_EQ(after.st_uid, ROOT);
	EXPECT_EQ(after.st_gid, 0u);
	EXPECT_EQ(after.st_mode & 07777, 0666u);
	EXPECT_EQ(FilesBesideTheRecord(), std::vector<std::string>());
}

TEST_F(ResumeRecordFile, AnObjectOnAThreadWithADescriptorTableOfItsOwnKeepsToItsOwnRecord)
{
	// The object is made, logs in and is released on a thread that has a descriptor table
	// of its own, while the main thread holds another file (of two names, so that a write
	// reaching it would go in place) at the numbers the thread's own descriptors take: the
	// object reads and replaces its record through its own descriptors.
	ASSERT_TRUE(WriteWholeFile(RecordPath(), "1,20260105,3\n"));
	const std::string decoy = m_Folder.File("decoy.con");
	ASSERT_TRUE(WriteWholeFile(decoy, "1,20991231,9\n"));
	ASSERT_EQ(link(decoy.c_str(), m_Folder.File("decoy-name.con").c_str()), 0) << strerror(errno);
	struct stat before;
	ASSERT_EQ(stat(decoy.c_str(), &before), 0);
	m_Front.SetTradingDay("20260106");
	TProgramRun run = Run("own-descriptor-table");
	ASSERT_EQ(run.Status, 0) << run.Output;
	EXPECT_EQ(DayBeforeInit(run), "20260105") << run.Output;
	EXPECT_NE(run.Output.find("logged in: [20260106]\n"), std::string::npos) << run.Output;
	EXPECT_EQ(CarriedDays(), std::vector<std::string>{"20260105"});
	EXPECT_EQ(Record(), "1,20260106,3\n");
	EXPECT_EQ(ReadWholeFile(decoy), "1,20991231,9\n");
	struct stat after;
	ASSERT_EQ(stat(decoy.c_str(), &after), 0);
	EXPECT_EQ(after.st_ino, before.st_ino);
	EXPECT_EQ(after.st_nlink, 2u);
	EXPECT_EQ(FilesBesideTheRecord(), std::vector<std::string>());
}

TEST_F(ResumeRecordFile, APipeAtTheRecordsNameReadsAsNoRecord)
{
	// A pipe no process writes: opened to be read, it would hold the open for ever.
	ASSERT_EQ(mkfifo(RecordPath().c_str(), 0600), 0) << strerror(errno);
	m_Front.SetTradingDay("20260106");
	TProgramRun run = Run("none");
	ASSERT_EQ(run.Status, 0) << run.Output;
	EXPECT_NE(run.Output.find("before init: []\n"), std::string::npos) << run.Output;
	EXPECT_NE(run.Output.find("logged in: [20260106]\n"), std::string::npos) << run.Output;
	EXPECT_EQ(CarriedDays(), std::vector<std::string>{""});
	struct stat status;
	ASSERT_EQ(lstat(RecordPath().c_str(), &status), 0);
	EXPECT_TRUE(S_ISFIFO(status.st_mode));
	EXPECT_EQ(FilesBesideTheRecord(), std::vector<std::string>());
}

TEST_P(ResumeRecordPipe, NeitherLibraryWaitsForAWriter)
{
	// A trader object (FLOWPATH/0/) and a market-data object (FLOWPATH/1/), each with a
	// pipe no process writes at its record's name, or a link there to one elsewhere.
	const TPipeCase &c = GetParam();
	CScratchFolder elsewhere;
	struct TPlaced
	{
		std::string Name;
		std::string Pipe;
	};
	std::vector<TPlaced> placed = {{m_Folder.File("0/TraderApiresume.con"), elsewhere.File("trader-pipe")},
		{m_Folder.File("1/MduserApiresume.con"), elsewhere.File("md-pipe")}};
	for (size_t i = 0; i < placed.size(); i++) {
		TPlaced &place = placed[i];
		ASSERT_EQ(mkdir(m_Folder.File(std::to_string(i)).c_str(), 0700), 0) << strerror(errno);
		if (!c.throughLink)
			place.Pipe = place.Name;
		ASSERT_EQ(mkfifo(place.Pipe.c_str(), 0600), 0) << strerror(errno);
		if (c.throughLink) {
			ASSERT_EQ(symlink(place.Pipe.c_str(), place.Name.c_str()), 0) << strerror(errno);
		}
	}

	// Both objects are made, log in, and the market-data one receives a tick.
	RunBothLibraries();
	// Neither login carries a day, and the pipes (and links) are left as they are.
	EXPECT_EQ(CarriedDays(), (std::vector<std::string>{"", ""}));
	for (const TPlaced &place : placed) {
		struct stat status;
		ASSERT_EQ(lstat(place.Pipe.c_str(), &status), 0) << place.Pipe;
		EXPECT_TRUE(S_ISFIFO(status.st_mode)) << place.Pipe;
		if (c.throughLink) {
			EXPECT_EQ(LinkText(place.Name), place.Pipe);
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Pipes, ResumeRecordPipe,
	::testing::Values(TPipeCase{"PipeAtTheName", false}, TPipeCase{"LinkToAPipe", true}),
	[](const ::testing::TestParamInfo<TPipeCase> &info) { return std::string(info.param.name); });

namespace {

struct TUnreadableCase
{
	const char *name;
	// The record at the name before the run; null for none.
	const char *stored;
	// What the object leaves at the name when it is made: the stored record as it was,
	// or its defaults where there was none.
	const char *atCreation;
	// e2e_resume_app's fault: the reads fail (EIO), and in "eio-at-read-delete-sets-enoent"
	// every deallocation while the object is made leaves errno ENOENT, as an allocator may.
	const char *fault;
};

void PrintTo(const TUnreadableCase &unreadableCase, std::ostream *out)
{
	*out << unreadableCase.name;
}

class ResumeRecordUnreadable : public ResumeRecordFixture, public ::testing::WithParamInterface<TUnreadableCase>
{
};

// e2e_lease_holder holding leases on files while it lives, its output in a file: started
// on the files, it is waited for until it holds every lease (or has ended).
class CLeaseHolder
{
public:
	// kind: "read" or "write".
	CLeaseHolder(const char *kind, const std::vector<std::string> &files, const std::string &outputPath)
		: m_OutputPath(outputPath)
	{
		std::vector<std::string> arguments = {LEASE_HOLDER_PROGRAM, kind};
		arguments.insert(arguments.end(), files.begin(), files.end());
		std::vector<char *> argv;
		for (std::string &argument : arguments)
			argv.push_back(&argument[0]);
		argv.push_back(nullptr);
		int spawned = SpawnToFile(argv.data(), environ, outputPath, &m_Pid);
		if (spawned != 0) {
			m_Pid = -1;
			m_Problem = std::string("cannot start ") + LEASE_HOLDER_PROGRAM + ": " + strerror(spawned);
			return;
		}
		// A bound only on a holder that hangs: it takes its leases at once.
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(CHILD_BOUND_SECONDS);
		while (Output().find("holding ") == std::string::npos) {
			int status = 0;
			if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
				m_Pid = -1;
				m_nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
				m_Problem = "the lease holder ended with status " + std::to_string(m_nStatus) + ": " + Output();
				return;
			}
			if (std::chrono::steady_clock::now() > deadline) {
				m_Problem = "the lease holder holds no leases after " + std::to_string(CHILD_BOUND_SECONDS) +
					" s: " + Output();
				return;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
	}
	~CLeaseHolder() { Stop(); }
	CLeaseHolder(const CLeaseHolder &) = delete;
	CLeaseHolder &operator=(const CLeaseHolder &) = delete;

	// Empty when it holds every lease, else what went wrong.
	const std::string &Problem() const { return m_Problem; }
	// Whether the system gave it no lease (status 3): leases on these files are not to be had.
	bool Refused() const { return m_nStatus == 3; }
	std::string Output() const { return ReadWholeFile(m_OutputPath, ""); }
	// Ends it (the leases it still holds go with it): its whole output.
	std::string Stop()
	{
		if (m_Pid > 0) {
			kill(m_Pid, SIGTERM);
			int status = 0;
			waitpid(m_Pid, &status, 0);
			m_Pid = -1;
		}
		return Output();
	}

private:
	std::string m_OutputPath;
	pid_t m_Pid = -1;
	int m_nStatus = -1;
	std::string m_Problem;
};

struct TLeaseCase
{
	const char *name;
	// The lease held on each record while the objects are made and log in: "write"
	// (F_WRLCK, which any open of another process breaks, so it meets the read when the
	// object is made) or "read" (F_RDLCK, which an open for writing breaks, so it meets the
	// login's write).
	const char *lease;
};

void PrintTo(const TLeaseCase &leaseCase, std::ostream *out)
{
	*out << leaseCase.name;
}

class ResumeRecordLease : public ResumeRecordFixture, public ::testing::WithParamInterface<TLeaseCase>
{
};

struct THeldFolderCase
{
	const char *name;
	// What keeps the folder's path from leading to the folder the descriptor holds: its
	// parent, which the application's user may not search (false); or a file system
	// mounted over the path after the descriptor was opened (true).
	bool mountedOver;
};

void PrintTo(const THeldFolderCase &heldFolderCase, std::ostream *out)
{
	*out << heldFolderCase.name;
}

// The flow folder held by a descriptor of this process that its children inherit (no
// close-on-exec), the application given the path /proc/self/fd/N/.
class ResumeRecordHeldFolder : public ResumeRecordFixture, public ::testing::WithParamInterface<THeldFolderCase>
{
protected:
	void TearDown() override
	{
		if (m_bMounted)
			umount2(m_Folder.File("flow").c_str(), MNT_DETACH);
		if (m_nHeld >= 0)
			close(m_nHeld);
		ResumeRecordFixture::TearDown();
	}

	int m_nHeld = -1;
	bool m_bMounted = false;
};

struct TLongNameCase
{
	const char *name;
	// The record there before the first run; null for none.
	const char *stored;
};

void PrintTo(const TLongNameCase &longNameCase, std::ostream *out)
{
	*out << longNameCase.name;
}

class ResumeRecordLongName : public ResumeRecordFixture, public ::testing::WithParamInterface<TLongNameCase>
{
};

} // namespace

TEST_P(ResumeRecordUnreadable, TheDefaultsAreWrittenAtCreationOnlyWhereThereIsNoRecord)
{
	// Every read of the record fails (EIO), from before the object is made: the object
	// starts with no day, and a record that is there is left as it is, nothing written
	// over it, until the login's answer brings the new one. Where there is none, the
	// defaults are written at once.
	const TUnreadableCase &c = GetParam();
	if (c.stored != nullptr) {
		ASSERT_TRUE(WriteWholeFile(RecordPath(), c.stored));
	}
	m_Front.SetTradingDay("20260106");
	TProgramRun unreadable = Run(c.fault);
	ASSERT_EQ(unreadable.Status, 0) << unreadable.Output;
	EXPECT_NE(unreadable.Output.find("before init: []\n"), std::string::npos) << unreadable.Output;
	EXPECT_NE(unreadable.Output.find("record before init: [" + std::string(c.atCreation) + "]\n"), std::string::npos)
		<< unreadable.Output;
	if (c.stored != nullptr) {
		EXPECT_NE(unreadable.Output.find("record changes before init: 0\n"), std::string::npos) << unreadable.Output;
	}
	EXPECT_NE(unreadable.Output.find("logged in: [20260106]\n"), std::string::npos) << unreadable.Output;
	EXPECT_EQ(Record(), "1,20260106,3\n");

	// The next start reads what the login left.
	m_Front.SetTradingDay("20260107");
	TProgramRun next = Run("none");
	ASSERT_EQ(next.Status, 0) << next.Output;
	EXPECT_NE(next.Output.find("before init: [20260106]\n"), std::string::npos) << next.Output;
	EXPECT_EQ(CarriedDays(), (std::vector<std::string>{"", "20260106"}));
	EXPECT_EQ(Record(), "1,20260107,3\n");
	EXPECT_EQ(FilesBesideTheRecord(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Reads, ResumeRecordUnreadable,
	::testing::Values(TUnreadableCase{"ARecordThatCannotBeRead", "1,20260105,3\n", "1,20260105,3\n", "eio-at-read"},
		TUnreadableCase{"NoRecord", nullptr, "1,,0\n", "eio-at-read"},
		TUnreadableCase{"ARecordThatCannotBeReadWhereDeleteSetsErrno", "1,20260105,3\n", "1,20260105,3\n",
			"eio-at-read-delete-sets-enoent"},
		TUnreadableCase{"NoRecordWhereDeleteSetsErrno", nullptr, "1,,0\n", "eio-at-read-delete-sets-enoent"}),
	[](const ::testing::TestParamInfo<TUnreadableCase> &info) { return std::string(info.param.name); });

TEST_P(ResumeRecordLease, BothLibrariesWaitForTheLeaseHolder)
{
	// A trader object (FLOWPATH/0/) and a market-data object (FLOWPATH/1/), each with a
	// record of its own, on which another process holds a lease it gives back when the
	// system asks for it.
	const TLeaseCase &c = GetParam();
	const std::string leases = ReadWholeFile("/proc/sys/fs/leases-enable", "");
	if (leases != "1\n")
		GTEST_SKIP() << "the system gives no leases (/proc/sys/fs/leases-enable holds [" << leases << "], not 1)";
	const std::vector<std::string> records = {m_Folder.File("0/TraderApiresume.con"),
		m_Folder.File("1/MduserApiresume.con")};
	const char *const stored[] = {"1,20260105,3\n", "1,20260104,3\n"};
	for (size_t i = 0; i < records.size(); i++) {
		ASSERT_EQ(mkdir(m_Folder.File(std::to_string(i)).c_str(), 0700), 0) << strerror(errno);
		ASSERT_TRUE(WriteWholeFile(records[i], stored[i]));
	}
	// The records are not looked at from here while the leases are held: an open of this
	// process would break them too.
	CLeaseHolder holder(c.lease, records, m_Output.File("holder.out"));
	if (holder.Refused())
		GTEST_SKIP() << "no lease on the records: " << holder.Problem();
	ASSERT_EQ(holder.Problem(), "");

	// Both objects are made, log in, and the market-data one receives a tick.
	m_Front.SetTradingDay("20260106");
	RunBothLibraries();
	// Each login carries its object's stored day (in either order).
	std::vector<std::string> carried = CarriedDays();
	std::sort(carried.begin(), carried.end());
	EXPECT_EQ(carried, (std::vector<std::string>{"20260104", "20260105"}));

	// The holder was asked for every lease (by the read, or by the login's write).
	const std::string given = holder.Stop();
	for (const std::string &record : records)
		EXPECT_NE(given.find("gave back " + record + "\n"), std::string::npos) << given;
	// Each record holds its login's day.
	for (const std::string &record : records)
		EXPECT_EQ(ReadWholeFile(record), "1,20260106,3\n") << record << "\n" << given;
}

INSTANTIATE_TEST_SUITE_P(Leases, ResumeRecordLease,
	::testing::Values(TLeaseCase{"WriteLeaseWhenTheObjectIsMade", "write"}, TLeaseCase{"ReadLeaseAtTheLogin", "read"}),
	[](const ::testing::TestParamInfo<TLeaseCase> &info) { return std::string(info.param.name); });

TEST_P(ResumeRecordHeldFolder, TheRecordLiesInTheFolderTheDescriptorHolds)
{
	// The flow path is /proc/self/fd/N/, N a descriptor on the flow folder that the
	// application inherits. The system's open of a file there (the topic's counter file,
	// Private.con) reaches the folder the descriptor holds, whatever the link's text
	// shows; the record must lie beside it.
	const THeldFolderCase &c = GetParam();
	const std::string folder = m_Folder.File("flow");
	ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << strerror(errno);
	std::vector<std::string> application = {RESUME_APP_PROGRAM};
	if (c.mountedOver) {
		if (geteuid() != 0)
			GTEST_SKIP() << "not root: mounting a file system over the flow folder takes root";
	} else {
		// The folder is the application's user's, its parent one it may not search.
		TUnprivileged user = Unprivileged(m_Output);
		if (!user.WhyNot.empty())
			GTEST_SKIP() << user.WhyNot;
		application = user.Command;
		ASSERT_EQ(chown(folder.c_str(), user.Uid, user.Gid), 0) << strerror(errno);
	}
	// Open without close-on-exec: the application inherits it.
	m_nHeld = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
	ASSERT_GE(m_nHeld, 0) << strerror(errno);
	const std::string held = "/proc/self/fd/" + std::to_string(m_nHeld) + "/";
	if (c.mountedOver) {
		if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") != 0)
			GTEST_SKIP() << "cannot mount a file system (tmpfs) over the flow folder: " << strerror(errno);
		m_bMounted = true;
	} else {
		// No user but root may search it now (mode 0), and root is not the one running the
		// application (the base fixture gives the folder its mode back).
		ASSERT_EQ(chmod(m_Folder.File("").c_str(), 0), 0) << strerror(errno);
	}

	// Two runs: the second reads what the first left.
	std::vector<std::string> daysBefore;
	for (const char *day : {"20260105", "20260106"}) {
		m_Front.SetTradingDay(day);
		TProgramRun run = RunIn(held, "none", application);
		ASSERT_EQ(run.Status, 0) << run.Output;
		EXPECT_NE(run.Output.find("logged in: [" + std::string(day) + "]\n"), std::string::npos) << run.Output;
		daysBefore.push_back(DayBeforeInit(run));
	}
	EXPECT_EQ(daysBefore, (std::vector<std::string>{"", "20260105"}));
	EXPECT_EQ(CarriedDays(), (std::vector<std::string>{"", "20260105"}));
	// This process holds the same descriptor: the same path leads it to the same folder.
	EXPECT_EQ(ReadWholeFile(held + RESUME_FILE), "1,20260106,3\n");
	EXPECT_EQ(FolderNames(held), (std::vector<std::string>{"Private.con", RESUME_FILE}));
	if (c.mountedOver) {
		EXPECT_EQ(FolderNames(folder), std::vector<std::string>());
	}
}

INSTANTIATE_TEST_SUITE_P(Folders, ResumeRecordHeldFolder,
	::testing::Values(THeldFolderCase{"ParentTheUserMayNotSearch", false},
		THeldFolderCase{"FileSystemMountedOverItsPath", true}),
	[](const ::testing::TestParamInfo<THeldFolderCase> &info) { return std::string(info.param.name); });

TEST_P(ResumeRecordLongName, ARecordNameUpToTheFileSystemsLimitIsWritten)
{
	// The flow path ends in a name prefix of 231 characters, so the record's name is 250:
	// within the system's 255 bytes for a name, but not once ".tmp-" and six characters
	// follow it.
	const TLongNameCase &c = GetParam();
	const std::string prefix(231, 'p');
	const std::string name = prefix + RESUME_FILE;
	ASSERT_EQ(name.size(), 250u);
	const std::string record = m_Folder.File(name);
	if (c.stored != nullptr) {
		ASSERT_TRUE(WriteWholeFile(record, c.stored));
	}
	std::vector<std::string> daysBefore;
	for (const char *day : {"20260105", "20260106"}) {
		m_Front.SetTradingDay(day);
		TProgramRun run = RunIn(m_Folder.File(prefix), "none");
		ASSERT_EQ(run.Status, 0) << run.Output;
		EXPECT_NE(run.Output.find("logged in: [" + std::string(day) + "]\n"), std::string::npos) << run.Output;
		daysBefore.push_back(DayBeforeInit(run));
	}
	const std::vector<std::string> expected = {c.stored != nullptr ? "20260104" : "", "20260105"};
	EXPECT_EQ(daysBefore, expected);
	EXPECT_EQ(CarriedDays(), expected);
	EXPECT_EQ(ReadWholeFile(record), "1,20260106,3\n");
	// Nothing but the record and the topic's counter file is left in the folder.
	EXPECT_EQ(FolderNames(m_Folder.File("")), (std::vector<std::string>{prefix + "Private.con", name}));
}

INSTANTIATE_TEST_SUITE_P(Names, ResumeRecordLongName,
	::testing::Values(TLongNameCase{"ARecordThere", "1,20260104,3\n"}, TLongNameCase{"NoRecord", nullptr}),
	[](const ::testing::TestParamInfo<TLongNameCase> &info) { return std::string(info.param.name); });
