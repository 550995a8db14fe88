// Packing and unpacking a record of 30 mixed members (texts, characters, 32-bit integers
// and doubles, as the trading fields have them).
#include <benchmark/benchmark.h>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ftdprotocol/FieldDescribe.h"

using namespace zelvo_zrk;

namespace {

struct TOrderLike
{
	char BrokerID[11];
	char InvestorID[19];
	char InstrumentID[31];
	char OrderRef[13];
	char UserID[16];
	char PriceType;
	char Direction;
	char OffsetFlag;
	char HedgeFlag;
	double LimitPrice;
	int32_t Volume;
	char TimeCondition;
	char GTDDate[9];
	char VolumeCondition;
	int32_t MinVolume;
	char ContingentCondition;
	double StopPrice;
	char ForceCloseReason;
	int32_t IsAutoSuspend;
	char BusinessUnit[21];
	int32_t RequestID;
	int32_t UserForceClose;
	double Margin;
	double Commission;
	int32_t FrontID;
	int32_t SessionID;
	double Turnover;
	double AvgPrice;
	int32_t Priority;
	double CloseProfit;
	static CFieldDescribe m_Describe;
};

#define MEMBER(type, name) d.SetupMember(type, offsetof(TOrderLike, name), sizeof(TOrderLike::name), #name)

void DescribeOrderLike()
{
	CFieldDescribe &d = TOrderLike::m_Describe;
	MEMBER(FT_BYTE, BrokerID);
	MEMBER(FT_BYTE, InvestorID);
	MEMBER(FT_BYTE, InstrumentID);
	MEMBER(FT_BYTE, OrderRef);
	MEMBER(FT_BYTE, UserID);
	MEMBER(FT_BYTE, PriceType);
	MEMBER(FT_BYTE, Direction);
	MEMBER(FT_BYTE, OffsetFlag);
	MEMBER(FT_BYTE, HedgeFlag);
	MEMBER(FT_REAL8, LimitPrice);
	MEMBER(FT_DWORD, Volume);
	MEMBER(FT_BYTE, TimeCondition);
	MEMBER(FT_BYTE, GTDDate);
	MEMBER(FT_BYTE, VolumeCondition);
	MEMBER(FT_DWORD, MinVolume);
	MEMBER(FT_BYTE, ContingentCondition);
	MEMBER(FT_REAL8, StopPrice);
	MEMBER(FT_BYTE, ForceCloseReason);
	MEMBER(FT_DWORD, IsAutoSuspend);
	MEMBER(FT_BYTE, BusinessUnit);
	MEMBER(FT_DWORD, RequestID);
	MEMBER(FT_DWORD, UserForceClose);
	MEMBER(FT_REAL8, Margin);
	MEMBER(FT_REAL8, Commission);
	MEMBER(FT_DWORD, FrontID);
	MEMBER(FT_DWORD, SessionID);
	MEMBER(FT_REAL8, Turnover);
	MEMBER(FT_REAL8, AvgPrice);
	MEMBER(FT_DWORD, Priority);
	MEMBER(FT_REAL8, CloseProfit);
	d.Register();
}

CFieldDescribe TOrderLike::m_Describe(0xBE01, sizeof(TOrderLike), "COrderLike", "bench", &DescribeOrderLike);

TOrderLike Sample()
{
	TOrderLike record;
	// Zeroing first gives the padding and every unset text a defined value, so the packed bytes
	// are the same on each run; each string then fits its array with its terminator, as "00012345"
	// (9 bytes) into InvestorID[19].
	memset(&record, 0, sizeof(record));
	strcpy(record.BrokerID, "0001");
	strcpy(record.InvestorID, "00012345");
	strcpy(record.InstrumentID, "IF2406");
	record.Direction = '0';
	record.LimitPrice = 3567.2;
	record.Volume = 3;
	return record;
}

void BM_PackThirtyMembers(benchmark::State &state)
{
	TOrderLike record = Sample();
	char packed[512];
	for (auto _ : state) {
		// DoNotOptimize and ClobberMemory after the call make the packed bytes count as used, so
		// the compiler cannot drop or hoist the packing out of the loop.
		TOrderLike::m_Describe.StructToStream(&record, packed, false);
		benchmark::DoNotOptimize(packed);
		benchmark::ClobberMemory();
	}
	// The label reads the count and packed size back from the descriptor, so it shows what was
	// actually registered rather than the thirty the name claims.
	state.SetLabel(std::to_string(TOrderLike::m_Describe.GetMemberCount()) + " members, " +
		std::to_string(TOrderLike::m_Describe.GetStreamSize()) + " bytes packed");
}
BENCHMARK(BM_PackThirtyMembers);

void BM_UnpackThirtyMembers(benchmark::State &state)
{
	TOrderLike record = Sample();
	char packed[512];
	// The record is packed once before the loop, so only StreamToStruct is timed and it always
	// reads the same stream.
	TOrderLike::m_Describe.StructToStream(&record, packed, false);
	TOrderLike out;
	for (auto _ : state) {
		TOrderLike::m_Describe.StreamToStruct(&out, packed, false);
		benchmark::DoNotOptimize(&out);
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_UnpackThirtyMembers);

} // namespace
