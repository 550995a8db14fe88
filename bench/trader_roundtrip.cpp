// An order's round trip through the exported trader API, next to a raw TCP ping-pong of
// the same sizes, on loopback, in one run:
//
//   BM_TraderOrderRoundTrip  ReqOrderInsert on libqorvtraderapi.so to the application's
//                            OnRspOrderInsert: the request goes through the API object's
//                            dialog flow and reactor thread, the front (the test front,
//                            running in this program on its own copy of the framework,
//                            whose order answer is replaced by a plain echo with an
//                            RspInfo) answers on the dialog series, and the API object's
//                            reactor thread calls back. The request and answer bytes on
//                            the wire (TCP payload, after the XMP and compress layers) are
//                            read from the client socket's TCP counters.
//   BM_RawTcpPingPong        the same round trips on two plain sockets: the client sends
//                            the request's bytes, a server thread reads them and sends the
//                            answer's bytes back. Its counters give the ratio of the API's
//                            median and 99th percentile to the raw ones (the goal: within
//                            1.5).
//
// Each iteration is one round trip, timed by the application's thread from the call to
// the answer; in both the application's thread waits for the answer by polling, so the
// comparison is of the paths, not of the ways to wait. Percentiles are counters in
// microseconds; the API's run also splits its median at the moment the front's answer
// function runs (to_front_us: the call until the front has the request; back_us: the
// front's answer until the callback).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "QorvFtdcTraderApi.h"
#include "ftdfield/FtdData.h"
#include "testfront/TestFront.h"

namespace {

const int ROUND_TRIPS = 20000;

double Now()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// When the front's answer function last ran.
std::atomic<double> g_FrontSeen{0};

// The round trips' times: median and 99th percentile in microseconds.
struct TPercentiles
{
	double Median = 0;
	double P99 = 0;
};

TPercentiles Percentiles(std::vector<double> seconds)
{
	TPercentiles result;
	if (seconds.empty())
		return result;
	std::sort(seconds.begin(), seconds.end());
	result.Median = seconds[seconds.size() / 2] * 1e6;
	result.P99 = seconds[std::min(seconds.size() - 1, seconds.size() * 99 / 100)] * 1e6;
	return result;
}

// What the API's run measured, for the raw run's sizes and ratios.
struct TApiRun
{
	bool Done = false;
	int RequestBytes = 0;
	int AnswerBytes = 0;
	TPercentiles Times;
} g_ApiRun;

// The TCP payload a socket has sent (and had acknowledged) and received.
bool TcpCounters(int fd, unsigned long long *sent, unsigned long long *received)
{
	struct tcp_info info;
	memset(&info, 0, sizeof(info));
	socklen_t length = sizeof(info);
	if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
		return false;
	*sent = info.tcpi_bytes_acked;
	*received = info.tcpi_bytes_received;
	return true;
}

// The API object's socket: the one of this process whose peer is the front's port.
int SocketTo(int port)
{
	DIR *folder = opendir("/proc/self/fd");
	if (folder == nullptr)
		return -1;
	int found = -1;
	while (struct dirent *entry = readdir(folder)) {
		int fd = atoi(entry->d_name);
		sockaddr_in peer{};
		socklen_t length = sizeof(peer);
		if (fd > 2 && getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0 &&
			peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
			found = fd;
			break;
		}
	}
	closedir(folder);
	return found;
}

class CCountingSpi : public CQorvFtdcTraderSpi
{
public:
	void OnFrontConnected() override { m_nConnected++; }
	void OnRspUserLogin(CFTDQorvRspUserLoginField *, CFTDQorvRspInfoField *, int, bool) override { m_nLogins++; }
	void OnRspOrderInsert(CFTDQorvInputOrderField *pInputOrder, CFTDQorvRspInfoField *, int nRequestID,
		bool) override
	{
		benchmark::DoNotOptimize(pInputOrder);
		m_nAnswered.store(nRequestID, std::memory_order_release);
	}

	std::atomic<int> m_nConnected{0};
	std::atomic<int> m_nLogins{0};
	std::atomic<int> m_nAnswered{0};
};

template <class TCondition>
bool SpinUntil(TCondition condition, double seconds)
{
	double deadline = Now() + seconds;
	while (!condition()) {
		if (Now() > deadline)
			return false;
	}
	return true;
}

CFTDQorvInputOrderField Order()
{
	CFTDQorvInputOrderField order;
	snprintf(order.BrokerID, sizeof(order.BrokerID), "0001");
	snprintf(order.InvestorID, sizeof(order.InvestorID), "inv01");
	snprintf(order.UserID, sizeof(order.UserID), "bench");
	snprintf(order.InstrumentID, sizeof(order.InstrumentID), "qv2703");
	snprintf(order.UserOrderLocalID, sizeof(order.UserOrderLocalID), "1");
	order.OrderPriceType = '2';
	order.Direction = '0';
	order.OffsetFlag = '0';
	order.HedgeFlag = '1';
	order.LimitPrice = 4001;
	order.Volume = 2;
	order.TimeCondition = '3';
	order.VolumeCondition = '1';
	order.MinVolume = 1;
	return order;
}

void BM_TraderOrderRoundTrip(benchmark::State &state)
{
	qorv_testfront::CTestFront front;
	if (!front.Start()) {
		state.SkipWithError("the front does not start");
		return;
	}
	CFTDQorvApiReqLimitField limits;
	limits.TradeMaxPerSec = 1000000;
	limits.QueryMaxPerSec = 1000000;
	limits.TradeUnFinishPerSec = 1000000;
	limits.QueryUnFinishPerSec = 1000000;
	front.SetRequestLimits(&limits);
	// The order answered as it came, accepted.
	front.SetAnswer(zelvo_zrk::TID_ReqOrderInsert,
		[](qorv_testfront::CFrontSession *session, zelvo_zrk::CFTDCPackage *request) {
			g_FrontSeen.store(Now(), std::memory_order_release);
			CFTDQorvInputOrderField order;
			request->GetSingleField(&zelvo_zrk::g_CFTDQorvInputOrderFieldDescribe, &order);
			CFTDQorvRspInfoField ok;
			session->Reply(request, zelvo_zrk::TID_RspOrderInsert, &zelvo_zrk::g_CFTDQorvInputOrderFieldDescribe,
				{&order}, &ok);
		});

	char folder[] = "/tmp/qorv_bench_trader_XXXXXX";
	std::string flowPath = mkdtemp(folder) != nullptr ? std::string(folder) + "/" : std::string("/tmp/");
	CCountingSpi spi;
	CQorvFtdcTraderApi *api = CQorvFtdcTraderApi::CreateFtdcTraderApi(flowPath.c_str());
	api->RegisterSpi(&spi);
	api->RegisterFront(front.GetAddress().c_str());
	api->Init();
	CFTDQorvReqUserLoginField login;
	snprintf(login.BrokerID, sizeof(login.BrokerID), "0001");
	snprintf(login.UserID, sizeof(login.UserID), "bench");
	bool loggedIn = SpinUntil([&] { return spi.m_nConnected.load() > 0; }, 10) && api->ReqUserLogin(&login, 1) == 0 &&
		SpinUntil([&] { return spi.m_nLogins.load() > 0; }, 10);
	int fd = loggedIn ? SocketTo(front.GetPort()) : -1;
	unsigned long long sentBefore = 0, receivedBefore = 0;
	if (!loggedIn || fd < 0 || !TcpCounters(fd, &sentBefore, &receivedBefore)) {
		state.SkipWithError("no session with the front");
	} else {
		CFTDQorvInputOrderField order = Order();
		std::vector<double> times;
		std::vector<double> toFront;
		std::vector<double> back;
		times.reserve(ROUND_TRIPS);
		toFront.reserve(ROUND_TRIPS);
		back.reserve(ROUND_TRIPS);
		int requestId = 1000;
		for (auto _ : state) {
			requestId++;
			double start = Now();
			if (api->ReqOrderInsert(&order, requestId) != 0) {
				state.SkipWithError("the order was refused");
				break;
			}
			if (!SpinUntil([&] { return spi.m_nAnswered.load(std::memory_order_acquire) == requestId; }, 10)) {
				state.SkipWithError("no answer");
				break;
			}
			double end = Now();
			double seen = g_FrontSeen.load(std::memory_order_acquire);
			state.SetIterationTime(end - start);
			times.push_back(end - start);
			toFront.push_back(seen - start);
			back.push_back(end - seen);
		}
		unsigned long long sentAfter = 0, receivedAfter = 0;
		if (!times.empty() && TcpCounters(fd, &sentAfter, &receivedAfter)) {
			double count = static_cast<double>(times.size());
			g_ApiRun.Done = true;
			g_ApiRun.RequestBytes = static_cast<int>(static_cast<double>(sentAfter - sentBefore) / count + 0.5);
			g_ApiRun.AnswerBytes = static_cast<int>(static_cast<double>(receivedAfter - receivedBefore) / count + 0.5);
			g_ApiRun.Times = Percentiles(times);
			state.counters["median_us"] = g_ApiRun.Times.Median;
			state.counters["to_front_us"] = Percentiles(toFront).Median;
			state.counters["back_us"] = Percentiles(back).Median;
			state.counters["p99_us"] = g_ApiRun.Times.P99;
			state.counters["request_bytes"] = g_ApiRun.RequestBytes;
			state.counters["answer_bytes"] = g_ApiRun.AnswerBytes;
		}
	}
	api->Release();
	front.Stop();
	if (flowPath != "/tmp/")
		(void)!system(("rm -rf '" + flowPath + "'").c_str());
}
BENCHMARK(BM_TraderOrderRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(ROUND_TRIPS);

// Reads exactly length bytes (blocking); false when the peer went.
bool ReadAll(int fd, char *buffer, int length, bool spin)
{
	int done = 0;
	while (done < length) {
		ssize_t n = recv(fd, buffer + done, static_cast<size_t>(length - done), spin ? MSG_DONTWAIT : 0);
		if (n > 0)
			done += static_cast<int>(n);
		else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
			return false;
	}
	return true;
}

bool WriteAll(int fd, const char *buffer, int length)
{
	int done = 0;
	while (done < length) {
		ssize_t n = send(fd, buffer + done, static_cast<size_t>(length - done), MSG_NOSIGNAL);
		if (n <= 0)
			return false;
		done += static_cast<int>(n);
	}
	return true;
}

void BM_RawTcpPingPong(benchmark::State &state)
{
	// Without the API's run, the sizes of the FTDC packages themselves: the order (32 +
	// 4 + 307 bytes) and the answer with an RspInfo (32 + 4 + 307 + 4 + 85).
	int requestBytes = g_ApiRun.Done ? g_ApiRun.RequestBytes : 343;
	int answerBytes = g_ApiRun.Done ? g_ApiRun.AnswerBytes : 432;
	int listener = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(address);
	bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address));
	getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
	listen(listener, 1);
	int client = socket(AF_INET, SOCK_STREAM, 0);
	connect(client, reinterpret_cast<sockaddr *>(&address), sizeof(address));
	int server = accept(listener, nullptr, nullptr);
	close(listener);
	int one = 1;
	setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));

	std::thread answering([&] {
		std::vector<char> request(static_cast<size_t>(requestBytes));
		std::vector<char> answer(static_cast<size_t>(answerBytes), 'a');
		while (ReadAll(server, request.data(), requestBytes, false) &&
			   WriteAll(server, answer.data(), answerBytes)) {
		}
	});
	std::vector<char> request(static_cast<size_t>(requestBytes), 'r');
	std::vector<char> answer(static_cast<size_t>(answerBytes));
	std::vector<double> times;
	times.reserve(ROUND_TRIPS);
	for (auto _ : state) {
		double start = Now();
		if (!WriteAll(client, request.data(), requestBytes) || !ReadAll(client, answer.data(), answerBytes, true)) {
			state.SkipWithError("the socket failed");
			break;
		}
		double seconds = Now() - start;
		state.SetIterationTime(seconds);
		times.push_back(seconds);
	}
	shutdown(client, SHUT_RDWR);
	answering.join();
	close(client);
	close(server);

	TPercentiles raw = Percentiles(times);
	state.counters["median_us"] = raw.Median;
	state.counters["p99_us"] = raw.P99;
	state.counters["request_bytes"] = requestBytes;
	state.counters["answer_bytes"] = answerBytes;
	if (g_ApiRun.Done && raw.Median > 0 && raw.P99 > 0) {
		state.counters["api_median_ratio"] = g_ApiRun.Times.Median / raw.Median;
		state.counters["api_p99_ratio"] = g_ApiRun.Times.P99 / raw.P99;
	}
}
BENCHMARK(BM_RawTcpPingPong)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(ROUND_TRIPS);

} // namespace
