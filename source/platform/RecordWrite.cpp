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
// The count belongs to the process whose identity its high bits hold (the identity's low
// 40 bits: the process id and the fork generation's low 18). A forked child's writes
// start a count of their own: the writers it inherited stayed behind in the process it
// was forked from, however it was forked. So does the end: a child forked while its
// parent ends writes on.
std::atomic<uint64_t> g_nWrites{0};
std::atomic<uint64_t> g_nEnding{0};

const int COUNT_BITS = 24;
const uint64_t COUNT_MASK = (uint64_t(1) << COUNT_BITS) - 1;

uint64_t ProcessOf(uint64_t writes)
{
	return writes >> COUNT_BITS;
}

// Never 0: the process id is in it.
uint64_t OwnProcess()
{
	return PlatformProcessIdentity() & (~uint64_t(0) >> COUNT_BITS);
}

// The longest the exit waits for the writes under way; a record takes microseconds, so
// only a write that can never end (the exit called from a signal handler that broke
// into a write) reaches it.
const int WRITES_WAIT_MS = 2000;

void StopRecordWrites()
{
	uint64_t process = OwnProcess();
	g_nEnding.store(process);
	auto underWay = [&] {
		uint64_t writes = g_nWrites.load();
		return ProcessOf(writes) == process && (writes & COUNT_MASK) != 0;
	};
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WRITES_WAIT_MS);
	while (underWay() && std::chrono::steady_clock::now() < deadline)
		sched_yield();
}

} // namespace

CRecordWrite::CRecordWrite() : m_nProcess(OwnProcess())
{
	uint64_t writes = g_nWrites.load();
	uint64_t counted;
	do {
		counted = ProcessOf(writes) == m_nProcess ? writes + 1 : (m_nProcess << COUNT_BITS) + 1;
	} while (!g_nWrites.compare_exchange_weak(writes, counted));
	m_bAllowed = g_nEnding.load() != m_nProcess;
}

CRecordWrite::~CRecordWrite()
{
	uint64_t writes = g_nWrites.load(std::memory_order_relaxed);
	while (ProcessOf(writes) == m_nProcess &&
		   !g_nWrites.compare_exchange_weak(writes, writes - 1, std::memory_order_release, std::memory_order_relaxed)) {
	}
}

bool RegisterRecordWriteStopAtExit()
{
	return atexit(StopRecordWrites) == 0;
}

} // namespace zelvo_zrk
