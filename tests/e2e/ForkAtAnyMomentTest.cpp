// A process may be forked at any moment of its use of the libraries, through the shipped
// trader library and the public headers alone, against the test front program, over
// tcp:// and ssl://:
//
//   - a child made without the fork handlers (_Fork), from a parent whose object is
//     logged in, ends by exit at once and leaves its parent's connects alone: the
//     parent logs in again after its front restarts;
//   - children forked one after another while the parent makes and starts its first
//     object (its threads, its first TLS context and handshake), each making, starting
//     and releasing an object of its own: every child logs in and exits. Thread
//     creation and the making of a TLS context are slowed (ForkHooks.h), so forks land
//     inside them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ForkHooks.h"
#include "ForkTestSupport.h"
#include "LoginObject.h"
#include "QorvFtdcTraderApi.h"
#include "support/ForkedChild.h"
#include "support/FreshProcess.h"
#include "support/TestFiles.h"

namespace fork_test {

struct TConnectionCase
{
	const char *name;
	bool tls;
};

class ForkWithoutHandlers : public ::testing::TestWithParam<TConnectionCase>
{
};

class ForksAroundTheFirstInit : public ::testing::TestWithParam<TConnectionCase>
{
};

// Processes that each make their first object while another thread forks children.
const int FIRST_INIT_ROUNDS = 5;
const int CHILDREN_PER_ROUND = 20;
// Between two forks, and how long a slowed call waits before and after the real one.
const int FORK_INTERVAL_US = 300;
const int SLOWED_CALL_US = 1000;
// A child that connects, logs in and releases ends in well under a second; this bound,
// for all the children of a round together, only catches one that hangs.
const int ROUND_CHILDREN_BOUND_MS = 20000;

void SlowCall(bool)
{
	usleep(SLOWED_CALL_US);
}

// Waits for every child within one bound for all of them: how many did not exit with
// status 0 (hung ones are killed), and the first such outcome.
int FailedChildren(const std::vector<pid_t> &children, int boundMs, std::string *first)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
	int failed = 0;
	for (pid_t child : children) {
		long long left = std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline - std::chrono::steady_clock::now())
							 .count();
		std::string outcome = ChildOutcome(child, static_cast<int>(left > 100 ? left : 100));
		if (!outcome.empty() && failed++ == 0)
			*first = outcome;
	}
	return failed;
}

// One round, in a process of its own: the first object of the process is made and
// started while another thread forks the children. Its exit status: 0, the number of
// children that failed (at most 100), or 101 when the round's own object never logged
// in. The first failure's outcome goes to the file.
int FirstInitRound(const std::string &address, const std::string &flowPath, const std::string &childFlowPath,
	const std::string &report)
{
	SetThreadCreateHook(&SlowCall);
	SetSslContextHook(&SlowCall);
	std::atomic<bool> starting{false};
	std::vector<pid_t> children;
	std::thread forker([&] {
		while (!starting)
			std::this_thread::yield();
		for (int i = 0; i < CHILDREN_PER_ROUND; i++) {
			children.push_back(ForkRunning([&] {
				CLoginObject own(childFlowPath, address);
				bool loggedIn = own.WaitLogins(1, ROUND_CHILDREN_BOUND_MS);
				own.Release();
				return loggedIn ? 0 : 3;
			}));
			usleep(FORK_INTERVAL_US);
		}
	});
	starting = true;
	CLoginObject first(flowPath, address);
	bool loggedIn = first.WaitLogins(1, FORK_LOGIN_BOUND_MS);
	forker.join();
	std::string outcome;
	int failed = FailedChildren(children, ROUND_CHILDREN_BOUND_MS, &outcome);
	first.Release();
	if (failed != 0) {
		FILE *file = fopen(report.c_str(), "w");
		if (file != nullptr) {
			fprintf(file, "%d of %d children: the first %s (status 3: its object never logged in)", failed,
				CHILDREN_PER_ROUND, outcome.c_str());
			fclose(file);
		}
	}
	if (!loggedIn)
		return 101;
	return failed < 100 ? failed : 100;
}

} // namespace fork_test

using namespace fork_test;

TEST_P(ForkWithoutHandlers, TheChildExitsAndTheParentReconnects)
{
	RUN_IN_FRESH_PROCESS();
	CTestCertificates certificates;
	CFrontProgram front(GetParam().tls, &certificates);
	ASSERT_TRUE(front.Start()) << front.Output();
	CScratchFolder folder;
	CLoginObject parent(folder.FlowPath(), front.Address());
	ASSERT_TRUE(parent.WaitLogins(1, FORK_LOGIN_BOUND_MS)) << front.Output();

	fflush(nullptr);
	pid_t child = _Fork();
	if (child == 0) {
		g_bInForkedChild = true;
		exit(0);
	}
	ASSERT_GT(child, 0);
	EXPECT_EQ(ChildOutcome(child, FORK_CHILD_BOUND_MS), "");
	// The child's exit ended none of the parent's connects: after its front restarts,
	// the parent connects and logs in again.
	ASSERT_TRUE(front.Restart()) << front.Output();
	ASSERT_TRUE(parent.WaitDisconnects(1, FORK_LOGIN_BOUND_MS));
	EXPECT_TRUE(parent.WaitLogins(2, FORK_LOGIN_BOUND_MS)) << "the parent never logged in again\n" << front.Output();
}

INSTANTIATE_TEST_SUITE_P(ForkAtAnyMoment, ForkWithoutHandlers,
	::testing::Values(TConnectionCase{"Tcp", false}, TConnectionCase{"Tls", true}), CaseName());

TEST_P(ForksAroundTheFirstInit, EveryChildLogsInAndExits)
{
	SKIP_WHEN_THE_CHILD_OF_A_THREADED_PROCESS_STARTS_THREADS();
	SKIP_WHEN_THE_ALLOCATOR_MAY_BE_INHERITED_LOCKED();
	RUN_IN_FRESH_PROCESS();
	CTestCertificates certificates;
	CFrontProgram front(GetParam().tls, &certificates);
	ASSERT_TRUE(front.Start()) << front.Output();
	std::string address = front.Address();
	CScratchFolder folder;
	CScratchFolder childFolder;
	for (int round = 0; round < FIRST_INIT_ROUNDS; round++) {
		SCOPED_TRACE("round " + std::to_string(round + 1));
		std::string report = folder.File("round" + std::to_string(round));
		pid_t process = ForkRunning(
			[&] { return FirstInitRound(address, folder.FlowPath(), childFolder.FlowPath(), report); });
		ASSERT_GT(process, 0);
		EXPECT_EQ(ChildOutcome(process, 2 * ROUND_CHILDREN_BOUND_MS + FORK_LOGIN_BOUND_MS), "")
			<< "101: the round's own object never logged in\n"
			<< ReadWholeFile(report, "") << "\n"
			<< front.Output();
		front.ReadOutput();
	}
}

INSTANTIATE_TEST_SUITE_P(ForkAtAnyMoment, ForksAroundTheFirstInit,
	::testing::Values(TConnectionCase{"Tcp", false}, TConnectionCase{"Tls", true}), CaseName());
