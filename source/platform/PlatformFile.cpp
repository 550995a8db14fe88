#include "platform/PlatformFile.h"

#include <sys/mman.h>
#include <sys/stat.h>

namespace zelvo_zrk {

long long PlatformFileSize(int fd)
{
	struct stat status;
	if (fstat(fd, &status) != 0)
		return -1;
	return static_cast<long long>(status.st_size);
}

char *PlatformMapFileShared(int fd, size_t length)
{
	if (fd < 0 || length == 0)
		return nullptr;
	void *address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	return address == MAP_FAILED ? nullptr : static_cast<char *>(address);
}

void PlatformUnmapFile(char *address, size_t length)
{
	if (address != nullptr)
		munmap(address, length);
}

} // namespace zelvo_zrk
