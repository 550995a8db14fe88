#include "platform/RecordWrite.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <pthread.h>
#include <sched.h>

namespace zelvo_zrk {

namespace {

// Writes under way, and whether the process is ending. Both sides store, then read the
// other's value, in one total order: a write that saw no end was counted before the end
// looked at the count.
std::atomic<int> g_nWrites{0};
std::atomic<bool> g_bEnding{false};

// The longest the exit waits for the writes under way; a record takes microseconds, so
// only a write that can never end (the exit called from a signal handler that broke
// into a write) reaches it.
const int WRITES_WAIT_MS = 2000;

void StopRecordWrites()
{
	g_bEnding.store(true);
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WRITES_WAIT_MS);
	while (g_nWrites.load() != 0 && std::chrono::steady_clock::now() < deadline)
		sched_yield();
}

void ForgetWritesInChild()
{
	g_nWrites.store(0);
}

} // namespace

CRecordWrite::CRecordWrite()
{
	g_nWrites.fetch_add(1);
	m_bAllowed = !g_bEnding.load();
}

CRecordWrite::~CRecordWrite()
{
	g_nWrites.fetch_sub(1, std::memory_order_release);
}

bool RegisterRecordWriteStopAtExit()
{
	pthread_atfork(nullptr, nullptr, ForgetWritesInChild);
	return atexit(StopRecordWrites) == 0;
}

} // namespace zelvo_zrk
