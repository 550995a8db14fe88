// A session factory whose front is reached over TLS: the connect and handshake run on
// the connect thread, the FTDC session on the factory's reactor. The clock does not
// move, so no heartbeat or timer carries any byte: everything the front sends must be
// delivered on its own, also what the TLS connection has decrypted but not yet handed
// out.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "channelprotocol/SessionFactory.h"
#include "event/SelectReactor.h"
#include "flow/CachedFlow.h"
#include "ftdprotocol/FTDCPackage.h"
#include "ftdprotocol/FTDCSession.h"
#include "network/Channel.h"
#include "network/ServiceName.h"
#include "platform/Clock.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "sslnetwork/SslServer.h"
#include "support/ReactorTask.h"
#include "support/RecordingSink.h"
#include "support/StdoutCapture.h"
#include "support/TestCertificates.h"
#include "support/WaitFor.h"
#include "support/WireBytes.h"

using namespace zelvo_zrk;

namespace {

const uint16_t SERIES = 3;

class CCountingSubscriber : public CFTDCSubscriber
{
public:
	void SetCommPhaseNo(uint16_t) override {}
	uint16_t GetSequenceSeries() override { return SERIES; }
	int GetReceivedCount() override { return m_nCount.load(); }
	void HandleMessage(CFTDCPackage *package) override
	{
		if (package->Length() > 32 && std::string(package->Address() + 32, package->Length() - 32) !=
										  Content(static_cast<uint32_t>(m_nCount.load())))
			m_nWrong++;
		m_nCount++;
	}
	// The content of package number n: the number, then filler, so records are large.
	static std::string Content(uint32_t n)
	{
		std::string payload(1000, static_cast<char>('a' + n % 26));
		std::string digits = std::to_string(n);
		payload.replace(0, digits.size(), digits);
		return FieldEntry(0x3001, payload);
	}

	std::atomic<int> m_nCount{0};
	std::atomic<int> m_nWrong{0};
};

// Fronts become FTDC sessions that take series 3.
class CFtdcFactory : public CSessionFactory
{
public:
	explicit CFtdcFactory(CReactor *reactor) : CSessionFactory(reactor, 1) {}
	~CFtdcFactory() override { StopConnecting(); }
	CSession *CreateSession(CChannel *channel, int) override
	{
		{
			std::lock_guard<std::mutex> guard(m_lock);
			m_commonName = channel->GetCommonName() != nullptr ? channel->GetCommonName() : "";
		}
		CFTDCSession *session = new CFTDCSession(GetReactor(), channel);
		session->RegisterSubscriber(&m_subscriber);
		m_nSessions++;
		return session;
	}
	std::string CommonName()
	{
		std::lock_guard<std::mutex> guard(m_lock);
		return m_commonName;
	}

	CCountingSubscriber m_subscriber;
	std::atomic<int> m_nSessions{0};

private:
	std::mutex m_lock;
	std::string m_commonName;
};

// Forgets the front's session when it ends (it then deletes itself).
class CForgetOnEnd : public CSessionCallback
{
public:
	explicit CForgetOnEnd(CFTDCSession **session) : m_ppSession(session) {}
	void OnSessionConnected(CSession *) override {}
	void OnSessionDisconnected(CSession *, int) override { *m_ppSession = nullptr; }
	void OnSessionWarning(CSession *, int, int) override {}

private:
	CFTDCSession **m_ppSession;
};

class SslSessionTest : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		s_pCertificates = new CTestCertificates();
		// As the user API registers them: on the library's factory, peers verified.
		ASSERT_EQ(CSslNetworkFactory::GetInstance()->RegisterStaticCertificate(true,
					  s_pCertificates->Path("client.pem").c_str(), s_pCertificates->Path("client.key").c_str(),
					  s_pCertificates->Path("ca.pem").c_str(), CTestCertificates::KEY_PASSWORD),
			0);
	}
	static void TearDownTestSuite()
	{
		delete s_pCertificates;
		s_pCertificates = nullptr;
	}

	void SetUp() override
	{
		SetClockForTesting(&FrozenClock());
		m_clientReactor.SetName("api");
		ASSERT_TRUE(m_clientReactor.Create());
		ASSERT_TRUE(m_serverReactor.Create());
	}

	void TearDown() override
	{
		if (m_pFactory != nullptr)
			m_pFactory->StopConnecting();
		m_clientReactor.Stop();
		m_clientReactor.Join();
		m_pFactory.reset();
		m_serverTask.Run([&] {
			// Still there unless it saw the client go.
			delete m_pServerSession;
			m_pServerSession = nullptr;
		});
		m_serverReactor.Stop();
		m_serverReactor.Join();
		if (m_acceptThread.joinable())
			m_acceptThread.join();
		m_pServer.reset();
		SSL_CTX_free(m_pServerContext);
		SetClockForTesting(nullptr);
	}

	// A TLS front with one of the fixture's certificates that verifies its clients and
	// accepts one connection.
	void OpenFront(const std::string &certificate)
	{
		m_pServerContext = SSL_CTX_new(TLS_server_method());
		SSL_CTX_use_certificate_file(m_pServerContext, s_pCertificates->Path(certificate + ".pem").c_str(),
			SSL_FILETYPE_PEM);
		SSL_CTX_use_PrivateKey_file(m_pServerContext, s_pCertificates->Path(certificate + ".key").c_str(),
			SSL_FILETYPE_PEM);
		SSL_CTX_load_verify_locations(m_pServerContext, s_pCertificates->Path("ca.pem").c_str(), nullptr);
		SSL_CTX_set_verify(m_pServerContext, SSL_VERIFY_PEER, nullptr);
		SSL_CTX_set_mode(m_pServerContext, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
		m_pServer.reset(new CSslServer(&m_listenName, m_pServerContext));
		ASSERT_GT(m_pServer->GetId(), 2);
		m_acceptThread = std::thread([this] { m_pAccepted.store(m_pServer->Accept()); });
	}

	void StartFactory()
	{
		m_pFactory.reset(new CFtdcFactory(&m_clientReactor));
		m_pFactory->RegisterConnecter(("ssl://127.0.0.1:" + std::to_string(m_listenName.GetPort())).c_str(), 0);
		CStdoutCapture capture;
		m_pFactory->Start();
		capture.Finish();
	}

	// Reports from the reactor and connect threads come until TearDown has stopped them,
	// so the sink outlives the test body.
	CRecordingSink m_sink;
	static CTestCertificates *s_pCertificates;
	// The library's connect thread reads the installed clock in every round and runs for
	// the whole process, so the clock it may have read must never be freed.
	static CManualClock &FrozenClock()
	{
		static CManualClock *clock = new CManualClock;
		return *clock;
	}
	CSelectReactor m_clientReactor;
	CSelectReactor m_serverReactor;
	CReactorTask m_serverTask{&m_serverReactor};
	CServiceName m_listenName{"ssl://127.0.0.1:0", true};
	SSL_CTX *m_pServerContext = nullptr;
	std::unique_ptr<CSslServer> m_pServer;
	std::thread m_acceptThread;
	std::atomic<CChannel *> m_pAccepted{nullptr};
	CFTDCSession *m_pServerSession = nullptr;
	CForgetOnEnd m_forget{&m_pServerSession};
	std::unique_ptr<CFtdcFactory> m_pFactory;
	CCachedFlow m_flow{false, 0, 65536, 0};
};

CTestCertificates *SslSessionTest::s_pCertificates = nullptr;

} // namespace

TEST_F(SslSessionTest, AVerifiedFrontCarriesAnFtdcSession)
{
	const int total = 2000;
	for (int i = 0; i < total; i++) {
		std::string record = FtdcPackage(0x5031, 0, 0, CCountingSubscriber::Content(static_cast<uint32_t>(i)));
		m_flow.Append(record.data(), static_cast<int>(record.size()));
	}
	OpenFront("server");
	CRecordingSink &sink = m_sink;
	StartFactory();
	m_acceptThread.join();
	CChannel *accepted = m_pAccepted.load();
	ASSERT_NE(accepted, nullptr) << m_pServer->GetReason();
	EXPECT_STREQ(accepted->GetCommonName(), "trader-client");
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_nSessions == 1; }));
	EXPECT_EQ(m_pFactory->CommonName(), "front.test");
	EXPECT_TRUE(sink.Saw("Connect to 127.0.0.1:" + std::to_string(m_listenName.GetPort())));

	m_serverTask.Run([&] {
		m_pServerSession = new CFTDCSession(&m_serverReactor, accepted);
		m_pServerSession->SetCallback(&m_forget);
		m_serverReactor.RegisterIO(m_pServerSession);
		m_pServerSession->SetTcpSendNoDelayFlag(NO_DELAY_GROUP);
		m_pServerSession->Publish(&m_flow, SERIES, 0);
	});
	ASSERT_TRUE(WaitFor([&] { return m_pFactory->m_subscriber.m_nCount.load() >= total; }, 30000))
		<< m_pFactory->m_subscriber.m_nCount.load();
	EXPECT_EQ(m_pFactory->m_subscriber.m_nCount.load(), total);
	EXPECT_EQ(m_pFactory->m_subscriber.m_nWrong.load(), 0);
}

TEST_F(SslSessionTest, AFrontWithTheWrongNameIsAFailedConnect)
{
	OpenFront("server-wrongname");
	CRecordingSink &sink = m_sink;
	StartFactory();
	m_acceptThread.join();
	EXPECT_EQ(m_pAccepted.load(), nullptr);
	std::string line = "Connect to 127.0.0.1:" + std::to_string(m_listenName.GetPort()) + " Error";
	ASSERT_TRUE(WaitFor([&] { return sink.Saw(line); }));
	EXPECT_TRUE(sink.Saw("IP address mismatch"));
	EXPECT_EQ(m_pFactory->m_nSessions, 0);
}
