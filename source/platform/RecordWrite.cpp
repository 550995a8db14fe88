#include "platform/RecordWrite.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sched.h>

#include "platform/PlatformThread.h"

namespace zelvo_zrk {

namespace {

// Writes under way, and whether the process is ending. Both sides store, then read the
// other's value, in one total order: a write that saw no end was counted before the end
// looked at the count.
//
// The count belongs to the process whose fork generation its high bits hold. A forked
// child's writes start a count of their own: the writers it inherited stayed behind in
// the process it was forked from, however it was forked.
std::atomic<uint64_t> g_nWrites{0};
std::atomic<bool> g_bEnding{false};

const int COUNT_BITS = 24;
const uint64_t COUNT_MASK = (uint64_t(1) << COUNT_BITS) - 1;

uint64_t GenerationOf(uint64_t writes)
{
	return writes >> COUNT_BITS;
}

uint64_t OwnGeneration()
{
	return PlatformForkGeneration() & (~uint64_t(0) >> COUNT_BITS);
}

// The longest the exit waits for the writes under way; a record takes microseconds, so
// only a write that can never end (the exit called from a signal handler that broke
// into a write) reaches it.
const int WRITES_WAIT_MS = 2000;

void StopRecordWrites()
{
	g_bEnding.store(true);
	uint64_t generation = OwnGeneration();
	auto underWay = [&] {
		uint64_t writes = g_nWrites.load();
		return GenerationOf(writes) == generation && (writes & COUNT_MASK) != 0;
	};
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WRITES_WAIT_MS);
	while (underWay() && std::chrono::steady_clock::now() < deadline)
		sched_yield();
}

} // namespace

CRecordWrite::CRecordWrite() : m_nGeneration(OwnGeneration())
{
	uint64_t writes = g_nWrites.load();
	uint64_t counted;
	do {
		counted = GenerationOf(writes) == m_nGeneration ? writes + 1 : (m_nGeneration << COUNT_BITS) + 1;
	} while (!g_nWrites.compare_exchange_weak(writes, counted));
	m_bAllowed = !g_bEnding.load();
}

CRecordWrite::~CRecordWrite()
{
	uint64_t writes = g_nWrites.load(std::memory_order_relaxed);
	while (GenerationOf(writes) == m_nGeneration &&
		   !g_nWrites.compare_exchange_weak(writes, writes - 1, std::memory_order_release, std::memory_order_relaxed)) {
	}
}

bool RegisterRecordWriteStopAtExit()
{
	return atexit(StopRecordWrites) == 0;
}

} // namespace zelvo_zrk
