// An order's round trip through the exported trader API, over TCP and over TLS, next to
// two raw exchanges of the same sizes on loopback, in one run:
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
//   BM_TraderOrderRoundTrip/tls
//                            the same over an ssl:// front: the front serves TLS with a
//                            certificate made at start (tests/support/TestCertificates.h),
//                            the API object registers no CA and so does not verify the
//                            front. Both sides encrypt and decrypt every package, each call
//                            into OpenSSL inside the library's fork gate; the bytes on the
//                            wire are TLS records. Its own counters, and its median, p99
//                            and p99.9 against the TCP run of the same pace
//                            (over_tcp_*_ratio).
//   BM_RawTcpPingPong        the same round trips on two plain sockets: the client sends
//                            the request's bytes, a server thread blocked in read takes
//                            them and sends the answer's bytes back. The path's floor: no
//                            hand-off between threads on the client's side. The goal: the
//                            API's median within 1.5 of this one's.
//   BM_RawTcpHandOffs        the same round trips with the hand-offs the API's path has by
//                            design: the application's thread stores the request, counts
//                            it and writes a wake byte on a socket pair; the client's I/O
//                            thread, waiting in poll on the socket pair and its TCP socket
//                            (as the API's reactor waits on its wake pipe and its socket,
//                            with the same 10 ms round), sends the request; the server
//                            thread waits in poll, reads and answers; the I/O thread reads
//                            the answer and hands it to the application's thread. What the
//                            API costs beyond this one is the library's own.
//
// Each runs twice: back to back, and paced, with a pause of 300 us between orders: the
// application's thread sleeps through it and every other thread has gone back to its wait
// (the API's reactor asleep in its poll) when the order comes. The paced run shows what
// the wake-ups cost, and a wake-up that is lost: a request left unsent until the
// reactor's round ends, 10 ms later. A raw exchange whose threads sleep shows some round
// trips of 1-5 ms on a virtual machine too: compare the tails with the raw references of
// the same run, not with zero.
//
// Each iteration is one round trip, timed by the application's thread from the call to
// the answer (the pause is not timed); in all of them the application's thread waits for
// the answer by polling, so the comparison is of the paths, not of the ways to wait.
// The counters, in microseconds: median, p99, p99.9 and the longest; stalls, the round
// trips over 5 ms, and their share in percent. The raw references give the ratios of the
// TCP API's median, p99 and p99.9 to theirs (the API's TCP run of the same pace; raw
// sockets carry no TLS, so the TLS run is compared with the TCP run instead). The API's
// runs also split their median at the moment the front's answer function runs
// (to_front_us: the call until the front has the request; back_us: the front's answer
// until the callback).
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
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "QorvFtdcTraderApi.h"
#include "ftdfield/FtdData.h"
#include "main/OrderTimes.h"
#include "testfront/TestFront.h"
#include "tests/support/TestCertificates.h"

namespace {

using bench::Now;
using bench::Order;
using bench::Summarise;
using bench::TTimes;

// Back to back: many round trips, for the median and the tail.
const int ROUND_TRIPS = 20000;
// Paced: fewer, each after the pause (a stalled one costs a whole reactor round).
const int PACED_ROUND_TRIPS = 5000;
const int PAUSE_US = 300;
// The longest wait of the raw I/O threads in poll, as the API's reactor's round.
const int ROUND_MS = 10;

// The pause before a paced order: the application's thread sleeps, as one waiting for its
// next event does, and wakes to send the order while the other threads sleep in their waits.
void Pause(int microseconds)
{
	if (microseconds > 0)
		std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

// When the front's answer function last ran.
std::atomic<double> g_FrontSeen{0};

// The counters every run reports.
void ReportTimes(benchmark::State &state, const TTimes &times, int pause)
{
	state.counters["pause_us"] = pause;
	state.counters["median_us"] = times.Median;
	state.counters["p99_us"] = times.P99;
	state.counters["p999_us"] = times.P999;
	state.counters["max_us"] = times.Max;
	state.counters["stalls"] = times.Stalls;
	state.counters["stalls_pct"] = times.Count > 0 ? 100.0 * times.Stalls / times.Count : 0.0;
}

// What the API's TCP runs measured, back to back [0] and paced [1], for the raw runs'
// sizes and ratios and the TLS runs' ratios.
struct TApiRun
{
	bool Done = false;
	int RequestBytes = 0;
	int AnswerBytes = 0;
	TTimes Times;
} g_ApiRuns[2];

TApiRun &ApiRun(int pause)
{
	return g_ApiRuns[pause > 0 ? 1 : 0];
}

// The front's certificate and key for the TLS runs, made on first use and removed at exit.
const CTestCertificates &Certificates()
{
	static const CTestCertificates certificates;
	return certificates;
}

// A raw reference's sizes: the API's run's, or else those of the FTDC packages themselves:
// the order (32 + 4 + 307 bytes) and the answer with an RspInfo (32 + 4 + 307 + 4 + 85).
void RawSizes(int *requestBytes, int *answerBytes)
{
	const TApiRun *measured = g_ApiRuns[0].Done ? &g_ApiRuns[0] : g_ApiRuns[1].Done ? &g_ApiRuns[1] : nullptr;
	*requestBytes = measured != nullptr ? measured->RequestBytes : 343;
	*answerBytes = measured != nullptr ? measured->AnswerBytes : 432;
}

// A raw reference's counters: its times, its sizes, and the API's against it.
void ReportRaw(benchmark::State &state, const TTimes &raw, int pause, int requestBytes, int answerBytes)
{
	ReportTimes(state, raw, pause);
	state.counters["request_bytes"] = requestBytes;
	state.counters["answer_bytes"] = answerBytes;
	const TApiRun &api = ApiRun(pause);
	if (api.Done && raw.Median > 0 && raw.P99 > 0 && raw.P999 > 0) {
		state.counters["api_median_ratio"] = api.Times.Median / raw.Median;
		state.counters["api_p99_ratio"] = api.Times.P99 / raw.P99;
		state.counters["api_p999_ratio"] = api.Times.P999 / raw.P999;
	}
}

// The two runs of each benchmark, in this order: back to back, then paced.
void BackToBack(benchmark::internal::Benchmark *run)
{
	run->ArgName("pause_us")->Arg(0)->Iterations(ROUND_TRIPS)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

void Paced(benchmark::internal::Benchmark *run)
{
	run->ArgName("pause_us")
		->Arg(PAUSE_US)
		->Iterations(PACED_ROUND_TRIPS)
		->UseManualTime()
		->Unit(benchmark::kMicrosecond);
}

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

// The order's round trip against a tcp:// front, or an ssl:// one with tls.
void TraderOrderRoundTrip(benchmark::State &state, bool tls)
{
	int pause = static_cast<int>(state.range(0));
	qorv_testfront::CTestFront front(tls ? "ssl://127.0.0.1:0" : "tcp://127.0.0.1:0");
	if (tls)
		front.SetCertificate(Certificates().Path("server.pem"), Certificates().Path("server.key"));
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
		times.reserve(static_cast<size_t>(state.max_iterations));
		toFront.reserve(static_cast<size_t>(state.max_iterations));
		back.reserve(static_cast<size_t>(state.max_iterations));
		int requestId = 1000;
		for (auto _ : state) {
			requestId++;
			Pause(pause);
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
			// A TLS run's figures are its own: the raw references take the TCP run's.
			TApiRun tlsRun;
			TApiRun &run = tls ? tlsRun : ApiRun(pause);
			run.Done = true;
			run.RequestBytes = static_cast<int>(static_cast<double>(sentAfter - sentBefore) / count + 0.5);
			run.AnswerBytes = static_cast<int>(static_cast<double>(receivedAfter - receivedBefore) / count + 0.5);
			run.Times = Summarise(times);
			ReportTimes(state, run.Times, pause);
			state.counters["to_front_us"] = Summarise(toFront).Median;
			state.counters["back_us"] = Summarise(back).Median;
			state.counters["request_bytes"] = run.RequestBytes;
			state.counters["answer_bytes"] = run.AnswerBytes;
			const TApiRun &tcp = ApiRun(pause);
			if (tls && tcp.Done && tcp.Times.Median > 0 && tcp.Times.P99 > 0 && tcp.Times.P999 > 0) {
				state.counters["over_tcp_median_ratio"] = run.Times.Median / tcp.Times.Median;
				state.counters["over_tcp_p99_ratio"] = run.Times.P99 / tcp.Times.P99;
				state.counters["over_tcp_p999_ratio"] = run.Times.P999 / tcp.Times.P999;
			}
		}
	}
	api->Release();
	front.Stop();
	if (flowPath != "/tmp/")
		(void)!system(("rm -rf '" + flowPath + "'").c_str());
}
void BM_TraderOrderRoundTrip(benchmark::State &state)
{
	TraderOrderRoundTrip(state, false);
}
BENCHMARK(BM_TraderOrderRoundTrip)->Apply(BackToBack);
BENCHMARK(BM_TraderOrderRoundTrip)->Apply(Paced);
// After the TCP runs, whose figures the TLS runs' ratios take.
BENCHMARK_CAPTURE(TraderOrderRoundTrip, tls, true)->Name("BM_TraderOrderRoundTrip/tls")->Apply(BackToBack);
BENCHMARK_CAPTURE(TraderOrderRoundTrip, tls, true)->Name("BM_TraderOrderRoundTrip/tls")->Apply(Paced);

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

// Two connected TCP sockets on loopback, without Nagle's delay.
bool TcpPair(int *client, int *server)
{
	*client = -1;
	*server = -1;
	int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (listener < 0)
		return false;
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(address);
	if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
		getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0 && listen(listener, 1) == 0) {
		*client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (*client >= 0 && connect(*client, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0)
			*server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
	}
	close(listener);
	if (*server < 0) {
		if (*client >= 0)
			close(*client);
		*client = -1;
		return false;
	}
	int one = 1;
	setsockopt(*client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	setsockopt(*server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	return true;
}

// What a raw reference starts from: its pause, the sizes the API's run measured, and
// a connected loopback pair. False (the run skipped) when there is no pair.
bool StartRaw(benchmark::State &state, int *pause, int *requestBytes, int *answerBytes, int *client, int *server)
{
	*pause = static_cast<int>(state.range(0));
	RawSizes(requestBytes, answerBytes);
	if (TcpPair(client, server))
		return true;
	state.SkipWithError("no loopback connection");
	return false;
}

void BM_RawTcpPingPong(benchmark::State &state)
{
	int pause = 0, requestBytes = 0, answerBytes = 0, client = -1, server = -1;
	if (!StartRaw(state, &pause, &requestBytes, &answerBytes, &client, &server))
		return;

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
	times.reserve(static_cast<size_t>(state.max_iterations));
	for (auto _ : state) {
		Pause(pause);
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
	ReportRaw(state, Summarise(times), pause, requestBytes, answerBytes);
}
BENCHMARK(BM_RawTcpPingPong)->Apply(BackToBack);
BENCHMARK(BM_RawTcpPingPong)->Apply(Paced);

void BM_RawTcpHandOffs(benchmark::State &state)
{
	int pause = 0, requestBytes = 0, answerBytes = 0, client = -1, server = -1;
	if (!StartRaw(state, &pause, &requestBytes, &answerBytes, &client, &server))
		return;
	// wake[0]: the application's end; wake[1]: the I/O thread's.
	int wake[2] = {-1, -1};
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wake) != 0) {
		close(client);
		close(server);
		state.SkipWithError("no socket pair");
		return;
	}

	// The request the application's thread hands over, and the count of requests handed
	// over: stored before the wake byte is written, so the woken thread sees the request.
	std::vector<char> outgoing(static_cast<size_t>(requestBytes));
	std::atomic<int> requested{0};
	// The answers the I/O thread has read, which the application's thread waits for.
	std::atomic<int> answered{0};
	std::atomic<bool> stopping{false};
	std::atomic<bool> failed{false};

	// The client's I/O thread: one poll on the wake end and the TCP socket, as the API's
	// reactor has.
	std::thread io([&] {
		std::vector<char> answer(static_cast<size_t>(answerBytes));
		int have = 0;
		int sent = 0;
		int received = 0;
		while (!stopping.load(std::memory_order_acquire)) {
			struct pollfd entries[2] = {{wake[1], POLLIN, 0}, {client, POLLIN, 0}};
			int ready = poll(entries, 2, ROUND_MS);
			if (ready < 0 && errno != EINTR)
				break;
			if (ready <= 0)
				continue;
			if (entries[0].revents != 0) {
				char bytes[64];
				while (recv(wake[1], bytes, sizeof(bytes), MSG_DONTWAIT) > 0) {
				}
				int count = requested.load(std::memory_order_acquire);
				for (; sent < count; sent++) {
					if (!WriteAll(client, outgoing.data(), requestBytes)) {
						failed.store(true);
						return;
					}
				}
			}
			if (entries[1].revents != 0) {
				ssize_t n = recv(client, answer.data() + have, static_cast<size_t>(answerBytes - have), MSG_DONTWAIT);
				if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
					failed.store(true);
					return;
				}
				if (n > 0)
					have += static_cast<int>(n);
				if (have == answerBytes) {
					have = 0;
					answered.store(++received, std::memory_order_release);
				}
			}
		}
	});
	// The front: waits in poll on its socket, reads the request, answers.
	std::thread front([&] {
		std::vector<char> request(static_cast<size_t>(requestBytes));
		std::vector<char> answer(static_cast<size_t>(answerBytes), 'a');
		int have = 0;
		for (;;) {
			struct pollfd entry = {server, POLLIN, 0};
			int ready = poll(&entry, 1, ROUND_MS);
			if (ready < 0 && errno != EINTR)
				return;
			if (ready <= 0)
				continue;
			ssize_t n = recv(server, request.data() + have, static_cast<size_t>(requestBytes - have), MSG_DONTWAIT);
			if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
				return;
			if (n > 0)
				have += static_cast<int>(n);
			if (have == requestBytes) {
				have = 0;
				if (!WriteAll(server, answer.data(), answerBytes))
					return;
			}
		}
	});

	std::vector<char> request(static_cast<size_t>(requestBytes), 'r');
	std::vector<double> times;
	times.reserve(static_cast<size_t>(state.max_iterations));
	int requestId = 0;
	for (auto _ : state) {
		requestId++;
		Pause(pause);
		double start = Now();
		memcpy(outgoing.data(), request.data(), request.size());
		requested.store(requestId, std::memory_order_release);
		char byte = 1;
		if (send(wake[0], &byte, 1, MSG_NOSIGNAL) != 1 ||
			!SpinUntil([&] { return answered.load(std::memory_order_acquire) == requestId || failed.load(); }, 10) ||
			failed.load()) {
			state.SkipWithError("no answer");
			break;
		}
		double seconds = Now() - start;
		state.SetIterationTime(seconds);
		times.push_back(seconds);
	}
	stopping.store(true, std::memory_order_release);
	char byte = 0;
	(void)!send(wake[0], &byte, 1, MSG_NOSIGNAL);
	io.join();
	shutdown(client, SHUT_RDWR);
	front.join();
	close(client);
	close(server);
	close(wake[0]);
	close(wake[1]);
	ReportRaw(state, Summarise(times), pause, requestBytes, answerBytes);
}
BENCHMARK(BM_RawTcpHandOffs)->Apply(BackToBack);
BENCHMARK(BM_RawTcpHandOffs)->Apply(Paced);

} // namespace
