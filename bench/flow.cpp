// Appending request-sized records to a queue flow (as the request methods do) and reading
// them back with a flow reader in copy mode (as a publisher does); the buffers a new
// session makes ahead.
#include <benchmark/benchmark.h>
#include <string>

#include "channelprotocol/Package.h"
#include "flow/CacheList.h"
#include "flow/FlowReader.h"
#include "flow/QueueCachedFlow.h"

using namespace zelvo_zrk;

namespace {

void BM_FlowAppendAndRead(benchmark::State &state)
{
	const int recordSize = static_cast<int>(state.range(0));
	std::string record(recordSize, 'r');
	CQueueCachedFlow flow(false, 10000, 0x40000, 100);
	CFlowReader reader;
	reader.AttachFlow(&flow, 0);
	CPackage package;
	package.Allocate(4032, 1000);
	for (auto _ : state) {
		flow.Append(record.data(), recordSize);
		package.Reset();
		bool read = reader.GetNext(&package, false);
		benchmark::DoNotOptimize(read);
	}
	state.SetBytesProcessed(state.iterations() * recordSize);
}
BENCHMARK(BM_FlowAppendAndRead)->Arg(64)->Arg(300)->Arg(4000);

void BM_FlowAppendBurst(benchmark::State &state)
{
	// 1000 appends, then the reader drains them: the queue frees what was read.
	std::string record(300, 'r');
	CQueueCachedFlow flow(false, 10000, 0x40000, 100);
	CFlowReader reader;
	reader.AttachFlow(&flow, 0);
	CPackage package;
	package.Allocate(4032, 1000);
	for (auto _ : state) {
		for (int i = 0; i < 1000; i++)
			flow.Append(record.data(), 300);
		for (;;) {
			package.Reset();
			if (!reader.GetNext(&package, false))
				break;
		}
	}
	state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FlowAppendBurst);

void BM_NewSessionBuffers(benchmark::State &state)
{
	// What every new session of a user API object makes ahead: its two request flows (100
	// blocks of 256 KB each) and a channel protocol's write cache (1001 blocks of 20 KB),
	// after the previous session's were freed, as at each reconnect.
	for (auto _ : state) {
		CQueueCachedFlow dialog(false, 10000, 0x40000, 100);
		CQueueCachedFlow query(false, 10000, 0x40000, 100);
		CCacheList writeCache(20480, 1000);
		benchmark::DoNotOptimize(&writeCache);
	}
}
BENCHMARK(BM_NewSessionBuffers)->Unit(benchmark::kMillisecond);

} // namespace
