// Processes forked from an application that holds an API object of the trader library,
// through libqorvtraderapi.so and the public headers alone, against the test front
// program, over tcp:// and ssl://:
//
//   - a worker forked before Init ends with exit(0), then the parent starts its object:
//     it connects and logs in;
//   - a worker forked before Init, or after the first login, ends while the parent is
//     disconnected (its front restarted): the parent connects and logs in again;
//   - a hand-written daemon's order: the process that made the object forks and ends
//     with exit(0), and the child starts the object, connects and logs in.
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
#include <memory>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

#include "LoginObject.h"
#include "QorvFtdcTraderApi.h"
#include "support/ForkedChild.h"
#include "support/FreshProcess.h"
#include "support/RunningProgram.h"
#include "support/TestCertificates.h"
#include "support/TestFiles.h"
#include "support/WaitFor.h"

// The leak check of a forked child would report what only the parent's threads
// referenced; the parent's own check covers the same code.
extern "C" int __lsan_is_turned_off()
{
	return InForkedChild() ? 1 : 0;
}

namespace {

// How long a child may take; each ends in well under a second when nothing hangs, but
// for a login that waits for the library's 5 seconds between connect rounds.
const int FORK_CHILD_BOUND_MS = 40000;
// A login: at once, or after the 5 seconds between connect rounds once disconnected.
const int FORK_LOGIN_BOUND_MS = 30000;

// The test front program on 127.0.0.1, started again on the same port when restarted.
class CFrontProgram
{
public:
	CFrontProgram(bool tls, const CTestCertificates *certificates) : m_bTls(tls), m_pCertificates(certificates) {}

	bool Start(int port = 0)
	{
		std::vector<std::string> arguments = {TESTFRONT_PROGRAM, "--listen",
			std::string(m_bTls ? "ssl" : "tcp") + "://127.0.0.1:" + std::to_string(port)};
		if (m_bTls) {
			arguments.insert(arguments.end(), {"--cert", m_pCertificates->Path("server.pem"), "--key",
												  m_pCertificates->Path("server.key")});
		}
		m_pProgram.reset(new CProgram(arguments));
		if (!m_pProgram->IsRunning())
			return false;
		std::string portLine = m_pProgram->ReadLineStartingWith("port ");
		if (portLine.empty())
			return false;
		m_nPort = atoi(portLine.c_str() + 5);
		return true;
	}
	// Every session of the front ends; a new front listens on the same port.
	bool Restart()
	{
		m_pProgram->Stop(SIGTERM);
		return Start(m_nPort);
	}
	std::string Address() const
	{
		return std::string(m_bTls ? "ssl" : "tcp") + "://127.0.0.1:" + std::to_string(m_nPort);
	}
	std::string Output() const { return m_pProgram != nullptr ? m_pProgram->GetOutput() : ""; }

private:
	bool m_bTls;
	const CTestCertificates *m_pCertificates;
	std::unique_ptr<CProgram> m_pProgram;
	int m_nPort = 0;
};

// One byte through a pipe: a forked child waits for its turn to end.
class CForkTurn
{
public:
	CForkTurn()
	{
		if (pipe(m_fds) != 0)
			m_fds[0] = m_fds[1] = -1;
	}
	~CForkTurn()
	{
		close(m_fds[0]);
		close(m_fds[1]);
	}
	void Give() { (void)!write(m_fds[1], "t", 1); }
	bool Wait()
	{
		struct pollfd entry = {m_fds[0], POLLIN, 0};
		char byte;
		return poll(&entry, 1, FORK_CHILD_BOUND_MS) == 1 && read(m_fds[0], &byte, 1) == 1;
	}

private:
	int m_fds[2];
};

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

void PrintTo(const TForkCase &param, std::ostream *out)
{
	*out << param.name;
}

class ForkedWorker : public ::testing::TestWithParam<TForkCase>
{
};

struct TDaemonCase
{
	const char *name;
	bool tls;
};

void PrintTo(const TDaemonCase &param, std::ostream *out)
{
	*out << param.name;
}

class Daemon : public ::testing::TestWithParam<TDaemonCase>
{
};

} // namespace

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
	[](const ::testing::TestParamInfo<TForkCase> &info) { return std::string(info.param.name); });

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
	pid_t daemon = -1;
	ASSERT_EQ(read(pids[0], &daemon, sizeof(daemon)), static_cast<ssize_t>(sizeof(daemon)));
	close(pids[0]);
	close(pids[1]);
	EXPECT_EQ(ChildOutcome(daemon, FORK_CHILD_BOUND_MS), "")
		<< "3: the original never went; 4: the daemon's object never logged in\n"
		<< front.Output();
}

INSTANTIATE_TEST_SUITE_P(ForkedProcess, Daemon,
	::testing::Values(TDaemonCase{"Tcp", false}, TDaemonCase{"Tls", true}),
	[](const ::testing::TestParamInfo<TDaemonCase> &info) { return std::string(info.param.name); });
