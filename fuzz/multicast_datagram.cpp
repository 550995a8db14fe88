// Datagrams into a multicast client session: arbitrary bytes, cut into datagrams, are
// sent through a datagram socket pair, read by the session's channel and taken through
// the channel protocol and the FTDC protocol to the callback.
//
// Input: records of a 2-byte big-endian length and that many bytes (the last record takes
// what is left); each record is one datagram, possibly empty or longer than a package.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "event/SelectReactor.h"
#include "ftdprotocol/MulticastSession.h"
#include "platform/PlatformSocket.h"
#include "udpnetwork/UdpChannel.h"

using namespace zelvo_zrk;

namespace {

class CTouchingCallback : public CMDMultiSessionCallback
{
public:
	int HandlePackage(CFTDCPackage *package, CMulticastClientApi *, int) override
	{
		Touch(package);
		return static_cast<int>(package->GetTID() & 1) - 1; // sometimes a refusal
	}
	void OnHeartbeat(CFTDCPackage *package) override { Touch(package); }
	void OnTimeout() override {}
	void Reset() override {}

	void Touch(CFTDCPackage *package)
	{
		if (package->GetHeader() == nullptr)
			__builtin_trap();
		volatile unsigned sum = package->GetTID() + package->GetSequenceSeries() + package->GetRequestId();
		for (int i = 0; i < package->Length(); i++)
			sum = sum + static_cast<unsigned char>(package->Address()[i]);
		(void)sum;
	}
};

struct TFixture
{
	TFixture()
	{
		int fds[2];
		if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
			__builtin_trap();
		int size = 1 << 20;
		setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
		nSender = fds[1];
		pSession = new CMulticastSessionExtend(&reactor, new CUdpChannel(fds[0], "127.0.0.1", 1), false, 0, 1000);
		pSession->RegisterCallback(&callback);
	}
	CSelectReactor reactor; // never started: nothing is polled, posted events wait
	CTouchingCallback callback;
	CMulticastSessionExtend *pSession;
	int nSender;
};

TFixture *Fixture()
{
	static TFixture *fixture = new TFixture;
	return fixture;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	TFixture *fixture = Fixture();
	size_t offset = 0;
	int datagrams = 0;
	while (offset < size && datagrams < 16) {
		size_t length = size - offset;
		if (length >= 2) {
			size_t wanted = (static_cast<size_t>(data[offset]) << 8) | data[offset + 1];
			offset += 2;
			length = size - offset;
			if (wanted < length)
				length = wanted;
		} else {
			offset += length;
			length = 0;
		}
		send(fixture->nSender, data + offset, length, 0);
		offset += length;
		datagrams++;
		fixture->pSession->HandleInput();
	}
	// Whatever is left unread (a refusal stops a round) is read now.
	for (int i = 0; i < 16; i++)
		fixture->pSession->HandleInput();
	fixture->pSession->OnTimer(MULTICAST_TIMER_CHECK);
	return 0;
}
