// A port P such that P and P+1 are both free for datagram sockets now: the UDP and
// multicast pairs receive on P and P+1, so a test cannot let the system choose one
// port for them.
#ifndef TESTS_SUPPORT_DATAGRAM_PORTS_H
#define TESTS_SUPPORT_DATAGRAM_PORTS_H

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/PlatformSocket.h"

// 0 when no pair was found.
inline int FreeDatagramPortPair()
{
	for (int attempt = 0; attempt < 100; attempt++) {
		int first = zelvo_zrk::PlatformCreateSocket(SOCK_DGRAM);
		int second = zelvo_zrk::PlatformCreateSocket(SOCK_DGRAM);
		uint16_t port = 0;
		bool found = first > 2 && second > 2 && zelvo_zrk::PlatformBind(first, htonl(INADDR_ANY), 0) &&
			zelvo_zrk::PlatformLocalAddress(first, nullptr, &port) && port < 65535 &&
			zelvo_zrk::PlatformBind(second, htonl(INADDR_ANY), static_cast<uint16_t>(port + 1));
		zelvo_zrk::PlatformCloseSocket(first);
		zelvo_zrk::PlatformCloseSocket(second);
		if (found)
			return port;
	}
	return 0;
}

#endif
