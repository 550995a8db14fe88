// Depth market data delivered to an application's OnRtnDepthMarketData through
// libqorvmduserapi.so, next to raw loops that move the same bytes:
//
//   BM_MdTcpTopic/1      incremental packages (TID 0x5070: update time, last match, best
//                        prices) published by a front on a TCP session, on a topic the
//                        API object subscribed (its counter file rewritten per package)
//   BM_MdTcpTopic/0      the same on a topic it did not subscribe (no counter file)
//   BM_RawTcpPackages    the same packages written back to back on a loopback TCP socket
//                        and cut into packages by a plain recv loop
//   BM_MdUdpFull         whole depth records (TID 0x5071, the only kind taken from a
//                        group) as UDP datagrams on loopback, at most 64 in flight
//   BM_RawUdpPackages    the same datagrams read by a plain recvfrom loop
//
// The updates of one iteration are timed on the receiving thread, from its first update
// to its last (the application's callback for the API object), so the rate is that of one
// core taking them in. allocs_per_update counts the heap allocations (operator new of
// this program, which the library uses too) made on the receiving thread between those
// two updates: after each instrument's first update it must be 0. cpu_per_update_ns is
// the receiving thread's processor time per update. (A running API object without a
// front also sets and kills the timers of its connect rounds every few seconds; those
// few allocations are not per update.)
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "QorvFtdcMduserApi.h"
#include "event/SelectReactor.h"
#include "flow/Flow.h"
#include "ftdfield/FtdData.h"
#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/FTDCSession.h"
#include "main/AllocationCount.h"
#include "network/Channel.h"
#include "network/ServiceName.h"
#include "tcpnetwork/TcpServer.h"

using namespace zelvo_zrk;

namespace {

const int INSTRUMENTS = 100;
const uint16_t TOPIC = 100;
const int TCP_BATCH = 500000;
const int UDP_BATCH = 200000;
// Datagrams in flight: what a default-sized UDP receive buffer holds without loss.
const int UDP_WINDOW = 64;

double ThreadCpuSeconds()
{
	struct timespec now;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
	return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double WallSeconds()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One package per instrument, as a front sends them: the incremental kind with the update
// time, the last match and the best prices, or a whole depth record.
std::vector<std::string> MakePackages(bool full)
{
	std::vector<std::string> packages;
	for (int i = 0; i < INSTRUMENTS; i++) {
		CFTDCPackage package;
		package.Allocate(4000, 64);
		char id[31];
		snprintf(id, sizeof(id), "IF24%02d-C-%04d", i % 12, 3000 + i);
		if (full) {
			package.PreparePackage(TID_RtnDepthMarketData, 'L');
			package.SetRequestId(TOPIC);
			CFTDQorvDepthMarketDataField depth;
			strcpy(depth.InstrumentID, id);
			strcpy(depth.UpdateTime, "09:30:00");
			depth.LastPrice = 3500 + i;
			depth.Volume = i;
			depth.BidPrice1 = 3499 + i;
			depth.AskPrice1 = 3501 + i;
			package.AddField(&g_CFTDQorvDepthMarketDataFieldDescribe, &depth);
		} else {
			package.PreparePackage(TID_RtnMarketData, 'L');
			CFTDQorvMarketDataUpdateTimeField updateTime;
			strcpy(updateTime.InstrumentID, id);
			strcpy(updateTime.UpdateTime, "09:30:00");
			updateTime.UpdateMillisec = 500;
			strcpy(updateTime.ActionDay, "20261214");
			package.AddField(&g_CFTDQorvMarketDataUpdateTimeFieldDescribe, &updateTime);
			CFTDQorvMarketDataLastMatchField lastMatch;
			lastMatch.LastPrice = 3500 + i;
			lastMatch.Volume = i;
			lastMatch.Turnover = 1e6;
			lastMatch.OpenInterest = 1e4;
			package.AddField(&g_CFTDQorvMarketDataLastMatchFieldDescribe, &lastMatch);
			CFTDQorvMarketDataBestPriceField best;
			best.BidPrice1 = 3499 + i;
			best.BidVolume1 = 3;
			best.AskPrice1 = 3501 + i;
			best.AskVolume1 = 4;
			package.AddField(&g_CFTDQorvMarketDataBestPriceFieldDescribe, &best);
		}
		package.MakePackage();
		packages.emplace_back(package.Address(), static_cast<size_t>(package.Length()));
	}
	return packages;
}

// A flow whose record n is the package of instrument n mod 100, and whose count the
// benchmark raises batch by batch.
class CRepeatingFlow : public CReadOnlyFlow
{
public:
	explicit CRepeatingFlow(const std::vector<std::string> &packages) : m_Packages(packages), m_nCount(0) {}
	int GetCount() override { return m_nCount.load(std::memory_order_acquire); }
	uint16_t GetCommPhaseNo() override { return 0; }
	int Get(int id, const void **data) override
	{
		const std::string &package = m_Packages[static_cast<size_t>(id) % m_Packages.size()];
		*data = package.data();
		return static_cast<int>(package.size());
	}
	int Get(int id, void *buffer, int length) override
	{
		const std::string &package = m_Packages[static_cast<size_t>(id) % m_Packages.size()];
		if (length < static_cast<int>(package.size()))
			return -1;
		memcpy(buffer, package.data(), package.size());
		return static_cast<int>(package.size());
	}
	void Raise(int count) { m_nCount.fetch_add(count, std::memory_order_release); }

private:
	std::vector<std::string> m_Packages;
	std::atomic<int> m_nCount;
};

// A front that publishes the flow on the topic to every session from its first record.
class CPublishingFront : public CEventHandler, public CSessionCallback
{
public:
	CPublishingFront(CReactor *reactor, CReadOnlyFlow *flow)
		: CEventHandler(reactor), m_ListenName("tcp://127.0.0.1:0", true), m_Server(&m_ListenName), m_pFlow(flow)
	{
	}
	~CPublishingFront() override
	{
		for (CSession *session : m_Sessions)
			delete session;
	}
	int GetPort() { return m_ListenName.GetPort(); }
	void GetIds(int *readId, int *) override { *readId = m_Server.GetId(); }
	int HandleInput() override
	{
		CChannel *channel = m_Server.Accept();
		if (channel == nullptr)
			return 0;
		CFTDCSession *session = new CFTDCSession(GetReactor(), channel);
		session->SetCallback(this);
		GetReactor()->RegisterIO(session);
		session->SetHeartbeatTimeout(60);
		session->Publish(m_pFlow, TOPIC, 0);
		m_Sessions.push_back(session);
		return 0;
	}
	void OnSessionConnected(CSession *) override {}
	void OnSessionDisconnected(CSession *session, int) override
	{
		for (CSession *&known : m_Sessions) {
			if (known == session)
				known = nullptr;
		}
	}
	void OnSessionWarning(CSession *, int, int) override {}

private:
	CServiceName m_ListenName;
	CTcpServer m_Server;
	CReadOnlyFlow *m_pFlow;
	std::vector<CSession *> m_Sessions;
};

// The application's callback object: counts the updates and, for the current batch,
// notes the receiving thread's clocks and allocations at its first and last update.
class CCountingSpi : public CQorvFtdcMduserSpi
{
public:
	void OnRtnDepthMarketData(CFTDQorvDepthMarketDataField *record) override
	{
		benchmark::DoNotOptimize(record->LastPrice);
		long delivered = m_nDelivered.load(std::memory_order_relaxed) + 1;
		if (delivered == m_nBatchFirst) {
			m_FirstWall = WallSeconds();
			m_FirstCpu = ThreadCpuSeconds();
			m_nFirstAllocations = bench::ThreadAllocations();
		}
		if (delivered == m_nBatchLast) {
			m_LastWall = WallSeconds();
			m_LastCpu = ThreadCpuSeconds();
			m_nLastAllocations = bench::ThreadAllocations();
		}
		m_nDelivered.store(delivered, std::memory_order_release);
	}

	void Expect(long first, long last)
	{
		m_nBatchFirst = first;
		m_nBatchLast = last;
	}
	long Delivered() const { return m_nDelivered.load(std::memory_order_acquire); }

	std::atomic<long> m_nDelivered{0};
	std::atomic<long> m_nBatchFirst{0};
	std::atomic<long> m_nBatchLast{0};
	double m_FirstWall = 0, m_LastWall = 0, m_FirstCpu = 0, m_LastCpu = 0;
	long m_nFirstAllocations = 0, m_nLastAllocations = 0;
};

bool WaitDelivered(CCountingSpi &spi, long count, double seconds)
{
	double deadline = WallSeconds() + seconds;
	while (spi.Delivered() < count) {
		if (WallSeconds() > deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::microseconds(100));
	}
	return true;
}

// What the receiving thread noted over the iterations.
struct TTotals
{
	long Updates = 0;
	double Wall = 0;
	double Cpu = 0;
	long Allocations = 0;
};

// Reports one iteration from the receiving thread's notes: updates taken in after its
// first one.
void Account(benchmark::State &state, CCountingSpi &spi, long updates, TTotals *totals)
{
	double wall = spi.m_LastWall - spi.m_FirstWall;
	state.SetIterationTime(wall);
	totals->Updates += updates;
	totals->Wall += wall;
	totals->Cpu += spi.m_LastCpu - spi.m_FirstCpu;
	totals->Allocations += spi.m_nLastAllocations - spi.m_nFirstAllocations;
}

void Counters(benchmark::State &state, const TTotals &totals)
{
	if (totals.Updates == 0 || totals.Wall <= 0)
		return;
	state.SetItemsProcessed(totals.Updates);
	state.counters["updates_per_s"] = static_cast<double>(totals.Updates) / totals.Wall;
	state.counters["allocs_per_update"] = static_cast<double>(totals.Allocations) / static_cast<double>(totals.Updates);
	state.counters["cpu_per_update_ns"] = totals.Cpu * 1e9 / static_cast<double>(totals.Updates);
}

std::string MakeFlowFolder()
{
	char folder[] = "/tmp/qorv_bench_md_XXXXXX";
	return mkdtemp(folder) != nullptr ? std::string(folder) + "/" : std::string("/tmp/");
}

void RemoveFolder(const std::string &flowPath)
{
	if (flowPath != "/tmp/")
		(void)system(("rm -rf '" + flowPath + "'").c_str());
}

void BM_MdTcpTopic(benchmark::State &state)
{
	bool subscribed = state.range(0) != 0;
	CRepeatingFlow flow(MakePackages(false));
	CSelectReactor frontReactor;
	CPublishingFront front(&frontReactor, &flow);
	frontReactor.RegisterIO(&front);
	frontReactor.Create();

	std::string flowPath = MakeFlowFolder();
	CCountingSpi spi;
	CQorvFtdcMduserApi *api = CQorvFtdcMduserApi::CreateFtdcMduserApi(flowPath.c_str());
	api->RegisterSpi(&spi);
	api->RegisterFront(("tcp://127.0.0.1:" + std::to_string(front.GetPort())).c_str());
	if (subscribed)
		api->SubscribeTopic(TOPIC, RESUME_FROM_START);
	api->Init();

	// Every instrument's first update creates its record.
	flow.Raise(INSTRUMENTS);
	if (!WaitDelivered(spi, INSTRUMENTS, 30)) {
		state.SkipWithError("no market data from the front");
	} else {
		TTotals totals;
		for (auto _ : state) {
			long base = spi.Delivered();
			spi.Expect(base + 1, base + TCP_BATCH);
			flow.Raise(TCP_BATCH);
			if (!WaitDelivered(spi, base + TCP_BATCH, 60)) {
				state.SkipWithError("the updates stopped");
				break;
			}
			Account(state, spi, TCP_BATCH - 1, &totals);
		}
		Counters(state, totals);
	}
	api->Release();
	frontReactor.Stop();
	frontReactor.Join();
	RemoveFolder(flowPath);
}
BENCHMARK(BM_MdTcpTopic)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// A connected loopback TCP pair of raw sockets.
void RawTcpPair(int *writer, int *reader)
{
	int listener = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address));
	socklen_t length = sizeof(address);
	getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
	listen(listener, 1);
	*writer = socket(AF_INET, SOCK_STREAM, 0);
	connect(*writer, reinterpret_cast<sockaddr *>(&address), sizeof(address));
	*reader = accept(listener, nullptr, nullptr);
	close(listener);
}

void BM_RawTcpPackages(benchmark::State &state)
{
	std::vector<std::string> packages = MakePackages(false);
	std::string stream;
	for (int i = 0; i < 1000; i++)
		stream += packages[static_cast<size_t>(i) % packages.size()];
	int writer, reader;
	RawTcpPair(&writer, &reader);
	long updates = 0;
	double wall = 0;
	for (auto _ : state) {
		std::thread sender([&] {
			for (int sent = 0; sent < TCP_BATCH; sent += 1000) {
				size_t done = 0;
				while (done < stream.size()) {
					ssize_t n = send(writer, stream.data() + done, stream.size() - done, MSG_NOSIGNAL);
					if (n <= 0)
						return;
					done += static_cast<size_t>(n);
				}
			}
		});
		double start = WallSeconds();
		std::vector<char> buffer(1 << 16);
		size_t held = 0;
		long received = 0;
		while (received < TCP_BATCH) {
			ssize_t n = recv(reader, buffer.data() + held, buffer.size() - held, 0);
			if (n <= 0)
				break;
			held += static_cast<size_t>(n);
			size_t at = 0;
			// Each package: its header says its length.
			while (held - at >= 32) {
				const unsigned char *header = reinterpret_cast<const unsigned char *>(buffer.data() + at);
				size_t total = header[2] + ((static_cast<size_t>(header[4]) << 8) | header[5]);
				if (held - at < total)
					break;
				benchmark::DoNotOptimize(header[8]);
				at += total;
				received++;
			}
			memmove(buffer.data(), buffer.data() + at, held - at);
			held -= at;
		}
		state.SetIterationTime(WallSeconds() - start);
		wall += WallSeconds() - start;
		sender.join();
		updates += received;
	}
	close(writer);
	close(reader);
	state.SetItemsProcessed(updates);
	state.counters["updates_per_s"] = static_cast<double>(updates) / wall;
}
BENCHMARK(BM_RawTcpPackages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// A UDP port P with P and P+1 free (the API object's receiver binds P).
int FreeUdpPort()
{
	for (int attempt = 0; attempt < 100; attempt++) {
		int first = socket(AF_INET, SOCK_DGRAM, 0);
		int second = socket(AF_INET, SOCK_DGRAM, 0);
		sockaddr_in address{};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_ANY);
		bool found = bind(first, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
		socklen_t length = sizeof(address);
		getsockname(first, reinterpret_cast<sockaddr *>(&address), &length);
		int port = ntohs(address.sin_port);
		address.sin_port = htons(static_cast<uint16_t>(port + 1));
		found = found && port < 65535 && bind(second, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
		close(first);
		close(second);
		if (found)
			return port;
	}
	return 0;
}

// Sends count datagrams to the port, at most window of them not yet counted by
// delivered(); a window that does not move for 200 ms counts as lost. Returns the
// datagrams lost.
template <class TDelivered>
long SendWindowed(int port, const std::vector<std::string> &datagrams, long count, long base, TDelivered delivered)
{
	int sender = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in to{};
	to.sin_family = AF_INET;
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	to.sin_port = htons(static_cast<uint16_t>(port));
	long lost = 0;
	double stalled = 0;
	for (long sent = 0; sent < count;) {
		if (sent - (delivered() - base) - lost < UDP_WINDOW) {
			const std::string &datagram = datagrams[static_cast<size_t>(sent) % datagrams.size()];
			if (sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)) > 0)
				sent++;
			stalled = 0;
			continue;
		}
		if (stalled == 0)
			stalled = WallSeconds();
		else if (WallSeconds() - stalled > 0.2) {
			lost += sent - (delivered() - base) - lost;
			stalled = 0;
		}
		std::this_thread::yield();
	}
	close(sender);
	return lost;
}

void BM_MdUdpFull(benchmark::State &state)
{
	std::vector<std::string> datagrams = MakePackages(true);
	int port = FreeUdpPort();
	std::string flowPath = MakeFlowFolder();
	CCountingSpi spi;
	CQorvFtdcMduserApi *api = CQorvFtdcMduserApi::CreateFtdcMduserApi(flowPath.c_str());
	api->RegisterSpi(&spi);
	api->EnableMulticast(true);
	api->RegisterMulticastFront(("udp://127.0.0.1:" + std::to_string(port)).c_str());
	api->Init();
	long lost = SendWindowed(port, datagrams, INSTRUMENTS, 0, [&] { return spi.Delivered(); });
	TTotals totals;
	if (port == 0 || !WaitDelivered(spi, INSTRUMENTS - lost, 10)) {
		state.SkipWithError("no datagrams arrive");
	} else {
		for (auto _ : state) {
			long base = spi.Delivered();
			spi.Expect(base + 1, base + UDP_BATCH);
			lost += SendWindowed(port, datagrams, UDP_BATCH, base, [&] { return spi.Delivered(); });
			if (!WaitDelivered(spi, base + UDP_BATCH, 2) || spi.m_LastWall == 0) {
				state.SkipWithError("datagrams were lost");
				break;
			}
			Account(state, spi, UDP_BATCH - 1, &totals);
		}
		Counters(state, totals);
	}
	state.counters["lost"] = static_cast<double>(lost);
	api->Release();
	RemoveFolder(flowPath);
}
BENCHMARK(BM_MdUdpFull)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RawUdpPackages(benchmark::State &state)
{
	std::vector<std::string> datagrams = MakePackages(true);
	int port = FreeUdpPort();
	int reader = socket(AF_INET, SOCK_DGRAM, 0);
	int size = 1 << 20;
	setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_ANY);
	address.sin_port = htons(static_cast<uint16_t>(port));
	bind(reader, reinterpret_cast<sockaddr *>(&address), sizeof(address));
	std::atomic<long> received{0};
	std::atomic<bool> stop{false};
	std::thread receiver([&] {
		char buffer[4352];
		timeval wait{0, 100000};
		setsockopt(reader, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
		while (!stop.load()) {
			ssize_t n = recvfrom(reader, buffer, sizeof(buffer), 0, nullptr, nullptr);
			if (n >= 32) {
				benchmark::DoNotOptimize(buffer[8]);
				received.fetch_add(1, std::memory_order_release);
			}
		}
	});
	long updates = 0;
	long lost = 0;
	double wall = 0;
	for (auto _ : state) {
		long base = received.load();
		double start = WallSeconds();
		lost += SendWindowed(port, datagrams, UDP_BATCH, base, [&] { return received.load(std::memory_order_acquire); });
		while (received.load() - base + lost < UDP_BATCH)
			std::this_thread::yield();
		state.SetIterationTime(WallSeconds() - start);
		wall += WallSeconds() - start;
		updates += UDP_BATCH;
	}
	stop = true;
	receiver.join();
	close(reader);
	state.SetItemsProcessed(updates);
	state.counters["updates_per_s"] = static_cast<double>(updates) / wall;
	state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_RawUdpPackages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
