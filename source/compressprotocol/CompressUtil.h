// The zero-run-length coding of the compress layer (method 3), which shrinks the many
// zero bytes of fixed-width FTDC fields:
//   a run of n zero bytes (1..15)  -> 0xE0 + n      (longer runs: pieces of 15 first)
//   a byte in 0xE0 .. 0xEF         -> 0xE0, the byte
//   any other byte                 -> itself
// The coded form is at most twice as long as the plain form.
#ifndef ZRK_COMPRESS_UTIL_H
#define ZRK_COMPRESS_UTIL_H

namespace zelvo_zrk {

const unsigned char ZRL_ESCAPE = 0xE0;
const unsigned int ZRL_MAX_RUN = 15;

class ZeroRunLength
{
public:
	// Codes length bytes of input into output. On entry *capacity is the room in
	// output, on return the coded length; 0. A null output, or an output too small for
	// the coded form (twice the input length is always enough), is a fatal stop: only
	// the library's own packages are coded.
	static int Compress(const unsigned char *input, unsigned int length, unsigned char *output, unsigned int *capacity);
	// Expands length coded bytes into output; *capacity as above. A unit is expanded
	// only while at least 16 bytes of room are left: -1 (and *capacity unchanged) when
	// the room runs out; -2 when the input ends with a lone 0xE0 whose byte is missing.
	// A null output is a fatal stop.
	static int Decompress(const unsigned char *input, unsigned int length, unsigned char *output, unsigned int *capacity);
};

} // namespace zelvo_zrk

#endif
