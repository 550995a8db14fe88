// A fork waits for no long work of the libraries, only for one short call into OpenSSL at
// most, through the shipped trader library and the public headers alone, against the test
// front program:
//
//   - a fork while a thread registers certificates whose CA file is still being read (a
//     named pipe whose writer has written nothing yet) returns, and another thread makes,
//     starts, logs in and releases a tcp:// object meanwhile;
//   - forks while a certificate's key is being generated (held at its steps by a hook,
//     ForkHooks.h) return, and orders over ssl:// still get their answers meanwhile;
//   - an application thread that called the library's TLS code ends while the process
//     forks (OpenSSL's locks held long at the thread's end by a hook): the child's own
//     ssl:// object connects and logs in, and the child's own fork returns.
//
// Each test runs in a process of its own (the libraries' TLS settings last as long as the
// process). The waits are bounds that only catch a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "DeepSuperviseUserApi.h"
#include "ForkHooks.h"
#include "ForkTestSupport.h"
#include "LoginObject.h"
#include "QorvFtdcTraderApi.h"
#include "support/ForkedChild.h"
#include "support/FreshProcess.h"
#include "support/TestFiles.h"
#include "support/WaitFor.h"

namespace fork_test {

// Logs in on every connection, as CLoginObject does, and sends orders.
class COrderSpi : public CLoginCountingSpi
{
public:
	explicit COrderSpi(CQorvFtdcTraderApi *api) : CLoginCountingSpi(api) {}
	void OnRspOrderInsert(CFTDQorvInputOrderField *, CFTDQorvRspInfoField *, int, bool) override { m_nAnswers++; }

	std::atomic<int> m_nAnswers{0};
};

class COrderObject
{
public:
	COrderObject(const std::string &flowPath, const std::string &front)
		: m_pApi(CQorvFtdcTraderApi::CreateFtdcTraderApi(flowPath.c_str())), m_Spi(m_pApi)
	{
		m_pApi->RegisterSpi(&m_Spi);
		m_pApi->RegisterFront(front.c_str());
		m_pApi->Init();
	}
	~COrderObject() { m_pApi->Release(); }
	COrderObject(const COrderObject &) = delete;
	COrderObject &operator=(const COrderObject &) = delete;

	bool WaitLogin() { return WaitFor([&] { return m_Spi.m_nLogins.load() >= 1; }, FORK_LOGIN_BOUND_MS); }
	// An order, and its answer within the bound.
	bool RoundTrip()
	{
		CFTDQorvInputOrderField order;
		strcpy(order.BrokerID, "0001");
		strcpy(order.InvestorID, "fork");
		strcpy(order.InstrumentID, "IF2606");
		snprintf(order.UserOrderLocalID, sizeof(order.UserOrderLocalID), "%d", ++m_nOrders);
		order.OrderPriceType = '2';
		order.Direction = '0';
		order.OffsetFlag = '0';
		order.HedgeFlag = '1';
		order.LimitPrice = 4000;
		order.Volume = 1;
		int answered = m_Spi.m_nAnswers.load();
		return m_pApi->ReqOrderInsert(&order, m_nOrders) == 0 &&
			   WaitFor([&] { return m_Spi.m_nAnswers.load() > answered; }, FORK_CHILD_BOUND_MS);
	}

private:
	CQorvFtdcTraderApi *m_pApi;
	COrderSpi m_Spi;
	int m_nOrders = 0;
};

// Forks a child that ends at once, without its exit handlers (nothing of the parent's
// other threads' work is touched in it), and waits for it: whether all went well.
bool ForkAChildThatEndsAtOnce()
{
	pid_t child = fork();
	if (child == 0)
		_exit(0);
	return child > 0 && ChildOutcome(child, FORK_CHILD_BOUND_MS).empty();
}

// The key generation's steps, held while a test asks for it.
std::atomic<bool> g_bHoldKeyGeneration{false};
std::atomic<bool> g_bKeyGenerationHeld{false};

bool HoldKeyGeneration()
{
	if (!g_bHoldKeyGeneration.load())
		return false;
	g_bKeyGenerationHeld = true;
	usleep(2000);
	return g_bHoldKeyGeneration.load();
}

// OpenSSL's locks released late on a thread: each after a pause long enough for a fork.
std::atomic<int> g_nSlowUnlocks{0};

void SlowUnlock(bool before)
{
	if (before) {
		g_nSlowUnlocks++;
		usleep(200000);
	}
}

} // namespace fork_test

using namespace fork_test;

TEST(ForkBesideLongWork, AForkWaitsForNoCaFileBeingRead)
{
	RUN_IN_FRESH_PROCESS();
	CTestCertificates certificates;
	CFrontProgram front(false, &certificates);
	ASSERT_TRUE(front.Start()) << front.Output();
	CScratchFolder folder;
	std::string pipePath = folder.File("ca.pipe");
	ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);

	CQorvFtdcTraderApi *registering = CQorvFtdcTraderApi::CreateFtdcTraderApi(folder.FlowPath().c_str());
	std::atomic<int> registered{1};
	std::atomic<bool> registrationDone{false};
	std::thread registrar([&] {
		registered = registering->RegisterCertificateFile(certificates.Path("client.pem").c_str(),
			certificates.Path("client.key").c_str(), pipePath.c_str(), CTestCertificates::KEY_PASSWORD);
		registrationDone = true;
	});
	// The registering thread has the pipe open for reading once a writer can open it
	// without waiting; from then on it waits for the text, which does not come yet.
	int writer = -1;
	bool reading = WaitFor(
		[&] { return (writer = open(pipePath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
		FORK_CHILD_BOUND_MS);

	std::atomic<bool> forked{false};
	std::atomic<bool> started{false};
	std::atomic<bool> loggedIn{false};
	std::thread forker([&] { forked = ForkAChildThatEndsAtOnce(); });
	std::thread starter([&] {
		CLoginObject other(folder.FlowPath(), front.Address());
		loggedIn = other.WaitLogins(1, FORK_LOGIN_BOUND_MS);
		other.Release();
		started = true;
	});
	bool forkReturned = reading && WaitFor([&] { return forked.load(); }, FORK_CHILD_BOUND_MS);
	bool otherObjectDone = reading && WaitFor([&] { return started.load(); }, FORK_LOGIN_BOUND_MS);
	bool stillReading = !registrationDone;

	// The CA file's text comes at last: the registration goes on and succeeds. (Without a
	// reader seen, a blocking open lets the registering thread's own open end.)
	if (writer < 0)
		writer = open(pipePath.c_str(), O_WRONLY | O_CLOEXEC);
	std::string ca = ReadWholeFile(certificates.Path("ca.pem"));
	EXPECT_EQ(write(writer, ca.data(), ca.size()), static_cast<ssize_t>(ca.size()));
	close(writer);
	registrar.join();
	forker.join();
	starter.join();
	registering->Release();

	ASSERT_TRUE(reading) << "the registration never opened the CA file";
	EXPECT_TRUE(forkReturned) << "the fork waited for the CA file";
	EXPECT_TRUE(otherObjectDone) << "another object's Init or Release waited for the CA file";
	EXPECT_TRUE(loggedIn) << front.Output();
	EXPECT_TRUE(stillReading) << "the registration ended before its CA file was written";
	EXPECT_EQ(registered.load(), 0);
}

TEST(ForkBesideLongWork, ForksWhileAKeyIsGeneratedLeaveTlsFlowing)
{
	RUN_IN_FRESH_PROCESS();
	CTestCertificates certificates;
	CFrontProgram front(true, &certificates);
	ASSERT_TRUE(front.Start()) << front.Output();
	CScratchFolder folder;
	COrderObject trader(folder.FlowPath(), front.Address());
	ASSERT_TRUE(trader.WaitLogin()) << front.Output();
	ASSERT_TRUE(trader.RoundTrip());

	SetKeyGenerationStepHook(&HoldKeyGeneration);
	g_bHoldKeyGeneration = true;
	using zelvo_deep_supervise::CDeepSuperviseUserApi;
	CDeepSuperviseUserApi *supervise = CDeepSuperviseUserApi::CreateDeepSuperviseUserApi();
	std::atomic<int> prepared{1};
	std::atomic<bool> generated{false};
	std::thread certifier([&] {
		zelvo_deep_supervise::DSUserInfo info;
		memset(&info, 0, sizeof(info));
		strcpy(info.AppID, "fork_test_app");
		strcpy(info.AuthCode, "0123456789ABCDEF");
		info.EncryptType = '1';
		static char text[16384];
		int length = 0;
		prepared = supervise->PrepareUserCertificate(&info, text, sizeof(text), &length);
		generated = true;
	});
	bool held = WaitFor([&] { return g_bKeyGenerationHeld.load(); }, FORK_CHILD_BOUND_MS);

	// Forks and orders, one after the other, while the key generation is held.
	const int FORKS = 3;
	std::atomic<int> forks{0};
	std::thread forker([&] {
		for (int i = 0; i < FORKS && held; i++) {
			if (ForkAChildThatEndsAtOnce())
				forks++;
		}
	});
	bool forked = held && WaitFor([&] { return forks.load() == FORKS; }, FORK_CHILD_BOUND_MS);
	int answered = 0;
	for (int i = 0; held && i < 2; i++)
		answered += trader.RoundTrip() ? 1 : 0;
	bool stillGenerating = !generated;

	g_bHoldKeyGeneration = false;
	certifier.join();
	forker.join();
	delete supervise;

	ASSERT_TRUE(held) << "the key generation never reached a step";
	EXPECT_TRUE(forked) << forks.load() << " of " << FORKS << " forks returned while the key was generated";
	EXPECT_EQ(answered, 2) << "orders over TLS waited for the key generation";
	EXPECT_TRUE(stillGenerating) << "the key generation ended before the forks and orders";
	EXPECT_EQ(prepared.load(), 0);
}

TEST(ForkBesideLongWork, AnEndingApplicationThreadLeavesNoOpenSslLockToAChild)
{
	SKIP_WHEN_THE_CHILD_OF_A_THREADED_PROCESS_STARTS_THREADS();
	SKIP_WHEN_THE_ALLOCATOR_MAY_BE_INHERITED_LOCKED();
	RUN_IN_FRESH_PROCESS();
	CTestCertificates certificates;
	CFrontProgram front(true, &certificates);
	ASSERT_TRUE(front.Start()) << front.Output();
	CScratchFolder folder;
	CScratchFolder childFolder;

	// The application's thread calls into the library's OpenSSL code (its certificates,
	// with which the child verifies the front), then ends with every release of one of
	// OpenSSL's locks slowed: the fork lands while OpenSSL frees what it kept of the thread.
	CQorvFtdcTraderApi *settings = CQorvFtdcTraderApi::CreateFtdcTraderApi(folder.FlowPath().c_str());
	std::atomic<int> registered{1};
	std::thread application([&] {
		registered = settings->RegisterCertificateFile(certificates.Path("client.pem").c_str(),
			certificates.Path("client.key").c_str(), certificates.Path("ca.pem").c_str(),
			CTestCertificates::KEY_PASSWORD);
		SetOpenSslUnlockHookOnThisThread(&SlowUnlock);
	});
	bool ending = WaitFor([&] { return g_nSlowUnlocks.load() > 0; }, FORK_CHILD_BOUND_MS);
	pid_t child = ForkRunning([&] {
		CLoginObject own(childFolder.FlowPath(), front.Address());
		bool loggedIn = own.WaitLogins(1, FORK_LOGIN_BOUND_MS);
		bool forked = ForkAChildThatEndsAtOnce();
		own.Release();
		return !loggedIn ? 3 : !forked ? 4 : 0;
	});
	application.join();
	settings->Release();

	ASSERT_TRUE(ending) << "the application's thread released no lock of OpenSSL's as it ended";
	EXPECT_EQ(registered.load(), 0);
	ASSERT_GT(child, 0);
	EXPECT_EQ(ChildOutcome(child, FORK_CHILD_BOUND_MS), "")
		<< "3: the child's own object never logged in; 4: the child's own fork never returned\n"
		<< front.Output();
}
