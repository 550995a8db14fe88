// Linux layer for files written without streams: in place through memory, a shared
// mapping of the start of an open file (mmap with MAP_SHARED), whose stores reach the
// file's pages in the page cache as a write() would, so a process that dies after a store
// leaves the file as if it had written it; records written whole with write calls; and a
// file's content replaced whole or not at all.
#ifndef ZRK_PLATFORM_FILE_H
#define ZRK_PLATFORM_FILE_H

#include <cstddef>

namespace zelvo_zrk {

// The size of the open file in bytes; -1 when it cannot be told.
long long PlatformFileSize(int fd);
// Maps the first length bytes of the open file for reading and writing, shared with the
// file. The file must hold at least length bytes: a store behind its end reaches no file.
// Null when the file cannot be mapped (a device, a pipe, no memory).
char *PlatformMapFileShared(int fd, size_t length);
void PlatformUnmapFile(char *address, size_t length);

// Writes the bytes to the descriptor: one write for all of them, and after a short write
// (or an interrupted one) further writes for the rest. Nothing is held in a stream, so
// a child forked meanwhile has nothing of them to write again. False when the system
// refused (errno set); the bytes written before that stay.
bool PlatformWriteWhole(int fd, const char *data, size_t length);

// Replaces the content of the file at the path with the bytes, whole or not at all. The
// bytes go to a new file beside it, named as the file followed by ".tmp-" and six
// characters that make it unique (the file's name cut short before them where the whole
// would be too long a name; close-on-exec), with PlatformWriteWhole; the new file
// is synced to the disk and renamed over the file. A process killed at any moment leaves
// the file with its previous content or the new one, never a part of it, and at most the
// new file beside it (each kill its own); every writer has a file of its own, so two
// writing at once leave one whole content or the other. When the system refuses a step
// the new file is removed, the file left as it was and false returned (errno set).
//
// Symbolic links on the way (in the path's folders, or at the name itself) are followed
// by this code, part by part, each link's text read from the folder the link is in: the
// file they lead to is replaced, from beside it, and the links stay as they are. In a
// folder every user may write that has the sticky bit (the system's temporary folders)
// a link is followed only when it is the process's own or the folder owner's, whatever
// the system's own setting for such links says: another user's link there leaves the file
// as it is (false, errno EACCES), nothing made where it points. The links of the process
// file system (/proc/self/fd/N, /proc/PID/cwd, /proc/PID/root), which lead to what a
// descriptor or a process holds whatever their text says, are followed by the system.
// A missing file is made, mode 0600. An existing one must be a regular file the process
// may write: a device, a pipe or a folder is left as it is (false, errno EPERM) without
// being opened, and a file the process may not write as well (false, the open's errno).
// It is opened again through the calling thread's descriptor of the file found (or, where
// /proc holds no process file system, by its name), and its open waits, as a plain open
// does, for another process holding a lease on it to give it back. The new file takes the
// existing one's mode, and its owner and group where the process may set them (as root;
// the group alone where the process is in it).
// Where the file cannot be replaced so, it is written in place, over its start and then
// cut to the new length, as a file opened for writing would be: when it has other names
// (hard links), all of which keep seeing the same content; when it was reached through a
// link the system followed, which leaves no folder to make a new file in; when the new
// file cannot take its owner and group, which it keeps in place; when there is no room on
// the file system for the new file (ENOSPC, EDQUOT), as the file's own blocks are written
// over; and when the process may write it but no new file can take its name (none may be
// made in its folder, or none of a name the file system takes; the folder has the sticky
// bit and the file another owner; a file is mounted at the name). In place, a kill
// between the write and the cut can leave the new bytes followed by the end of a longer
// previous content.
bool PlatformReplaceFileWhole(const char *path, const char *data, size_t length);

// What PlatformReadFileStart returns where there is no file at the name.
const long long PLATFORM_READ_NO_FILE = -2;

// Reads the start of the regular file at the path into the buffer, at most capacity
// bytes, the links on the way followed as PlatformReplaceFileWhole follows them. The
// count read; PLATFORM_READ_NO_FILE where there is no file at the name (the name, or a
// folder on the way to it, is missing; errno ENOENT), told by the result alone; -1 when
// a file there could not be read (errno set: EACCES for a link that may not be followed,
// EPERM for anything but a regular file at the name, which is not opened, so that a pipe
// without a writer holds nothing up; else what the system said: a read that failed, no
// descriptor left). The open waits, as a plain open does, for another process holding a
// lease on the file. errno is set after everything the call made is gone, so what an
// allocator's free does to it cannot change what the caller is told.
long long PlatformReadFileStart(const char *path, char *buffer, size_t capacity);

} // namespace zelvo_zrk

#endif
