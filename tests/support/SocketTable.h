// What the system's TCP table (/proc/net/tcp) shows of connections to a loopback port,
// so a test can wait until a connect is under way instead of sleeping for it: a connect
// to a listener whose backlog is full stays in SYN-SENT, and a TLS client's hello to a
// listener that accepts nothing waits unread in the queued connection.
#ifndef TESTS_SUPPORT_SOCKET_TABLE_H
#define TESTS_SUPPORT_SOCKET_TABLE_H

#include <cstdio>
#include <fstream>
#include <string>

namespace socket_table {

// The TCP states of the table that these helpers look for.
const int TCP_ESTABLISHED = 0x01;
const int TCP_SYN_SENT = 0x02;

// Calls visit(localPort, remotePort, state, receiveQueue) for each IPv4 TCP socket.
template <class Visit>
void ForEachSocket(Visit visit)
{
	std::ifstream table("/proc/net/tcp");
	std::string line;
	std::getline(table, line); // the heading
	while (std::getline(table, line)) {
		unsigned local = 0, localPort = 0, remote = 0, remotePort = 0, state = 0, sendQueue = 0, receiveQueue = 0;
		if (sscanf(line.c_str(), " %*d: %x:%x %x:%x %x %x:%x", &local, &localPort, &remote, &remotePort, &state,
				&sendQueue, &receiveQueue) == 7)
			visit(static_cast<int>(localPort), static_cast<int>(remotePort), static_cast<int>(state),
				static_cast<int>(receiveQueue));
	}
}

} // namespace socket_table

// Connects to the port that still wait for the peer's answer (SYN-SENT).
inline int ConnectsWaitingOn(int port)
{
	int count = 0;
	socket_table::ForEachSocket([&](int, int remotePort, int state, int) {
		if (remotePort == port && state == socket_table::TCP_SYN_SENT)
			count++;
	});
	return count;
}

// Connections to the listening port, not accepted yet or accepted, whose peer has sent
// bytes that nobody has read (a TLS client's hello to a front that never answers).
inline int UnreadConnectionsOn(int port)
{
	int count = 0;
	socket_table::ForEachSocket([&](int localPort, int, int state, int receiveQueue) {
		if (localPort == port && state == socket_table::TCP_ESTABLISHED && receiveQueue > 0)
			count++;
	});
	return count;
}

#endif
