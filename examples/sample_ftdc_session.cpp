// The framework end to end on one machine: a small test front publishes depth market
// data on the public topic (series 3); a client keeps a session to it through a session
// factory on the library's connect thread, subscribes to the topic from the start and
// prints what arrives, then both sides shut down cleanly.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "channelprotocol/SessionFactory.h"
#include "event/SelectReactor.h"
#include "flow/CachedFlow.h"
#include "ftdfield/FtdData.h"
#include "ftdprotocol/DumpField.h"
#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/FTDCSession.h"
#include "ftdprotocol/FTDCSubscriber.h"
#include "network/ServiceName.h"
#include "platform/PlatformThread.h"
#include "tcpnetwork/TcpServer.h"

using namespace zelvo_zrk;

namespace {

const uint16_t SERIES_PUBLIC = 3;
const int QUOTES = 20;

// The front: accepts connections on 127.0.0.1 and publishes its market-data flow on
// every session from the first record.
class CTestFront : public CEventHandler, public CSessionCallback
{
public:
	CTestFront(CReactor *reactor, CReadOnlyFlow *flow)
		: CEventHandler(reactor), m_ListenName("tcp://127.0.0.1:0", true), m_Server(&m_ListenName), m_pFlow(flow)
	{
	}

	~CTestFront() override
	{
		// After the front's reactor has stopped: the sessions still open go with it.
		for (CSession *session : m_sessions)
			delete session;
	}

	int GetPort() { return m_ListenName.GetPort(); }

	void GetIds(int *readId, int *) override { *readId = m_Server.GetId(); }

	int HandleInput() override
	{
		CChannel *channel = m_Server.Accept();
		if (channel == nullptr)
			return 0;
		CFTDCSession *session = new CFTDCSession(GetReactor(), channel);
		session->SetCallback(this);
		GetReactor()->RegisterIO(session);
		session->SetHeartbeatTimeout(10);
		session->Publish(m_pFlow, SERIES_PUBLIC, 0);
		m_sessions.insert(session);
		printf("front: session 0x%08x accepted, publishing %d quotes on series %d\n", session->GetSessionID(),
			m_pFlow->GetCount(), SERIES_PUBLIC);
		return 0;
	}

	void OnSessionConnected(CSession *) override {}
	void OnSessionDisconnected(CSession *session, int reason) override
	{
		m_sessions.erase(session);
		printf("front: session 0x%08x ended, reason 0x%x\n", session->GetSessionID(), reason);
	}
	void OnSessionWarning(CSession *, int, int) override {}

private:
	CServiceName m_ListenName;
	CTcpServer m_Server;
	CReadOnlyFlow *m_pFlow;
	std::set<CSession *> m_sessions;
};

// The client's subscriber of the public topic: counts what it takes and prints it.
class CQuoteSubscriber : public CFTDCSubscriber
{
public:
	CQuoteSubscriber() : m_nReceived(0) {}
	void SetCommPhaseNo(uint16_t) override { m_nReceived = 0; }
	uint16_t GetSequenceSeries() override { return SERIES_PUBLIC; }
	int GetReceivedCount() override { return m_nReceived.load(); }

	void HandleMessage(CFTDCPackage *package) override
	{
		CFieldDescribe *describe = GetFtdDescribe<CFTDQorvDepthMarketDataField>();
		CFTDQorvDepthMarketDataField quote;
		for (CFieldIterator it = package->GetFieldIterator(describe); !it.IsEnd(); it.Next()) {
			it.Retrieve(&quote);
			if (package->GetSequenceNo() == 1) {
				printf("client: first quote, as the logs write it:\n");
				DumpField(&quote, describe, stdout);
				printf("\n");
			}
			printf("client: #%u %s %s.%03d last %.2f volume %d bid %.2f/%d ask %.2f/%d\n", package->GetSequenceNo(),
				quote.InstrumentID, quote.UpdateTime, quote.UpdateMillisec, quote.LastPrice, quote.Volume,
				quote.BidPrice1, quote.BidVolume1, quote.AskPrice1, quote.AskVolume1);
		}
		m_nReceived++;
	}

	std::atomic<int> m_nReceived;
};

// The client: one session at most to the registered front, rebuilt after a loss.
class CQuoteClient : public CSessionFactory
{
public:
	explicit CQuoteClient(CReactor *reactor) : CSessionFactory(reactor, 1) {}
	~CQuoteClient() override { StopConnecting(); }

	CSession *CreateSession(CChannel *channel, int) override
	{
		CFTDCSession *session = new CFTDCSession(GetReactor(), channel);
		session->SetHeartbeatTimeout(10);
		session->RegisterSubscriber(&m_Subscriber);
		return session;
	}

	void OnSessionConnected(CSession *session) override
	{
		CSessionFactory::OnSessionConnected(session);
		printf("client: connected, session 0x%08x, resuming the public topic after %d\n", session->GetSessionID(),
			m_Subscriber.GetReceivedCount());
	}

	void OnSessionDisconnected(CSession *session, int reason) override
	{
		printf("client: session 0x%08x ended, reason 0x%x\n", session->GetSessionID(), reason);
		CSessionFactory::OnSessionDisconnected(session, reason);
	}

	CQuoteSubscriber m_Subscriber;
};

// A flow of depth-market-data packages, as a front keeps its public topic.
void FillQuotes(CFlow *flow)
{
	CFTDCPackage package;
	package.Allocate(4000, 1000);
	CFTDQorvDepthMarketDataField quote;
	strcpy(quote.TradingDay, "20261214");
	strcpy(quote.InstrumentID, "IF2612");
	quote.PreSettlementPrice = 3950.0;
	quote.UpperLimitPrice = 4345.0;
	quote.LowerLimitPrice = 3555.0;
	for (int i = 0; i < QUOTES; i++) {
		snprintf(quote.UpdateTime, sizeof(quote.UpdateTime), "09:30:%02u", static_cast<unsigned>(i) % 60u);
		quote.UpdateMillisec = 500;
		quote.LastPrice = 3950.0 + 0.2 * i;
		quote.Volume = 10 * (i + 1);
		quote.BidPrice1 = quote.LastPrice - 0.2;
		quote.BidVolume1 = 5 + i;
		quote.AskPrice1 = quote.LastPrice + 0.2;
		quote.AskVolume1 = 7 + i;
		package.PreparePackage(TID_RtnDepthMarketData, 'L');
		package.AddField(GetFtdDescribe<CFTDQorvDepthMarketDataField>(), &quote);
		package.MakePackage();
		flow->Append(package.Address(), package.Length());
	}
}

} // namespace

int main()
{
	setvbuf(stdout, nullptr, _IOLBF, 0);

	CCachedFlow quotes(false, 0, 0x40000, 1);
	FillQuotes(&quotes);

	CSelectReactor frontReactor(false);
	frontReactor.SetName("front");
	CTestFront *front = new CTestFront(&frontReactor, &quotes);
	frontReactor.RegisterIO(front);
	frontReactor.Create();

	CSelectReactor clientReactor(false);
	clientReactor.SetName("api");
	CQuoteClient *client = new CQuoteClient(&clientReactor);
	std::string address = "tcp://127.0.0.1:" + std::to_string(front->GetPort());
	client->RegisterConnecter(address.c_str(), 1);
	clientReactor.Create();
	client->Start();

	for (int waited = 0; client->m_Subscriber.GetReceivedCount() < QUOTES && waited < 10000; waited += 10)
		PlatformSleepMs(10);
	int received = client->m_Subscriber.GetReceivedCount();

	// The client goes first: connecting stops, its reactor ends, its session with it.
	client->StopConnecting();
	clientReactor.Stop(0);
	clientReactor.Join();
	delete client;
	PlatformSleepMs(50); // lets the front see the connection close
	frontReactor.Stop(0);
	frontReactor.Join();
	delete front;

	printf("received %d of %d quotes\n", received, QUOTES);
	return received == QUOTES ? 0 : 1;
}
