#include "platform/PlatformFile.h"

#include <cerrno>
#include <climits>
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

namespace {

// The longest chain of symbolic links followed from a name, as the system follows a path.
const int LINKS_FOLLOWED_MAX = 40;

// The name of the file the path stands for: the path itself, or where it is a symbolic
// link, the name that link (and each link it leads to) holds, read from the folder the
// link is in. The status is that file's; exists is false when there is none (a missing
// name, or a link to one). False when a step cannot be taken (errno set; ELOOP for a
// chain longer than the system would follow).
bool FollowLinks(const char *path, std::string *name, struct stat *status, bool *exists)
{
	*name = path;
	for (int links = 0;; links++) {
		if (lstat(name->c_str(), status) != 0) {
			*exists = false;
			return errno == ENOENT;
		}
		if (!S_ISLNK(status->st_mode)) {
			*exists = true;
			return true;
		}
		if (links == LINKS_FOLLOWED_MAX) {
			errno = ELOOP;
			return false;
		}
		char target[PATH_MAX];
		ssize_t length = readlink(name->c_str(), target, sizeof(target));
		if (length < 0)
			return false;
		if (length == 0 || static_cast<size_t>(length) == sizeof(target)) {
			errno = length == 0 ? ENOENT : ENAMETOOLONG;
			return false;
		}
		std::string next(target, static_cast<size_t>(length));
		size_t slash = name->rfind('/');
		if (next[0] != '/' && slash != std::string::npos)
			next.insert(0, *name, 0, slash + 1);
		name->swap(next);
	}
}

// Closes the descriptor (when there is one) as it goes, errno left as it was.
class CClosedAtEnd
{
public:
	explicit CClosedAtEnd(int fd) : m_nFd(fd) {}
	~CClosedAtEnd()
	{
		if (m_nFd < 0)
			return;
		int error = errno;
		close(m_nFd);
		errno = error;
	}
	CClosedAtEnd(const CClosedAtEnd &) = delete;
	CClosedAtEnd &operator=(const CClosedAtEnd &) = delete;

private:
	int m_nFd;
};

// Writes the bytes over the start of the open file and cuts it after them. The bytes go
// first and the file is cut after: a process killed between the two leaves the new
// content whole at the start, followed only by what a longer previous content had beyond
// it (nothing at all when both are of one length, as records of one form are); cutting
// first would leave the file empty in between, with neither content.
bool WriteInPlace(int fd, const char *data, size_t length)
{
	return PlatformWriteWhole(fd, data, length) && ftruncate(fd, static_cast<off_t>(length)) == 0;
}

// Makes the new file (its name given with six X at the end, made unique in place), with
// the existing file's mode, owner and group when there is one. The owner and group are
// set first, as a change of owner takes away the set-id bits the mode gives back; where
// the process may not give the file away (every process but root's), the group alone,
// which it may set to a group it is in; where that too is refused, the new file keeps the
// writer's. -1 when the file cannot be made (errno set).
int MakeReplacement(std::string *replacement, const struct stat *existing)
{
	int fd = mkostemp(&(*replacement)[0], O_CLOEXEC);
	if (fd < 0 || existing == nullptr)
		return fd;
	if (fchown(fd, existing->st_uid, existing->st_gid) != 0)
		(void)fchown(fd, static_cast<uid_t>(-1), existing->st_gid);
	// Refused only by a file system that keeps no mode of each file's own.
	(void)fchmod(fd, existing->st_mode & 07777);
	return fd;
}

// Writes the bytes to the new file, syncs and closes it and renames it over the name; the
// new file is removed when a step is refused (false, errno set; renameRefused tells
// whether that step was the rename).
bool WriteReplacement(int fd, const std::string &replacement, const std::string &name, const char *data,
	size_t length, bool *renameRefused)
{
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
	if (written && rename(replacement.c_str(), name.c_str()) == 0)
		return true;
	if (written) {
		error = errno;
		*renameRefused = true;
	}
	unlink(replacement.c_str());
	errno = error;
	return false;
}

} // namespace

bool PlatformReplaceFileWhole(const char *path, const char *data, size_t length)
{
	if (path == nullptr || path[0] == '\0' || (data == nullptr && length > 0)) {
		errno = EINVAL;
		return false;
	}
	std::string name;
	struct stat status;
	bool exists = false;
	if (!FollowLinks(path, &name, &status, &exists))
		return false;
	if (exists && !S_ISREG(status.st_mode)) {
		errno = EPERM;
		return false;
	}
	std::string replacement = name + ".tmp-XXXXXX";
	// An existing file is opened for writing first, as a file written in place would be:
	// one the process may not write is left as it is. Opened without following a link or
	// waiting, and looked at again once open, in case another file took the name meanwhile.
	int existing = -1;
	if (exists) {
		existing = open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
		if (existing < 0)
			return false;
	}
	CClosedAtEnd closed(existing);
	if (exists) {
		int error = fstat(existing, &status) != 0 ? errno : S_ISREG(status.st_mode) ? 0 : EPERM;
		if (error != 0) {
			errno = error;
			return false;
		}
		// A file of other names too is written in place, so that every name keeps the
		// same content.
		if (status.st_nlink > 1)
			return WriteInPlace(existing, data, length);
	}
	int fd = MakeReplacement(&replacement, exists ? &status : nullptr);
	bool renameRefused = false;
	if (fd >= 0 && WriteReplacement(fd, replacement, name, data, length, &renameRefused))
		return true;
	// So is an existing file where the process may write it but no new file can take its
	// place: where no file may be made in its folder (EACCES), where the name may not be
	// taken (another owner's file in a folder with the sticky bit, EPERM), or cannot be (a
	// file mounted there, EBUSY). A write the system refused is not tried again in place.
	bool inPlace = fd < 0 ? errno == EACCES : renameRefused && (errno == EPERM || errno == EBUSY);
	return exists && inPlace && WriteInPlace(existing, data, length);
}

} // namespace zelvo_zrk
