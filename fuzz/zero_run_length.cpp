// The zero-run-length coding: any coded input expands within its room or is refused
// without reading past it; any plain input survives a round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compressprotocol/CompressUtil.h"

using namespace zelvo_zrk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	// The first two bytes choose the room of the expansion.
	unsigned int room = (static_cast<unsigned int>(data[0]) << 8 | data[1]) % 9000;
	data += 2;
	size -= 2;

	// Exact-size buffers: a read or write past either shows.
	std::vector<unsigned char> input(data, data + size);
	std::vector<unsigned char> expanded(room > 0 ? room : 1);
	unsigned int capacity = room;
	int rc = ZeroRunLength::Decompress(input.data(), static_cast<unsigned int>(input.size()), expanded.data(), &capacity);
	if (rc == 0 && capacity > room)
		abort();
	if (rc != 0 && capacity != room)
		abort();

	std::vector<unsigned char> coded(size * 2 > 0 ? size * 2 : 1);
	unsigned int codedLength = static_cast<unsigned int>(size * 2);
	ZeroRunLength::Compress(input.data(), static_cast<unsigned int>(input.size()), coded.data(), &codedLength);
	std::vector<unsigned char> back(size + 16);
	unsigned int backLength = static_cast<unsigned int>(back.size());
	std::vector<unsigned char> codedExact(coded.begin(), coded.begin() + codedLength);
	if (ZeroRunLength::Decompress(codedExact.data(), codedLength, back.data(), &backLength) != 0)
		abort();
	if (backLength != size || (size > 0 && memcmp(back.data(), input.data(), size) != 0))
		abort();
	return 0;
}
