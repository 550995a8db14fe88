// Two FTDC sessions over a real loopback TCP connection, each on a reactor thread of its
// own, on a manual clock: flows, resume from a stored count, heartbeats, time-outs, and
// the handling of packages out of sequence.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "event/EventIds.h"
#include "event/SelectReactor.h"
#include "flow/CachedFlow.h"
#include "ftdprotocol/FTDCProtocol.h"
#include "ftdprotocol/FTDCSession.h"
#include "network/Channel.h"
#include "network/ServiceName.h"
#include "platform/Clock.h"
#include "support/ReactorTask.h"
#include "support/WaitFor.h"
#include "support/WireBytes.h"
#include "tcpnetwork/TcpClient.h"
#include "tcpnetwork/TcpServer.h"
#include "xmpprotocol/XMPProtocol.h"

using namespace zelvo_zrk;

namespace {

// Takes one series; the count only moves on the reactor thread, the test reads it.
class CCountingSubscriber : public CFTDCSubscriber
{
public:
	CCountingSubscriber(uint16_t series, int storedCount) : m_nSeries(series), m_nCount(storedCount) {}
	void SetCommPhaseNo(uint16_t) override {}
	uint16_t GetSequenceSeries() override { return m_nSeries; }
	int GetReceivedCount() override { return m_nCount.load(); }
	void HandleMessage(CFTDCPackage *package) override
	{
		{
			std::lock_guard<std::mutex> guard(m_lock);
			m_sequenceNos.push_back(package->GetSequenceNo());
			m_contents.push_back(std::string(package->Address() + 32, package->Length() - 32));
		}
		m_nCount++;
	}
	std::vector<uint32_t> SequenceNos()
	{
		std::lock_guard<std::mutex> guard(m_lock);
		return m_sequenceNos;
	}
	std::vector<std::string> Contents()
	{
		std::lock_guard<std::mutex> guard(m_lock);
		return m_contents;
	}

	uint16_t m_nSeries;
	std::atomic<int> m_nCount;

private:
	std::mutex m_lock;
	std::vector<uint32_t> m_sequenceNos;
	std::vector<std::string> m_contents;
};

class CSideCallback : public CSessionCallback
{
public:
	void OnSessionConnected(CSession *) override {}
	void OnSessionDisconnected(CSession *, int reason) override
	{
		std::lock_guard<std::mutex> guard(m_lock);
		m_reasons.push_back(reason);
		m_bEnded = true;
	}
	void OnSessionWarning(CSession *, int eventId, int param) override
	{
		std::lock_guard<std::mutex> guard(m_lock);
		m_warnings.push_back(std::make_pair(eventId, param));
	}
	bool Ended() { return m_bEnded.load(); }
	std::vector<int> Reasons()
	{
		std::lock_guard<std::mutex> guard(m_lock);
		return m_reasons;
	}
	std::vector<std::pair<int, int>> Warnings()
	{
		std::lock_guard<std::mutex> guard(m_lock);
		return m_warnings;
	}

private:
	std::mutex m_lock;
	std::atomic<bool> m_bEnded{false};
	std::vector<int> m_reasons;
	std::vector<std::pair<int, int>> m_warnings;
};

// One side of the connection: its reactor thread, a task runner on it, and the session.
struct TSide
{
	TSide()
	{
		reactor.SetRoundTimeoutForTesting(1);
		reactor.Create();
		WaitFor([&] { return reactor.IsRunning(); });
	}
	~TSide()
	{
		// Checked on the reactor thread: a session that ends deletes itself there, right
		// after its callback.
		if (session != nullptr)
			task.Run([&] {
				if (!callback.Ended())
					delete session;
			});
		reactor.Stop(0);
		reactor.Join();
	}
	// A session of this side on the channel, registered with the reactor.
	void Open(CChannel *channel)
	{
		task.Run([&] {
			session = new CFTDCSession(&reactor, channel);
			session->SetCallback(&callback);
			reactor.RegisterIO(session);
		});
	}

	CSelectReactor reactor;
	CReactorTask task{&reactor};
	CFTDCSession *session = nullptr;
	CSideCallback callback;
};

class FtdcLoopbackTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		SetClockForTesting(&m_clock);
		m_pServerSide.reset(new TSide);
		m_pClientSide.reset(new TSide);
		m_pListenName.reset(new CServiceName("tcp://127.0.0.1:0", true));
		m_pListener.reset(new CTcpServer(m_pListenName.get()));
		ASSERT_GT(m_pListener->GetId(), 0);
	}
	void TearDown() override
	{
		m_pClientSide.reset();
		m_pServerSide.reset();
		m_pListener.reset();
		SetClockForTesting(nullptr);
	}

	// A new TCP connection: the client's channel and the server's accepted one.
	void Connect(CChannel **client, CChannel **server)
	{
		CServiceName name(("tcp://127.0.0.1:" + std::to_string(m_pListenName->GetPort())).c_str());
		CTcpClient connector;
		*client = connector.Connect(&name);
		ASSERT_NE(*client, nullptr);
		*server = nullptr;
		ASSERT_TRUE(WaitFor([&] { return (*server = m_pListener->Accept()) != nullptr; }));
	}
	// Sessions on both ends of a new connection.
	void OpenSessions()
	{
		CChannel *client = nullptr, *server = nullptr;
		Connect(&client, &server);
		m_pServerSide->Open(server);
		m_pClientSide->Open(client);
	}
	// Lets both reactors make a few passes, so what one sent the other has read.
	void Settle()
	{
		for (int i = 0; i < 3; i++) {
			m_pServerSide->task.Sync();
			m_pClientSide->task.Sync();
		}
	}
	// Moves the clock one second at a time; each side's timers fire and the bytes travel.
	void AdvanceSeconds(int seconds)
	{
		for (int i = 0; i < seconds; i++) {
			m_clock.Advance(1000);
			Settle();
		}
	}
	void FillFlow(int count)
	{
		for (int i = 0; i < count; i++) {
			std::string record = FtdcPackage(0x5031, 0, 0, NumberedContent(static_cast<uint32_t>(i)));
			m_flow.Append(record.data(), static_cast<int>(record.size()));
		}
	}
	void Subscribe(CCountingSubscriber *subscriber)
	{
		m_pClientSide->task.Run([&] { m_pClientSide->session->RegisterSubscriber(subscriber); });
	}
	void PublishFrom(int startId)
	{
		m_pServerSide->task.Run([&] {
			m_pServerSide->session->SetTcpSendNoDelayFlag(NO_DELAY_GROUP);
			m_pServerSide->session->Publish(&m_flow, 3, startId);
		});
	}

	CManualClock m_clock;
	std::unique_ptr<TSide> m_pServerSide;
	std::unique_ptr<TSide> m_pClientSide;
	std::unique_ptr<CServiceName> m_pListenName;
	std::unique_ptr<CTcpServer> m_pListener;
	CCachedFlow m_flow{false, 0, 65536, 0};
};

} // namespace

TEST_F(FtdcLoopbackTest, SubscriberResumesFromItsStoredCountAndGetsEachLaterPackageOnceInOrder)
{
	const int total = 10000;
	const int stored = 2500;
	FillFlow(total);
	OpenSessions();
	CCountingSubscriber subscriber(3, stored);
	Subscribe(&subscriber);
	PublishFrom(stored);
	ASSERT_TRUE(WaitFor([&] { return subscriber.m_nCount.load() >= total; }, 60000));
	Settle();
	EXPECT_EQ(subscriber.m_nCount.load(), total);

	std::vector<uint32_t> sequenceNos = subscriber.SequenceNos();
	std::vector<std::string> contents = subscriber.Contents();
	ASSERT_EQ(sequenceNos.size(), static_cast<size_t>(total - stored));
	for (int i = 0; i < total - stored; i++) {
		ASSERT_EQ(sequenceNos[i], static_cast<uint32_t>(stored + i + 1)) << i;
		ASSERT_EQ(contents[i], NumberedContent(static_cast<uint32_t>(stored + i))) << i;
	}
	EXPECT_FALSE(m_pClientSide->callback.Ended());
	EXPECT_FALSE(m_pServerSide->callback.Ended());
}

TEST_F(FtdcLoopbackTest, HeartbeatsKeepAnIdleConnectionAlive)
{
	OpenSessions();
	// Each side asks the other for a heartbeat every 3 s and gives up after 10 s.
	m_pClientSide->task.Run([&] { m_pClientSide->session->SetHeartbeatTimeout(10); });
	m_pServerSide->task.Run([&] { m_pServerSide->session->SetHeartbeatTimeout(10); });
	Settle();
	AdvanceSeconds(35);
	EXPECT_FALSE(m_pClientSide->callback.Ended());
	EXPECT_FALSE(m_pServerSide->callback.Ended());
	uint32_t sendInterval = 0, silence = 99;
	m_pClientSide->task.Run([&] {
		CXMPProtocol *xmp = m_pClientSide->session->GetXMPProtocol();
		sendInterval = xmp->GetSendInterval();
		silence = m_pClientSide->reactor.GetMonotonicTime() - xmp->GetLastRecvTime();
	});
	EXPECT_EQ(sendInterval, 3u);
	EXPECT_LE(silence, 3u);
	EXPECT_TRUE(m_pClientSide->callback.Warnings().empty());
}

TEST_F(FtdcLoopbackTest, SilentPeerTimesOutWithItsReason)
{
	// The server side accepts and then says nothing at all: no session there.
	CChannel *client = nullptr, *server = nullptr;
	Connect(&client, &server);
	std::unique_ptr<CChannel> silent(server);
	m_pClientSide->Open(client);
	m_pClientSide->task.Run([&] { m_pClientSide->session->SetHeartbeatTimeout(10); });
	Settle();
	AdvanceSeconds(6);
	// Past the warning interval (5 s) the owner hears of the silence.
	std::vector<std::pair<int, int>> warnings = m_pClientSide->callback.Warnings();
	ASSERT_EQ(warnings.size(), 1u);
	EXPECT_EQ(warnings[0], std::make_pair(EVENT_HEARTBEAT_WARNING, 6));
	EXPECT_FALSE(m_pClientSide->callback.Ended());
	AdvanceSeconds(5);
	ASSERT_TRUE(WaitFor([&] { return m_pClientSide->callback.Ended(); }));
	EXPECT_EQ(m_pClientSide->callback.Reasons(), std::vector<int>{EVENT_HEARTBEAT_TIMEOUT});
}

TEST_F(FtdcLoopbackTest, PackagesAlreadyReceivedAreDroppedAndTheRestDelivered)
{
	FillFlow(200);
	OpenSessions();
	CCountingSubscriber subscriber(3, 100);
	Subscribe(&subscriber);
	PublishFrom(95); // 96..100 again
	ASSERT_TRUE(WaitFor([&] { return subscriber.m_nCount.load() >= 200; }));
	Settle();
	std::vector<uint32_t> sequenceNos = subscriber.SequenceNos();
	ASSERT_EQ(sequenceNos.size(), 100u);
	EXPECT_EQ(sequenceNos.front(), 101u);
	EXPECT_EQ(sequenceNos.back(), 200u);
	EXPECT_FALSE(m_pClientSide->callback.Ended());
}

TEST_F(FtdcLoopbackTest, AGapEndsTheSessionAndANewOneResumesFromTheCount)
{
	FillFlow(200);
	OpenSessions();
	CCountingSubscriber subscriber(3, 100);
	Subscribe(&subscriber);
	PublishFrom(103); // 104 follows 100: three packages are missing
	ASSERT_TRUE(WaitFor([&] { return m_pClientSide->callback.Ended(); }));
	EXPECT_EQ(m_pClientSide->callback.Reasons(), std::vector<int>{EVENT_FTDC_PACKAGE_ERROR});
	EXPECT_EQ(subscriber.m_nCount.load(), 100);
	EXPECT_TRUE(subscriber.SequenceNos().empty());
	// The server sees the connection go: reading (the peer closed) or writing what it was
	// still publishing (the peer reset).
	ASSERT_TRUE(WaitFor([&] { return m_pServerSide->callback.Ended(); }));
	std::vector<int> serverReasons = m_pServerSide->callback.Reasons();
	ASSERT_EQ(serverReasons.size(), 1u);
	EXPECT_TRUE(serverReasons[0] == EVENT_CHANNEL_READ_ERROR || serverReasons[0] == EVENT_CHANNEL_WRITE_ERROR)
		<< serverReasons[0];

	// The owner reconnects and the publisher starts from the subscriber's count.
	m_pServerSide.reset(new TSide);
	m_pClientSide.reset(new TSide);
	OpenSessions();
	Subscribe(&subscriber);
	PublishFrom(subscriber.m_nCount.load());
	ASSERT_TRUE(WaitFor([&] { return subscriber.m_nCount.load() >= 200; }));
	std::vector<uint32_t> sequenceNos = subscriber.SequenceNos();
	ASSERT_EQ(sequenceNos.size(), 100u);
	for (size_t i = 0; i < sequenceNos.size(); i++)
		ASSERT_EQ(sequenceNos[i], 101u + i);
}
