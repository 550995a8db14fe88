/*
 * Tests the CThread sequence of Create, InitInstance, Run, ExitInstance and Join, name truncation
 * and the start line printed, and that error objects thrown from Run end the process with
 * FATAL_EXIT_STATUS. Also checks that CMutex can be re-entered by its owner and that CSemaphore is
 * capped. CRecordingThread writes atomics on the started thread, and the test reads them after
 * Join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <unistd.h>

#include "event/ErrorObjects.h"
#include "event/FatalStop.h"
#include "event/Mutex.h"
#include "event/Semaphore.h"
#include "event/Thread.h"
#include "support/StdoutCapture.h"
#include "support/WaitFor.h"

using namespace zelvo_zrk;

namespace {

// m_bInit decides what InitInstance returns, and Run notes whether IsCurrentThread was true inside
// it.
class CRecordingThread : public CThread
{
public:
	explicit CRecordingThread(bool init = true) : m_bInit(init), m_nRuns(0), m_bExited(false), m_bWasCurrent(false) {}
	bool InitInstance() override { return m_bInit; }
	void Run() override
	{
		m_bWasCurrent = IsCurrentThread();
		m_nRuns++;
	}
	void ExitInstance() override { m_bExited = true; }

	bool m_bInit;
	// These fields are atomic because the started thread writes them and the test thread reads
	// them.
	std::atomic<int> m_nRuns;
	std::atomic<bool> m_bExited;
	std::atomic<bool> m_bWasCurrent;
};

} // namespace

TEST(Thread, CreateTwiceStartsOneThread)
{
	CRecordingThread thread;
	EXPECT_TRUE(thread.Create());
	// A second Create before Join still returns true but starts no second thread, so m_nRuns stays
	// 1.
	EXPECT_TRUE(thread.Create());
	EXPECT_FALSE(thread.Join());
	EXPECT_EQ(thread.m_nRuns, 1);
	EXPECT_TRUE(thread.m_bExited);
	EXPECT_TRUE(thread.m_bWasCurrent);
	// Called from the test thread, IsCurrentThread is false.
	EXPECT_FALSE(thread.IsCurrentThread());
}

TEST(Thread, JoinResults)
{
	CRecordingThread never;
	EXPECT_TRUE(never.Join()); // no thread: true at once

	CRecordingThread ended;
	ASSERT_TRUE(ended.Create());
	EXPECT_FALSE(ended.Join()); // ended normally: false
	EXPECT_FALSE(ended.Join()); // and again, as long as the object lives
}

TEST(Thread, InitInstanceFalseSkipsRunButNotExitInstance)
{
	// InitInstance returning false skips Run, but ExitInstance is still called.
	CRecordingThread thread(false);
	ASSERT_TRUE(thread.Create());
	EXPECT_FALSE(thread.Join());
	EXPECT_EQ(thread.m_nRuns, 0);
	EXPECT_TRUE(thread.m_bExited);
}

TEST(Thread, NameIsCutTo511Characters)
{
	CRecordingThread thread;
	std::string name(600, 'n');
	thread.SetName(name.c_str());
	// A 600-character name keeps its first 511 characters.
	EXPECT_EQ(std::string(thread.GetName()), name.substr(0, 511));
}

TEST(Thread, StartLineShowsTheDisplayName)
{
	CStdoutCapture capture;
	{
		CRecordingThread named;
		named.SetName("api");
		named.Create();
		named.Join();
		CRecordingThread unnamed;
		unnamed.Create();
		unnamed.Join();
	}
	std::string out = capture.Finish();
	// A named thread's start line shows the name with a leading dot, and an unnamed one shows
	// empty brackets.
	EXPECT_NE(out.find("], name[.api]\n"), std::string::npos) << out;
	EXPECT_NE(out.find("], name[]\n"), std::string::npos) << out;
	EXPECT_EQ(out.find("ThreadId["), 0u) << out;
	EXPECT_NE(out.find("win CloseHandle(m_hThread)\n"), std::string::npos);
}

namespace {
class CThrowingThread : public CThread
{
public:
	explicit CThrowingThread(bool design) : m_bDesign(design) {}
	void Run() override
	{
		if (m_bDesign)
			throw new CDesignError("broken invariant", "Session.cpp", 12);
		throw new CRuntimeError("lost resource", "Flow.cpp", 34);
	}
	bool m_bDesign;
};
} // namespace

// Each child must end with FATAL_EXIT_STATUS before it reaches _exit(0), printing the kind, the
// message, the file and the line.
TEST(ThreadDeathTest, ErrorObjectEndsTheProcessWithFailure)
{
	// A failure is never reported as success: the status is not 0.
	EXPECT_EXIT(
		{
			dup2(STDERR_FILENO, STDOUT_FILENO);
			CThrowingThread thread(true);
			thread.Create();
			thread.Join();
			_exit(0);
		},
		::testing::ExitedWithCode(FATAL_EXIT_STATUS), "design error:\nbroken invariant\nin file Session.cpp, line 12\n");
	EXPECT_EXIT(
		{
			dup2(STDERR_FILENO, STDOUT_FILENO);
			CThrowingThread thread(false);
			thread.Create();
			thread.Join();
			_exit(0);
		},
		::testing::ExitedWithCode(FATAL_EXIT_STATUS), "runtime error:\nlost resource\nin file Flow.cpp, line 34\n");
}

// Here Lock returns 0 and UnLock returns non-zero. The other thread gets the lock only after the
// second UnLock, which the 20 ms pause checks.
TEST(Mutex, OwnerLocksTwiceAndMustUnlockTwice)
{
	CMutex mutex;
	EXPECT_EQ(mutex.Lock(), 0);
	EXPECT_EQ(mutex.Lock(), 0);
	std::atomic<bool> acquired(false);
	std::thread other([&] {
		mutex.Lock();
		acquired = true;
		mutex.UnLock();
	});
	EXPECT_NE(mutex.UnLock(), 0);
	usleep(20000);
	EXPECT_FALSE(acquired); // still held once
	EXPECT_NE(mutex.UnLock(), 0);
	other.join();
	EXPECT_TRUE(acquired);
}

TEST(Semaphore, CountsUpToItsMaximum)
{
	// Starting one below SEMAPHORE_MAX_COUNT, one Release reaches the cap and the next is refused
	// until a Wait lowers the count.
	CSemaphore semaphore(SEMAPHORE_MAX_COUNT - 1);
	EXPECT_TRUE(semaphore.Release()); // 1000
	EXPECT_FALSE(semaphore.Release()); // beyond the maximum
	EXPECT_TRUE(semaphore.Wait());	   // 999
	EXPECT_TRUE(semaphore.Release());
}

TEST(Semaphore, WaitBlocksUntilAnotherThreadReleases)
{
	// With a count of 0 the waiter blocks, and the 20 ms pause shows it has not passed before
	// Release.
	CSemaphore semaphore(0);
	std::atomic<bool> passed(false);
	std::thread waiter([&] {
		semaphore.Wait();
		passed = true;
	});
	usleep(20000);
	EXPECT_FALSE(passed);
	EXPECT_TRUE(semaphore.Release());
	waiter.join();
	EXPECT_TRUE(passed);
}
