// The API objects of one library connect through one thread of that library, as an
// application with two accounts, or one that forks worker processes, meets it: the
// Release of one object never waits for another object's connect, and a process forked
// after Init exits, and can run API objects of its own. The waits are bounds that only
// catch a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "LoginObject.h"
#include "MdTestSupport.h"
#include "QorvFtdcTraderApi.h"
#include "support/ConnectTargets.h"
#include "support/ForkedChild.h"
#include "support/RunningProgram.h"
#include "support/StdoutCapture.h"
#include "support/WaitFor.h"
#include "testfront/TestFront.h"

using qorv_testfront::CTestFront;

// The leak check of a forked child would report what only the parent's threads
// referenced; the parent's own check covers the same code.
extern "C" int __lsan_is_turned_off()
{
	return InForkedChild() ? 1 : 0;
}

namespace {

// How long a child process may take; each ends in well under a second when nothing
// hangs.
const int CHILD_BOUND_MS = 30000;

// A front that accepts one TCP connection and never says a word: a TLS client's hello
// stays unanswered. It tells whether the client has closed its side.
class CSilentTlsFront
{
public:
	CSilentTlsFront()
	{
		m_nListen = zelvo_zrk::PlatformCreateSocket(SOCK_STREAM);
		zelvo_zrk::PlatformBind(m_nListen, LoopbackAddress(), 0);
		zelvo_zrk::PlatformListen(m_nListen, 4);
		uint16_t port = 0;
		zelvo_zrk::PlatformLocalAddress(m_nListen, nullptr, &port);
		m_nPort = port;
	}
	~CSilentTlsFront()
	{
		if (m_nConnection >= 0)
			close(m_nConnection);
		close(m_nListen);
	}
	std::string Location() const { return "ssl://127.0.0.1:" + std::to_string(m_nPort); }
	// Accepts the client and waits for its hello: the handshake is then under way.
	bool WaitForHello()
	{
		return WaitFor([&] {
			if (m_nConnection < 0)
				m_nConnection = accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
			if (m_nConnection < 0)
				return false;
			struct pollfd entry = {m_nConnection, POLLIN, 0};
			return poll(&entry, 1, 0) == 1;
		});
	}
	// The client has closed the connection (its handshake ended).
	bool ClientClosed() const
	{
		struct pollfd entry = {m_nConnection, POLLRDHUP, 0};
		return poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP)) != 0;
	}

private:
	int m_nListen;
	int m_nPort;
	int m_nConnection = -1;
};


} // namespace

TEST(TwoApiObjects, ReleasingOneDoesNotWaitForTheOthersHandshake)
{
	CTestFront front;
	ASSERT_TRUE(front.Start()) << front.GetError();
	CScratchFolder folderA;
	CScratchFolder folderB;
	CLoginObject a(folderA.FlowPath(), front.GetAddress());
	ASSERT_TRUE(a.WaitLogins(1));
	// B's front takes the connection and never answers the handshake: the library's
	// connect thread is busy with B's connect until the handshake's own time-out.
	CSilentTlsFront silent;
	CLoginObject b(folderB.FlowPath(), silent.Location());
	ASSERT_TRUE(silent.WaitForHello());

	a.Release();
	// A's Release returned while B's handshake still went on.
	EXPECT_FALSE(silent.ClientClosed()) << "releasing A waited for B's handshake to end";
	b.Release();
	// B's own Release ends its handshake.
	EXPECT_TRUE(WaitFor([&] { return silent.ClientClosed(); }));
}

TEST(ForkedChild, ExitsAfterTheParentsInit)
{
	CTestFront front;
	ASSERT_TRUE(front.Start()) << front.GetError();
	CScratchFolder folder;
	CLoginObject parent(folder.FlowPath(), front.GetAddress());
	ASSERT_TRUE(parent.WaitLogins(1));

	pid_t child = ForkRunning([] { return 0; });
	ASSERT_GT(child, 0);
	EXPECT_EQ(ChildOutcome(child, CHILD_BOUND_MS), "");
}

TEST(ForkedChild, RunsAnApiObjectOfItsOwn)
{
#if defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "ThreadSanitizer ends a child of a threaded process that starts threads";
#endif
	CTestFront front;
	ASSERT_TRUE(front.Start()) << front.GetError();
	CScratchFolder folder;
	CScratchFolder childFolder;
	CLoginObject parent(folder.FlowPath(), front.GetAddress());
	ASSERT_TRUE(parent.WaitLogins(1));

	// The front runs in the parent and serves the child's connection too.
	pid_t child = ForkRunning([&] {
		CLoginObject own(childFolder.FlowPath(), front.GetAddress());
		bool loggedIn = own.WaitLogins(1, CHILD_BOUND_MS / 2);
		own.Release();
		return loggedIn ? 0 : 4;
	});
	ASSERT_GT(child, 0);
	EXPECT_EQ(ChildOutcome(child, CHILD_BOUND_MS), "") << "status 4: the child's object never logged in";
	EXPECT_EQ(front.GetLoginCount(), 2);
}

namespace {

// Objects created, started and released without pause on a working front while one
// object's connect hangs, so the connect thread's queue fills up.
const int STRESS_THREADS = 3;
// The hanging object's fronts: each attempt holds the connect thread for a handshake's
// time-out (5 seconds), and a round goes through all of them.
const int SILENT_FRONTS = 3;
// How long the stress goes on once the queue has been seen full, and at most.
const int STRESS_AFTER_FULL_MS = 1500;
const int STRESS_MAX_MS = 12000;
const int RELEASE_BOUND_MS = 200;
// What the library says when it finds the connect queue full.
const char *const CONNECT_QUEUE_FULL = "event queue full, event [0x41903] dropped";

} // namespace

TEST(ManyApiObjects, NoReleaseWaitsWhileAnotherObjectsHandshakeFillsTheConnectQueue)
{
	CTestFront front;
	ASSERT_TRUE(front.Start()) << front.GetError();
	CScratchFolder hangingFolder;
	CScratchFolder lateFolder;
	std::vector<std::unique_ptr<CSilentTlsFront>> silent;
	CQorvFtdcTraderApi *hanging = CQorvFtdcTraderApi::CreateFtdcTraderApi(hangingFolder.FlowPath().c_str());
	for (int i = 0; i < SILENT_FRONTS; i++) {
		silent.emplace_back(new CSilentTlsFront);
		hanging->RegisterFront(silent.back()->Location().c_str());
	}
	hanging->Init();
	ASSERT_TRUE(silent[0]->WaitForHello());

	CStdoutCapture capture;
	std::atomic<bool> stop{false};
	std::mutex lock;
	std::vector<long long> slow; // releases over the bound, in milliseconds
	int releases = 0;
	auto stress = [&] {
		CScratchFolder folder;
		CQorvFtdcTraderSpi spi; // no callback does anything
		while (!stop) {
			CQorvFtdcTraderApi *api = CQorvFtdcTraderApi::CreateFtdcTraderApi(folder.FlowPath().c_str());
			api->RegisterSpi(&spi);
			api->RegisterFront(front.GetAddress().c_str());
			api->Init();
			auto start = std::chrono::steady_clock::now();
			api->Release();
			long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
				std::chrono::steady_clock::now() - start)
							   .count();
			std::lock_guard<std::mutex> guard(lock);
			releases++;
			if (ms > RELEASE_BOUND_MS)
				slow.push_back(ms);
		}
	};
	std::vector<std::thread> threads;
	for (int i = 0; i < STRESS_THREADS; i++)
		threads.emplace_back(stress);
	bool full = WaitFor([&] { return capture.Text().find(CONNECT_QUEUE_FULL) != std::string::npos; }, STRESS_MAX_MS);
	// An object started now finds the queue full: its connect is dropped, and so are
	// those of its next rounds while the stress goes on.
	std::unique_ptr<CLoginObject> late;
	if (full) {
		late.reset(new CLoginObject(lateFolder.FlowPath(), front.GetAddress()));
		std::this_thread::sleep_for(std::chrono::milliseconds(STRESS_AFTER_FULL_MS));
	}
	stop = true;
	for (std::thread &thread : threads)
		thread.join();
	hanging->Release();
	std::string out = capture.Finish();

	EXPECT_TRUE(slow.empty()) << slow.size() << " of " << releases << " releases took over " << RELEASE_BOUND_MS
							  << " ms, the longest " << *std::max_element(slow.begin(), slow.end()) << " ms";
	// The real queue fills only when releases outpace the connect thread's handshake
	// time-out (some 1,000 in 5 s): a build too slow for that shows nothing more here.
	// The framework's test of a full connect queue caps the queue and runs everywhere.
	if (!full)
		GTEST_SKIP() << "the connect thread's queue never filled up in " << releases
					 << " releases: too slow a build to fill it";
	// Once the connect thread is free, it works through its queue and the object whose
	// connects were dropped connects in a later round.
	EXPECT_TRUE(late->WaitLogins(1)) << "the object whose connect was dropped never logged in";
	late->Release();
	// Connects were dropped; no release's deletion of its connect managers was.
	EXPECT_EQ(out.find("event [0x41907] dropped"), std::string::npos);
}

namespace {

// The churn: how long, and the bounds that catch a pile-up.
const int CHURN_MS = 8000;
// Growth of the resident memory from the first second's sample to the largest later one
// (the objects themselves are freed on release; parked connect managers were not).
const long CHURN_GROWTH_BOUND_KB = 16 * 1024;
// The exit ends the handshake in flight and the connect thread, whose queue is full
// of the released objects' skipped connects: at most one handshake's time-out (5 s).
const int CHURN_EXIT_BOUND_MS = 5000;

} // namespace

// An application creates and releases objects without pause on three threads while
// another object hangs in TLS handshakes, then ends through exit with that object still
// in its handshake (the program e2e_churn_app, public headers and library only).
TEST(ManyApiObjects, ChurnBesideHangingHandshakesKeepsMemoryFlatAndTheExitPrompt)
{
	CTestFront front;
	ASSERT_TRUE(front.Start()) << front.GetError();
	std::vector<std::unique_ptr<CSilentTlsFront>> silent;
	std::vector<std::string> arguments = {CHURN_APP_PROGRAM, front.GetAddress()};
	for (int i = 0; i < SILENT_FRONTS; i++) {
		silent.emplace_back(new CSilentTlsFront);
		arguments.push_back(silent.back()->Location());
	}
	CScratchFolder folder;
	arguments.insert(arguments.end(), {"--for", std::to_string(CHURN_MS), "--flow", folder.FlowPath()});
	CProgram program(arguments);
	ASSERT_TRUE(program.IsRunning());
	ASSERT_FALSE(program.ReadLineStartingWith("started").empty()) << program.GetOutput();
	// One sample a second, then the count.
	std::vector<long> samples;
	std::string line;
	while (!(line = program.ReadLineStartingWith("r")).empty() && line.compare(0, 4, "rss ") == 0)
		samples.push_back(atol(line.c_str() + 4));
	std::string releases = line;
	ASSERT_FALSE(program.ReadLineStartingWith("exiting").empty()) << program.GetOutput();
	auto exitStart = std::chrono::steady_clock::now();
	int status = program.WaitForExit(CHURN_EXIT_BOUND_MS * 4);
	long long exitMs =
		std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - exitStart).count();
	EXPECT_EQ(status, 0) << "-2: the exit hung";
	EXPECT_LE(exitMs, CHURN_EXIT_BOUND_MS) << "the exit took longer than one handshake's time-out";
	ASSERT_GE(samples.size(), 3u) << program.GetOutput();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
	// (The sanitizers keep freed memory aside for a while: their builds check the exit.)
	long largest = *std::max_element(samples.begin() + 1, samples.end());
	EXPECT_LE(largest - samples[0], CHURN_GROWTH_BOUND_KB)
		<< "resident memory grew from " << samples[0] << " KB to " << largest << " KB over " << releases;
#endif
}
