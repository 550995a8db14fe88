#include "platform/Random.h"

#include <cstdint>

namespace zelvo_zrk {

namespace {
// A thread that never seeded gets a fixed, non-zero state, like rand() without srand().
thread_local uint64_t t_state = 0x853c49e6748fea9bULL;
} // namespace

void ZrkSeedRandom(unsigned int seed)
{
	// splitmix64 spreads a small seed (a time in seconds) over the whole state.
	uint64_t z = static_cast<uint64_t>(seed) + 0x9e3779b97f4a7c15ULL;
	z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
	z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
	z ^= z >> 31;
	t_state = z != 0 ? z : 0x853c49e6748fea9bULL;
}

int ZrkRandom()
{
	// xorshift64*
	uint64_t x = t_state;
	x ^= x >> 12;
	x ^= x << 25;
	x ^= x >> 27;
	t_state = x;
	return static_cast<int>(((x * 0x2545F4914F6CDD1DULL) >> 40) & 0x7fff);
}

} // namespace zelvo_zrk
