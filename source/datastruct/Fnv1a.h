// The 32-bit FNV-1a hash: each byte xored in, then a multiplication by the FNV prime.
// Continued over several pieces by passing the hash so far as the start.
#ifndef ZRK_FNV1A_H
#define ZRK_FNV1A_H

#include <cstddef>
#include <cstdint>

namespace zelvo_zrk {

const uint32_t FNV1A_OFFSET_BASIS = 2166136261u;
const uint32_t FNV1A_PRIME = 16777619u;

inline uint32_t Fnv1a(const void *data, size_t length, uint32_t hash = FNV1A_OFFSET_BASIS)
{
	const unsigned char *bytes = static_cast<const unsigned char *>(data);
	for (size_t i = 0; i < length; i++)
		hash = (hash ^ bytes[i]) * FNV1A_PRIME;
	return hash;
}

} // namespace zelvo_zrk

#endif
