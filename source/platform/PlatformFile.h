// Linux layer for files written without streams: in place through memory, a shared
// mapping of the start of an open file (mmap with MAP_SHARED), whose stores reach the
// file's pages in the page cache as a write() would, so a process that dies after a store
// leaves the file as if it had written it; and records written whole with write calls.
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

} // namespace zelvo_zrk

#endif
