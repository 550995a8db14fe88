#include "platform/PlatformFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

#include "platform/PlatformThread.h"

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
// Names tried for a new file before giving up, each with six characters of its own.
const int REPLACEMENT_NAMES_TRIED = 100;
// Where an open that cannot wait meets another process's lease: how often it is tried
// again, and for how long at most (past the system's lease-break time, after which the
// system takes the lease away and the open goes through).
const int LEASE_RETRY_MS = 5;
const int LEASE_WAIT_MS = 60000;

// Owns a descriptor (when there is one) and closes it as it goes, errno left as it was.
class CDescriptor
{
public:
	explicit CDescriptor(int fd = -1) : m_nFd(fd) {}
	~CDescriptor() { Reset(-1); }
	CDescriptor(const CDescriptor &) = delete;
	CDescriptor &operator=(const CDescriptor &) = delete;

	int Get() const { return m_nFd; }
	void Reset(int fd)
	{
		if (m_nFd >= 0) {
			int error = errno;
			close(m_nFd);
			errno = error;
		}
		m_nFd = fd;
	}
	// The descriptor, no longer owned.
	int Release()
	{
		int fd = m_nFd;
		m_nFd = -1;
		return fd;
	}

private:
	int m_nFd;
};

// Pushes the parts of the path onto the stack, last part first, so that the first part
// is taken next and the parts already there follow the path's. A path that ends in a
// folder (a '/' at its end) gets a last part ".", which no file is.
void PushParts(const std::string &path, std::vector<std::string> *parts)
{
	if (path.size() > 1 && path.back() == '/')
		parts->push_back(".");
	size_t end = path.size();
	while (end > 0) {
		size_t slash = path.rfind('/', end - 1);
		size_t begin = slash == std::string::npos ? 0 : slash + 1;
		if (end > begin && path.compare(begin, end - begin, ".") != 0)
			parts->push_back(path.substr(begin, end - begin));
		if (slash == std::string::npos)
			break;
		end = slash;
	}
}

// Whether a symbolic link in the folder may be followed. In a folder every user may
// write that has the sticky bit (as the system's temporary folders), anybody may make a
// name but none may take away another's: there a link is followed only when it is the
// process's own or the folder owner's, as the system's guard against planted links
// (fs.protected_symlinks) follows it. The rule holds whatever that setting says, since
// the links here are followed by this code, never by the system.
bool MayFollowLink(int folder, const struct stat &link)
{
	struct stat status;
	if (fstat(folder, &status) != 0)
		return false;
	const mode_t shared = S_ISVTX | S_IWOTH;
	return (status.st_mode & shared) != shared || link.st_uid == geteuid() || link.st_uid == status.st_uid;
}

// Whether the folder belongs to the process file system (/proc). Its links are the
// system's own: /proc/self/fd/N, /proc/PID/cwd and /proc/PID/root lead to the file or
// folder a descriptor or a process holds, whatever their text shows (a folder that is no
// longer reachable by that text, or one another file system has since been mounted
// over), so they are left to the system to follow. No user can plant a link there.
bool IsProcessFileSystem(int folder)
{
	struct statfs status;
	return fstatfs(folder, &status) == 0 && status.f_type == PROC_SUPER_MAGIC;
}

// Where the name the path stands for lies: the folder it is in (open to start lookups
// from, nothing more) and its last part; when there is a file, the file itself, held by
// a descriptor that opens nothing (O_PATH), so that the file opened later is the one
// looked at, and its status. A file reached through a link the system follows (Named
// false) has no name here that a new file could take.
struct TPlace
{
	CDescriptor Folder;
	std::string Name;
	CDescriptor File;
	struct stat Status;
	bool Exists = false;
	bool Named = true;
	// Where a step failed: the system's error of that step, taken as the step returned
	// (errno is not looked at later, when clean-up may have changed it).
	int Error = 0;
};

// A failed step: its error kept at the place.
bool Failed(TPlace *place, int error)
{
	place->Error = error;
	return false;
}

// Finds the place of the path's name, part by part from the folder before each: a
// symbolic link on the way (in a folder of the path, or as the name itself) is followed
// here, its text read from the folder it is in, and only where MayFollowLink allows it;
// the links of the process file system are followed by the system; every other lookup
// follows no link. Each step starts from the folder the last step opened, so a name that
// changes meanwhile cannot lead elsewhere. False when a step cannot be taken (the place's
// Error: EACCES for a link that may not be followed, ELOOP for a chain longer than the
// system would follow, EPERM where the name is that of a folder itself, ENOENT or ENOTDIR
// for a folder on the way that is missing or a file).
bool FindPlace(const char *path, TPlace *place)
{
	std::vector<std::string> parts;
	PushParts(path, &parts);
	place->Folder.Reset(open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
	if (place->Folder.Get() < 0)
		return Failed(place, errno);
	int links = 0;
	while (!parts.empty()) {
		std::string part = std::move(parts.back());
		parts.pop_back();
		const bool last = parts.empty();
		if (part == "." || part == "..") {
			if (last)
				return Failed(place, EPERM);
			if (part == "..")
				place->Folder.Reset(openat(place->Folder.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
			if (place->Folder.Get() < 0)
				return Failed(place, errno);
			continue;
		}
		struct stat &status = place->Status;
		if (fstatat(place->Folder.Get(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
			if (errno != ENOENT || !last)
				return Failed(place, errno);
			place->Name = part;
			place->Exists = false;
			return true;
		}
		if (S_ISLNK(status.st_mode)) {
			if (links++ == LINKS_FOLLOWED_MAX)
				return Failed(place, ELOOP);
			if (!MayFollowLink(place->Folder.Get(), status))
				return Failed(place, EACCES);
			if (IsProcessFileSystem(place->Folder.Get())) {
				CDescriptor entry(openat(place->Folder.Get(), part.c_str(),
					(last ? O_PATH : O_PATH | O_DIRECTORY) | O_CLOEXEC));
				if (entry.Get() < 0 || fstat(entry.Get(), &status) != 0)
					return Failed(place, errno);
				if (last) {
					place->Name = part;
					place->File.Reset(entry.Release());
					place->Exists = true;
					place->Named = false;
					return true;
				}
				place->Folder.Reset(entry.Release());
				continue;
			}
			char target[PATH_MAX];
			ssize_t length = readlinkat(place->Folder.Get(), part.c_str(), target, sizeof(target));
			if (length < 0)
				return Failed(place, errno);
			if (length == 0 || static_cast<size_t>(length) == sizeof(target))
				return Failed(place, length == 0 ? ENOENT : ENAMETOOLONG);
			if (target[0] == '/') {
				place->Folder.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
				if (place->Folder.Get() < 0)
					return Failed(place, errno);
			}
			PushParts(std::string(target, static_cast<size_t>(length)), &parts);
			// A link to a folder alone ("/") names no file.
			if (parts.empty())
				return Failed(place, EPERM);
			continue;
		}
		if (last) {
			// The file found is held, and looked at again: another may have taken the name.
			place->Name = part;
			place->File.Reset(openat(place->Folder.Get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
			if (place->File.Get() < 0 || fstat(place->File.Get(), &status) != 0)
				return Failed(place, errno);
			place->Exists = true;
			return true;
		}
		place->Folder.Reset(openat(place->Folder.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
		if (place->Folder.Get() < 0)
			return Failed(place, errno);
	}
	return Failed(place, EPERM);
}

// Whether the system refused a step for want of room: the file system is full, or the
// user's quota is.
bool NoRoom(int error)
{
	return error == ENOSPC || error == EDQUOT;
}

// Writes the bytes over the start of the open file and cuts it after them. The bytes go
// first and the file is cut after: a process killed between the two leaves the new
// content whole at the start, followed only by what a longer previous content had beyond
// it (nothing at all when both are of one length, as records of one form are); cutting
// first would leave the file empty in between, with neither content.
bool WriteInPlace(int fd, const char *data, size_t length, int *error)
{
	if (PlatformWriteWhole(fd, data, length) && ftruncate(fd, static_cast<off_t>(length)) == 0)
		return true;
	*error = errno;
	return false;
}

// Six characters for a new file's name that others cannot foresee, from the system's
// random source; from the clock and a count where that gives nothing.
std::string UniqueCharacters()
{
	static const char CHARACTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
	static std::atomic<unsigned> s_nCount{0};
	unsigned char bytes[6];
	if (getrandom(bytes, sizeof(bytes), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(bytes))) {
		struct timespec now;
		clock_gettime(CLOCK_MONOTONIC, &now);
		uint64_t mixed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
			(static_cast<uint64_t>(getpid()) << 40) ^ (static_cast<uint64_t>(s_nCount++) << 20);
		mixed *= 0x9e3779b97f4a7c15ULL;
		for (unsigned char &byte : bytes) {
			byte = static_cast<unsigned char>(mixed >> 56);
			mixed = (mixed << 8) | (mixed >> 56);
			mixed *= 0xbf58476d1ce4e5b9ULL;
		}
	}
	std::string characters;
	for (unsigned char byte : bytes)
		characters += CHARACTERS[byte % (sizeof(CHARACTERS) - 1)];
	return characters;
}

// Makes the new file in the folder, named as the file (its start, where the whole would
// make too long a name) followed by ".tmp-" and six characters that make it unique
// (close-on-exec, mode 0600 as the process's umask lets it), with the existing file's
// mode, owner and group when there is one. The owner and group are set first, as a change
// of owner takes away the set-id bits the mode gives back; where the process may not give
// the file away (every process but root's), the group alone, which it may set to a group
// it is in. ownerKept tells whether the new file has the existing one's owner and group.
// -1 when the file cannot be made (error set).
int MakeReplacement(int folder, const std::string &name, const struct stat *existing, std::string *replacement,
	bool *ownerKept, int *error)
{
	// The file's name is cut short where the whole, with what follows it, would be longer
	// than the file system takes for a name.
	const std::string suffix = ".tmp-";
	const size_t added = suffix.size() + 6;
	struct statfs fileSystem;
	size_t longest = fstatfs(folder, &fileSystem) == 0 && fileSystem.f_namelen > 0
		? static_cast<size_t>(fileSystem.f_namelen)
		: static_cast<size_t>(NAME_MAX);
	const std::string start = longest > added && name.size() + added > longest ? name.substr(0, longest - added) : name;
	int fd = -1;
	for (int tried = 0; fd < 0 && tried < REPLACEMENT_NAMES_TRIED; tried++) {
		*replacement = start + suffix + UniqueCharacters();
		fd = openat(folder, replacement->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd < 0 && errno != EEXIST) {
			*error = errno;
			return -1;
		}
	}
	*ownerKept = true;
	if (fd < 0)
		*error = EEXIST;
	if (fd < 0 || existing == nullptr)
		return fd;
	if (fchown(fd, existing->st_uid, existing->st_gid) != 0)
		(void)fchown(fd, static_cast<uid_t>(-1), existing->st_gid);
	struct stat status;
	*ownerKept = fstat(fd, &status) == 0 && status.st_uid == existing->st_uid && status.st_gid == existing->st_gid;
	// Refused only by a file system that keeps no mode of each file's own.
	(void)fchmod(fd, existing->st_mode & 07777);
	return fd;
}

// Writes the bytes to the new file, syncs and closes it and renames it over the name in
// the folder; the new file is removed when a step is refused (false, error set;
// renameRefused tells whether that step was the rename).
bool WriteReplacement(int fd, int folder, const std::string &replacement, const std::string &name, const char *data,
	size_t length, bool *renameRefused, int *error)
{
	// Synced before the rename: a machine that stops after the rename then finds the new
	// content under the name, not an empty file whose blocks were never written. The
	// folder is not synced after the rename: a stop before its entry reaches the disk
	// leaves the previous content under the name, whole, as a stop just before the
	// replacement would.
	bool written = PlatformWriteWhole(fd, data, length) && fsync(fd) == 0;
	*error = errno;
	if (close(fd) != 0 && written) {
		written = false;
		*error = errno;
	}
	if (written && renameat(folder, replacement.c_str(), folder, name.c_str()) == 0)
		return true;
	if (written) {
		*error = errno;
		*renameRefused = true;
	}
	unlinkat(folder, replacement.c_str(), 0);
	return false;
}

// Opens the file held at the place again through the calling thread's own descriptor of
// it (/proc/thread-self/fd/N: a thread may have a descriptor table of its own, and the
// process's folder is gone once its main thread has ended), which opens the file held,
// whatever has been put at its name since, as a plain open would: a lease holder is waited
// for. Only where that folder belongs to the process file system (whatever else is mounted
// at /proc is not followed), and only the file held: one of another device or inode
// opened there is closed at once. The descriptor; -1 with the place's Error set where the
// system refused the open, or with reachable false where the file cannot be reached so.
int ReopenHeld(TPlace *place, int flags, bool *reachable)
{
	*reachable = false;
	CDescriptor descriptors(open("/proc/thread-self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC));
	if (descriptors.Get() < 0 || !IsProcessFileSystem(descriptors.Get()))
		return -1;
	char held[16];
	snprintf(held, sizeof(held), "%d", place->File.Get());
	CDescriptor fd;
	do
		fd.Reset(openat(descriptors.Get(), held, flags | O_NOCTTY | O_CLOEXEC));
	while (fd.Get() < 0 && errno == EINTR);
	if (fd.Get() < 0) {
		*reachable = errno != ENOENT;
		place->Error = errno;
		return -1;
	}
	struct stat status;
	if (fstat(fd.Get(), &status) != 0) {
		*reachable = true;
		place->Error = errno;
		return -1;
	}
	if (status.st_dev != place->Status.st_dev || status.st_ino != place->Status.st_ino)
		return -1;
	*reachable = true;
	place->Status = status;
	return fd.Release();
}

// Opens the regular file at the place, with the flags; -1 for anything else (the place's
// Error EPERM), which is not opened at all: a pipe without a peer would hold the open. The
// file opened is the one held since the place was found, opened again through the calling
// thread's descriptor of it (ReopenHeld), so that nothing put at the name meanwhile (a
// pipe, a device) is opened, and the open waits as a plain open does for another process
// that holds a lease on the file (a file server that lets its clients keep the file) to
// give it back, rather than failing at once and taking the file for missing. Where the
// file cannot be reached so (no process file system at /proc), the name itself is opened
// again, never waiting in the open, where a pipe put at the name meanwhile would hold it,
// and looked at once open: a lease holder is waited for by trying again until it has given
// the file back, or the system has taken the lease from it (its lease-break time, 45 s
// unless set otherwise).
int OpenRegular(TPlace *place, int flags)
{
	if (!S_ISREG(place->Status.st_mode)) {
		place->Error = EPERM;
		return -1;
	}
	bool reachable = false;
	CDescriptor fd(ReopenHeld(place, flags, &reachable));
	if (fd.Get() < 0 && reachable)
		return -1;
	// A file reached through a link of the process file system has no name to open again:
	// it is there, but not to be reached so (not "no file", which a caller may write over).
	if (fd.Get() < 0 && !place->Named) {
		place->Error = EACCES;
		return -1;
	}
	if (fd.Get() < 0) {
		const int openFlags = flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
		for (int waited = 0;; waited += LEASE_RETRY_MS) {
			fd.Reset(openat(place->Folder.Get(), place->Name.c_str(), openFlags));
			if (fd.Get() >= 0)
				break;
			place->Error = errno;
			if ((place->Error != EWOULDBLOCK && place->Error != EINTR) || waited >= LEASE_WAIT_MS)
				return -1;
			PlatformSleepMs(LEASE_RETRY_MS);
		}
		if (fcntl(fd.Get(), F_SETFL, flags & ~O_ACCMODE) != 0 || fstat(fd.Get(), &place->Status) != 0) {
			place->Error = errno;
			return -1;
		}
	}
	if (!S_ISREG(place->Status.st_mode)) {
		place->Error = EPERM;
		return -1;
	}
	return fd.Release();
}

// The start of the regular file at the path (PlatformReadFileStart), any failure's error
// in error.
long long ReadFileStart(const char *path, char *buffer, size_t capacity, int *error)
{
	// No file at the name is told by the step that found none: a name on the way that is
	// missing (or an empty link), or the file gone before it could be opened by its name.
	TPlace place;
	if (!FindPlace(path, &place)) {
		*error = place.Error;
		return *error == ENOENT ? PLATFORM_READ_NO_FILE : -1;
	}
	if (!place.Exists) {
		*error = ENOENT;
		return PLATFORM_READ_NO_FILE;
	}
	CDescriptor fd(OpenRegular(&place, O_RDONLY));
	if (fd.Get() < 0) {
		*error = place.Error;
		return *error == ENOENT ? PLATFORM_READ_NO_FILE : -1;
	}
	size_t filled = 0;
	while (filled < capacity) {
		ssize_t got = read(fd.Get(), buffer + filled, capacity - filled);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0) {
			*error = errno;
			return -1;
		}
		if (got == 0)
			break;
		filled += static_cast<size_t>(got);
	}
	return static_cast<long long>(filled);
}

// The content of the file at the path replaced (PlatformReplaceFileWhole), any failure's
// error in error.
bool ReplaceFileWhole(const char *path, const char *data, size_t length, int *error)
{
	TPlace place;
	if (!FindPlace(path, &place)) {
		*error = place.Error;
		return false;
	}
	// An existing file is opened for writing first, as a file written in place would be:
	// one the process may not write is left as it is.
	CDescriptor existing;
	if (place.Exists) {
		existing.Reset(OpenRegular(&place, O_WRONLY));
		if (existing.Get() < 0) {
			*error = place.Error;
			return false;
		}
		// A file of other names too is written in place, so that every name keeps the
		// same content; and so is one reached through a link the system followed, which
		// names no folder for a new file to be made in.
		if (place.Status.st_nlink > 1 || !place.Named)
			return WriteInPlace(existing.Get(), data, length, error);
	}
	const int folder = place.Folder.Get();
	std::string replacement;
	bool ownerKept = true;
	const struct stat *existingStatus = place.Exists ? &place.Status : nullptr;
	CDescriptor fd(MakeReplacement(folder, place.Name, existingStatus, &replacement, &ownerKept, error));
	// So is an existing file where the process may write it but no new file can take its
	// place whole: where no file may be made in its folder (EACCES); where the new file
	// cannot have its owner and group; where there is no room for a new file beside it
	// (ENOSPC, EDQUOT: the file's own blocks are there to be written over); where the new
	// file's name would be too long even cut short (ENAMETOOLONG); where the name may not be
	// taken (another owner's file in a folder with the sticky bit, EPERM), or cannot be (a
	// file mounted there, EBUSY). A write the system refused for any other reason is not
	// tried again in place.
	bool inPlace;
	if (fd.Get() < 0) {
		inPlace = *error == EACCES || *error == ENAMETOOLONG || NoRoom(*error);
	} else if (!ownerKept) {
		fd.Reset(-1);
		unlinkat(folder, replacement.c_str(), 0);
		inPlace = true;
	} else {
		bool renameRefused = false;
		if (WriteReplacement(fd.Release(), folder, replacement, place.Name, data, length, &renameRefused, error))
			return true;
		inPlace = NoRoom(*error) || (renameRefused && (*error == EPERM || *error == EBUSY));
	}
	return place.Exists && inPlace && WriteInPlace(existing.Get(), data, length, error);
}

} // namespace

long long PlatformReadFileStart(const char *path, char *buffer, size_t capacity)
{
	if (path == nullptr || path[0] == '\0' || (buffer == nullptr && capacity > 0)) {
		errno = EINVAL;
		return -1;
	}
	// errno is set once everything the read made has gone.
	int error = 0;
	long long result = ReadFileStart(path, buffer, capacity, &error);
	if (result < 0)
		errno = error;
	return result;
}

bool PlatformReplaceFileWhole(const char *path, const char *data, size_t length)
{
	if (path == nullptr || path[0] == '\0' || (data == nullptr && length > 0)) {
		errno = EINVAL;
		return false;
	}
	int error = 0;
	bool replaced = ReplaceFileWhole(path, data, length, &error);
	if (!replaced)
		errno = error;
	return replaced;
}

} // namespace zelvo_zrk
