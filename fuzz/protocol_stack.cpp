// One received byte stream through a whole FTDC session: the channel protocol, XMP
// framing and heartbeat notices, the compress layer's expansion, FTDC validation,
// subscriber sequence checks, version conversion and the response handler.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "channelprotocol/ChannelProtocol.h"
#include "event/EventIds.h"
#include "event/Reactor.h"
#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/FTDCSession.h"
#include "network/Channel.h"

using namespace zelvo_zrk;

namespace {

// A reactor whose loop never runs: sent events run at once, posted ones are drained here.
class CFuzzReactor : public CReactor
{
public:
	void DispatchIOEvents() override {}
	void Drain()
	{
		TEvent event;
		while (m_queue.Get(event)) {
			if (event.pHandler != nullptr)
				event.pHandler->HandleEvent(event.nEventID, event.dwParam, event.pParam);
			else if (event.nEventID == EVENT_DISPATCHER_SET_TIMER || event.nEventID == EVENT_DISPATCHER_KILL_TIMER)
				delete static_cast<TTimerRequest *>(event.pParam);
		}
	}
};

// Hands out the stream in reads of a fixed size, then reports the peer closed.
class CStreamChannel : public CChannel
{
public:
	CStreamChannel(const uint8_t *data, size_t size, int chunk)
		: CChannel(CT_STREAM, 1000), m_pData(data), m_nSize(size), m_nPos(0), m_nChunk(chunk)
	{
	}
	~CStreamChannel() override { Disconnect(); }
	int ReadImp(int size, char *buffer) override
	{
		if (m_nPos >= m_nSize)
			return -1;
		size_t n = m_nSize - m_nPos;
		if (n > static_cast<size_t>(size))
			n = static_cast<size_t>(size);
		if (n > static_cast<size_t>(m_nChunk))
			n = static_cast<size_t>(m_nChunk);
		memcpy(buffer, m_pData + m_nPos, n);
		m_nPos += n;
		return static_cast<int>(n);
	}
	int WriteImp(int length, const char *) override { return length; }
	bool AvailableImp(int *, int *) override { return true; }
	bool DisconnectImp() override { return false; }
	bool CheckConnectionImp() override { return true; }

private:
	const uint8_t *m_pData;
	size_t m_nSize;
	size_t m_nPos;
	int m_nChunk;
};

// Walks every field of a package copied into an exact-size buffer, so a read past the
// package shows.
void Walk(CFTDCPackage *package)
{
	std::vector<char> bytes(package->Address(), package->Address() + package->Length());
	CFTDCPackage copy;
	copy.AttachBuffer(bytes.data(), static_cast<int>(bytes.size()));
	for (CFieldIterator it = copy.GetFieldIterator(); !it.IsEnd(); it.Next()) {
		if (it.GetFieldSize() > 0) {
			volatile char last = it.GetFieldData()[it.GetFieldSize() - 1];
			(void)last;
		}
	}
	volatile uint32_t tid = package->GetTID() + package->GetSequenceNo() + package->GetRequestId();
	(void)tid;
}

class CSubscriber : public CFTDCSubscriber
{
public:
	explicit CSubscriber(uint16_t series) : m_nSeries(series), m_nCount(0) {}
	void SetCommPhaseNo(uint16_t) override {}
	uint16_t GetSequenceSeries() override { return m_nSeries; }
	int GetReceivedCount() override { return m_nCount; }
	void HandleMessage(CFTDCPackage *package) override
	{
		Walk(package);
		m_nCount++;
	}
	uint16_t m_nSeries;
	int m_nCount;
};

class CHandler : public CFtdcRspCallback, public CSessionCallback
{
public:
	int HandleResponse(CFTDCPackage *package, CFTDCSession *) override
	{
		Walk(package);
		return 0;
	}
	void OnSessionConnected(CSession *) override {}
	void OnSessionDisconnected(CSession *, int) override { m_bEnded = true; }
	void OnSessionWarning(CSession *, int, int) override {}
	bool m_bEnded = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static CFuzzReactor reactor;
	if (size < 1)
		return 0;
	// The first byte chooses how the stream is cut into reads.
	int chunk = data[0] + 1;
	CStreamChannel *channel = new CStreamChannel(data + 1, size - 1, chunk);
	CFTDCSession *session = new CFTDCSession(&reactor, channel);
	CHandler handler;
	CSubscriber dialog(1), topic(3);
	session->SetCallback(&handler);
	session->SetRspHandler(&handler);
	session->RegisterSubscriber(&dialog);
	session->RegisterSubscriber(&topic);

	while (channel->IsConnected())
		session->HandleInput();
	reactor.Drain();
	if (!handler.m_bEnded)
		delete session;
	reactor.Drain();
	return 0;
}
