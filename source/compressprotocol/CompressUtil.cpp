/*
 * Implements the zero-run-length coding as a single forward pass in each direction, checking the
 * room given in *capacity before each write.
 */
#include "compressprotocol/CompressUtil.h"

#include <cstring>

#include "event/FatalStop.h"

namespace zelvo_zrk {

int ZeroRunLength::Compress(const unsigned char *input, unsigned int length, unsigned char *output,
	unsigned int *capacity)
{
	if (output == nullptr)
		ZRK_DESIGN_ERROR("NULL != outputBuffer");
	unsigned int room = *capacity;
	unsigned int i = 0;
	unsigned int produced = 0;
	while (i < length) {
		unsigned char b = input[i];
		// A byte that looks like a run code is escaped: 0xE5 becomes 0xE0 0xE5, so Decompress
		// cannot mistake it for five zeros.
		if (b >= ZRL_ESCAPE && b <= ZRL_ESCAPE + ZRL_MAX_RUN) {
			// The unit is two bytes: both must fit, not only the first.
			if (produced + 2 > room)
				ZRK_DESIGN_ERROR("iteratorOut < outputNumBytes");
			output[produced++] = ZRL_ESCAPE;
			output[produced++] = b;
			i++;
		} else if (b != 0) {
			if (produced >= room)
				ZRK_DESIGN_ERROR("iteratorOut < outputNumBytes");
			output[produced++] = b;
			i++;
		} else {
			if (produced >= room)
				ZRK_DESIGN_ERROR("iteratorOut < outputNumBytes");
			unsigned int run = 1;
			// A run is capped at 15 so its count fits the low nibble: 20 zeros give 0xEF, then
			// 0xE5.
			while (run < ZRL_MAX_RUN && i + run < length && input[i + run] == 0)
				run++;
			output[produced++] = static_cast<unsigned char>(ZRL_ESCAPE + run);
			i += run;
		}
	}
	*capacity = produced;
	return 0;
}

int ZeroRunLength::Decompress(const unsigned char *input, unsigned int length, unsigned char *output,
	unsigned int *capacity)
{
	if (output == nullptr)
		ZRK_DESIGN_ERROR("NULL != outputBuffer");
	unsigned int room = *capacity;
	unsigned int consumed = 0;
	unsigned int produced = 0;
	while (consumed < length) {
		// Room for a full 15-byte run is required before every unit, even a single byte, so a room
		// of 16 with one byte already written stops with -1.
		if (produced + ZRL_MAX_RUN >= room)
			return -1;
		unsigned char c = input[consumed];
		if (c == ZRL_ESCAPE) {
			if (consumed + 1 >= length)
				return -2;
			output[produced++] = input[consumed + 1];
			consumed += 2;
		} else if (c > ZRL_ESCAPE && c <= ZRL_ESCAPE + ZRL_MAX_RUN) {
			// The low nibble is the run length, 1 to 15.
			unsigned int run = c & 0x0F;
			memset(output + produced, 0, run);
			produced += run;
			consumed++;
		} else {
			output[produced++] = c;
			consumed++;
		}
	}
	*capacity = produced;
	return 0;
}

} // namespace zelvo_zrk
