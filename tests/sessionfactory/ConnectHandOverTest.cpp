// The connect thread and a factory's reactor thread never wait for each other: a stop
// of the factory, its destruction, or the process's exit on that reactor thread while a
// connect hangs on a silent front ends promptly. Each case runs in a child process (this
// test program again, running only that test in its child role), which the parent gives
// a generous bound to end: a hang check, not a timing assertion.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "channelprotocol/SessionFactory.h"
#include "event/SelectReactor.h"
#include "support/ConnectTargets.h"
#include "support/ReactorTask.h"
#include "support/SocketTable.h"
#include "support/StdoutCapture.h"
#include "tcpnetwork/TcpClient.h"

using namespace zelvo_zrk;

namespace {

const char *const ROLE_VARIABLE = "QORV_CONNECT_HAND_OVER_ROLE";
// How long a child may take; the cases end in milliseconds when nothing hangs.
const int CHILD_BOUND_MS = 10000;

class CPlainFactory : public CSessionFactory
{
public:
	explicit CPlainFactory(CReactor *reactor) : CSessionFactory(reactor, 1) {}
	~CPlainFactory() override { StopConnecting(); }
	CSession *CreateSession(CChannel *channel, int) override { return new CSession(GetReactor(), channel, 4096); }
};

// The role this process plays: empty in the parent.
std::string ChildRole()
{
	const char *role = getenv(ROLE_VARIABLE);
	return role != nullptr ? role : "";
}

std::string CurrentTestName()
{
	const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
	return std::string(info->test_suite_name()) + "." + info->name();
}

// Runs the current test again in a child process in the given role. True when the child
// ended with status 0 within the bound; a child still running then is killed. outcome
// says what happened.
bool ChildRunsToItsEnd(const std::string &role, std::string *outcome)
{
	// Everything the child needs is made before the fork: after it only exec runs.
	std::string filter = "--gtest_filter=" + CurrentTestName();
	std::string self = "/proc/self/exe";
	std::vector<std::string> environment;
	for (char **entry = environ; *entry != nullptr; entry++) {
		if (std::string(*entry).rfind(std::string(ROLE_VARIABLE) + "=", 0) != 0)
			environment.push_back(*entry);
	}
	environment.push_back(std::string(ROLE_VARIABLE) + "=" + role);
	std::vector<char *> envp;
	for (std::string &entry : environment)
		envp.push_back(&entry[0]);
	envp.push_back(nullptr);
	char *argv[] = {&self[0], &filter[0], nullptr};

	pid_t child = fork();
	if (child < 0) {
		*outcome = "fork failed";
		return false;
	}
	if (child == 0) {
		execve(self.c_str(), argv, envp.data());
		_exit(127);
	}
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CHILD_BOUND_MS);
	int status = 0;
	for (;;) {
		pid_t done = waitpid(child, &status, WNOHANG);
		if (done == child)
			break;
		if (std::chrono::steady_clock::now() > deadline) {
			kill(child, SIGKILL);
			waitpid(child, &status, 0);
			*outcome = "the child still ran after " + std::to_string(CHILD_BOUND_MS) + " ms: it hangs";
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	if (WIFEXITED(status)) {
		*outcome = "the child exited with status " + std::to_string(WEXITSTATUS(status));
		return WEXITSTATUS(status) == 0;
	}
	*outcome = "the child ended by signal " + std::to_string(WTERMSIG(status));
	return false;
}

// The child's world: an API reactor and a factory whose one front never answers, with
// its connect in flight on the connect thread (only a cancel can end it).
class CHangingConnect
{
public:
	CHangingConnect()
	{
		if (!m_hanging.IsFull()) {
			fprintf(stderr, "the listener's backlog could not be filled\n");
			_exit(3);
		}
		CTcpClient::SetConnectTimeoutForTesting(120000);
		m_reactor.SetName("api");
		m_reactor.Create();
		m_pFactory = new CPlainFactory(&m_reactor);
		m_pFactory->SetRandomConnect(false);
		m_pFactory->RegisterConnecter(TcpLocation(m_hanging.GetPort()).c_str(), 0);
		int waiting = ConnectsWaitingOn(m_hanging.GetPort());
		CStdoutCapture capture;
		m_pFactory->Start();
		capture.Finish();
		// The connect thread has taken the connect and waits on the front.
		if (!WaitFor([&] { return ConnectsWaitingOn(m_hanging.GetPort()) > waiting; }, CHILD_BOUND_MS / 2)) {
			fprintf(stderr, "the connect never started\n");
			_exit(5);
		}
	}

	// Ends the reactor and what is left; the child's test then returns (status 0).
	void Finish()
	{
		m_reactor.Stop();
		m_reactor.Join();
		delete m_pFactory;
		m_pFactory = nullptr;
	}

	CFullBacklogListener m_hanging;
	CSelectReactor m_reactor;
	CReactorTask m_task{&m_reactor};
	CPlainFactory *m_pFactory = nullptr;
};

// Calls exit on its reactor's thread, as an application callback may.
class CExitOnReactor : public CEventHandler
{
public:
	explicit CExitOnReactor(CReactor *reactor) : CEventHandler(reactor) {}
	int HandleEvent(int, uint32_t, void *) override
	{
		exit(0);
	}
};

} // namespace

TEST(ConnectHandOverTest, ExitOnTheApiReactorThreadDuringAConnectEnds)
{
	if (ChildRole() == "exit") {
		CHangingConnect world;
		CExitOnReactor exitCall(&world.m_reactor);
		exitCall.PostEvent(1, 0, nullptr);
		for (;;)
			pause(); // the reactor's thread ends the process
	}
	std::string outcome;
	EXPECT_TRUE(ChildRunsToItsEnd("exit", &outcome)) << outcome;
}

TEST(ConnectHandOverTest, StopConnectingOnTheFactorysThreadDuringAConnectReturns)
{
	if (ChildRole() == "stop") {
		CHangingConnect world;
		world.m_task.Run([&] { world.m_pFactory->StopConnecting(); });
		EXPECT_TRUE(world.m_pFactory->IsStopped());
		world.Finish();
		return;
	}
	std::string outcome;
	EXPECT_TRUE(ChildRunsToItsEnd("stop", &outcome)) << outcome;
}

TEST(ConnectHandOverTest, DestroyingTheFactoryOnItsThreadDuringAConnectReturns)
{
	if (ChildRole() == "destroy") {
		CHangingConnect world;
		world.m_task.Run([&] {
			delete world.m_pFactory;
			world.m_pFactory = nullptr;
		});
		world.Finish();
		return;
	}
	std::string outcome;
	EXPECT_TRUE(ChildRunsToItsEnd("destroy", &outcome)) << outcome;
}
