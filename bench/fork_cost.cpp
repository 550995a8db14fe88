// What a fork costs an application that uses the trader library, and what the forks cost
// the rest of its process. The program is such an application: the public headers and
// libqorvtraderapi.so alone (it carries no copy of the framework of its own), against the
// testfront program in processes of their own, a tcp:// and an ssl:// front (with a
// certificate made at start) for each run, so that only this process forks and the
// fronts' work is not measured.
//
// A fork, as the forking thread sees it: from the call of fork to its return in the
// parent, split into the libraries' prepare handlers and the rest (the kernel's copy of
// the process, the C library's own locks, the other handlers, and on a busy machine the
// forking thread's waits for a processor). The libraries' prepare handlers are timed
// from outside, by two fork handlers of this program's own around them. The C library
// runs the prepare handlers in the reverse order of their registration and the parent
// and child handlers in the order of it; the libraries register theirs as they load (in
// this program the trader library's are the only ones besides these two). So:
//   - a handler registered once the program runs (after the libraries loaded) runs its
//     prepare before every prepare of the libraries: it marks the start;
//   - a handler registered from the executable's .preinit_array, which the dynamic
//     loader runs before the initialisers of every shared library, runs its prepare
//     after every prepare of the libraries (it marks the end) and its parent handler
//     before the libraries' parent handlers.
// Every fork checks that the four ran in that order. Children end at once with _exit(0);
// the forking thread waits for each (not timed).
//
// The cases, each with a thread that forks and without one (fork_every_ms 0):
//   BM_ForkBusySessions/tls:T/fork_every_ms:10
//       8 objects over ssl:// (tls:1) or tcp:// (tls:0), logged in, each sending orders
//       back to back from a thread of its own: one order at a time, the next as soon
//       as the answer came.
//   BM_ForkCertification/fork_every_ms:50
//       a thread preparing certificates in a loop (CDeepSuperviseUserApi's
//       PrepareUserCertificate: an RSA key pair each time), beside an ssl:// and a
//       tcp:// object each sending an order every 5 ms (a 5 ms pause after each answer).
//   BM_ForkFirstInit/large_ca:L/fork_every_ms:10
//       in a process of its own (the program started again, its figures passed back in
//       a file: TLS settings and contexts last as long as their process): a thread calls
//       RegisterCertificateFile with a CA bundle of 6.5 MB (large_ca:1: the system's
//       bundle repeated, or the test CAs repeated where it is missing, then the CA of the
//       front's certificate) or with that CA alone (large_ca:0), then makes and starts an
//       ssl:// object that verifies the front; a thread forks meanwhile, and another
//       makes, starts and releases tcp:// objects one after another. The case lasts
//       until the ssl:// object is connected, and at least a second.
//
// The counters (times in microseconds; median, p99, p99.9 and the longest of each):
//   forks, fork_*_us          the forks made and each one's whole time;
//   prepare_*_us              the libraries' prepare handlers in it;
//   rest_*_us                 the rest of it;
//   fork_every_ms, tls, large_ca   the case's settings;
//   BM_ForkBusySessions and BM_ForkCertification, for each transport (tls_ and tcp_ in
//   the certification case): round_trips, round_trips_per_s (over the whole run, all
//   objects together), rt_*_us (ReqOrderInsert, from the call the library took, to
//   OnRspOrderInsert), limit_waits (orders the library refused for its per-second
//   request limit, sent again a millisecond later; the round trip starts with the call
//   taken);
//   BM_ForkCertification: certificates, the certificates prepared during the run;
//   BM_ForkFirstInit: tcp_cycles and tcp_cycle_*_us (each tcp:// object's
//   CreateFtdcTraderApi, RegisterFront, Init and Release), register_ms
//   (RegisterCertificateFile), connect_ms (from the ssl:// object's Init to its
//   OnFrontConnected), ca_kb (the CA file's size).
// tools/bench_table.py prints them as tables.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DeepSuperviseUserApi.h"
#include "QorvFtdcTraderApi.h"
#include "main/BenchChild.h"
#include "main/OrderTimes.h"
#include "support/FrontProgram.h"
#include "support/TestCertificates.h"

extern char **environ;

namespace {

using bench::Now;
using bench::Summarise;
using bench::TTimes;

// The busy sessions: objects, how long they send, how often the thread forks.
const int BUSY_OBJECTS = 8;
const double BUSY_SECONDS = 3.0;
const int BUSY_FORK_MS = 10;
// The certification case: the orders' pause, how long it runs, how often it forks.
const int CERTIFICATION_PAUSE_MS = 5;
const double CERTIFICATION_SECONDS = 4.0;
const int CERTIFICATION_FORK_MS = 50;
// The first Init: the large CA file's size, how often it forks, its shortest run.
const long LARGE_CA_BYTES = 6500L * 1024;
const int FIRST_INIT_FORK_MS = 10;
const double FIRST_INIT_MIN_SECONDS = 1.0;
// Bounds that only catch a hang.
const double LOGIN_BOUND_SECONDS = 30;
const double ANSWER_BOUND_SECONDS = 60;
const int CHILD_BOUND_MS = 180000;

// ---------------------------------------------------------------------------------------
// The fork's clocks

// Written by the fork handlers on the forking thread (one thread forks at a time) and
// read by it once fork has returned.
double g_PrepareStart = 0;
double g_PrepareEnd = 0;
// The handlers that ran in this fork, in order: 1 the first prepare, 2 the last
// prepare, 3 the first parent handler, 4 the last parent handler.
int g_nHandlerStep = 0;

void FirstPrepare()
{
	g_nHandlerStep = g_nHandlerStep == 0 ? 1 : -1;
	g_PrepareStart = Now();
}

void LastPrepare()
{
	g_PrepareEnd = Now();
	g_nHandlerStep = g_nHandlerStep == 1 ? 2 : -1;
}

void FirstParent()
{
	g_nHandlerStep = g_nHandlerStep == 2 ? 3 : -1;
}

void LastParent()
{
	g_nHandlerStep = g_nHandlerStep == 3 ? 4 : -1;
}

// Before every shared library's initialiser: these handlers run last before a fork and
// first after it.
void RegisterInnerForkHandlers()
{
	pthread_atfork(LastPrepare, FirstParent, nullptr);
}
__attribute__((section(".preinit_array"), used)) void (*g_RegisterInnerForkHandlers)() = RegisterInnerForkHandlers;

// Once the program runs, from its main thread before it starts any thread: these run
// first before a fork and last after it.
void RegisterOuterForkHandlers()
{
	static bool registered = false;
	if (!registered)
		registered = pthread_atfork(FirstPrepare, LastParent, nullptr) == 0;
}

// A thread that forks every interval until it is stopped (none with interval 0); each
// child ends at once. A fork that takes longer than the interval is followed by the next
// one at the next whole interval.
class CForkingThread
{
public:
	explicit CForkingThread(int intervalMs) : m_nIntervalMs(intervalMs)
	{
		if (intervalMs > 0)
			m_Thread = std::thread([this] { Run(); });
	}
	~CForkingThread() { Stop(); }
	void Stop()
	{
		{
			std::lock_guard<std::mutex> guard(m_Mutex);
			m_bStop = true;
		}
		m_Stopped.notify_all();
		if (m_Thread.joinable())
			m_Thread.join();
	}
	// After Stop: each fork's whole time, and the libraries' prepare handlers' in it.
	const std::vector<double> &GetTotals() const { return m_Totals; }
	const std::vector<double> &GetPrepares() const { return m_Prepares; }
	// Why the figures cannot be taken, or empty.
	std::string GetFault() const
	{
		if (m_nFailed > 0)
			return std::to_string(m_nFailed) + " forks failed";
		if (m_nOutOfOrder > 0)
			return "the fork handlers ran out of the order the split needs";
		return "";
	}

private:
	void Run()
	{
		std::chrono::milliseconds interval(m_nIntervalMs);
		auto next = std::chrono::steady_clock::now() + interval;
		std::unique_lock<std::mutex> lock(m_Mutex);
		while (!m_Stopped.wait_until(lock, next, [this] { return m_bStop; })) {
			lock.unlock();
			ForkOnce();
			lock.lock();
			auto now = std::chrono::steady_clock::now();
			while (next <= now)
				next += interval;
		}
	}
	void ForkOnce()
	{
		g_nHandlerStep = 0;
		double start = Now();
		pid_t child = fork();
		if (child == 0)
			_exit(0);
		double end = Now();
		if (child < 0) {
			m_nFailed++;
			return;
		}
		if (g_nHandlerStep != 4)
			m_nOutOfOrder++;
		m_Totals.push_back(end - start);
		m_Prepares.push_back(g_PrepareEnd - g_PrepareStart);
		while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
		}
	}

	int m_nIntervalMs;
	std::mutex m_Mutex;
	std::condition_variable m_Stopped;
	bool m_bStop = false;
	std::thread m_Thread;
	std::vector<double> m_Totals;
	std::vector<double> m_Prepares;
	int m_nFailed = 0;
	int m_nOutOfOrder = 0;
};

void ReportTimes(benchmark::State &state, const std::string &prefix, const TTimes &times)
{
	state.counters[prefix + "median_us"] = times.Median;
	state.counters[prefix + "p99_us"] = times.P99;
	state.counters[prefix + "p999_us"] = times.P999;
	state.counters[prefix + "max_us"] = times.Max;
}

// The forks' counters: their count, their whole times, the libraries' prepare handlers
// and the rest. False (the run skipped) when the split cannot be taken.
bool ReportForks(benchmark::State &state, const std::vector<double> &totals, const std::vector<double> &prepares,
	const std::string &fault)
{
	if (!fault.empty()) {
		state.SkipWithError(fault.c_str());
		return false;
	}
	std::vector<double> rest(totals.size());
	for (size_t i = 0; i < totals.size(); i++)
		rest[i] = totals[i] - prepares[i];
	state.counters["forks"] = static_cast<double>(totals.size());
	if (totals.empty())
		return true;
	ReportTimes(state, "fork_", Summarise(totals));
	ReportTimes(state, "prepare_", Summarise(prepares));
	ReportTimes(state, "rest_", Summarise(rest));
	return true;
}

// ---------------------------------------------------------------------------------------
// Orders

// A trader API object that logs in at every connection and sends one order at a time.
class COrderSession final : public CQorvFtdcTraderSpi
{
public:
	COrderSession(const std::string &flowPath, const std::string &address)
	{
		m_pApi = CQorvFtdcTraderApi::CreateFtdcTraderApi(flowPath.c_str());
		m_pApi->RegisterSpi(this);
		m_pApi->RegisterFront(address.c_str());
		m_pApi->Init();
	}
	~COrderSession() { m_pApi->Release(); }

	bool WaitForLogin()
	{
		std::unique_lock<std::mutex> lock(m_Mutex);
		return m_Changed.wait_for(lock, std::chrono::duration<double>(LOGIN_BOUND_SECONDS),
			[this] { return m_bLoggedIn; });
	}
	// One order's round trip in seconds: from the ReqOrderInsert the library took to
	// its OnRspOrderInsert. Below 0 when the library refused it for another reason
	// than its request limits, or no answer came.
	double RoundTrip()
	{
		int requestId = ++m_nRequestId;
		double start = 0;
		double deadline = Now() + ANSWER_BOUND_SECONDS;
		for (;;) {
			start = Now();
			int result = m_pApi->ReqOrderInsert(&m_Order, requestId);
			if (result == 0)
				break;
			if ((result != -2 && result != -3) || start > deadline)
				return -1;
			m_nLimitWaits++;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		std::unique_lock<std::mutex> lock(m_Mutex);
		if (!m_Changed.wait_for(lock, std::chrono::duration<double>(ANSWER_BOUND_SECONDS),
				[&] { return m_nAnswered == requestId; }))
			return -1;
		return m_AnsweredAt - start;
	}
	int GetLimitWaits() const { return m_nLimitWaits; }

	void OnFrontConnected() override
	{
		CFTDQorvReqUserLoginField login;
		snprintf(login.BrokerID, sizeof(login.BrokerID), "0001");
		snprintf(login.UserID, sizeof(login.UserID), "bench");
		snprintf(login.Password, sizeof(login.Password), "secret");
		m_pApi->ReqUserLogin(&login, 1);
	}
	void OnFrontDisconnected(int) override
	{
		std::lock_guard<std::mutex> guard(m_Mutex);
		m_bLoggedIn = false;
	}
	void OnRspUserLogin(CFTDQorvRspUserLoginField *, CFTDQorvRspInfoField *pRspInfo, int, bool) override
	{
		std::lock_guard<std::mutex> guard(m_Mutex);
		m_bLoggedIn = pRspInfo == nullptr || pRspInfo->ErrorID == 0;
		m_Changed.notify_all();
	}
	void OnRspOrderInsert(CFTDQorvInputOrderField *, CFTDQorvRspInfoField *, int nRequestID, bool) override
	{
		double now = Now();
		std::lock_guard<std::mutex> guard(m_Mutex);
		m_AnsweredAt = now;
		m_nAnswered = nRequestID;
		m_Changed.notify_all();
	}

private:
	CQorvFtdcTraderApi *m_pApi = nullptr;
	CFTDQorvInputOrderField m_Order = bench::Order();
	std::mutex m_Mutex;
	std::condition_variable m_Changed;
	bool m_bLoggedIn = false;
	int m_nAnswered = 0;
	double m_AnsweredAt = 0;
	int m_nRequestId = 1000;
	int m_nLimitWaits = 0;
};

// A folder of its own for a run's flow paths, removed with the object.
class CScratch
{
public:
	CScratch()
	{
		char folder[] = "/tmp/qorv_bench_fork_XXXXXX";
		if (mkdtemp(folder) != nullptr)
			m_Folder = folder;
	}
	~CScratch()
	{
		if (!m_Folder.empty())
			(void)!system(("rm -rf '" + m_Folder + "'").c_str());
	}
	bool IsMade() const { return !m_Folder.empty(); }
	// A flow path (a folder made here, with the trailing slash).
	std::string FlowPath(const std::string &name) const
	{
		std::string path = m_Folder + "/" + name;
		mkdir(path.c_str(), 0700);
		return path + "/";
	}

private:
	std::string m_Folder;
};

// The objects of one transport, logged in.
class CSessions
{
public:
	CSessions(const CScratch &scratch, const std::string &name, const std::string &address, int count)
	{
		for (int i = 0; i < count; i++)
			m_Sessions.emplace_back(new COrderSession(scratch.FlowPath(name + std::to_string(i)), address));
	}
	bool WaitForLogins()
	{
		for (auto &session : m_Sessions) {
			if (!session->WaitForLogin())
				return false;
		}
		return true;
	}
	std::vector<std::unique_ptr<COrderSession>> &Get() { return m_Sessions; }

private:
	std::vector<std::unique_ptr<COrderSession>> m_Sessions;
};

// What a transport's objects measured over a run.
struct TOrderRun
{
	std::vector<double> Times;
	double Seconds = 0;
	int LimitWaits = 0;
	bool Failed = false;
};

// Each object sends from a thread of its own, until the run's end, with the pause
// after every answer.
class COrderSenders
{
public:
	COrderSenders(CSessions &sessions, int pauseMs, double seconds)
		: m_Sessions(sessions), m_Times(sessions.Get().size())
	{
		m_Start = Now();
		double end = m_Start + seconds;
		for (size_t i = 0; i < m_Sessions.Get().size(); i++) {
			m_Threads.emplace_back([this, i, pauseMs, end] {
				COrderSession &session = *m_Sessions.Get()[i];
				while (Now() < end) {
					double seconds = session.RoundTrip();
					if (seconds < 0) {
						m_bFailed = true;
						return;
					}
					m_Times[i].push_back(seconds);
					if (pauseMs > 0)
						std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
				}
			});
		}
	}
	// Waits for the senders' end.
	TOrderRun Join()
	{
		for (std::thread &thread : m_Threads)
			thread.join();
		TOrderRun run;
		run.Seconds = Now() - m_Start;
		run.Failed = m_bFailed;
		for (size_t i = 0; i < m_Times.size(); i++) {
			run.Times.insert(run.Times.end(), m_Times[i].begin(), m_Times[i].end());
			run.LimitWaits += m_Sessions.Get()[i]->GetLimitWaits();
		}
		return run;
	}

private:
	CSessions &m_Sessions;
	std::vector<std::vector<double>> m_Times;
	std::vector<std::thread> m_Threads;
	std::atomic<bool> m_bFailed{false};
	double m_Start = 0;
};

// A run's order counters, each name after the prefix.
void ReportOrders(benchmark::State &state, const std::string &prefix, const TOrderRun &run)
{
	state.counters[prefix + "round_trips"] = static_cast<double>(run.Times.size());
	state.counters[prefix + "round_trips_per_s"] = run.Seconds > 0 ? static_cast<double>(run.Times.size()) / run.Seconds : 0;
	state.counters[prefix + "limit_waits"] = run.LimitWaits;
	ReportTimes(state, prefix + "rt_", Summarise(run.Times));
}

// The certificates and keys of the fronts and of the verifying object, made on first
// use and removed at exit.
const CTestCertificates &Certificates()
{
	static const CTestCertificates certificates;
	return certificates;
}

// A tcp:// and an ssl:// front, each a testfront process, for one run. Their logins
// allow far more orders a second than the objects send, so that the client's request
// limit never holds an order back.
const std::vector<std::string> FRONT_OPTIONS = {"--trade-limit", "1000000"};

struct TFronts
{
	CFrontProgram Tcp{false, &Certificates(), FRONT_OPTIONS};
	CFrontProgram Tls{true, &Certificates(), FRONT_OPTIONS};

	bool Start() { return Tcp.Start() && Tls.Start(); }
	// The fronts write a line for every session: read them so that they never wait.
	void ReadOutput()
	{
		Tcp.ReadOutput();
		Tls.ReadOutput();
	}
};

// What every run starts from: the outer fork handlers, the fronts, a scratch folder.
// False (the run skipped) when one is missing.
bool Prepare(benchmark::State &state, TFronts &fronts, const CScratch &scratch)
{
	RegisterOuterForkHandlers();
	if (!scratch.IsMade()) {
		state.SkipWithError("no scratch folder");
		return false;
	}
	if (!fronts.Start()) {
		state.SkipWithError("the test fronts do not start");
		return false;
	}
	return true;
}

// ---------------------------------------------------------------------------------------
// a. Busy sessions

void BM_ForkBusySessions(benchmark::State &state)
{
	bool tls = state.range(0) != 0;
	int forkEveryMs = static_cast<int>(state.range(1));
	TFronts fronts;
	CScratch scratch;
	if (!Prepare(state, fronts, scratch))
		return;
	CSessions sessions(scratch, "busy", tls ? fronts.Tls.Address() : fronts.Tcp.Address(), BUSY_OBJECTS);
	if (!sessions.WaitForLogins()) {
		state.SkipWithError("no login");
		return;
	}
	TOrderRun run;
	std::vector<double> totals, prepares;
	std::string fault;
	for (auto _ : state) {
		CForkingThread forks(forkEveryMs);
		COrderSenders senders(sessions, 0, BUSY_SECONDS);
		run = senders.Join();
		forks.Stop();
		totals = forks.GetTotals();
		prepares = forks.GetPrepares();
		fault = forks.GetFault();
	}
	fronts.ReadOutput();
	if (run.Failed) {
		state.SkipWithError("an order was refused or not answered");
		return;
	}
	state.counters["tls"] = tls ? 1 : 0;
	state.counters["fork_every_ms"] = forkEveryMs;
	if (ReportForks(state, totals, prepares, fault))
		ReportOrders(state, "", run);
}
BENCHMARK(BM_ForkBusySessions)
	->ArgNames({"tls", "fork_every_ms"})
	->Args({1, 0})
	->Args({1, BUSY_FORK_MS})
	->Args({0, 0})
	->Args({0, BUSY_FORK_MS})
	->Iterations(1)
	->UseRealTime()
	->Unit(benchmark::kSecond);

// ---------------------------------------------------------------------------------------
// b. A certification under way

// Prepares certificates from a thread of its own until stopped.
class CCertifyingThread
{
public:
	CCertifyingThread()
	{
		m_Thread = std::thread([this] {
			zelvo_deep_supervise::CDeepSuperviseUserApi *api =
				zelvo_deep_supervise::CDeepSuperviseUserApi::CreateDeepSuperviseUserApi();
			if (api == nullptr)
				return;
			zelvo_deep_supervise::DSUserInfo info;
			memset(&info, 0, sizeof(info));
			snprintf(info.AppID, sizeof(info.AppID), "qorv_test_app");
			snprintf(info.AuthCode, sizeof(info.AuthCode), "QORVTESTAUTHCODE");
			info.EncryptType = zelvo_deep_supervise::DS_ENCRYPT_RSA_PKCS1;
			std::vector<char> text(10240);
			while (!m_bStop.load()) {
				int length = 0;
				if (api->PrepareUserCertificate(&info, text.data(), static_cast<int>(text.size()), &length) != 0) {
					m_bFailed = true;
					break;
				}
				m_nPrepared++;
			}
			delete api;
		});
	}
	~CCertifyingThread() { Stop(); }
	void Stop()
	{
		m_bStop = true;
		if (m_Thread.joinable())
			m_Thread.join();
	}
	int GetPrepared() const { return m_nPrepared.load(); }
	bool HasFailed() const { return m_bFailed.load(); }

private:
	std::thread m_Thread;
	std::atomic<bool> m_bStop{false};
	std::atomic<bool> m_bFailed{false};
	std::atomic<int> m_nPrepared{0};
};

void BM_ForkCertification(benchmark::State &state)
{
	int forkEveryMs = static_cast<int>(state.range(0));
	TFronts fronts;
	CScratch scratch;
	if (!Prepare(state, fronts, scratch))
		return;
	CSessions tls(scratch, "tls", fronts.Tls.Address(), 1);
	CSessions tcp(scratch, "tcp", fronts.Tcp.Address(), 1);
	if (!tls.WaitForLogins() || !tcp.WaitForLogins()) {
		state.SkipWithError("no login");
		return;
	}
	TOrderRun tlsRun, tcpRun;
	std::vector<double> totals, prepares;
	std::string fault;
	int prepared = 0;
	bool certifyingFailed = false;
	for (auto _ : state) {
		CCertifyingThread certifying;
		CForkingThread forks(forkEveryMs);
		COrderSenders tlsSenders(tls, CERTIFICATION_PAUSE_MS, CERTIFICATION_SECONDS);
		COrderSenders tcpSenders(tcp, CERTIFICATION_PAUSE_MS, CERTIFICATION_SECONDS);
		tlsRun = tlsSenders.Join();
		tcpRun = tcpSenders.Join();
		forks.Stop();
		certifying.Stop();
		totals = forks.GetTotals();
		prepares = forks.GetPrepares();
		fault = forks.GetFault();
		prepared = certifying.GetPrepared();
		certifyingFailed = certifying.HasFailed();
	}
	fronts.ReadOutput();
	if (tlsRun.Failed || tcpRun.Failed) {
		state.SkipWithError("an order was refused or not answered");
		return;
	}
	if (certifyingFailed) {
		state.SkipWithError("a certificate could not be prepared");
		return;
	}
	state.counters["fork_every_ms"] = forkEveryMs;
	state.counters["certificates"] = prepared;
	if (ReportForks(state, totals, prepares, fault)) {
		ReportOrders(state, "tls_", tlsRun);
		ReportOrders(state, "tcp_", tcpRun);
	}
}
BENCHMARK(BM_ForkCertification)
	->ArgName("fork_every_ms")
	->Arg(0)
	->Arg(CERTIFICATION_FORK_MS)
	->Iterations(1)
	->UseRealTime()
	->Unit(benchmark::kSecond);

// ---------------------------------------------------------------------------------------
// c. A first Init with a large CA file, in a process of its own

const char *const FIRST_INIT_CASE = "first-init";

// The large CA file: the system's bundle (or the test CAs) repeated to LARGE_CA_BYTES,
// then the CA of the fronts' certificate, so that the object verifies its front. Made
// once, beside the certificates.
std::string LargeCaFile()
{
	static std::string path;
	if (!path.empty())
		return path;
	std::string bundle;
	{
		std::ifstream system("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
		std::stringstream text;
		text << system.rdbuf();
		bundle = text.str();
	}
	if (bundle.find("BEGIN CERTIFICATE") == std::string::npos) {
		std::ifstream ca(Certificates().Path("ca.pem"), std::ios::binary);
		std::ifstream other(Certificates().Path("other-ca.pem"), std::ios::binary);
		std::stringstream text;
		text << ca.rdbuf() << other.rdbuf();
		bundle = text.str();
	}
	std::ifstream ca(Certificates().Path("ca.pem"), std::ios::binary);
	std::stringstream own;
	own << ca.rdbuf();
	if (bundle.empty() || own.str().empty())
		return "";
	std::string file = Certificates().Path("large-ca.pem");
	std::ofstream out(file, std::ios::binary);
	for (long written = 0; written < LARGE_CA_BYTES; written += static_cast<long>(bundle.size()))
		out << bundle;
	out << own.str();
	out.close();
	if (out.fail())
		return "";
	path = file;
	return path;
}

// The figures a first-Init child writes, one series a line: its name, then its values.
typedef std::map<std::string, std::vector<double>> TSeries;

void WriteSeries(std::ostream &out, const std::string &name, const std::vector<double> &values)
{
	out << name;
	for (double value : values)
		out << ' ' << value;
	out << '\n';
}

TSeries ReadSeries(const std::string &path)
{
	TSeries series;
	std::ifstream in(path);
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream words(line);
		std::string name;
		words >> name;
		std::vector<double> &values = series[name];
		double value;
		while (words >> value)
			values.push_back(value);
	}
	return series;
}

// An object that only counts its connections.
class CConnectSpi : public CQorvFtdcTraderSpi
{
public:
	void OnFrontConnected() override
	{
		std::lock_guard<std::mutex> guard(m_Mutex);
		m_bConnected = true;
		m_Changed.notify_all();
	}
	bool WaitForConnection()
	{
		std::unique_lock<std::mutex> lock(m_Mutex);
		return m_Changed.wait_for(lock, std::chrono::duration<double>(LOGIN_BOUND_SECONDS),
			[this] { return m_bConnected; });
	}

private:
	std::mutex m_Mutex;
	std::condition_variable m_Changed;
	bool m_bConnected = false;
};

// The child's part: arguments CA file, fork interval (ms), tcp:// address, ssl://
// address, certificate, key, result file. 0 when it ran and wrote its figures.
int RunFirstInit(char **argv)
{
	std::string caFile = argv[0];
	int forkEveryMs = atoi(argv[1]);
	std::string tcpAddress = argv[2];
	std::string tlsAddress = argv[3];
	std::string certificate = argv[4];
	std::string key = argv[5];
	std::string resultFile = argv[6];

	RegisterOuterForkHandlers();
	CScratch scratch;
	if (!scratch.IsMade())
		return 1;
	std::string cycleFlow = scratch.FlowPath("cycles");

	double start = Now();
	CForkingThread forks(forkEveryMs);
	std::atomic<bool> stopCycles{false};
	std::vector<double> cycles;
	CQorvFtdcTraderSpi quiet;
	std::thread cycling([&] {
		while (!stopCycles.load()) {
			double begin = Now();
			CQorvFtdcTraderApi *api = CQorvFtdcTraderApi::CreateFtdcTraderApi(cycleFlow.c_str());
			api->RegisterSpi(&quiet);
			api->RegisterFront(tcpAddress.c_str());
			api->Init();
			api->Release();
			cycles.push_back(Now() - begin);
		}
	});
	// The other threads under way first.
	std::this_thread::sleep_for(std::chrono::milliseconds(100));

	CConnectSpi spi;
	CQorvFtdcTraderApi *api = CQorvFtdcTraderApi::CreateFtdcTraderApi(scratch.FlowPath("tls").c_str());
	double registerStart = Now();
	int registered = api->RegisterCertificateFile(certificate.c_str(), key.c_str(), caFile.c_str(), "");
	double registerEnd = Now();
	api->RegisterSpi(&spi);
	api->RegisterFront(tlsAddress.c_str());
	double initStart = Now();
	api->Init();
	bool connected = spi.WaitForConnection();
	double connectedAt = Now();
	double least = start + FIRST_INIT_MIN_SECONDS - Now();
	if (least > 0)
		std::this_thread::sleep_for(std::chrono::duration<double>(least));
	stopCycles = true;
	cycling.join();
	forks.Stop();
	api->Release();

	std::ofstream out(resultFile);
	WriteSeries(out, "registered", {static_cast<double>(registered)});
	WriteSeries(out, "connected", {connected ? 1.0 : 0.0});
	WriteSeries(out, "register_s", {registerEnd - registerStart});
	WriteSeries(out, "connect_s", {connectedAt - initStart});
	WriteSeries(out, "fork_fault", {forks.GetFault().empty() ? 0.0 : 1.0});
	WriteSeries(out, "forks", forks.GetTotals());
	WriteSeries(out, "prepares", forks.GetPrepares());
	WriteSeries(out, "cycles", cycles);
	out.close();
	return out.fail() ? 1 : 0;
}

// Starts this program again for the case; its exit status, or -1 when it could not be
// started or still ran after the bound (it is then killed). The fronts' output is read
// meanwhile.
int RunChild(const std::vector<std::string> &arguments, TFronts &fronts)
{
	std::vector<char *> argv;
	std::string self = "/proc/self/exe";
	argv.push_back(const_cast<char *>(self.c_str()));
	argv.push_back(const_cast<char *>(bench::BENCH_CHILD_ARGUMENT));
	for (const std::string &argument : arguments)
		argv.push_back(const_cast<char *>(argument.c_str()));
	argv.push_back(nullptr);
	pid_t child = -1;
	if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
		return -1;
	int status = 0;
	for (int waited = 0; waitpid(child, &status, WNOHANG) != child; waited += 10) {
		if (waited >= CHILD_BOUND_MS) {
			kill(child, SIGKILL);
			waitpid(child, &status, 0);
			return -1;
		}
		fronts.ReadOutput();
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	fronts.ReadOutput();
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_ForkFirstInit(benchmark::State &state)
{
	bool large = state.range(0) != 0;
	int forkEveryMs = static_cast<int>(state.range(1));
	TFronts fronts;
	CScratch scratch;
	if (!Prepare(state, fronts, scratch))
		return;
	std::string caFile = large ? LargeCaFile() : Certificates().Path("ca.pem");
	struct stat caStat;
	if (caFile.empty() || stat(caFile.c_str(), &caStat) != 0) {
		state.SkipWithError("no CA file");
		return;
	}
	std::string resultFile = scratch.FlowPath("result") + "figures";
	int status = -1;
	for (auto _ : state) {
		status = RunChild({FIRST_INIT_CASE, caFile, std::to_string(forkEveryMs), fronts.Tcp.Address(),
							  fronts.Tls.Address(), Certificates().Path("client-plain.pem"),
							  Certificates().Path("client-plain.key"), resultFile},
			fronts);
	}
	TSeries figures = ReadSeries(resultFile);
	if (status != 0 || figures["registered"].size() != 1 || figures["connected"].size() != 1 ||
		figures["fork_fault"].size() != 1 || figures["register_s"].size() != 1 || figures["connect_s"].size() != 1) {
		state.SkipWithError(("the child process ended with status " + std::to_string(status)).c_str());
		return;
	}
	if (figures["registered"][0] != 0) {
		state.SkipWithError("RegisterCertificateFile refused the files");
		return;
	}
	if (figures["connected"][0] == 0) {
		state.SkipWithError("the ssl:// object did not connect");
		return;
	}
	state.counters["large_ca"] = large ? 1 : 0;
	state.counters["fork_every_ms"] = forkEveryMs;
	state.counters["ca_kb"] = static_cast<double>(caStat.st_size) / 1024;
	state.counters["register_ms"] = figures["register_s"][0] * 1e3;
	state.counters["connect_ms"] = figures["connect_s"][0] * 1e3;
	if (figures["forks"].size() != figures["prepares"].size()) {
		state.SkipWithError("the child's figures do not match");
		return;
	}
	if (!ReportForks(state, figures["forks"], figures["prepares"],
			figures["fork_fault"][0] != 0 ? "the child's forks failed or ran their handlers out of order" : ""))
		return;
	state.counters["tcp_cycles"] = static_cast<double>(figures["cycles"].size());
	ReportTimes(state, "tcp_cycle_", Summarise(figures["cycles"]));
}
BENCHMARK(BM_ForkFirstInit)
	->ArgNames({"large_ca", "fork_every_ms"})
	->Args({0, 0})
	->Args({0, FIRST_INIT_FORK_MS})
	->Args({1, 0})
	->Args({1, FIRST_INIT_FORK_MS})
	->Iterations(1)
	->UseRealTime()
	->Unit(benchmark::kSecond);

} // namespace

namespace bench {

int RunBenchChild(int argc, char **argv)
{
	if (argc == 8 && strcmp(argv[0], FIRST_INIT_CASE) == 0)
		return RunFirstInit(argv + 1);
	fprintf(stderr, "bench_fork_cost: unknown child case\n");
	return 2;
}

} // namespace bench
