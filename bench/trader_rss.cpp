// The resident memory of a trading application on libqorvtraderapi.so: connected and
// logged in but idle, then over 1,000,000 requests answered by a front.
//
// The application side uses the public headers and the shared library only. The front is
// the test front in a child process of its own (forked before the API object exists), so
// its memory is not counted; it raises the login's query limits so the requests need not
// wait out the per-second limit, and forgets the requests it records as it goes. The
// requests are order queries (ReqQryOrder, answered with one package on the query series),
// at most 32 unanswered at a time.
//
// Counters (kilobytes of VmRSS): rss_connected_kb after the login and a short idle time,
// rss_warm_kb after the first 500,000 answers (warm_requests), rss_after_kb after
// 1,000,000 more; rss_growth_kb is after minus connected and rss_growth_warm_kb after
// minus warm: what grows with the request count, not with the first use of buffers and
// pools (the allocator's arenas settle within the first few hundred thousand).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/select.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "QorvFtdcTraderApi.h"
#include "support/ResidentMemory.h"
#include "testfront/TestFront.h"

namespace {

const long REQUESTS = 1000000;
const long WARM_REQUESTS = 500000;
const int IN_FLIGHT = 32;

// The front in a child process: its port comes back through a pipe; it ends when the
// other pipe closes (the parent's end, also when the parent dies).
class CFrontChild
{
public:
	CFrontChild()
	{
		int portPipe[2], stopPipe[2];
		if (pipe(portPipe) != 0 || pipe(stopPipe) != 0)
			return;
		m_nPid = fork();
		if (m_nPid == 0) {
			close(portPipe[0]);
			close(stopPipe[1]);
			RunFront(portPipe[1], stopPipe[0]);
			_exit(0);
		}
		close(portPipe[1]);
		close(stopPipe[0]);
		m_nStopFd = stopPipe[1];
		if (m_nPid > 0 && read(portPipe[0], &m_nPort, sizeof(m_nPort)) != sizeof(m_nPort))
			m_nPort = 0;
		close(portPipe[0]);
	}
	~CFrontChild()
	{
		if (m_nStopFd >= 0)
			close(m_nStopFd);
		if (m_nPid > 0)
			waitpid(m_nPid, nullptr, 0);
	}
	int GetPort() const { return m_nPort; }

private:
	static void RunFront(int portFd, int stopFd)
	{
		qorv_testfront::CTestFront front("tcp://127.0.0.1:0");
		CFTDQorvApiReqLimitField limits;
		limits.TradeMaxPerSec = 1000000;
		limits.QueryMaxPerSec = 1000000;
		limits.TradeUnFinishPerSec = 1000;
		limits.QueryUnFinishPerSec = 1000;
		front.SetRequestLimits(&limits);
		int port = front.Start() ? front.GetPort() : 0;
		if (write(portFd, &port, sizeof(port)) != sizeof(port))
			return;
		close(portFd);
		// Until the parent closes its end: forget the recorded requests now and then.
		for (;;) {
			fd_set set;
			FD_ZERO(&set);
			FD_SET(stopFd, &set);
			timeval wait{0, 100000};
			int ready = select(stopFd + 1, &set, nullptr, nullptr, &wait);
			front.ClearRequests();
			if (ready != 0)
				break;
		}
		front.Stop();
	}

	pid_t m_nPid = -1;
	int m_nStopFd = -1;
	int m_nPort = 0;
};

class CQuerySpi : public CQorvFtdcTraderSpi
{
public:
	void OnFrontConnected() override
	{
		CFTDQorvReqUserLoginField login;
		strcpy(login.UserID, "bench");
		strcpy(login.BrokerID, "0001");
		strcpy(login.Password, "secret");
		m_pApi->ReqUserLogin(&login, 1);
	}
	void OnRspUserLogin(CFTDQorvRspUserLoginField *, CFTDQorvRspInfoField *info, int, bool) override
	{
		if (info == nullptr || info->ErrorID == 0)
			m_bLoggedIn = true;
	}
	void OnRspQryOrder(CFTDQorvOrderField *, CFTDQorvRspInfoField *, int, bool bIsLast) override
	{
		if (bIsLast)
			m_nAnswered.fetch_add(1, std::memory_order_release);
	}

	CQorvFtdcTraderApi *m_pApi = nullptr;
	std::atomic<bool> m_bLoggedIn{false};
	std::atomic<long> m_nAnswered{0};
};

bool WaitUntil(const std::function<bool()> &done, double seconds)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	while (!done()) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

// Sends queries until count of them have been answered, at most IN_FLIGHT unanswered.
bool Query(CQuerySpi &spi, long count, long *sent)
{
	CFTDQorvQryOrderField query;
	strcpy(query.InvestorID, "bench");
	auto lastMove = std::chrono::steady_clock::now();
	long lastAnswered = spi.m_nAnswered.load();
	while (spi.m_nAnswered.load(std::memory_order_acquire) < count) {
		long answered = spi.m_nAnswered.load(std::memory_order_acquire);
		if (*sent < count && *sent - answered < IN_FLIGHT && spi.m_pApi->ReqQryOrder(&query, static_cast<int>(*sent + 2)) == 0) {
			++*sent;
			continue;
		}
		if (answered != lastAnswered) {
			lastAnswered = answered;
			lastMove = std::chrono::steady_clock::now();
		} else if (std::chrono::steady_clock::now() - lastMove > std::chrono::seconds(10)) {
			return false;
		}
		std::this_thread::yield();
	}
	return true;
}

void BM_TraderRssOverRequests(benchmark::State &state)
{
	CFrontChild front;
	if (front.GetPort() == 0) {
		state.SkipWithError("the front did not start");
		return;
	}
	char folder[] = "/tmp/qorv_bench_rss_XXXXXX";
	std::string flowPath = mkdtemp(folder) != nullptr ? std::string(folder) + "/" : "/tmp/";
	CQuerySpi spi;
	CQorvFtdcTraderApi *api = CQorvFtdcTraderApi::CreateFtdcTraderApi(flowPath.c_str());
	spi.m_pApi = api;
	api->RegisterSpi(&spi);
	api->RegisterFront(("tcp://127.0.0.1:" + std::to_string(front.GetPort())).c_str());
	api->SubscribePrivateTopic(RESUME_NEW_ONLY);
	api->SubscribePublicTopic(RESUME_NEW_ONLY);
	api->Init();
	bool ready = WaitUntil([&] { return spi.m_bLoggedIn.load(); }, 30);
	long connected = 0, warm = 0, after = 0;
	double seconds = 0;
	if (!ready)
		state.SkipWithError("no login");
	for (auto _ : state) {
		if (!ready)
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(300));
		connected = ResidentKilobytes();
		long sent = 0;
		auto start = std::chrono::steady_clock::now();
		bool ok = Query(spi, WARM_REQUESTS, &sent);
		warm = ResidentKilobytes();
		ok = ok && Query(spi, WARM_REQUESTS + REQUESTS, &sent);
		seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		std::this_thread::sleep_for(std::chrono::milliseconds(300));
		after = ResidentKilobytes();
		if (!ok)
			state.SkipWithError("the answers stopped");
	}
	api->Release();
	(void)system(("rm -rf '" + flowPath + "'").c_str());
	state.counters["rss_connected_kb"] = static_cast<double>(connected);
	state.counters["rss_warm_kb"] = static_cast<double>(warm);
	state.counters["rss_after_kb"] = static_cast<double>(after);
	state.counters["rss_growth_kb"] = static_cast<double>(after - connected);
	state.counters["rss_growth_warm_kb"] = static_cast<double>(after - warm);
	state.counters["warm_requests"] = static_cast<double>(WARM_REQUESTS);
	state.counters["requests_per_s"] = seconds > 0 ? static_cast<double>(WARM_REQUESTS + REQUESTS) / seconds : 0;
}
BENCHMARK(BM_TraderRssOverRequests)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
