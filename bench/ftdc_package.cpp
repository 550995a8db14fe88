// Building a request package (prepare, one field, make) and checking a received one.
#include <benchmark/benchmark.h>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ftdprotocol/FTDCPackage.h"

using namespace zelvo_zrk;

namespace {

// A flat record shaped like a login request. Its static m_Describe gives the package code each
// member's type, offset and size, which AddField and GetSingleField use to copy the record.
struct TLoginLike
{
	char TradingDay[9];
	char BrokerID[11];
	char UserID[16];
	char Password[41];
	char UserProductInfo[41];
	int32_t RequestID;
	static CFieldDescribe m_Describe;
};

// Lists the members in declaration order, then registers the describe. Each size equals its
// array's length, or 4 for the int32_t, so every entry covers the whole member.
void DescribeLoginLike()
{
	CFieldDescribe &d = TLoginLike::m_Describe;
	d.SetupMember(FT_BYTE, offsetof(TLoginLike, TradingDay), 9, "TradingDay");
	d.SetupMember(FT_BYTE, offsetof(TLoginLike, BrokerID), 11, "BrokerID");
	d.SetupMember(FT_BYTE, offsetof(TLoginLike, UserID), 16, "UserID");
	d.SetupMember(FT_BYTE, offsetof(TLoginLike, Password), 41, "Password", true);
	d.SetupMember(FT_BYTE, offsetof(TLoginLike, UserProductInfo), 41, "UserProductInfo");
	d.SetupMember(FT_DWORD, offsetof(TLoginLike, RequestID), 4, "RequestID");
	d.Register();
}

// The describe gets the field id, the record's size and DescribeLoginLike, which fills in its
// members.
CFieldDescribe TLoginLike::m_Describe(0xBE02, sizeof(TLoginLike), "CLoginLike", "bench", &DescribeLoginLike);

void BM_PrepareAndMake(benchmark::State &state)
{
	CFTDCPackage package;
	package.Allocate(4000, 1000);
	TLoginLike record;
	// Zeroing first defines every unused text byte. strcpy then writes "trader" and its
	// terminator, 7 of UserID's 16 bytes.
	memset(&record, 0, sizeof(record));
	strcpy(record.UserID, "trader");
	uint32_t requestId = 0;
	// Each iteration builds a whole package again in the same buffer: prepare, stamp a new request
	// id, add the one field, make. DoNotOptimize keeps the address live so the work is not
	// dropped.
	for (auto _ : state) {
		package.PreparePackage(0x5001, 'L');
		package.SetRequestId(++requestId);
		package.AddField(&TLoginLike::m_Describe, &record);
		package.MakePackage();
		benchmark::DoNotOptimize(package.Address());
	}
}
BENCHMARK(BM_PrepareAndMake);

void BM_ValidAndRetrieve(benchmark::State &state)
{
	CFTDCPackage sender;
	sender.Allocate(4000, 1000);
	TLoginLike record;
	memset(&record, 0, sizeof(record));
	sender.PreparePackage(0x5002, 'L');
	sender.AddField(&TLoginLike::m_Describe, &record);
	sender.MakePackage();
	CFTDCPackage received;
	TLoginLike out;
	for (auto _ : state) {
		// Attaching again every iteration means each check starts from the sender's package
		// exactly as built.
		received.AttachBuffer(sender.Address(), sender.Length());
		int length = received.ValidPackage();
		int size = received.GetSingleField(&TLoginLike::m_Describe, &out);
		benchmark::DoNotOptimize(length);
		benchmark::DoNotOptimize(size);
	}
}
BENCHMARK(BM_ValidAndRetrieve);

} // namespace
