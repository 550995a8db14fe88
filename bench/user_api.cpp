// The user API object's two hot paths:
//
//   BM_ReqOrderInsert      building and queueing one order: the API mutex, the package
//                          prepared and packed, the dialog flow's flow control and the
//                          append to the request flow. The object is connected to a local
//                          socket that reads and discards, so its reactor thread sends the
//                          flow while the loop fills it; when the flow holds its 10000
//                          unsent requests (refused counts those calls) the loop pauses,
//                          outside the timing, until the reactor thread has sent them.
//   BM_DispatchResponse    dispatching a 3-record response (RspQryOrder with an RspInfo)
//                          to the callback object; argument 1 also writes the three
//                          response-log lines (to /dev/null).
//
// and once per connection:
//
//   BM_LoginAnswer         handling a login answer without error on the response
//                          callback (the object's own step before the callback object's):
//                          the request limits, and the resume record replaced on disk,
//                          in a folder under /tmp: a new file written, synced and renamed
//                          over the record, which is most of the time. Its counters
//                          give each answer's median, p99, p99.9 and longest time.
//
// allocs_per_call counts the heap allocations the benchmark's own thread makes in the
// timed loop (operator new of this program), per call; both must be 0.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <benchmark/benchmark.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ftdfield/FtdData.h"
#include "ftdprotocol/FTDCPackage.h"
#include "main/AllocationCount.h"
#include "main/OrderTimes.h"
#include "qorvuserapi/FtdcUserApiImplBase.h"
#include "tests/support/NullUserSpi.h"

namespace {

const TUserApiProfile BENCH_PROFILE = {INT_MAX, INT_MAX, INT_MAX, INT_MAX, 30, false};

class CBenchSpi : public CNullUserSpi
{
public:
	void OnFrontConnected() override { m_Connected = true; }
	void OnRspQryOrder(CFTDQorvOrderField *pOrder, CFTDQorvRspInfoField *, int, bool) override
	{
		if (pOrder != nullptr)
			m_nRecords++;
	}
	std::atomic<bool> m_Connected{false};
	long m_nRecords = 0;
};

// A local socket that accepts one connection and reads and discards until it closes.
class CSink
{
public:
	CSink()
	{
		m_Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in address;
		memset(&address, 0, sizeof(address));
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t length = sizeof(address);
		if (bind(m_Listen, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || listen(m_Listen, 1) != 0 ||
			getsockname(m_Listen, reinterpret_cast<sockaddr *>(&address), &length) != 0)
			abort();
		m_Port = ntohs(address.sin_port);
		m_Reader = std::thread([this] {
			int fd = accept(m_Listen, nullptr, nullptr);
			char buffer[65536];
			while (fd >= 0 && read(fd, buffer, sizeof(buffer)) > 0) {
			}
			if (fd >= 0)
				close(fd);
		});
	}
	~CSink()
	{
		shutdown(m_Listen, SHUT_RDWR);
		m_Reader.join();
		close(m_Listen);
	}
	int GetPort() const { return m_Port; }

private:
	int m_Listen;
	int m_Port;
	std::thread m_Reader;
};

void BM_ReqOrderInsert(benchmark::State &state)
{
	char flowPath[] = "/tmp/qorv_bench_userapi_XXXXXX";
	if (mkdtemp(flowPath) == nullptr)
		abort();
	std::string folder = std::string(flowPath) + "/";
	CSink sink;
	CBenchSpi spi;
	CFtdcUserApiImplBase *api = static_cast<CFtdcUserApiImplBase *>(
		CQorvFtdcUserApi::CreateFtdcUserApi(folder.c_str(), "TraderApi", BENCH_PROFILE));
	api->RegisterSpi(&spi);
	api->SetHeartbeatTimeout(3600);
	api->RegisterFront(("tcp://127.0.0.1:" + std::to_string(sink.GetPort())).c_str());
	api->Init(1);
	while (!spi.m_Connected)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));

	CFTDQorvInputOrderField order;
	snprintf(order.BrokerID, sizeof(order.BrokerID), "0001");
	snprintf(order.InvestorID, sizeof(order.InvestorID), "i1");
	snprintf(order.UserID, sizeof(order.UserID), "u1");
	snprintf(order.InstrumentID, sizeof(order.InstrumentID), "qv2703");
	order.OrderPriceType = '2';
	order.Direction = '0';
	order.OffsetFlag = '0';
	order.HedgeFlag = '1';
	order.LimitPrice = 4000;
	order.Volume = 1;
	int requestId = 0;
	long refused = 0;
	long allocations = bench::ThreadAllocations();
	for (auto _ : state) {
		if (api->ReqOrderInsert(&order, ++requestId) != 0) {
			refused++;
			state.PauseTiming();
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
			state.ResumeTiming();
		}
	}
	allocations = bench::ThreadAllocations() - allocations;
	state.counters["allocs_per_call"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
	state.counters["refused"] = static_cast<double>(refused);

	ReleaseFtdcUserApi(api);
	(void)system(("rm -rf '" + std::string(flowPath) + "'").c_str());
}
BENCHMARK(BM_ReqOrderInsert);

void BM_DispatchResponse(benchmark::State &state)
{
	char flowPath[] = "/tmp/qorv_bench_userapi_XXXXXX";
	if (mkdtemp(flowPath) == nullptr)
		abort();
	std::string folder = std::string(flowPath) + "/";
	CBenchSpi spi;
	CFtdcUserApiImplBase *api = static_cast<CFtdcUserApiImplBase *>(
		CQorvFtdcUserApi::CreateFtdcUserApi(folder.c_str(), "TraderApi", BENCH_PROFILE));
	api->RegisterSpi(&spi);
	if (state.range(0) != 0)
		api->OpenResponseLog("/dev/null");

	zelvo_zrk::CFTDCPackage package;
	package.Allocate(4000, 1000);
	package.PreparePackage(zelvo_zrk::TID_RspQryOrder, zelvo_zrk::FTDC_CHAIN_LAST);
	package.SetRequestId(9);
	CFTDQorvRspInfoField rspInfo;
	package.AddField(&zelvo_zrk::g_CFTDQorvRspInfoFieldDescribe, &rspInfo);
	for (int i = 1; i <= 3; i++) {
		CFTDQorvOrderField order;
		snprintf(order.BrokerID, sizeof(order.BrokerID), "0001");
		snprintf(order.InstrumentID, sizeof(order.InstrumentID), "qv2703");
		snprintf(order.OrderSysID, sizeof(order.OrderSysID), "%12d", i);
		order.LimitPrice = 4000 + i;
		order.Volume = i;
		package.AddField(&zelvo_zrk::g_CFTDQorvOrderFieldDescribe, &order);
	}
	package.MakePackage();
	// One call outside the loop: the log's buffer is made on its first line.
	api->DispatchPackage(&package, 4);

	long allocations = bench::ThreadAllocations();
	for (auto _ : state)
		api->DispatchPackage(&package, 4);
	allocations = bench::ThreadAllocations() - allocations;
	state.counters["allocs_per_call"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
	state.counters["records"] = static_cast<double>(spi.m_nRecords);

	ReleaseFtdcUserApi(api);
	(void)system(("rm -rf '" + std::string(flowPath) + "'").c_str());
}
BENCHMARK(BM_DispatchResponse)->Arg(0)->Arg(1);

void BM_LoginAnswer(benchmark::State &state)
{
	char flowPath[] = "/tmp/qorv_bench_userapi_XXXXXX";
	if (mkdtemp(flowPath) == nullptr)
		abort();
	std::string folder = std::string(flowPath) + "/";
	CFtdcUserApiImplBase *api = static_cast<CFtdcUserApiImplBase *>(
		CQorvFtdcUserApi::CreateFtdcUserApi(folder.c_str(), "TraderApi", BENCH_PROFILE));

	zelvo_zrk::CFTDCPackage package;
	package.Allocate(4000, 1000);
	package.PreparePackage(zelvo_zrk::TID_RspUserLogin, zelvo_zrk::FTDC_CHAIN_LAST);
	CFTDQorvRspUserLoginField login;
	snprintf(login.TradingDay, sizeof(login.TradingDay), "20260105");
	login.DataCenterID = 3;
	package.AddField(&zelvo_zrk::g_CFTDQorvRspUserLoginFieldDescribe, &login);
	CFTDQorvRspInfoField rspInfo;
	package.AddField(&zelvo_zrk::g_CFTDQorvRspInfoFieldDescribe, &rspInfo);
	package.MakePackage();

	// Each answer timed on its own, for the tails: a sync waits for the disk, whose
	// times spread far more than the mean shows.
	std::vector<double> times;
	times.reserve(1 << 20);
	for (auto _ : state) {
		double start = bench::Now();
		api->HandleResponse(&package, nullptr);
		if (times.size() < times.capacity())
			times.push_back(bench::Now() - start);
	}
	bench::TTimes summary = bench::Summarise(times);
	state.counters["median_us"] = summary.Median;
	state.counters["p99_us"] = summary.P99;
	state.counters["p999_us"] = summary.P999;
	state.counters["max_us"] = summary.Max;

	ReleaseFtdcUserApi(api);
	(void)system(("rm -rf '" + std::string(flowPath) + "'").c_str());
}
BENCHMARK(BM_LoginAnswer);

} // namespace
