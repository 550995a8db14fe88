// The exported trader API's own cost on a request's path, without the network: each call
// goes through the facade of libqorvtraderapi.so (its refusal check and its exception
// boundary, a try block that costs nothing while nothing throws) into the API object,
// which takes its mutex, prepares the package, adds the record and finds no session.
//
//   BM_TraderCall/ReqOrderInsert   an order on an object that is not started: -1
//   BM_TraderCall/ReqQryOrder      a query on the same: -1
//   BM_TraderCall/GetTradingDay    the facade and one read, nothing else
//
// What a change at the facade's boundary costs shows here in nanoseconds; the order
// round trip (bench_trader_roundtrip) carries it among its tens of microseconds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "QorvFtdcTraderApi.h"

namespace {

class CFlowFolder
{
public:
	CFlowFolder()
	{
		char folder[] = "/tmp/qorv_bench_call_XXXXXX";
		if (mkdtemp(folder) == nullptr)
			abort();
		m_Path = folder;
	}
	~CFlowFolder() { (void)system(("rm -rf '" + m_Path + "'").c_str()); }
	std::string FlowPath() const { return m_Path + "/"; }

private:
	std::string m_Path;
};

void BM_TraderCall(benchmark::State &state)
{
	CFlowFolder folder;
	CQorvFtdcTraderApi *api = CQorvFtdcTraderApi::CreateFtdcTraderApi(folder.FlowPath().c_str());
	if (api == nullptr)
		abort();
	CFTDQorvInputOrderField order;
	snprintf(order.BrokerID, sizeof(order.BrokerID), "0001");
	snprintf(order.InvestorID, sizeof(order.InvestorID), "i1");
	snprintf(order.InstrumentID, sizeof(order.InstrumentID), "qv2703");
	order.Direction = '0';
	order.LimitPrice = 4000;
	order.Volume = 1;
	CFTDQorvQryOrderField query;
	int requestId = 0;
	switch (state.range(0)) {
	case 0:
		state.SetLabel("ReqOrderInsert");
		for (auto _ : state)
			benchmark::DoNotOptimize(api->ReqOrderInsert(&order, ++requestId));
		break;
	case 1:
		state.SetLabel("ReqQryOrder");
		for (auto _ : state)
			benchmark::DoNotOptimize(api->ReqQryOrder(&query, ++requestId));
		break;
	default:
		state.SetLabel("GetTradingDay");
		for (auto _ : state)
			benchmark::DoNotOptimize(api->GetTradingDay());
		break;
	}
	api->Release();
}
BENCHMARK(BM_TraderCall)->Arg(0)->Arg(1)->Arg(2)->Repetitions(10)->ReportAggregatesOnly(true);

} // namespace
