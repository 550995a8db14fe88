#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "platform/Clock.h"
#include "platform/PlatformThread.h"
#include "platform/Random.h"

using namespace zelvo_zrk;

TEST(Random, SeededSequencesRepeatPerThreadAndLeaveRandAlone)
{
	srand(7);
	int expectedRand = rand();
	srand(7);

	ZrkSeedRandom(1234);
	int first[5];
	for (int &v : first) {
		v = ZrkRandom();
		EXPECT_GE(v, 0);
		EXPECT_LE(v, 32767);
	}
	// Another thread's generator is its own.
	std::thread([] {
		ZrkSeedRandom(99);
		ZrkRandom();
	}).join();
	ZrkSeedRandom(1234);
	for (int v : first)
		EXPECT_EQ(ZrkRandom(), v);

	EXPECT_EQ(rand(), expectedRand); // the application's sequence is untouched
}

TEST(Random, SpreadsOverItsRange)
{
	ZrkSeedRandom(5);
	std::set<int> buckets;
	for (int i = 0; i < 2000; i++)
		buckets.insert(ZrkRandom() % 20);
	EXPECT_EQ(buckets.size(), 20u);
}

TEST(Clock, ManualClockReplacesTheSystemClock)
{
	CManualClock manual;
	SetClockForTesting(&manual);
	uint64_t before = GetClock()->MonotonicMilliseconds();
	time_t seconds;
	int ms;
	GetClock()->RealTime(&seconds, &ms);
	manual.Advance(1500);
	EXPECT_EQ(GetClock()->MonotonicMilliseconds(), before + 1500);
	time_t later;
	int laterMs;
	GetClock()->RealTime(&later, &laterMs);
	EXPECT_EQ((later - seconds) * 1000 + (laterMs - ms), 1500);
	SetClockForTesting(nullptr);
	EXPECT_NE(GetClock(), &manual);
	uint64_t a = GetClock()->MonotonicMilliseconds();
	PlatformSleepMs(5);
	EXPECT_GE(GetClock()->MonotonicMilliseconds(), a + 5);
}

TEST(PlatformThreadDeathTest, AForkedChildHasAThreadIdOfItsOwn)
{
	uint32_t parent = PlatformCurrentThreadId();
	ASSERT_EQ(parent, static_cast<uint32_t>(syscall(SYS_gettid)));
	// The child exits 0 when its id is its own kernel id, not the parent's.
	EXPECT_EXIT(
		{
			uint32_t child = PlatformCurrentThreadId();
			_exit(child == static_cast<uint32_t>(syscall(SYS_gettid)) && child != parent ? 0 : 1);
		},
		testing::ExitedWithCode(0), "");
	EXPECT_EQ(PlatformCurrentThreadId(), parent);
}

namespace {

// The ways a process can be forked: with the fork handlers, and without them.
struct TForkWay
{
	const char *name;
	pid_t (*fork)();
};

const TForkWay FORK_WAYS[] = {
	{"fork", [] { return fork(); }},
	{"_Fork", [] { return _Fork(); }},
	{"the fork system call", [] { return static_cast<pid_t>(syscall(SYS_fork)); }},
};

// Waits for the child; its exit status, or -1.
int ExitStatus(pid_t child)
{
	int status = 0;
	if (child <= 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

} // namespace

// Every fork counts, whether it ran the fork handlers or not: the child's generation is
// its parent's + 1 (and its child's + 2), its identity is its own, and so is its
// thread's id.
TEST(PlatformThread, EveryForkedChildCountsItselfOneGenerationOn)
{
	uint64_t parent = PlatformForkGeneration();
	uint64_t parentIdentity = PlatformProcessIdentity();
	uint32_t parentThread = PlatformCurrentThreadId();
	for (const TForkWay &way : FORK_WAYS) {
		SCOPED_TRACE(way.name);
		pid_t child = way.fork();
		if (child == 0) {
			uint64_t identity = PlatformProcessIdentity();
			if (PlatformForkGeneration() != parent + 1 || identity == parentIdentity)
				_exit(3);
			uint32_t thread = PlatformCurrentThreadId();
			if (thread == parentThread || thread != static_cast<uint32_t>(syscall(SYS_gettid)))
				_exit(4);
			// Asked again, the same.
			if (PlatformForkGeneration() != parent + 1 || PlatformProcessIdentity() != identity)
				_exit(5);
			pid_t grandchild = way.fork();
			if (grandchild == 0) {
				bool own = PlatformProcessIdentity() != identity && PlatformProcessIdentity() != parentIdentity;
				_exit(PlatformForkGeneration() == parent + 2 && own ? 0 : 6);
			}
			_exit(ExitStatus(grandchild));
		}
		ASSERT_GT(child, 0);
		EXPECT_EQ(ExitStatus(child), 0) << "3, 5: the child's generation or identity; 4: its thread id; 6: the "
										   "grandchild's";
	}
	EXPECT_EQ(PlatformForkGeneration(), parent);
	EXPECT_EQ(PlatformProcessIdentity(), parentIdentity);
	EXPECT_EQ(PlatformCurrentThreadId(), parentThread);
}

TEST(PlatformThread, IdsAndNames)
{
	uint32_t mine = PlatformCurrentThreadId();
	uint32_t other = 0;
	std::thread([&] {
		other = PlatformCurrentThreadId();
		PlatformSetCurrentThreadName("a-name-longer-than-fifteen");
		char name[32] = {0};
		pthread_getname_np(pthread_self(), name, sizeof(name));
		EXPECT_STREQ(name, "a-name-longer-t");
	}).join();
	EXPECT_NE(mine, 0u);
	EXPECT_NE(other, 0u);
	EXPECT_NE(mine, other);
	EXPECT_GT(PlatformCurrentProcessId(), 0);
}
