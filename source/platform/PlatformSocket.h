// Linux layer for sockets: IPv4 TCP and datagram sockets that never leak into child
// processes, never raise SIGPIPE and never take descriptors 0 to 2 (so 0 can mean
// "no socket"), reads and writes with the framework's result convention, address
// texts, and readiness through poll.
#ifndef ZRK_PLATFORM_SOCKET_H
#define ZRK_PLATFORM_SOCKET_H

#include <cstdint>
#include <poll.h>

namespace zelvo_zrk {

// Room for a dotted IPv4 text with its terminating zero.
const int PLATFORM_ADDRESS_TEXT_LENGTH = 16;

// Nothing to start on Linux; true when sockets can be used.
bool PlatformSocketStartup();

// A new IPv4 socket (SOCK_STREAM or SOCK_DGRAM), close-on-exec, at descriptor 3 or
// above. -1 when the system refuses (for example at the descriptor limit; errno set).
int PlatformCreateSocket(int type);

// A connected pair of local stream sockets, close-on-exec and non-blocking, both at
// descriptor 3 or above. False when the system refuses (errno set).
bool PlatformCreateSocketPair(int fds[2]);

// Accepts one pending connection (close-on-exec, at descriptor 3 or above); -1 when
// none is pending or the accept failed (errno set).
int PlatformAccept(int listenFd);

// Closes a socket above 0; descriptors 0 to 2 are never ours and are left alone.
void PlatformCloseSocket(int fd);

// Ends a stream connection (or a connect in progress) and closes the socket, in the
// process that owns it: ownerProcess is the owner's PlatformProcessIdentity. There the
// connection is shut down both ways first, so the peer sees it end at once even while a
// forked child still holds a copy of the descriptor (a connect in progress is aborted).
// In any other process, one that only inherited the descriptor, the socket is only
// closed: the owner's connection goes on. Errors of the shutdown (a socket that never
// connected, a peer already gone) are ignored.
void PlatformEndConnection(int fd, uint64_t ownerProcess);

// fcntl(O_NONBLOCK) on or off, retried while interrupted. False on failure (errno set).
bool PlatformSetNonBlocking(int fd, bool nonBlocking);

bool PlatformSetReuseAddress(int fd);
bool PlatformSetNoDelay(int fd);

// The framework's result convention for one read or write:
//   > 0  the bytes moved;
//   0    nothing can move now (EAGAIN, EWOULDBLOCK, EINTR; for reads also a failure
//        that left errno 0);
//   -1   the peer closed (a read of 0 bytes) or the call failed; errno tells which.
// Writes use MSG_NOSIGNAL: a closed peer gives -1 with EPIPE, never a signal.
int PlatformSocketRead(int fd, char *buffer, int size);
int PlatformSocketWrite(int fd, const char *data, int length);

// The errno of the calling thread, read as the "last socket error".
int PlatformLastSocketError();

// Whether a socket error means only that nothing moved now (the call would block, or a
// signal broke into it): EAGAIN, EWOULDBLOCK or EINTR.
bool PlatformNothingMovedNow(int error);

// Dotted text to a network-order address; false when the text is not a dotted IPv4
// address (no name look-up).
bool PlatformParseAddress(const char *text, uint32_t *address);
// A network-order address as dotted text into a buffer of at least
// PLATFORM_ADDRESS_TEXT_LENGTH bytes (always terminated).
void PlatformFormatAddress(uint32_t address, char *text, int size);

// Binds to a network-order address and a host-order port.
bool PlatformBind(int fd, uint32_t address, uint16_t port);
bool PlatformListen(int fd, int backlog);

// Starts a connect to a network-order address and host-order port. 1: connected at
// once; 0: in progress (wait for writability, then PlatformConnectResult); -1: failed
// at once (refused, unreachable; errno set).
int PlatformStartConnect(int fd, uint32_t address, uint16_t port);
// After writability: the pending error of the socket (SO_ERROR), 0 once connected.
int PlatformConnectResult(int fd);

// Local and peer addresses (network-order address, host-order port); false when the
// socket has none.
bool PlatformLocalAddress(int fd, uint32_t *address, uint16_t *port);
bool PlatformPeerAddress(int fd, uint32_t *address, uint16_t *port);

// Waits until the socket is readable or writable, at most timeoutMs milliseconds
// (interruptions do not shorten or lengthen the wait). 1: ready (also when the socket
// reports an error or hang-up, which the next call then sees); 0: timed out;
// -1: the wait itself failed.
int PlatformWaitReadable(int fd, int timeoutMs);
int PlatformWaitWritable(int fd, int timeoutMs);

// The same waits, ended early when the cancel socket (above 0; 0 for none) becomes
// readable: -2 then. Another thread cancels a blocking connect this way.
int PlatformWaitReadableUnless(int fd, int cancelFd, int timeoutMs);
int PlatformWaitWritableUnless(int fd, int cancelFd, int timeoutMs);

// One poll over the entries; the number of entries with events, 0 on time-out or when
// a signal interrupted the wait, -1 when poll failed (errno set).
int PlatformPoll(struct pollfd *entries, int count, int timeoutMs);

} // namespace zelvo_zrk

#endif
