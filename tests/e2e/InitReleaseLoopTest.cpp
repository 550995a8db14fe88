// Init and Release of the shipped libraries' API objects, round after round, in the states
// where stopping is hardest: a connect in flight (a front whose listen queue is full, so
// the connect waits for an answer to its SYN), a session up (logged in at a test front)
// and a front that accepts the connection but never answers (it reads and sends
// nothing back). The rounds alternate between the trader and the market-data library.
// Every Release returns (a watchdog ends the program with a message naming the round if
// one hangs), the process holds as many descriptors after the last round as after the
// first, and the sanitizer builds check the memory at exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "AppTestSupport.h"
#include "LoginObject.h"
#include "MdTestSupport.h"
#include "QorvFtdcMduserApi.h"
#include "QorvFtdcTraderApi.h"
#include "support/ConnectTargets.h"
#include "support/WaitFor.h"
#include "testfront/TestFront.h"

using qorv_testfront::CTestFront;

namespace {

// A few hundred rounds under AddressSanitizer, which checks that none leaves memory
// behind; fewer under ThreadSanitizer, where a round costs twice as much (the slow loop
// runs in full once in CI), and in the normal build.
#if defined(__SANITIZE_ADDRESS__)
const int ROUNDS = 200;
#elif defined(__SANITIZE_THREAD__)
const int ROUNDS = 40;
#else
const int ROUNDS = 100;
#endif
// A round that has not ended after this long hangs.
const int HANG_SECONDS = 120;

// Ends the program with a message when a round does not end in time: a hang in Release
// would otherwise only show as the test's time-out.
class CWatchdog
{
public:
	CWatchdog() : m_Thread([this] { Watch(); }) {}
	~CWatchdog()
	{
		{
			std::lock_guard<std::mutex> guard(m_Lock);
			m_bStop = true;
		}
		m_Wake.notify_all();
		m_Thread.join();
	}
	// A new round begins (the text names it).
	void Round(const std::string &what)
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		m_What = what;
		m_Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(HANG_SECONDS);
	}

private:
	void Watch()
	{
		std::unique_lock<std::mutex> lock(m_Lock);
		while (!m_bStop) {
			m_Wake.wait_for(lock, std::chrono::milliseconds(200));
			if (!m_bStop && !m_What.empty() && std::chrono::steady_clock::now() > m_Deadline) {
				fprintf(stderr, "hangs: %s has not ended after %d seconds\n", m_What.c_str(), HANG_SECONDS);
				fflush(stderr);
				abort();
			}
		}
	}

	std::mutex m_Lock;
	std::condition_variable m_Wake;
	bool m_bStop = false;
	std::string m_What;
	std::chrono::steady_clock::time_point m_Deadline;
	std::thread m_Thread;
};

// A front that accepts every connection and then says nothing: it reads what comes and
// closes its side once the client has closed its own.
class CSilentFront
{
public:
	CSilentFront()
	{
		m_nListen = zelvo_zrk::PlatformCreateSocket(SOCK_STREAM);
		zelvo_zrk::PlatformBind(m_nListen, LoopbackAddress(), 0);
		zelvo_zrk::PlatformListen(m_nListen, 64);
		uint16_t port = 0;
		zelvo_zrk::PlatformLocalAddress(m_nListen, nullptr, &port);
		m_nPort = port;
		m_Thread = std::thread([this] { Serve(); });
	}
	~CSilentFront()
	{
		m_bStop = true;
		m_Thread.join();
		for (int fd : m_Open)
			close(fd);
		close(m_nListen);
	}
	std::string Location() const { return TcpLocation(m_nPort); }
	int GetAccepted() const { return m_nAccepted.load(); }
	// Connections whose client has not closed yet.
	int GetOpen() const { return m_nOpen.load(); }

private:
	void Serve()
	{
		while (!m_bStop) {
			std::vector<struct pollfd> entries;
			entries.push_back({m_nListen, POLLIN, 0});
			for (int fd : m_Open)
				entries.push_back({fd, POLLIN, 0});
			if (poll(entries.data(), entries.size(), 20) <= 0)
				continue;
			if (entries[0].revents & POLLIN) {
				int fd = accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
				if (fd >= 0) {
					m_Open.push_back(fd);
					m_nAccepted++;
				}
			}
			for (size_t i = 1; i < entries.size(); i++) {
				if (entries[i].revents == 0)
					continue;
				char buffer[4096];
				if (read(entries[i].fd, buffer, sizeof(buffer)) <= 0) {
					close(entries[i].fd);
					m_Open.erase(std::find(m_Open.begin(), m_Open.end(), entries[i].fd));
				}
			}
			m_nOpen = static_cast<int>(m_Open.size());
		}
	}

	int m_nListen;
	int m_nPort;
	std::atomic<bool> m_bStop{false};
	std::atomic<int> m_nAccepted{0};
	std::atomic<int> m_nOpen{0};
	std::vector<int> m_Open;
	std::thread m_Thread;
};

template <class TSpiBase, class TApi>
using CLoopSpi = CLoginCountingSpiOf<TSpiBase, TApi>;

// What a round waits for between Init and Release.
enum EWait
{
	WAIT_A_LITTLE, // 0 to 3 milliseconds: a connect that cannot complete is under way
	WAIT_LOGGED_IN,
	WAIT_CONNECTED,
};

class InitReleaseLoop : public ::testing::Test
{
protected:
	// One round with an API object of either library.
	template <class TApi, class TSpi>
	void Round(TApi *api, const std::string &front, EWait wait, int round)
	{
		TSpi spi(api);
		api->RegisterSpi(&spi);
		api->RegisterFront(front.c_str());
		api->Init();
		if (wait == WAIT_A_LITTLE) {
			std::this_thread::sleep_for(std::chrono::microseconds(1000 * (round % 4)));
		} else {
			std::atomic<int> &reached = wait == WAIT_LOGGED_IN ? spi.m_nLogins : spi.m_nConnected;
			ASSERT_TRUE(WaitFor([&] { return reached.load() > 0; }, 60000)) << "round " << round;
		}
		api->Release();
	}

	// ROUNDS rounds against the front; done(rounds) tells when the front has seen that
	// many rounds and closed its side of each. The descriptors after the first round of
	// each library and after the last round match.
	void Loop(const char *name, const std::string &front, EWait wait, const std::function<bool(int)> &done)
	{
		CWatchdog watchdog;
		int afterFirst = -1;
		for (int round = 0; round < ROUNDS; round++) {
			bool trader = round % 2 == 0;
			watchdog.Round(std::string(name) + " round " + std::to_string(round) + (trader ? " (trader)" : " (md)"));
			if (trader) {
				CQorvFtdcTraderApi *api = CQorvFtdcTraderApi::CreateFtdcTraderApi(m_Folder.FlowPath().c_str());
				Round<CQorvFtdcTraderApi, CLoopSpi<CQorvFtdcTraderSpi, CQorvFtdcTraderApi>>(api, front, wait, round);
			} else {
				CQorvFtdcMduserApi *api = CQorvFtdcMduserApi::CreateFtdcMduserApi(m_Folder.FlowPath().c_str());
				Round<CQorvFtdcMduserApi, CLoopSpi<CQorvFtdcMduserSpi, CQorvFtdcMduserApi>>(api, front, wait, round);
			}
			if (HasFatalFailure())
				return;
			// Both libraries have run once: whatever each keeps for the process is there.
			if (round == 1) {
				ASSERT_TRUE(WaitFor([&] { return done(2); }, 60000));
				afterFirst = CountOpenDescriptors();
			}
		}
		watchdog.Round("");
		ASSERT_TRUE(WaitFor([&] { return done(ROUNDS); }, 60000));
		EXPECT_EQ(CountOpenDescriptors(), afterFirst);
	}

	CScratchFolder m_Folder;
};

TEST_F(InitReleaseLoop, WithAConnectInFlight)
{
	CFullBacklogListener listener;
	if (!listener.IsFull())
		GTEST_SKIP() << "the system accepted every connection to a listener that never accepts";
	Loop("connect in flight", TcpLocation(listener.GetPort()), WAIT_A_LITTLE, [](int) { return true; });
}

TEST_F(InitReleaseLoop, WithASessionUp)
{
	CTestFront front;
	ASSERT_TRUE(front.Start()) << front.GetError();
	Loop("session up", front.GetAddress(), WAIT_LOGGED_IN,
		[&](int rounds) { return front.GetAcceptedCount() >= rounds && front.GetSessionCount() == 0; });
	EXPECT_EQ(front.GetLoginCount(), ROUNDS);
}

TEST_F(InitReleaseLoop, WithAFrontThatNeverAnswers)
{
	CSilentFront front;
	Loop("silent front", front.Location(), WAIT_CONNECTED,
		[&](int rounds) { return front.GetAccepted() >= rounds && front.GetOpen() == 0; });
	EXPECT_EQ(front.GetAccepted(), ROUNDS);
}

} // namespace
