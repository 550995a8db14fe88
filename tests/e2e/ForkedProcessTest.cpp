// Processes forked from an application that holds an API object of the trader library,
// through libqorvtraderapi.so and the public headers alone, against the test front
// program, over tcp:// and ssl://:
//
//   - a worker forked before Init ends with exit(0), then the parent starts its object:
//     it connects and logs in;
//   - a worker forked before Init, or after the first login, ends while the parent is
//     disconnected (its front restarted): the parent connects and logs in again;
//   - a hand-written daemon's order: the process that made the object forks and ends
//     with exit(0), and the child starts the object, connects and logs in;
//   - an object made before the fork and never started there is started in the child,
//     after the parent's own object has connected (and is kept, or was released): it
//     connects through the child's own connect thread; the parent's started object
//     refuses every call in the child with a line saying why, and never hangs;
//   - a process forks again and again while another thread creates and releases
//     objects: every child connects and exits;
//   - a descendant that is given the process id of the process that started the
//     library's connect thread (in a pid namespace of the test's own) exits, and its
//     own object connects.
//
// The front runs as a program of its own, so the test process has no thread of its own
// when it forks and a forked child may start the library's threads in every build. What
// the library holds of its connect thread lasts as long as the process, so each test
// runs in a process of its own (the program runs the test again in a child). The waits
// are bounds that only catch a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

#include "ForkTestSupport.h"
#include "LoginObject.h"
#include "QorvFtdcTraderApi.h"
#include "support/ForkedChild.h"
#include "support/FreshProcess.h"
#include "support/TestFiles.h"
#include "support/WaitFor.h"

// The leak check of a forked child would report what only the parent's threads
// referenced; the parent's own check covers the same code. (For the whole program.)
extern "C" int __lsan_is_turned_off()
{
	return InForkedChild() ? 1 : 0;
}

namespace fork_test {

// When the worker is forked, and when it ends.
enum class EWorker
{
	BeforeInitEndsBeforeInit,
	BeforeInitEndsWhileDisconnected,
	AfterLoginEndsWhileDisconnected,
};

struct TForkCase
{
	const char *name;
	bool tls;
	EWorker worker;
};

class ForkedWorker : public ::testing::TestWithParam<TForkCase>
{
};

struct TDaemonCase
{
	const char *name;
	bool tls;
};

class Daemon : public ::testing::TestWithParam<TDaemonCase>
{
};

} // namespace fork_test

using namespace fork_test;

TEST_P(ForkedWorker, LeavesTheParentsConnectsAlone)
{
	RUN_IN_FRESH_PROCESS();
	const TForkCase &param = GetParam();
	CTestCertificates certificates;
	CFrontProgram front(param.tls, &certificates);
	ASSERT_TRUE(front.Start()) << front.Output();
	CScratchFolder folder;
	CLoginObject parent(folder.FlowPath(), front.Address(), false);
	CForkTurn turn;
	// The worker ends through exit(0), as a worker process does, once it has its turn.
	auto work = [&] { return turn.Wait() ? 0 : 3; };

	pid_t worker = -1;
	if (param.worker != EWorker::AfterLoginEndsWhileDisconnected)
		worker = ForkRunning(work);
	if (param.worker == EWorker::BeforeInitEndsBeforeInit) {
		turn.Give();
		ASSERT_EQ(ChildOutcome(worker, FORK_CHILD_BOUND_MS), "");
	}
	parent.Init();
	ASSERT_TRUE(parent.WaitLogins(1, FORK_LOGIN_BOUND_MS)) << "the parent never logged in\n" << front.Output();
	if (param.worker == EWorker::BeforeInitEndsBeforeInit)
		return;

	if (param.worker == EWorker::AfterLoginEndsWhileDisconnected)
		worker = ForkRunning(work);
	ASSERT_GT(worker, 0);
	ASSERT_TRUE(front.Restart()) << front.Output();
	ASSERT_TRUE(parent.WaitDisconnects(1, FORK_LOGIN_BOUND_MS));
	turn.Give();
	ASSERT_EQ(ChildOutcome(worker, FORK_CHILD_BOUND_MS), "");
	EXPECT_TRUE(parent.WaitLogins(2, FORK_LOGIN_BOUND_MS)) << "the parent never logged in again\n" << front.Output();
}

INSTANTIATE_TEST_SUITE_P(ForkedProcess, ForkedWorker,
	::testing::Values(TForkCase{"BeforeInitEndsBeforeInitTcp", false, EWorker::BeforeInitEndsBeforeInit},
		TForkCase{"BeforeInitEndsBeforeInitTls", true, EWorker::BeforeInitEndsBeforeInit},
		TForkCase{"BeforeInitEndsWhileDisconnectedTcp", false, EWorker::BeforeInitEndsWhileDisconnected},
		TForkCase{"BeforeInitEndsWhileDisconnectedTls", true, EWorker::BeforeInitEndsWhileDisconnected},
		TForkCase{"AfterLoginEndsWhileDisconnectedTcp", false, EWorker::AfterLoginEndsWhileDisconnected},
		TForkCase{"AfterLoginEndsWhileDisconnectedTls", true, EWorker::AfterLoginEndsWhileDisconnected}),
	CaseName());

TEST_P(Daemon, TheChildStartsTheObjectOnceTheOriginalHasExited)
{
	RUN_IN_FRESH_PROCESS();
	const TDaemonCase &param = GetParam();
	CTestCertificates certificates;
	CFrontProgram front(param.tls, &certificates);
	ASSERT_TRUE(front.Start()) << front.Output();
	CScratchFolder folder;
	// The daemon's child is orphaned when the original exits; it becomes this process's
	// child, so the test can wait for it.
	ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
	int pids[2];
	ASSERT_EQ(pipe(pids), 0);

	// The original: the application, which makes its object, forks, and exits.
	pid_t original = ForkRunning([&] {
		CLoginObject *object = new CLoginObject(folder.FlowPath(), front.Address(), false);
		pid_t originalPid = getpid();
		pid_t daemon = ForkRunning([&] {
			// The daemon goes on once the original is gone.
			if (!WaitFor([&] { return getppid() != originalPid; }, FORK_CHILD_BOUND_MS))
				return 3;
			object->Init();
			bool loggedIn = object->WaitLogins(1, FORK_LOGIN_BOUND_MS);
			object->Release();
			return loggedIn ? 0 : 4;
		});
		if (daemon <= 0)
			return 5;
		return write(pids[1], &daemon, sizeof(daemon)) == static_cast<ssize_t>(sizeof(daemon)) ? 0 : 6;
	});
	ASSERT_GT(original, 0);
	EXPECT_EQ(ChildOutcome(original, FORK_CHILD_BOUND_MS), "") << "5: no fork; 6: no pid";
	// Without a daemon nobody holds the pipe open: the read ends at once.
	close(pids[1]);
	pid_t daemon = -1;
	ASSERT_EQ(read(pids[0], &daemon, sizeof(daemon)), static_cast<ssize_t>(sizeof(daemon)));
	close(pids[0]);
	EXPECT_EQ(ChildOutcome(daemon, FORK_CHILD_BOUND_MS), "")
		<< "3: the original never went; 4: the daemon's object never logged in\n"
		<< front.Output();
}

INSTANTIATE_TEST_SUITE_P(ForkedProcess, Daemon,
	::testing::Values(TDaemonCase{"Tcp", false}, TDaemonCase{"Tls", true}),
	CaseName());

namespace fork_test {

struct TInheritedCase
{
	const char *name;
	bool tls;
	// The parent's own object was released before the inherited one was made.
	bool parentReleased;
};

class InheritedObject : public ::testing::TestWithParam<TInheritedCase>
{
};

} // namespace fork_test

TEST_P(InheritedObject, NeverStartedInTheParentConnectsInTheChild)
{
	SKIP_WHEN_THE_CHILD_OF_A_THREADED_PROCESS_STARTS_THREADS();
	RUN_IN_FRESH_PROCESS();
	const TInheritedCase &param = GetParam();
	CTestCertificates certificates;
	CFrontProgram front(param.tls, &certificates);
	ASSERT_TRUE(front.Start()) << front.Output();
	CScratchFolder folderA;
	CScratchFolder folderB;
	CScratchFolder folderC;
	// A: started in the parent, so the library's connect thread has run there.
	CLoginObject *started = new CLoginObject(folderA.FlowPath(), front.Address());
	ASSERT_TRUE(started->WaitLogins(1, FORK_LOGIN_BOUND_MS)) << front.Output();
	if (param.parentReleased) {
		delete started;
		started = nullptr;
	}
	// B: made and given its front in the parent, never started there.
	CLoginObject inherited(folderB.FlowPath(), front.Address(), false);
	std::string output = folderC.FlowPath() + "child.out";

	pid_t child = ForkRunning([&] {
		SendOutputTo(output);
		inherited.Init();
		if (!inherited.WaitLogins(1, FORK_LOGIN_BOUND_MS))
			return 3;
		if (started != nullptr) {
			// Every call on the parent's started object returns at once with its line.
			started->Init();
			CFTDQorvReqUserLoginField login;
			if (started->Api()->ReqUserLogin(&login, 9) != -1)
				return 4;
			CFTDQorvQryInstrumentField query;
			if (started->Api()->ReqQryInstrument(&query, 10) != -1)
				return 4;
			started->Api()->Release();
		}
		// An object made in the child works beside it.
		CLoginObject own(folderC.FlowPath(), front.Address());
		if (!own.WaitLogins(1, FORK_LOGIN_BOUND_MS))
			return 5;
		own.Release();
		inherited.Release();
		return 0;
	});
	ASSERT_GT(child, 0);
	EXPECT_EQ(ChildOutcome(child, FORK_CHILD_BOUND_MS), "")
		<< "3: the inherited object never logged in; 4: a request on the parent's object did not return -1; 5: "
		   "the child's own object never logged in\n"
		<< ReadWholeFile(output, "") << front.Output();
	std::string text = ReadWholeFile(output, "");
	for (const char *operation : {"Init", "ReqUserLogin", "ReqQryInstrument", "Release"}) {
		EXPECT_EQ(text.find(RefusalLine(operation)) != std::string::npos, !param.parentReleased)
			<< operation << "\n" << text;
	}
	// The parent's objects are untouched by the child.
	if (started != nullptr)
		delete started;
}

INSTANTIATE_TEST_SUITE_P(ForkedProcess, InheritedObject,
	::testing::Values(TInheritedCase{"ParentsObjectKeptTcp", false, false},
		TInheritedCase{"ParentsObjectKeptTls", true, false},
		TInheritedCase{"ParentsObjectReleasedTcp", false, true},
		TInheritedCase{"ParentsObjectReleasedTls", true, true}),
	CaseName());

namespace fork_test {

struct TForkStressCase
{
	const char *name;
	bool tls;
	int forks;
};

class ForkBesideReleases : public ::testing::TestWithParam<TForkStressCase>
{
};

// A child that connects, logs in and releases ends in well under a second; this bound
// only catches one that hangs.
const int FORK_STRESS_CHILD_BOUND_MS = 15000;

} // namespace fork_test

// A thread creates and releases objects that are never started (so their connect
// managers go while the fork may happen) while the main thread forks: no child may
// inherit a lock held by a thread it does not have.
TEST_P(ForkBesideReleases, EveryChildConnectsAndExits)
{
	SKIP_WHEN_THE_CHILD_OF_A_THREADED_PROCESS_STARTS_THREADS();
	// Seen: a child blocked for good in the sanitizer's own allocator, whose lock the
	// parent's releasing thread held at the fork.
	SKIP_WHEN_THE_ALLOCATOR_MAY_BE_INHERITED_LOCKED();
	RUN_IN_FRESH_PROCESS();
	const TForkStressCase &param = GetParam();
	CTestCertificates certificates;
	CFrontProgram front(param.tls, &certificates);
	ASSERT_TRUE(front.Start()) << front.Output();
	CScratchFolder churnFolder;
	CScratchFolder childFolder;
	std::atomic<bool> stop{false};
	std::thread churn([&] {
		while (!stop) {
			CQorvFtdcTraderApi *api = CQorvFtdcTraderApi::CreateFtdcTraderApi(churnFolder.FlowPath().c_str());
			api->RegisterFront(front.Address().c_str());
			api->Release();
		}
	});
	int failed = 0;
	std::string first;
	for (int i = 0; i < param.forks && failed == 0; i++) {
		pid_t child = ForkRunning([&] {
			CLoginObject own(childFolder.FlowPath(), front.Address());
			bool loggedIn = own.WaitLogins(1, FORK_STRESS_CHILD_BOUND_MS);
			own.Release();
			return loggedIn ? 0 : 3;
		});
		std::string outcome = child > 0 ? ChildOutcome(child, FORK_STRESS_CHILD_BOUND_MS) : "no fork";
		front.ReadOutput();
		if (!outcome.empty()) {
			failed++;
			first = "fork " + std::to_string(i + 1) + ": " + outcome;
		}
	}
	stop = true;
	churn.join();
	EXPECT_EQ(failed, 0) << first << " (status 3: its object never logged in)\n" << front.Output();
}

INSTANTIATE_TEST_SUITE_P(ForkedProcess, ForkBesideReleases,
	::testing::Values(TForkStressCase{"Tcp", false, 300}, TForkStressCase{"Tls", true, 150}),
	CaseName());

namespace {

// Outcomes of the pid-namespace test's processes, as exit statuses.
const int NS_UNAVAILABLE = 77;
const int NS_PID_NOT_SETTABLE = 78;
const int NS_PID_NOT_REUSED = 79;

// Waits for a child with a bound; its exit status, or 100 + signal, or 99 when it hung.
int StatusWithin(pid_t child, int boundMs)
{
	std::string outcome = ChildOutcome(child, boundMs);
	if (outcome.empty())
		return 0;
	if (outcome.find("hangs") != std::string::npos)
		return 99;
	size_t digits = outcome.find_last_of(' ');
	int value = atoi(outcome.c_str() + digits + 1);
	return outcome.find("signal") != std::string::npos ? 100 + value : value;
}

} // namespace

// P starts an object (the library's connect thread runs in P), forks C and ends. C
// makes its next child G get P's process id. G inherited the connect thread's state
// from P through C: it must know it for another process's and not wait for that thread
// at exit; an object it makes connects through a thread of its own.
TEST(ForkedProcess, ADescendantGivenTheStartersProcessIdConnectsAndExits)
{
	SKIP_WHEN_THE_CHILD_OF_A_THREADED_PROCESS_STARTS_THREADS();
	RUN_IN_FRESH_PROCESS();
	CTestCertificates certificates;
	CFrontProgram front(false, &certificates);
	ASSERT_TRUE(front.Start()) << front.Output();
	CScratchFolder folderP;
	CScratchFolder folderG;
	std::string address = front.Address();

	pid_t outer = ForkRunning([&]() -> int {
		if (unshare(CLONE_NEWPID) != 0)
			return NS_UNAVAILABLE;
		pid_t init = fork(); // process 1 of the new namespace
		if (init < 0)
			return NS_UNAVAILABLE;
		if (init > 0)
			return StatusWithin(init, FORK_CHILD_BOUND_MS);
		pid_t starter = fork(); // P: process 2
		if (starter == 0) {
			CLoginObject *object = new CLoginObject(folderP.FlowPath(), address);
			if (!object->WaitLogins(1, FORK_LOGIN_BOUND_MS))
				exit(4);
			object->Release();
			fflush(nullptr);
			pid_t c = fork(); // C: process 3
			if (c != 0)
				exit(c > 0 ? 0 : 5);
			// C: once P is gone (and reaped by process 1), P's id is the next one given.
			if (!WaitFor([] { return kill(2, 0) != 0 && errno == ESRCH; }, FORK_CHILD_BOUND_MS))
				_exit(6);
			FILE *last = fopen("/proc/sys/kernel/ns_last_pid", "w");
			if (last == nullptr || fprintf(last, "1") < 0 || fclose(last) != 0)
				_exit(NS_PID_NOT_SETTABLE);
			pid_t g = fork();
			if (g == 0) {
				if (getpid() != 2)
					_exit(NS_PID_NOT_REUSED);
				CLoginObject own(folderG.FlowPath(), address);
				bool loggedIn = own.WaitLogins(1, FORK_LOGIN_BOUND_MS);
				own.Release();
				// The exit must not wait for the connect thread P started.
				exit(loggedIn ? 0 : 7);
			}
			_exit(g > 0 ? StatusWithin(g, FORK_CHILD_BOUND_MS) : 8);
		}
		// Process 1: P first, then C, which comes to it once P has ended.
		int status = starter > 0 ? StatusWithin(starter, FORK_CHILD_BOUND_MS) : 9;
		if (status != 0)
			_exit(status);
		int cStatus = 0;
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FORK_CHILD_BOUND_MS * 2);
		while (waitpid(-1, &cStatus, WNOHANG) <= 0) {
			if (std::chrono::steady_clock::now() > deadline)
				_exit(99);
			usleep(5000);
		}
		_exit(WIFEXITED(cStatus) ? WEXITSTATUS(cStatus) : 100 + WTERMSIG(cStatus));
	});
	ASSERT_GT(outer, 0);
	int status = StatusWithin(outer, FORK_CHILD_BOUND_MS * 4);
	if (status == NS_UNAVAILABLE || status == NS_PID_NOT_SETTABLE || status == NS_PID_NOT_REUSED)
		GTEST_SKIP() << "this machine gives the test no pid namespace whose next process id it may set (status "
					 << status << ")";
	EXPECT_EQ(status, 0) << "4: P never logged in; 6: P never went; 7: G's object never logged in; 99: a process "
							"hung (G's exit)\n"
						 << front.Output();
}
