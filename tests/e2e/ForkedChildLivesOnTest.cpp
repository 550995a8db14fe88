// A child forked from an application that holds a logged-in trader API object, which
// lives on beside its parent, through libqorvtraderapi.so and the public headers alone,
// against the test front program:
//
//   - the parent releases its object while the child still lives: the front sees the
//     session end at once (the child's copy of the socket keeps nothing up), over tcp://
//     and ssl://;
//   - the child ends while the parent stays logged in: the parent's session stays up,
//     and a request still gets its answer;
//   - the child is forked while the parent writes a line of its request or response
//     log, or its resume file, and ends by exit: the parent's file holds what the
//     parent wrote, once. The writes to the file are held at the moment they reach it
//     (ForkHooks.h) until the child has been forked and has exited.
//
// Each test runs in a process of its own; the waits are bounds that only catch a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "ForkHooks.h"
#include "ForkTestSupport.h"
#include "LoginObject.h"
#include "QorvFtdcTraderApi.h"
#include "support/ForkedChild.h"
#include "support/FreshProcess.h"
#include "support/TestFiles.h"

namespace fork_test {

struct TLivesOnCase
{
	const char *name;
	bool tls;
};

class ChildLivesOn : public ::testing::TestWithParam<TLivesOnCase>
{
protected:
	// A front that never ends a silent session itself (its default ends one after 10
	// seconds): a session it closes was ended by the client.
	bool StartFront()
	{
		m_pFront.reset(new CFrontProgram(GetParam().tls, &m_Certificates, {"--heartbeat", "86400"}));
		return m_pFront->Start();
	}

	CTestCertificates m_Certificates;
	std::unique_ptr<CFrontProgram> m_pFront;
	CScratchFolder m_Folder;
};

// The text of the front's line for a session that closed.
const char *const SESSION_CLOSED = " closed: ";

// Logs in on every connection and counts the answers to instrument queries.
class CQueryAnsweredSpi : public CLoginCountingSpi
{
public:
	using CLoginCountingSpi::CLoginCountingSpi;
	void OnRspQryInstrument(CFTDQorvRspInstrumentField *, CFTDQorvRspInfoField *, int, bool bIsLast) override
	{
		if (bIsLast)
			m_nAnswers++;
	}

	std::atomic<int> m_nAnswers{0};
};

} // namespace fork_test

using namespace fork_test;

TEST_P(ChildLivesOn, TheParentsReleaseEndsItsSessionAtOnce)
{
	RUN_IN_FRESH_PROCESS();
	ASSERT_TRUE(StartFront()) << m_pFront->Output();
	CLoginObject parent(m_Folder.FlowPath(), m_pFront->Address());
	ASSERT_TRUE(parent.WaitLogins(1, FORK_LOGIN_BOUND_MS)) << m_pFront->Output();
	CForkTurn turn;
	pid_t child = ForkRunning([&] { return turn.Wait() ? 0 : 3; });
	ASSERT_GT(child, 0);

	parent.Release();
	bool closed = m_pFront->WaitForOutput(SESSION_CLOSED, FORK_LOGIN_BOUND_MS);
	bool childLives = waitpid(child, nullptr, WNOHANG) == 0;
	turn.Give();
	EXPECT_EQ(ChildOutcome(child, FORK_CHILD_BOUND_MS), "");
	EXPECT_TRUE(closed) << "the front still holds the session the parent released\n" << m_pFront->Output();
	EXPECT_TRUE(childLives) << "the child ended before the front saw the session close";
}

TEST_P(ChildLivesOn, ItsEndLeavesTheParentsSessionUp)
{
	RUN_IN_FRESH_PROCESS();
	ASSERT_TRUE(StartFront()) << m_pFront->Output();
	CQorvFtdcTraderApi *api = CQorvFtdcTraderApi::CreateFtdcTraderApi(m_Folder.FlowPath().c_str());
	CQueryAnsweredSpi spi(api);
	api->RegisterSpi(&spi);
	api->RegisterFront(m_pFront->Address().c_str());
	api->Init();
	ASSERT_TRUE(WaitFor([&] { return spi.m_nLogins.load() >= 1; }, FORK_LOGIN_BOUND_MS)) << m_pFront->Output();
	std::string output = m_Folder.File("child.out");
	CForkTurn turn;
	// The child lives on until its turn, releases the parent's object (refused there: it
	// frees nothing) and ends by exit.
	pid_t child = ForkRunning([&] {
		SendOutputTo(output);
		if (!turn.Wait())
			return 3;
		api->Release();
		return 0;
	});
	ASSERT_GT(child, 0);
	turn.Give();
	ASSERT_EQ(ChildOutcome(child, FORK_CHILD_BOUND_MS), "") << ReadWholeFile(output, "");

	CFTDQorvQryInstrumentField query;
	EXPECT_EQ(api->ReqQryInstrument(&query, 2), 0);
	EXPECT_TRUE(WaitFor([&] { return spi.m_nAnswers.load() >= 1; }, FORK_LOGIN_BOUND_MS))
		<< "the parent's query got no answer\n"
		<< m_pFront->Output();
	m_pFront->ReadOutput();
	EXPECT_EQ(m_pFront->Output().find(SESSION_CLOSED), std::string::npos) << m_pFront->Output();
	EXPECT_EQ(spi.m_nDisconnects.load(), 0);
	api->Release();
}

INSTANTIATE_TEST_SUITE_P(ForkedChildLivesOn, ChildLivesOn,
	::testing::Values(TLivesOnCase{"Tcp", false}, TLivesOnCase{"Tls", true}), CaseName());

namespace fork_test {

// A record file the parent writes.
enum class ERecordFile
{
	RequestLog,
	ResponseLog,
	ResumeFile,
};

struct TRecordCase
{
	const char *name;
	ERecordFile file;
};

class ForkInsideAWrite : public ::testing::TestWithParam<TRecordCase>
{
};

// Forks a child that ends by exit while the first write to a file is held at the moment
// it reaches the file (fflush, fclose or write, whichever the library makes): the
// writing thread waits until the child has exited. One at a time: it is the process's
// file write hook.
class CForkAtFileWrite
{
public:
	explicit CForkAtFileWrite(const std::string &path)
	{
		s_pCurrent = this;
		m_Forker = std::thread([this] { Fork(); });
		SetFileWriteHook(path.c_str(), &Hook);
	}
	~CForkAtFileWrite()
	{
		SetFileWriteHook(nullptr, nullptr);
		{
			std::lock_guard<std::mutex> guard(m_Mutex);
			m_bEnding = true;
		}
		m_Changed.notify_all();
		m_Forker.join();
		s_pCurrent = nullptr;
	}

	// Whether a write was held and a child forked meanwhile; the child's outcome.
	bool Forked()
	{
		std::lock_guard<std::mutex> guard(m_Mutex);
		return m_bForked;
	}
	std::string ChildOutcomeText()
	{
		std::lock_guard<std::mutex> guard(m_Mutex);
		return m_ChildOutcome;
	}

private:
	static void Hook(bool before)
	{
		if (before && s_pCurrent != nullptr)
			s_pCurrent->HoldWrite();
	}

	void HoldWrite()
	{
		std::unique_lock<std::mutex> lock(m_Mutex);
		if (m_bInside)
			return; // the first write only
		m_bInside = true;
		m_Changed.notify_all();
		m_Changed.wait_for(lock, std::chrono::milliseconds(FORK_CHILD_BOUND_MS), [this] { return m_bForked; });
	}

	void Fork()
	{
		std::unique_lock<std::mutex> lock(m_Mutex);
		if (!m_Changed.wait_for(lock, std::chrono::milliseconds(FORK_LOGIN_BOUND_MS),
				[this] { return m_bInside || m_bEnding; }) ||
			!m_bInside)
			return;
		lock.unlock();
		// Not ForkRunning, whose flush of every stream before the fork would write what
		// the held stream holds: only the test's own output is flushed.
		fflush(stdout);
		fflush(stderr);
		pid_t child = fork();
		if (child == 0) {
			g_bInForkedChild = true;
			exit(0);
		}
		std::string outcome = child > 0 ? ChildOutcome(child, FORK_CHILD_BOUND_MS) : "no fork";
		lock.lock();
		m_ChildOutcome = outcome;
		m_bForked = true;
		m_Changed.notify_all();
	}

	static CForkAtFileWrite *s_pCurrent;
	std::mutex m_Mutex;
	std::condition_variable m_Changed;
	bool m_bInside = false;
	bool m_bForked = false;
	bool m_bEnding = false;
	std::string m_ChildOutcome;
	std::thread m_Forker;
};

CForkAtFileWrite *CForkAtFileWrite::s_pCurrent = nullptr;

// The file's lines that it holds more than once, with their counts.
std::string RepeatedLines(const std::string &text)
{
	std::map<std::string, int> counts;
	std::istringstream lines(text);
	for (std::string line; std::getline(lines, line);)
		counts[line]++;
	std::string repeated;
	for (const auto &entry : counts) {
		if (entry.second > 1)
			repeated += std::to_string(entry.second) + " times: " + entry.first + "\n";
	}
	return repeated;
}

// The folder's path as /proc/self/fd names files in it.
std::string RealFolder(const CScratchFolder &folder)
{
	char real[PATH_MAX];
	std::string path = folder.File("");
	return realpath(path.c_str(), real) != nullptr ? std::string(real) + "/" : path;
}

// The names of the folder's files that start with the prefix, each on a line.
std::string FileNamesStartingWith(const std::string &folder, const std::string &prefix)
{
	std::string names;
	DIR *listing = opendir(folder.c_str());
	if (listing == nullptr)
		return "<no folder " + folder + ">";
	while (struct dirent *entry = readdir(listing)) {
		if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
			names += std::string(entry->d_name) + "\n";
	}
	closedir(listing);
	return names;
}

} // namespace fork_test

TEST_P(ForkInsideAWrite, TheParentsFileHoldsEachRecordOnce)
{
	RUN_IN_FRESH_PROCESS();
	const TRecordCase &param = GetParam();
	CTestCertificates certificates;
	CFrontProgram front(false, &certificates);
	ASSERT_TRUE(front.Start()) << front.Output();
	CScratchFolder folder;
	std::string path = RealFolder(folder);
	switch (param.file) {
	case ERecordFile::RequestLog:
		path += "request.log";
		break;
	case ERecordFile::ResponseLog:
		path += "response.log";
		break;
	case ERecordFile::ResumeFile:
		// A valid record already there: the object writes the file only when the login
		// answers. The record goes to a new file beside it, renamed over it once written;
		// the hook holds the write to that file.
		path += "TraderApiresume.con";
		{
			FILE *file = fopen(path.c_str(), "w");
			ASSERT_NE(file, nullptr);
			fputs("1,20200102,0\n", file);
			fclose(file);
		}
		break;
	}
	{
		// Held from before the object is made: the first write to each file is the
		// order's request line, the login's answer line, the record of the login.
		CForkAtFileWrite fork(path);
		CLoginObject parent(folder.FlowPath(), front.Address(), false);
		if (param.file == ERecordFile::RequestLog) {
			ASSERT_EQ(parent.Api()->OpenRequestLog(path.c_str()), 0);
		}
		if (param.file == ERecordFile::ResponseLog) {
			ASSERT_EQ(parent.Api()->OpenResponseLog(path.c_str()), 0);
		}
		parent.Init();
		ASSERT_TRUE(parent.WaitLogins(1, FORK_LOGIN_BOUND_MS)) << front.Output();
		// An order the front refuses (it names no instrument) is a request line all the same.
		CFTDQorvInputOrderField order;
		EXPECT_EQ(parent.Api()->ReqOrderInsert(&order, 2), 0);
		ASSERT_TRUE(WaitFor([&] { return fork.Forked(); }, FORK_CHILD_BOUND_MS))
			<< "no write to " << path << " was held";
		EXPECT_EQ(fork.ChildOutcomeText(), "");
		parent.Release();
	}
	std::string text = ReadWholeFile(path);
	EXPECT_NE(text, "") << path;
	EXPECT_EQ(RepeatedLines(text), "") << path << ":\n" << text;
	if (param.file == ERecordFile::ResumeFile) {
		EXPECT_EQ(text.find('\n'), text.size() - 1) << "one record:\n" << text;
		// The new file was renamed over it: nothing of it stays beside the record.
		std::string names = FileNamesStartingWith(RealFolder(folder), "TraderApiresume.con.");
		EXPECT_EQ(names, "") << "left beside the record";
	}
}

INSTANTIATE_TEST_SUITE_P(ForkedChildLivesOn, ForkInsideAWrite,
	::testing::Values(TRecordCase{"RequestLog", ERecordFile::RequestLog},
		TRecordCase{"ResponseLog", ERecordFile::ResponseLog}, TRecordCase{"ResumeFile", ERecordFile::ResumeFile}),
	CaseName());
