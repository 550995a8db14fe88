#include "platform/PlatformDatagram.h"

#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/PlatformSocket.h"

namespace zelvo_zrk {

namespace {

bool SetIntOption(int fd, int level, int name, int value)
{
	return setsockopt(fd, level, name, &value, sizeof(value)) == 0;
}

// Linux caps SO_RCVBUF and SO_SNDBUF at the system's limits (net.core.rmem_max,
// wmem_max); a process allowed to go beyond them gets the whole size through the
// FORCE options. The result is that of the plain option.
bool SetBufferSize(int fd, int name, int forceName, int size)
{
	if (!SetIntOption(fd, SOL_SOCKET, name, size))
		return false;
	int granted = 0;
	socklen_t length = sizeof(granted);
	// The system reports twice the size it was given (the bookkeeping overhead).
	if (getsockopt(fd, SOL_SOCKET, name, &granted, &length) == 0 && granted / 2 < size) {
		int saved = errno;
		SetIntOption(fd, SOL_SOCKET, forceName, size);
		errno = saved;
	}
	return true;
}

} // namespace

bool PlatformSetBroadcast(int fd)
{
	return SetIntOption(fd, SOL_SOCKET, SO_BROADCAST, 1);
}

bool PlatformSetMulticastTtl(int fd, int ttl, bool oneByte)
{
	if (oneByte) {
		unsigned char value = static_cast<unsigned char>(ttl);
		return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof(value)) == 0;
	}
	return SetIntOption(fd, IPPROTO_IP, IP_MULTICAST_TTL, ttl);
}

bool PlatformSetMulticastInterface(int fd, uint32_t localAddress)
{
	struct in_addr local;
	local.s_addr = localAddress;
	return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof(local)) == 0;
}

bool PlatformJoinMulticastGroup(int fd, uint32_t group, uint32_t localAddress)
{
	struct ip_mreq request;
	memset(&request, 0, sizeof(request));
	request.imr_multiaddr.s_addr = group;
	request.imr_interface.s_addr = localAddress;
	return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) == 0;
}

bool PlatformSetMulticastAll(int fd, bool all)
{
	return SetIntOption(fd, IPPROTO_IP, IP_MULTICAST_ALL, all ? 1 : 0);
}

bool PlatformSetReceiveBuffer(int fd, int size)
{
	return SetBufferSize(fd, SO_RCVBUF, SO_RCVBUFFORCE, size);
}

bool PlatformSetSendBuffer(int fd, int size)
{
	return SetBufferSize(fd, SO_SNDBUF, SO_SNDBUFFORCE, size);
}

int PlatformReceiveDatagram(int fd, char *buffer, int size, uint32_t *address, uint16_t *port, int *droppedLength)
{
	if (droppedLength != nullptr)
		*droppedLength = -1;
	if (size <= 0)
		return 0;
	if (buffer == nullptr) {
		errno = EFAULT;
		return -1;
	}
	struct sockaddr_in sender;
	socklen_t senderLength = sizeof(sender);
	memset(&sender, 0, sizeof(sender));
	errno = 0;
	// MSG_TRUNC makes the call return the datagram's whole length, so one that did not
	// fit is seen as such instead of being taken as a shorter datagram.
	ssize_t n = recvfrom(fd, buffer, static_cast<size_t>(size), MSG_TRUNC, reinterpret_cast<struct sockaddr *>(&sender),
		&senderLength);
	if (n < 0) {
		if (errno == 0 || PlatformNothingMovedNow(errno))
			return 0;
		return -1;
	}
	if (n == 0 || n > size) {
		// A datagram socket is never closed by its peer: an empty datagram is no end of
		// the stream, and a cut one is no package. Both are dropped.
		if (droppedLength != nullptr)
			*droppedLength = n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n);
		return 0;
	}
	if (senderLength >= static_cast<socklen_t>(sizeof(sender)) && sender.sin_family == AF_INET) {
		if (address != nullptr)
			*address = sender.sin_addr.s_addr;
		if (port != nullptr)
			*port = ntohs(sender.sin_port);
	}
	return static_cast<int>(n);
}

int PlatformSendDatagram(int fd, const char *data, int length, uint32_t address, uint16_t port)
{
	if (length <= 0)
		return 0;
	if (data == nullptr) {
		errno = EFAULT;
		return -1;
	}
	struct sockaddr_in peer;
	memset(&peer, 0, sizeof(peer));
	peer.sin_family = AF_INET;
	peer.sin_addr.s_addr = address;
	peer.sin_port = htons(port);
	ssize_t n = sendto(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<struct sockaddr *>(&peer),
		sizeof(peer));
	if (n >= 0)
		return static_cast<int>(n);
	if (PlatformNothingMovedNow(errno) || errno == ENOBUFS)
		return 0;
	return -1;
}

bool PlatformListLocalAddresses(std::vector<uint32_t> *addresses)
{
	addresses->clear();
	struct ifaddrs *list = nullptr;
	if (getifaddrs(&list) != 0)
		return false;
	std::vector<uint32_t> loopback;
	for (struct ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
		if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
			continue;
		if ((entry->ifa_flags & IFF_UP) == 0)
			continue;
		struct sockaddr_in ipv4;
		memcpy(&ipv4, entry->ifa_addr, sizeof(ipv4));
		uint32_t address = ipv4.sin_addr.s_addr;
		if ((entry->ifa_flags & IFF_LOOPBACK) != 0)
			loopback.push_back(address);
		else
			addresses->push_back(address);
	}
	freeifaddrs(list);
	addresses->insert(addresses->end(), loopback.begin(), loopback.end());
	return true;
}

} // namespace zelvo_zrk
