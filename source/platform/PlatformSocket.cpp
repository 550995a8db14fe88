/*
 * Wraps Linux socket calls for IPv4: every descriptor made here is close-on-exec and moved above
 * 2, reads and writes fold errno into the framework's three-way result, and waits go through poll
 * against a deadline on the monotonic clock. WaitFor serves the four wait functions, FillAddress
 * and ReadAddress convert between sockaddr_in and a network-order address with a host-order port,
 * and PlatformEndConnection compares process identities before shutting a connection down.
 */
#include "platform/PlatformSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/PlatformThread.h"

namespace zelvo_zrk {

namespace {

// Descriptors 0 to 2 are moved to 3 or above (close-on-exec kept), so a socket id of 0
// keeps meaning "none" and standard input, output and error are never a socket of ours.
int MoveAboveStandardDescriptors(int fd)
{
	if (fd < 0 || fd > 2)
		return fd;
	// F_DUPFD_CLOEXEC takes the lowest free descriptor from 3 up; the original is closed even when
	// that fails, with the dup's errno kept across the close, so a failure returns -1 with nothing
	// left open.
	int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
	int saved = errno;
	close(fd);
	errno = saved;
	return moved;
}

uint64_t MonotonicMs()
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	// Seconds and nanoseconds as whole milliseconds: 2 s and 750,000,000 ns give 2750.
	return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec / 1000000);
}

// Waits for the events on fd; with a cancel socket above 0, also for that socket to
// become readable, which ends the wait with -2.
int WaitFor(int fd, short events, int timeoutMs, int cancelFd = 0)
{
	// A negative time-out becomes 0: one poll that does not block.
	if (timeoutMs < 0)
		timeoutMs = 0;
	// The deadline is fixed once, so an interrupted poll waits only what is left: 500 ms
	// interrupted after 200 ms polls again for 300.
	uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs);
	for (;;) {
		struct pollfd entries[2];
		entries[0].fd = fd;
		entries[0].events = events;
		entries[0].revents = 0;
		entries[1].fd = cancelFd;
		entries[1].events = POLLIN;
		entries[1].revents = 0;
		nfds_t count = cancelFd > 0 ? 2 : 1;
		uint64_t now = MonotonicMs();
		int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
		int rc = poll(entries, count, left);
		if (rc > 0) {
			// The cancel socket is checked first, so it wins when both are ready.
			if (count == 2 && entries[1].revents != 0)
				return -2;
			// Error and hang-up events still return 1, leaving them to the next read or write;
			// only an invalid descriptor fails here.
			if (entries[0].revents & POLLNVAL) {
				errno = EBADF;
				return -1;
			}
			return 1;
		}
		if (rc == 0)
			return 0;
		if (errno != EINTR)
			return -1;
	}
}

void FillAddress(struct sockaddr_in *sa, uint32_t address, uint16_t port)
{
	memset(sa, 0, sizeof(*sa));
	sa->sin_family = AF_INET;
	sa->sin_addr.s_addr = address;
	sa->sin_port = htons(port);
}

bool ReadAddress(const struct sockaddr_in &sa, socklen_t length, uint32_t *address, uint16_t *port)
{
	if (length < static_cast<socklen_t>(sizeof(sa)) || sa.sin_family != AF_INET)
		return false;
	if (address != nullptr)
		*address = sa.sin_addr.s_addr;
	if (port != nullptr)
		*port = ntohs(sa.sin_port);
	return true;
}

} // namespace

bool PlatformSocketStartup()
{
	return true;
}

int PlatformCreateSocket(int type)
{
	int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return -1;
	return MoveAboveStandardDescriptors(fd);
}

bool PlatformCreateSocketPair(int fds[2])
{
	int pair[2];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
		return false;
	pair[0] = MoveAboveStandardDescriptors(pair[0]);
	pair[1] = MoveAboveStandardDescriptors(pair[1]);
	// A failed move has already closed its original and left -1, which PlatformCloseSocket skips,
	// so only the other socket is closed.
	if (pair[0] < 0 || pair[1] < 0) {
		int saved = errno;
		PlatformCloseSocket(pair[0]);
		PlatformCloseSocket(pair[1]);
		errno = saved;
		return false;
	}
	fds[0] = pair[0];
	fds[1] = pair[1];
	return true;
}

int PlatformAccept(int listenFd)
{
	int fd;
	do {
		// Retried while interrupted; on a non-blocking listener no pending connection gives -1
		// with EAGAIN.
		fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
	} while (fd < 0 && errno == EINTR);
	if (fd < 0)
		return -1;
	return MoveAboveStandardDescriptors(fd);
}

void PlatformCloseSocket(int fd)
{
	// close is not retried on EINTR: on Linux the descriptor is gone either way.
	if (fd > 2)
		close(fd);
}

void PlatformEndConnection(int fd, uint64_t ownerProcess)
{
	if (fd <= 2)
		return;
	// close alone ends the connection only with the last descriptor of it, which a forked
	// child may keep for as long as it lives.
	if (ownerProcess == PlatformProcessIdentity()) {
		// errno is kept across the shutdown, whose errors are ignored.
		int saved = errno;
		shutdown(fd, SHUT_RDWR);
		errno = saved;
	}
	PlatformCloseSocket(fd);
}

bool PlatformSetNonBlocking(int fd, bool nonBlocking)
{
	int flags;
	do {
		flags = fcntl(fd, F_GETFL);
	} while (flags < 0 && errno == EINTR);
	if (flags < 0)
		return false;
	int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
	// An unchanged flag set skips the second fcntl.
	if (wanted == flags)
		return true;
	int rc;
	do {
		rc = fcntl(fd, F_SETFL, wanted);
	} while (rc < 0 && errno == EINTR);
	return rc == 0;
}

bool PlatformSetReuseAddress(int fd)
{
	int on = 1;
	return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0;
}

bool PlatformSetNoDelay(int fd)
{
	int on = 1;
	return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0;
}

int PlatformSocketRead(int fd, char *buffer, int size)
{
	if (size <= 0)
		return 0;
	if (buffer == nullptr) {
		errno = EFAULT;
		return -1;
	}
	// errno is cleared first so a failing recv that sets none counts as nothing moved rather than
	// a failure.
	errno = 0;
	ssize_t n = recv(fd, buffer, static_cast<size_t>(size), 0);
	if (n > 0)
		return static_cast<int>(n);
	// A read of 0 bytes means the peer closed; it gives -1 with errno still 0.
	if (n == 0)
		return -1;
	if (errno == 0 || PlatformNothingMovedNow(errno))
		return 0;
	return -1;
}

int PlatformSocketWrite(int fd, const char *data, int length)
{
	if (length <= 0)
		return 0;
	if (data == nullptr) {
		errno = EFAULT;
		return -1;
	}
	// MSG_NOSIGNAL makes a closed peer give EPIPE instead of SIGPIPE; a partial send returns the
	// count moved.
	ssize_t n = send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
	if (n >= 0)
		return static_cast<int>(n);
	if (PlatformNothingMovedNow(errno))
		return 0;
	return -1;
}

bool PlatformNothingMovedNow(int error)
{
	return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

int PlatformLastSocketError()
{
	return errno;
}

bool PlatformParseAddress(const char *text, uint32_t *address)
{
	if (text == nullptr)
		return false;
	struct in_addr parsed;
	if (inet_pton(AF_INET, text, &parsed) != 1)
		return false;
	*address = parsed.s_addr;
	return true;
}

void PlatformFormatAddress(uint32_t address, char *text, int size)
{
	if (text == nullptr || size <= 0)
		return;
	char buffer[INET_ADDRSTRLEN];
	struct in_addr value;
	value.s_addr = address;
	if (inet_ntop(AF_INET, &value, buffer, sizeof(buffer)) == nullptr)
		strcpy(buffer, "0.0.0.0");
	strncpy(text, buffer, static_cast<size_t>(size) - 1);
	text[size - 1] = '\0';
}

bool PlatformBind(int fd, uint32_t address, uint16_t port)
{
	struct sockaddr_in sa;
	FillAddress(&sa, address, port);
	return bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa)) == 0;
}

bool PlatformListen(int fd, int backlog)
{
	return listen(fd, backlog) == 0;
}

int PlatformStartConnect(int fd, uint32_t address, uint16_t port)
{
	struct sockaddr_in sa;
	FillAddress(&sa, address, port);
	if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa)) == 0)
		return 1;
	// An interrupted connect goes on in the background, like one in progress.
	if (errno == EINPROGRESS || errno == EINTR || errno == EAGAIN)
		return 0;
	return -1;
}

int PlatformConnectResult(int fd)
{
	int error = 0;
	socklen_t length = sizeof(error);
	if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
		return errno != 0 ? errno : EBADF;
	return error;
}

bool PlatformLocalAddress(int fd, uint32_t *address, uint16_t *port)
{
	struct sockaddr_in sa;
	socklen_t length = sizeof(sa);
	memset(&sa, 0, sizeof(sa));
	if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&sa), &length) != 0)
		return false;
	// ReadAddress rejects a result shorter than sockaddr_in or of another family, so a non-IPv4
	// socket gives false.
	return ReadAddress(sa, length, address, port);
}

bool PlatformPeerAddress(int fd, uint32_t *address, uint16_t *port)
{
	struct sockaddr_in sa;
	socklen_t length = sizeof(sa);
	memset(&sa, 0, sizeof(sa));
	if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&sa), &length) != 0)
		return false;
	return ReadAddress(sa, length, address, port);
}

int PlatformWaitReadable(int fd, int timeoutMs)
{
	return WaitFor(fd, POLLIN, timeoutMs);
}

int PlatformWaitWritable(int fd, int timeoutMs)
{
	return WaitFor(fd, POLLOUT, timeoutMs);
}

int PlatformWaitReadableUnless(int fd, int cancelFd, int timeoutMs)
{
	return WaitFor(fd, POLLIN, timeoutMs, cancelFd);
}

int PlatformWaitWritableUnless(int fd, int cancelFd, int timeoutMs)
{
	return WaitFor(fd, POLLOUT, timeoutMs, cancelFd);
}

int PlatformPoll(struct pollfd *entries, int count, int timeoutMs)
{
	int rc = poll(entries, static_cast<nfds_t>(count), timeoutMs);
	// An interrupted poll returns 0, as a time-out does, so the caller cannot tell them apart.
	if (rc < 0 && errno == EINTR)
		return 0;
	return rc;
}

} // namespace zelvo_zrk
