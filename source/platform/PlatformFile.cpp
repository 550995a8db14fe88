#include "platform/PlatformFile.h"

#include <cerrno>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool PlatformWriteWhole(int fd, const char *data, size_t length)
{
	while (length > 0) {
		ssize_t written = write(fd, data, length);
		if (written < 0) {
			if (errno == EINTR)
				continue;
			return false;
		}
		if (written == 0) {
			errno = EIO;
			return false;
		}
		data += written;
		length -= static_cast<size_t>(written);
	}
	return true;
}

} // namespace zelvo_zrk
