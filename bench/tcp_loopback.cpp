// Loopback round trips through two TCP channels against the same exchange on raw
// sockets, and the cost of one reactor round over ready sockets.
#include <benchmark/benchmark.h>

#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "event/EventHandler.h"
#include "event/SelectReactor.h"
#include "network/Channel.h"
#include "network/NetworkFactory.h"
#include "network/ServiceName.h"
#include "platform/PlatformSocket.h"
#include "tcpnetwork/TcpServer.h"

using namespace zelvo_zrk;

namespace {

// Builds one loopback connection: the server listens on port 0, so the system picks a free port,
// which the client name then takes from it. The listener exists only while the constructor runs;
// only the two channels outlive it.
struct TConnectedPair
{
	TConnectedPair()
	{
		CServiceName serverName("tcp://127.0.0.1:0", true);
		CTcpServer server(&serverName);
		CServiceName clientName(("tcp://127.0.0.1:" + std::to_string(serverName.GetPort())).c_str());
		client.reset(CNetworkFactory::GetInstance()->Connect(&clientName));
		// Accept is retried until it yields a channel.
		while (!accepted)
			accepted.reset(server.Accept());
	}
	std::unique_ptr<CChannel> client;
	std::unique_ptr<CChannel> accepted;
};

// Moves length bytes from one side to the other (both non-blocking).
template <class TWrite, class TRead> void Exchange(TWrite write, TRead read, int length)
{
	// The buffer's contents are never looked at: only the counts of bytes moved matter, and reads
	// take at most 4096 bytes per call.
	char buffer[4096];
	int sent = 0;
	// Non-positive returns are retried at once rather than waited on. All writes finish before any
	// read, so the socket buffers must hold length bytes, as they do for 64 and 4096.
	while (sent < length) {
		int n = write(buffer, length - sent);
		if (n > 0)
			sent += n;
	}
	int received = 0;
	while (received < length) {
		int n = read(buffer, static_cast<int>(sizeof(buffer)));
		if (n > 0)
			received += n;
	}
}

void BM_TcpChannelRoundTrip(benchmark::State &state)
{
	TConnectedPair pair;
	int length = static_cast<int>(state.range(0));
	CChannel *a = pair.client.get();
	CChannel *b = pair.accepted.get();
	for (auto _ : state) {
		Exchange([&](const char *p, int n) { return a->Write(n, p); }, [&](char *p, int n) { return b->Read(n, p); },
			length);
		Exchange([&](const char *p, int n) { return b->Write(n, p); }, [&](char *p, int n) { return a->Read(n, p); },
			length);
	}
	// Each iteration moves length bytes each way, so Arg(4096) counts 8192 bytes.
	state.SetBytesProcessed(state.iterations() * length * 2);
}
BENCHMARK(BM_TcpChannelRoundTrip)->Arg(64)->Arg(4096);

void BM_RawSocketRoundTrip(benchmark::State &state)
{
	TConnectedPair pair;
	int length = static_cast<int>(state.range(0));
	// The raw benchmark sends on the channels' own descriptors, so both round trips share the same
	// connection setup.
	int a = pair.client->GetId();
	int b = pair.accepted->GetId();
	for (auto _ : state) {
		Exchange([&](const char *p, int n) { return static_cast<int>(send(a, p, n, MSG_NOSIGNAL)); },
			[&](char *p, int n) { return static_cast<int>(recv(b, p, n, 0)); }, length);
		Exchange([&](const char *p, int n) { return static_cast<int>(send(b, p, n, MSG_NOSIGNAL)); },
			[&](char *p, int n) { return static_cast<int>(recv(a, p, n, 0)); }, length);
	}
	state.SetBytesProcessed(state.iterations() * length * 2);
}
BENCHMARK(BM_RawSocketRoundTrip)->Arg(64)->Arg(4096);

class CReadyHandler : public CEventHandler
{
public:
	CReadyHandler(CReactor *reactor, int fd) : CEventHandler(reactor), m_nFd(fd) {}
	// HandleInput only counts and never reads, so the byte stays unread and the socket is ready
	// again on every round.
	int HandleInput() override
	{
		m_nCalls++;
		return 0;
	}
	void GetIds(int *readId, int *) override { *readId = m_nFd; }
	int m_nFd;
	long m_nCalls = 0;
};

// One round over handlers whose sockets all hold unread data.
void BM_ReactorRoundReadySockets(benchmark::State &state)
{
	CSelectReactor reactor;
	std::vector<int> fds;
	std::vector<std::unique_ptr<CReadyHandler>> handlers;
	for (int i = 0; i < state.range(0); i++) {
		int pair[2];
		PlatformCreateSocketPair(pair);
		// One byte on pair[1] keeps pair[0] readable for the whole run.
		PlatformSocketWrite(pair[1], "x", 1);
		fds.push_back(pair[0]);
		fds.push_back(pair[1]);
		handlers.emplace_back(new CReadyHandler(&reactor, pair[0]));
		reactor.RegisterIO(handlers.back().get());
	}
	// Each timed iteration is one DispatchIOEvents round over all range(0) ready handlers.
	for (auto _ : state)
		reactor.DispatchIOEvents();
	handlers.clear();
	for (int fd : fds)
		PlatformCloseSocket(fd);
}
BENCHMARK(BM_ReactorRoundReadySockets)->Arg(1)->Arg(16)->Arg(64);

} // namespace
