// Loopback addresses that fail a connect in a known way: a port that refuses at once
// (bound, not listening), and a listener whose backlog is full, so a further connect
// hangs until its time-out (the SYN is dropped).
#ifndef TESTS_SUPPORT_CONNECT_TARGETS_H
#define TESTS_SUPPORT_CONNECT_TARGETS_H

#include <memory>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "network/Channel.h"
#include "network/ServiceName.h"
#include "platform/PlatformSocket.h"
#include "support/WaitFor.h"
#include "tcpnetwork/TcpServer.h"

inline uint32_t LoopbackAddress()
{
	uint32_t address = 0;
	zelvo_zrk::PlatformParseAddress("127.0.0.1", &address);
	return address;
}

inline std::string TcpLocation(int port)
{
	return "tcp://127.0.0.1:" + std::to_string(port);
}

// A TCP listener on 127.0.0.1 whose connections the test accepts.
class CListener
{
public:
	CListener() : m_name("tcp://127.0.0.1:0", true), m_server(&m_name) {}
	int GetPort() const { return m_name.GetPort(); }
	std::string Location() const { return TcpLocation(GetPort()); }
	// The next accepted connection, or null after the deadline.
	std::unique_ptr<zelvo_zrk::CChannel> Accept(int timeoutMs = 10000)
	{
		zelvo_zrk::CChannel *channel = nullptr;
		WaitFor([&] { return (channel = m_server.Accept()) != nullptr; }, timeoutMs);
		return std::unique_ptr<zelvo_zrk::CChannel>(channel);
	}

private:
	zelvo_zrk::CServiceName m_name;
	zelvo_zrk::CTcpServer m_server;
};

// A bound socket that does not listen: the system refuses connects to its port.
class CClosedPort
{
public:
	CClosedPort()
	{
		m_nFd = zelvo_zrk::PlatformCreateSocket(SOCK_STREAM);
		zelvo_zrk::PlatformBind(m_nFd, LoopbackAddress(), 0);
		uint16_t port = 0;
		zelvo_zrk::PlatformLocalAddress(m_nFd, nullptr, &port);
		m_nPort = port;
	}
	~CClosedPort() { zelvo_zrk::PlatformCloseSocket(m_nFd); }
	int GetPort() const { return m_nPort; }

private:
	int m_nFd;
	int m_nPort;
};

// A listener that never accepts, with its accept queue filled by connections of its
// own: a further connect to it stays in progress.
class CFullBacklogListener
{
public:
	CFullBacklogListener()
	{
		m_nFd = zelvo_zrk::PlatformCreateSocket(SOCK_STREAM);
		zelvo_zrk::PlatformBind(m_nFd, LoopbackAddress(), 0);
		zelvo_zrk::PlatformListen(m_nFd, 0);
		uint16_t port = 0;
		zelvo_zrk::PlatformLocalAddress(m_nFd, nullptr, &port);
		m_nPort = port;
		// Fill the queue: the first connect that does not complete shows it is full.
		for (int i = 0; i < 64 && !m_bFull; i++) {
			int fd = zelvo_zrk::PlatformCreateSocket(SOCK_STREAM);
			zelvo_zrk::PlatformSetNonBlocking(fd, true);
			m_fillers.push_back(fd);
			int started = zelvo_zrk::PlatformStartConnect(fd, LoopbackAddress(), m_nPort);
			if (started == 0 && zelvo_zrk::PlatformWaitWritable(fd, 200) == 0)
				m_bFull = true;
		}
	}
	~CFullBacklogListener()
	{
		for (int fd : m_fillers)
			zelvo_zrk::PlatformCloseSocket(fd);
		zelvo_zrk::PlatformCloseSocket(m_nFd);
	}
	int GetPort() const { return m_nPort; }
	// False when the system accepted every filler (a connect would not hang).
	bool IsFull() const { return m_bFull; }

private:
	int m_nFd;
	int m_nPort;
	bool m_bFull = false;
	std::vector<int> m_fillers;
};

#endif
