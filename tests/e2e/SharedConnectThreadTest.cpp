// The API objects of one library connect through one thread of that library, as an
// application with two accounts, or one that forks worker processes, meets it: the
// Release of one object never waits for another object's connect, and a process forked
// after Init exits, and can run API objects of its own. The waits are bounds that only
// catch a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "MdTestSupport.h"
#include "QorvFtdcTraderApi.h"
#include "support/ConnectTargets.h"
#include "support/ForkedChild.h"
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

// Logs in once connected and counts what comes back.
class CLoginSpi : public CQorvFtdcTraderSpi
{
public:
	explicit CLoginSpi(CQorvFtdcTraderApi *api) : m_pApi(api) {}
	void OnFrontConnected() override
	{
		m_nConnected++;
		CFTDQorvReqUserLoginField login;
		strcpy(login.BrokerID, "0001");
		strcpy(login.UserID, "fork");
		m_pApi->ReqUserLogin(&login, 1);
	}
	void OnRspUserLogin(CFTDQorvRspUserLoginField *, CFTDQorvRspInfoField *, int, bool) override { m_nLogins++; }

	std::atomic<int> m_nConnected{0};
	std::atomic<int> m_nLogins{0};

private:
	CQorvFtdcTraderApi *m_pApi;
};

// A trader API object logged in at the front, released at the end of the scope.
class CLoggedIn
{
public:
	CLoggedIn(const std::string &flowPath, const std::string &front)
		: m_pApi(CQorvFtdcTraderApi::CreateFtdcTraderApi(flowPath.c_str())), m_Spi(m_pApi)
	{
		m_pApi->RegisterSpi(&m_Spi);
		m_pApi->RegisterFront(front.c_str());
		m_pApi->Init();
	}
	~CLoggedIn() { Release(); }
	bool WaitLoggedIn(int timeoutMs = 30000)
	{
		return WaitFor([&] { return m_Spi.m_nLogins.load() > 0; }, timeoutMs);
	}
	void Release()
	{
		if (m_pApi != nullptr)
			m_pApi->Release();
		m_pApi = nullptr;
	}

private:
	CQorvFtdcTraderApi *m_pApi;
	CLoginSpi m_Spi;
};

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
	CLoggedIn a(folderA.FlowPath(), front.GetAddress());
	ASSERT_TRUE(a.WaitLoggedIn());
	// B's front takes the connection and never answers the handshake: the library's
	// connect thread is busy with B's connect until the handshake's own time-out.
	CSilentTlsFront silent;
	CLoggedIn b(folderB.FlowPath(), silent.Location());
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
	CLoggedIn parent(folder.FlowPath(), front.GetAddress());
	ASSERT_TRUE(parent.WaitLoggedIn());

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
	CLoggedIn parent(folder.FlowPath(), front.GetAddress());
	ASSERT_TRUE(parent.WaitLoggedIn());

	// The front runs in the parent and serves the child's connection too.
	pid_t child = ForkRunning([&] {
		CLoggedIn own(childFolder.FlowPath(), front.GetAddress());
		bool loggedIn = own.WaitLoggedIn(CHILD_BOUND_MS / 2);
		own.Release();
		return loggedIn ? 0 : 4;
	});
	ASSERT_GT(child, 0);
	EXPECT_EQ(ChildOutcome(child, CHILD_BOUND_MS), "") << "status 4: the child's object never logged in";
	EXPECT_EQ(front.GetLoginCount(), 2);
}
