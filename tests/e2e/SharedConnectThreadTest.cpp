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
// How long a Release may take: it ends in well under a second on a quiet machine, and in
// seconds under the thread sanitizer on a loaded one.
const int RELEASE_BOUND_MS = 60000;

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
	CSilentTlsFront(const CSilentTlsFront &) = delete;
	CSilentTlsFront &operator=(const CSilentTlsFront &) = delete;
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
	// The client has closed the connection (its handshake ended). From any thread, once
	// WaitForHello has returned.
	bool ClientClosed() const
	{
		struct pollfd entry = {m_nConnection, POLLRDHUP, 0};
		return poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP)) != 0;
	}

private:
	int m_nListen;
	int m_nPort;
	std::atomic<int> m_nConnection{-1};
};


} // namespace

// A Release stops its object's connects first, then ends its sessions, and last frees
// what the object holds: the request flows of a session that logged in, some 50 MB,
// whose freeing takes seconds under the thread sanitizer on a loaded machine, longer
// than the handshake's own time-out (5 s). So the test watches the end of A's session at
// its front, not the return of Release: a release that waited for the connect thread
// could end the session only after B's handshake ended, one that did not ends it while
// the handshake goes on, however slow the rest of the release.
TEST(TwoApiObjects, ReleasingOneDoesNotWaitForTheOthersHandshake)
{
	CTestFront front;
	ASSERT_TRUE(front.Start()) << front.GetError();
	CScratchFolder folderA;
	CScratchFolder folderB;
	CLoginObject a(folderA.FlowPath(), front.GetAddress());
	ASSERT_TRUE(a.WaitLogins(1));
	ASSERT_EQ(front.GetSessionCount(), 1);
	// B's front takes the connection and never answers the handshake: the library's
	// connect thread is busy with B's connect until the handshake's own time-out.
	CSilentTlsFront silent;
	CLoginObject b(folderB.FlowPath(), silent.Location());
	ASSERT_TRUE(silent.WaitForHello());

	std::atomic<bool> released{false};
	std::thread releasing([&] {
		a.Release();
		released = true;
	});
	// Whichever comes first: A's session ends, or B's handshake does (at the latest at
	// its time-out). The session is looked at before the handshake, so a session seen
	// ended beside a handshake still going on ended while it went on.
	bool sessionEnded = false;
	bool handshakeEnded = false;
	WaitFor([&] {
		sessionEnded = front.GetSessionCount() == 0;
		handshakeEnded = silent.ClientClosed();
		return sessionEnded || handshakeEnded;
	});
	EXPECT_TRUE(sessionEnded && !handshakeEnded)
		<< "releasing A waited for B's handshake to end before it ended A's session";
	// The rest of the release: a bound that only catches a hang.
	EXPECT_TRUE(WaitFor([&] { return released.load(); }, RELEASE_BOUND_MS)) << "A's Release never returned";
	releasing.join();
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
// Here one front for each handshake the test may watch (the stress ends before a second
// round).
const int WATCHED_FRONTS = 6;
// How long after the queue has filled up no release may return before the test calls
// the releases waiting: between a loaded machine's noise (one of the stress threads'
// releases returns within milliseconds) and the fault's own scale, the rest of the
// handshake that holds the connect thread (seconds: it ends only at its time-out).
const int RELEASE_HELD_MS = 1000;
// How long the stress goes on once the queue has been seen full, and at most.
const int STRESS_AFTER_FULL_MS = 1500;
const int STRESS_MAX_MS = 12000;
// What the library says when it finds the connect queue full.
const char *const CONNECT_QUEUE_FULL = "event queue full, event [0x41903] dropped";

} // namespace

// The releases are watched against the handshake that holds the connect thread: once
// the queue has filled up during one, a release that waited for that thread could only
// return after the handshake ended (its front sees the client close), and one that does
// not wait returns while it goes on.
TEST(ManyApiObjects, NoReleaseWaitsWhileAnotherObjectsHandshakeFillsTheConnectQueue)
{
	CTestFront front;
	ASSERT_TRUE(front.Start()) << front.GetError();
	CScratchFolder hangingFolder;
	CScratchFolder lateFolder;
	std::vector<std::unique_ptr<CSilentTlsFront>> silent;
	CQorvFtdcTraderApi *hanging = CQorvFtdcTraderApi::CreateFtdcTraderApi(hangingFolder.FlowPath().c_str());
	for (int i = 0; i < WATCHED_FRONTS; i++) {
		silent.emplace_back(new CSilentTlsFront);
		hanging->RegisterFront(silent.back()->Location().c_str());
	}
	hanging->Init();
	ASSERT_TRUE(silent[0]->WaitForHello());

	CStdoutCapture capture;
	std::atomic<bool> stop{false};
	// The front whose handshake holds the connect thread with the queue full (-1: none
	// seen), and the releases begun since that returned while it still held the thread.
	std::atomic<int> heldBy{-1};
	std::atomic<int> promptReleases{0};
	std::atomic<int> releases{0};
	auto stress = [&] {
		CScratchFolder folder;
		CQorvFtdcTraderSpi spi; // no callback does anything
		while (!stop) {
			CQorvFtdcTraderApi *api = CQorvFtdcTraderApi::CreateFtdcTraderApi(folder.FlowPath().c_str());
			api->RegisterSpi(&spi);
			api->RegisterFront(front.GetAddress().c_str());
			api->Init();
			int held = heldBy.load();
			bool during = held >= 0 && !silent[held]->ClientClosed();
			api->Release();
			if (during && !silent[held]->ClientClosed())
				promptReleases++;
			releases++;
		}
	};
	std::vector<std::thread> threads;
	for (int i = 0; i < STRESS_THREADS; i++)
		threads.emplace_back(stress);

	// Handshake after handshake, until the queue is seen full during one with the time
	// to tell: a release begun since then returns before the handshake ends, or none does
	// for RELEASE_HELD_MS.
	auto stressStart = std::chrono::steady_clock::now();
	auto elapsedMs = [](std::chrono::steady_clock::time_point since) {
		return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
			.count();
	};
	bool full = false;
	bool prompt = false;
	bool told = false;
	long long heldMs = 0;
	std::unique_ptr<CLoginObject> late;
	for (int k = 0; k < WATCHED_FRONTS && !told && elapsedMs(stressStart) < STRESS_MAX_MS; k++) {
		if (k > 0 && !silent[k]->WaitForHello())
			break;
		// The output from this handshake's start on, read as it grows (a line may be cut
		// at the end of a read).
		size_t from = capture.Text().size();
		bool ended = false;
		bool filled = WaitFor([&] {
			ended = silent[k]->ClientClosed();
			std::string text = capture.Text(from);
			if (text.find(CONNECT_QUEUE_FULL) != std::string::npos)
				return true;
			from += text.size() > strlen(CONNECT_QUEUE_FULL) ? text.size() - strlen(CONNECT_QUEUE_FULL) : 0;
			return ended;
		}, STRESS_MAX_MS);
		if (!filled || ended || silent[k]->ClientClosed())
			continue; // the handshake ended before the queue filled up
		full = true;
		// An object started now finds the queue full: its connect is dropped, and so are
		// those of its next rounds while the stress goes on.
		if (late == nullptr)
			late.reset(new CLoginObject(lateFolder.FlowPath(), front.GetAddress()));
		int before = promptReleases.load();
		auto fullAt = std::chrono::steady_clock::now();
		heldBy = k;
		WaitFor([&] { return promptReleases.load() > before || silent[k]->ClientClosed(); }, STRESS_MAX_MS);
		heldBy = -1;
		heldMs = elapsedMs(fullAt);
		// A release returned during the handshake, or none did for long enough.
		prompt = promptReleases.load() > before;
		told = prompt || heldMs >= RELEASE_HELD_MS;
	}
	if (full)
		std::this_thread::sleep_for(std::chrono::milliseconds(STRESS_AFTER_FULL_MS));
	stop = true;
	for (std::thread &thread : threads)
		thread.join();
	hanging->Release();
	std::string out = capture.Finish();

	// The real queue fills only when starts outpace the connect thread's handshake
	// time-out (some 2,000 in 5 s): a build too slow for that shows nothing more here.
	// The framework's test of a full connect queue caps the queue and runs everywhere.
	if (!full)
		GTEST_SKIP() << "the connect thread's queue never filled up in " << releases.load()
					 << " releases: too slow a build to fill it";
	EXPECT_TRUE(prompt || !told)
		<< "after the queue filled up, no release returned for " << heldMs
		<< " ms, until the handshake that held the connect thread ended: releases waited for it";
	// Once the connect thread is free, it works through its queue and the object whose
	// connects were dropped connects in a later round.
	EXPECT_TRUE(late->WaitLogins(1)) << "the object whose connect was dropped never logged in";
	late->Release();
	// Connects were dropped; no release's deletion of its connect managers was.
	EXPECT_EQ(out.find("event [0x41907] dropped"), std::string::npos);
	if (!told)
		GTEST_SKIP() << "the queue filled up only near the ends of handshakes, " << heldMs
					 << " ms before: too slow a build to tell whether a release waits";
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
