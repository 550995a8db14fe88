// Linux layer for datagram sockets: socket options of UDP and IPv4 multicast, one
// datagram per receive or send, and the computer's own IPv4 addresses. The sockets
// themselves come from PlatformCreateSocket(SOCK_DGRAM).
#ifndef ZRK_PLATFORM_DATAGRAM_H
#define ZRK_PLATFORM_DATAGRAM_H

#include <cstdint>
#include <vector>

namespace zelvo_zrk {

// The other port of a datagram pair, P+1, in the 16 bits a socket uses; any int port,
// however large, gives a port (the largest wraps to 0).
inline uint16_t NextPort(int port)
{
	return static_cast<uint16_t>(static_cast<unsigned>(port) + 1u);
}

// Each returns false when the system refuses the option (errno set).
bool PlatformSetBroadcast(int fd);
// IP_MULTICAST_TTL, handed to the system as a 4-byte integer or as a 1-byte value.
bool PlatformSetMulticastTtl(int fd, int ttl, bool oneByte);
// IP_MULTICAST_IF: the local address (network order) multicast datagrams leave from.
bool PlatformSetMulticastInterface(int fd, uint32_t localAddress);
// IP_ADD_MEMBERSHIP of the group on the interface of the local address (network order).
bool PlatformJoinMulticastGroup(int fd, uint32_t group, uint32_t localAddress);
// IP_MULTICAST_ALL: off, a socket receives the datagrams of the groups it joined
// itself only, not those of every group some other socket joined on its port.
bool PlatformSetMulticastAll(int fd, bool all);
// SO_RCVBUF / SO_SNDBUF (the system may keep a smaller size within its limits).
bool PlatformSetReceiveBuffer(int fd, int size);
bool PlatformSetSendBuffer(int fd, int size);

// One recvfrom of a whole datagram, with the framework's result convention:
//   > 0  the datagram's length; its sender's address (network order) and port (host
//        order) are stored where the pointers are not null;
//   0    nothing to read now (EAGAIN, EWOULDBLOCK, EINTR, or a failure that left errno
//        0), or a datagram was dropped: an empty one, or one longer than size (which
//        would arrive cut short). *droppedLength is then the dropped datagram's length
//        (0 or above size), and -1 when nothing was dropped;
//   -1   the call failed (errno set).
int PlatformReceiveDatagram(int fd, char *buffer, int size, uint32_t *address, uint16_t *port, int *droppedLength);
// One sendto of length bytes to a network-order address and host-order port: length
// when sent, 0 when the socket cannot take it now (EAGAIN, EWOULDBLOCK, EINTR, ENOBUFS),
// -1 when the call failed (errno set). Never raises SIGPIPE.
int PlatformSendDatagram(int fd, const char *data, int length, uint32_t address, uint16_t port);

// The computer's IPv4 addresses (network order) of the interfaces that are up, as the
// system lists them, with the loopback addresses after all others (as a host-name
// look-up lists the adapters' addresses). False when the system cannot list them.
bool PlatformListLocalAddresses(std::vector<uint32_t> *addresses);

} // namespace zelvo_zrk

#endif
