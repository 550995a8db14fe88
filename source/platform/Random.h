// The library's own random generator: one state per thread, so the application's
// rand() sequence is never touched.
#ifndef ZRK_PLATFORM_RANDOM_H
#define ZRK_PLATFORM_RANDOM_H

namespace zelvo_zrk {

// Seeds the calling thread's generator.
void ZrkSeedRandom(unsigned int seed);

// Next number of the calling thread's generator, in 0..32767 like the C library's rand.
int ZrkRandom();

} // namespace zelvo_zrk

#endif
