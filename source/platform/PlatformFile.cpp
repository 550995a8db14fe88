#include "platform/PlatformFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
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

bool PlatformReplaceFileWhole(const char *path, const char *data, size_t length)
{
	if (path == nullptr || path[0] == '\0' || (data == nullptr && length > 0)) {
		errno = EINVAL;
		return false;
	}
	struct stat status;
	if (lstat(path, &status) == 0) {
		if (!S_ISREG(status.st_mode)) {
			errno = EPERM;
			return false;
		}
	} else if (errno != ENOENT) {
		return false;
	}
	std::string replacement = std::string(path) + ".tmp-XXXXXX";
	int fd = mkostemp(&replacement[0], O_CLOEXEC);
	if (fd < 0)
		return false;
	// Synced before the rename: a machine that stops after the rename then finds the new
	// content under the name, not an empty file whose blocks were never written. The
	// folder is not synced after the rename: a stop before its entry reaches the disk
	// leaves the previous content under the name, whole, as a stop just before the
	// replacement would.
	bool written = PlatformWriteWhole(fd, data, length) && fsync(fd) == 0;
	int error = errno;
	if (close(fd) != 0 && written) {
		written = false;
		error = errno;
	}
	if (written && rename(replacement.c_str(), path) == 0)
		return true;
	if (written)
		error = errno;
	unlink(replacement.c_str());
	errno = error;
	return false;
}

} // namespace zelvo_zrk
