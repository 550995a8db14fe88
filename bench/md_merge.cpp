// Merging incremental market-data packages into the depth-market-data store, over 100
// instruments, next to a walk of the same packages' fields that stores nothing. The
// argument is the number of groups per package besides the update time: 2 (last match
// and best price, a typical tick) or 8 (every group).
//
// allocs_per_update counts the heap allocations of the timed loop (operator new of this
// program) per merged package; after each instrument's first update it must be 0.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ftdfield/FtdData.h"
#include "ftdprotocol/FTDCPackage.h"
#include "main/AllocationCount.h"
#include "qorvuserapi/TopicDepthMarketDataStorage.h"

using namespace zelvo_zrk;

namespace {

const int INSTRUMENTS = 100;
const unsigned short TOPIC = 3;

template <class T>
void AddGroup(CFTDCPackage &package, const T &record)
{
	if (!package.AddField(GetFtdDescribe<T>(), &record))
		std::abort();
}

// One package per instrument.
std::vector<std::unique_ptr<CFTDCPackage>> MakePackages(int groups)
{
	std::vector<std::unique_ptr<CFTDCPackage>> packages;
	for (int i = 0; i < INSTRUMENTS; i++) {
		std::unique_ptr<CFTDCPackage> package(new CFTDCPackage);
		package->Allocate(4000, 64);
		package->PreparePackage(TID_RtnMarketData, 'L');
		package->SetSequenceNo(static_cast<uint32_t>(i + 1));
		CFTDQorvMarketDataUpdateTimeField updateTime;
		snprintf(updateTime.InstrumentID, sizeof(updateTime.InstrumentID), "IF24%02d-C-%04d", i % 12, 3000 + i);
		strcpy(updateTime.UpdateTime, "09:30:00");
		updateTime.UpdateMillisec = 500;
		strcpy(updateTime.ActionDay, "20240603");
		AddGroup(*package, updateTime);
		CFTDQorvMarketDataLastMatchField lastMatch;
		lastMatch.LastPrice = 3500 + i;
		lastMatch.Volume = i;
		lastMatch.Turnover = 1e6;
		lastMatch.OpenInterest = 1e4;
		AddGroup(*package, lastMatch);
		CFTDQorvMarketDataBestPriceField bestPrice;
		bestPrice.BidPrice1 = 3499 + i;
		bestPrice.BidVolume1 = 3;
		bestPrice.AskPrice1 = 3501 + i;
		bestPrice.AskVolume1 = 4;
		AddGroup(*package, bestPrice);
		if (groups > 2) {
			CFTDQorvMarketDataBaseField base;
			strcpy(base.TradingDay, "20240603");
			base.PreSettlementPrice = 3490;
			AddGroup(*package, base);
			CFTDQorvMarketDataStaticField statics;
			statics.OpenPrice = 3495;
			AddGroup(*package, statics);
			AddGroup(*package, CFTDQorvMarketDataBid23Field());
			AddGroup(*package, CFTDQorvMarketDataAsk23Field());
			AddGroup(*package, CFTDQorvMarketDataBid45Field());
			AddGroup(*package, CFTDQorvMarketDataAsk45Field());
		}
		package->MakePackage();
		packages.push_back(std::move(package));
	}
	return packages;
}

void BM_MergeUpdate(benchmark::State &state)
{
	std::vector<std::unique_ptr<CFTDCPackage>> packages = MakePackages(static_cast<int>(state.range(0)));
	CTopicDepthMarketDataStorage storage;
	// Each instrument's first update creates its record.
	for (auto &package : packages)
		storage.MergeUpdate(package.get(), TOPIC);
	size_t next = 0;
	long before = bench::ThreadAllocations();
	for (auto _ : state) {
		CTopicDepthMarketDataField *record = storage.MergeUpdate(packages[next].get(), TOPIC);
		benchmark::DoNotOptimize(record);
		if (++next == packages.size())
			next = 0;
	}
	long allocations = bench::ThreadAllocations() - before;
	state.SetItemsProcessed(state.iterations());
	state.counters["allocs_per_update"] =
		benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
	state.counters["records"] = storage.GetCount();
}
BENCHMARK(BM_MergeUpdate)->Arg(2)->Arg(8);

// The baseline: the same packages' field lists walked by the field iterator, every
// field's bytes touched, nothing unpacked or stored.
void BM_RawFieldWalk(benchmark::State &state)
{
	std::vector<std::unique_ptr<CFTDCPackage>> packages = MakePackages(static_cast<int>(state.range(0)));
	size_t next = 0;
	for (auto _ : state) {
		unsigned sum = 0;
		for (CFieldIterator it = packages[next]->GetFieldIterator(); !it.IsEnd(); it.Next()) {
			const char *data = it.GetFieldData();
			for (uint16_t i = 0; i < it.GetFieldSize(); i++)
				sum += static_cast<unsigned char>(data[i]);
			sum += it.GetFieldID();
		}
		benchmark::DoNotOptimize(sum);
		if (++next == packages.size())
			next = 0;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawFieldWalk)->Arg(2)->Arg(8);

} // namespace
