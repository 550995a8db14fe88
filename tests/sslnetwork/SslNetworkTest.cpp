#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "channelprotocol/ChannelProtocol.h"
#include "channelprotocol/ConnecterManager.h"
#include "channelprotocol/Session.h"
#include "channelprotocol/SessionFactory.h"
#include "event/SelectReactor.h"
#include "event/EventIds.h"
#include "network/ConnectCancel.h"
#include "network/NetworkFactory.h"
#include "network/ServiceName.h"
#include "platform/PlatformSocket.h"
#include "sslnetwork/SslCertificateCallback.h"
#include "sslnetwork/SslChannel.h"
#include "sslnetwork/SslClient.h"
#include "sslnetwork/SslHandshake.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "sslnetwork/SslServer.h"
#include "support/ChannelRead.h"
#include "support/ConnectTargets.h"
#include "support/ReactorTask.h"
#include "support/RecordingSink.h"
#include "support/StdoutCapture.h"
#include "support/TestCertificates.h"
#include "support/TestReactor.h"
#include "support/WaitFor.h"
#include "tcpnetwork/TcpClient.h"
#include "tcpnetwork/TcpServer.h"

using namespace zelvo_zrk;

namespace {

std::string SslLocation(int port)
{
	return "ssl://127.0.0.1:" + std::to_string(port);
}

// A server context of the test's own, with one of the fixture's server certificates.
SSL_CTX *ServerContext(const CTestCertificates &certificates, const std::string &name, bool verifyClients)
{
	SSL_CTX *context = SSL_CTX_new(TLS_server_method());
	EXPECT_EQ(SSL_CTX_use_certificate_file(context, certificates.Path(name + ".pem").c_str(), SSL_FILETYPE_PEM), 1);
	EXPECT_EQ(SSL_CTX_use_PrivateKey_file(context, certificates.Path(name + ".key").c_str(), SSL_FILETYPE_PEM), 1);
	SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
	if (verifyClients) {
		EXPECT_EQ(SSL_CTX_load_verify_locations(context, certificates.Path("ca.pem").c_str(), nullptr), 1);
		SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
	}
	return context;
}

// An SSL server on 127.0.0.1 that accepts one connection on a thread of its own: a
// CSslServer on the test's context, or one the factory makes on the listen name.
class CTestSslServer
{
public:
	typedef std::function<CServerBase *(CServiceName *)> TMake;

	explicit CTestSslServer(SSL_CTX *context)
		: CTestSslServer([context](CServiceName *name) { return new CSslServer(name, context); })
	{
		// The server keeps a reference of its own.
		SSL_CTX_free(context);
	}
	explicit CTestSslServer(const TMake &make) : m_name("ssl://127.0.0.1:0", true), m_server(make(&m_name))
	{
		EXPECT_NE(m_server, nullptr);
		if (m_server == nullptr) {
			m_bDone = true;
			return;
		}
		EXPECT_GT(m_server->GetId(), 2);
		m_thread = std::thread([this] {
			m_pChannel.reset(m_server->Accept());
			m_pszReason = m_server->GetReason();
			if (m_server->GetFailureDetail() != nullptr)
				m_Failure = m_server->GetFailureDetail();
			m_bDone = true;
		});
	}
	~CTestSslServer()
	{
		if (m_server != nullptr) {
			// Wakes an accept that never got a connection.
			shutdown(m_server->GetId(), SHUT_RDWR);
			m_thread.join();
		}
		m_pChannel.reset();
	}

	int GetPort() const { return m_name.GetPort(); }
	// Waits for the accept and its handshake to end; the channel, or null.
	CChannel *Accepted()
	{
		WaitFor([&] { return m_bDone.load(); });
		return m_pChannel.get();
	}
	const char *GetReason()
	{
		Accepted();
		return m_pszReason;
	}
	// The server's failure detail of the accept ("" when none).
	std::string GetFailure()
	{
		Accepted();
		return m_Failure;
	}

private:
	CServiceName m_name;
	std::unique_ptr<CServerBase> m_server;
	std::thread m_thread;
	std::atomic<bool> m_bDone{false};
	std::unique_ptr<CChannel> m_pChannel;
	const char *m_pszReason = nullptr;
	std::string m_Failure;
};

class SslNetworkTest : public ::testing::Test
{
protected:
	static void SetUpTestSuite() { s_pCertificates = new CTestCertificates(); }
	static void TearDownTestSuite()
	{
		delete s_pCertificates;
		s_pCertificates = nullptr;
	}

	void TearDown() override
	{
		SetSslHandshakeTimeoutForTesting(0);
		CTcpClient::SetConnectTimeoutForTesting(0);
	}

	static std::string Path(const std::string &name) { return s_pCertificates->Path(name); }

	// The client's certificate settings with peer verification on, as the user API
	// registers them.
	static int RegisterClient(CSslNetworkFactory &factory)
	{
		return factory.RegisterStaticCertificate(true, Path("client.pem").c_str(), Path("client.key").c_str(),
			Path("ca.pem").c_str(), CTestCertificates::KEY_PASSWORD);
	}

	// Connects a client of the factory to the port; the channel or null, the reason and
	// the client's failure detail ("" when none).
	static CChannel *Connect(CSslNetworkFactory &factory, int port, std::string *reason = nullptr,
		std::string *failure = nullptr)
	{
		CServiceName name(SslLocation(port).c_str());
		std::unique_ptr<CClientBase> client(factory.CreateClient(&name));
		EXPECT_NE(dynamic_cast<CSslClient *>(client.get()), nullptr);
		if (client == nullptr)
			return nullptr;
		CChannel *channel = client->Connect(&name);
		if (reason != nullptr)
			*reason = client->GetReason() != nullptr ? client->GetReason() : "";
		if (failure != nullptr)
			*failure = client->GetFailureDetail() != nullptr ? client->GetFailureDetail() : "";
		return channel;
	}

	static CTestCertificates *s_pCertificates;
};

CTestCertificates *SslNetworkTest::s_pCertificates = nullptr;

// A set of certificate files (in the fixture's folder; "" for none), the result of
// loading them and the start of the report a failure makes.
struct TCertificateCase
{
	const char *certificate;
	const char *key;
	const char *ca;
	const char *password;
	int result;
	const char *report;
};

} // namespace

TEST_F(SslNetworkTest, AVerifiedConnectionCarriesBytesBothWays)
{
	CSslNetworkFactory factory;
	ASSERT_EQ(RegisterClient(factory), 0);
	CTestSslServer server(ServerContext(*s_pCertificates, "server", true));

	CRecordingSink sink;
	std::string reason;
	std::unique_ptr<CChannel> client(Connect(factory, server.GetPort(), &reason));
	ASSERT_NE(client, nullptr) << reason;
	CChannel *accepted = server.Accepted();
	ASSERT_NE(accepted, nullptr) << server.GetReason();
	EXPECT_TRUE(sink.Saw("zelvo_zrk::CSslClient::CreateChannel SSL Client Version[TLSv1."));

	// Both sides verified each other and keep the peer's common name.
	EXPECT_STREQ(client->GetCommonName(), "front.test");
	EXPECT_STREQ(accepted->GetCommonName(), "trader-client");
	EXPECT_EQ(client->GetType(), CT_STREAM);
	EXPECT_STREQ(client->GetRemoteName(), "127.0.0.1");
	EXPECT_EQ(client->GetRemotePort(), server.GetPort());

	EXPECT_EQ(client->Write(5, "hello"), 5);
	EXPECT_EQ(ReadAll(accepted, 5), "hello");
	EXPECT_EQ(accepted->Write(6, "world!"), 6);
	EXPECT_EQ(ReadAll(client.get(), 6), "world!");

	// A peer that closes is seen as closed.
	client.reset();
	char buffer[16];
	int result = 0;
	ASSERT_TRUE(WaitFor([&] { return (result = accepted->Read(sizeof(buffer), buffer)) != 0; }));
	EXPECT_EQ(result, -1);
}

TEST_F(SslNetworkTest, DecryptedBytesLeftInsideTheConnectionCountAsInput)
{
	CSslNetworkFactory factory;
	ASSERT_EQ(RegisterClient(factory), 0);
	CTestSslServer server(ServerContext(*s_pCertificates, "server", true));
	std::unique_ptr<CChannel> client(Connect(factory, server.GetPort()));
	ASSERT_NE(client, nullptr);
	CChannel *accepted = server.Accepted();
	ASSERT_NE(accepted, nullptr);

	// One record of 4000 bytes, read 100 bytes at a time: after the first read the
	// socket is drained but the connection still holds the rest.
	std::string record(4000, 'r');
	ASSERT_EQ(accepted->Write(static_cast<int>(record.size()), record.data()), 4000);
	EXPECT_FALSE(client->HasBufferedInput());
	char buffer[100];
	int n = 0;
	ASSERT_TRUE(WaitFor([&] { return (n = client->Read(sizeof(buffer), buffer)) != 0; }));
	ASSERT_EQ(n, 100);
	EXPECT_EQ(PlatformWaitReadable(client->GetId(), 0), 0); // nothing more on the socket
	EXPECT_TRUE(client->HasBufferedInput());
	size_t total = 100;
	while (client->HasBufferedInput()) {
		n = client->Read(sizeof(buffer), buffer);
		ASSERT_GT(n, 0);
		total += static_cast<size_t>(n);
	}
	EXPECT_EQ(total, record.size());
	EXPECT_EQ(client->Read(sizeof(buffer), buffer), 0);
}

namespace {

// Takes every byte the channel protocol passes up.
class CConsumingLayer : public CProtocol
{
public:
	explicit CConsumingLayer(CReactor *reactor) : CProtocol(reactor, 0, nullptr, nullptr) {}
	int HandlePackage(CPackage *package, CProtocol *) override
	{
		m_nBytes += package->Length();
		package->Pop(package->Length());
		return 0;
	}
	int m_nBytes = 0;
};

} // namespace

TEST_F(SslNetworkTest, AChannelProtocolTakesAllThatTheConnectionHolds)
{
	CSslNetworkFactory factory;
	ASSERT_EQ(RegisterClient(factory), 0);
	CTestSslServer server(ServerContext(*s_pCertificates, "server", true));
	std::unique_ptr<CChannel> client(Connect(factory, server.GetPort()));
	ASSERT_NE(client, nullptr);
	CChannel *accepted = server.Accepted();
	ASSERT_NE(accepted, nullptr);

	// One record of 16000 bytes against a read buffer of 100: far more than the 8 reads
	// of one readiness report, and the socket is empty after the first.
	CTestReactor reactor;
	CChannelProtocol protocol(&reactor, client.get(), 100);
	CConsumingLayer upper(&reactor);
	upper.AttachLower(&protocol, 0);
	std::string record(16000, 'q');
	ASSERT_EQ(accepted->Write(static_cast<int>(record.size()), record.data()), 16000);
	// The whole record is on the socket before the one readiness report is served.
	ASSERT_TRUE(WaitFor([&] {
		int waiting = 0;
		return ioctl(client->GetId(), FIONREAD, &waiting) == 0 && waiting > 16000;
	}));
	EXPECT_EQ(protocol.HandleInput(), 0);
	EXPECT_EQ(upper.m_nBytes, 16000);
	EXPECT_FALSE(client->HasBufferedInput());
	upper.DetachLower(&protocol);
}

TEST_F(SslNetworkTest, PartialWritesGoOnFromAMovedBuffer)
{
	CSslNetworkFactory factory;
	ASSERT_EQ(RegisterClient(factory), 0);
	CTestSslServer server(ServerContext(*s_pCertificates, "server", true));
	std::unique_ptr<CChannel> client(Connect(factory, server.GetPort()));
	ASSERT_NE(client, nullptr);
	CChannel *accepted = server.Accepted();
	ASSERT_NE(accepted, nullptr);

	// 2 MB written while the peer reads nothing fills the socket: writes take part of
	// the data or nothing. Each retry comes from a fresh copy at another address, as
	// from a cache whose blocks were reused.
	std::string data(2 * 1024 * 1024, '\0');
	for (size_t i = 0; i < data.size(); i++)
		data[i] = static_cast<char>(i * 13 + (i >> 10));
	size_t sent = 0;
	bool sawShortWrite = false;
	while (sent < data.size()) {
		size_t length = std::min<size_t>(65536, data.size() - sent);
		std::vector<char> copy(data.begin() + static_cast<long>(sent), data.begin() + static_cast<long>(sent + length));
		int n = client->Write(static_cast<int>(length), copy.data());
		ASSERT_GE(n, 0);
		sent += static_cast<size_t>(n);
		if (static_cast<size_t>(n) < length) {
			sawShortWrite = true;
			break;
		}
	}
	ASSERT_TRUE(sawShortWrite);

	std::string received;
	char chunk[8192];
	ASSERT_TRUE(WaitFor([&] {
		if (sent < data.size()) {
			size_t length = std::min<size_t>(65536, data.size() - sent);
			std::vector<char> copy(data.begin() + static_cast<long>(sent),
				data.begin() + static_cast<long>(sent + length));
			int n = client->Write(static_cast<int>(length), copy.data());
			if (n < 0)
				return true;
			sent += static_cast<size_t>(n);
		}
		int r;
		while ((r = accepted->Read(sizeof(chunk), chunk)) > 0)
			received.append(chunk, static_cast<size_t>(r));
		return received.size() == data.size() || r < 0;
	}));
	EXPECT_EQ(sent, data.size());
	EXPECT_TRUE(received == data);
}

namespace {

class CReasonCallback : public CSessionCallback
{
public:
	void OnSessionConnected(CSession *) override {}
	void OnSessionDisconnected(CSession *, int reason) override { m_reasons.push_back(reason); }
	void OnSessionWarning(CSession *, int, int) override {}
	std::vector<int> m_reasons;
};

} // namespace

TEST_F(SslNetworkTest, FlushingToAFrontThatHasGoneRaisesNoSignalOnTheCallersThread)
{
	// The test's own thread, as an application's that releases its API: SIGPIPE is
	// neither blocked nor ignored here.
	sigset_t current;
	ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &current), 0);
	ASSERT_FALSE(sigismember(&current, SIGPIPE));
	struct sigaction action;
	ASSERT_EQ(sigaction(SIGPIPE, nullptr, &action), 0);
	ASSERT_EQ(action.sa_handler, SIG_DFL);

	CSslNetworkFactory factory;
	CTestSslServer server(ServerContext(*s_pCertificates, "server", false));
	CChannel *client = Connect(factory, server.GetPort());
	ASSERT_NE(client, nullptr);
	ASSERT_NE(server.Accepted(), nullptr);

	// A session with some kilobytes of output still cached.
	CTestReactor reactor;
	CSession *session = new CSession(&reactor, client, 4096);
	CReasonCallback callback;
	session->SetCallback(&callback);
	CPackage package;
	package.Allocate(4000, 0);
	package.Reset(); // 4000 bytes
	for (int i = 0; i < 10; i++)
		ASSERT_EQ(session->GetChannelProtocol()->Push(&package, nullptr), 0);

	// The front closes its socket, and its close has arrived.
	server.Accepted()->Disconnect();
	ASSERT_TRUE(WaitFor([&] {
		struct pollfd item = {client->GetId(), POLLRDHUP, 0};
		return poll(&item, 1, 0) == 1 && (item.revents & POLLRDHUP) != 0;
	}));

	// The orderly disconnect flushes on this thread: the first write draws the front's
	// reset, the next one fails, with no signal.
	EXPECT_LT(session->Disconnect(0), 0);
	reactor.Drain();
	EXPECT_EQ(callback.m_reasons, std::vector<int>{EVENT_CHANNEL_WRITE_ERROR});
}

TEST_F(SslNetworkTest, UntrustedOrMisnamedServersAreRefused)
{
	struct TCase
	{
		const char *certificate;
		const char *reason;
		// What each side says about it (the server's: what the client's alert said).
		const char *clientFailure;
		const char *serverFailure;
	};
	const TCase cases[] = {
		{"server-other", "client SSL_new error",
			"TLS handshake failed: certificate verify failed [unable to get local issuer certificate]",
			"TLS handshake failed: tlsv1 alert unknown ca"},
		{"server-wrongname", "client SSL_new error", "TLS handshake failed: certificate verify failed [IP address mismatch]",
			"TLS handshake failed: sslv3 alert bad certificate"},
		// The handshake itself went through: the certificate check afterwards refused it.
		{"server-nocn", "Get certificate common name error", "TLS handshake failed: Get certificate common name error",
			""},
	};
	for (const TCase &item : cases) {
		SCOPED_TRACE(item.certificate);
		CSslNetworkFactory factory;
		ASSERT_EQ(RegisterClient(factory), 0);
		CTestSslServer server(ServerContext(*s_pCertificates, item.certificate, false));
		CRecordingSink sink;
		std::string reason;
		std::string failure;
		std::unique_ptr<CChannel> client(Connect(factory, server.GetPort(), &reason, &failure));
		EXPECT_EQ(client, nullptr);
		EXPECT_EQ(reason, item.reason);
		EXPECT_EQ(failure, item.clientFailure);
		// The monitor hears what OpenSSL said.
		if (failure.find("verify failed") != std::string::npos) {
			EXPECT_TRUE(sink.Saw(failure.substr(failure.find("certificate verify failed")))) << failure;
		}
		server.Accepted();
		EXPECT_EQ(server.GetFailure(), item.serverFailure);
	}
}

TEST_F(SslNetworkTest, AServerWithACertificateOfItsOwn)
{
	// The factory's own settings are a client's; the server takes the certificate it is
	// given, and checks clients against the CA when one is given.
	CSslNetworkFactory factory;
	ASSERT_EQ(RegisterClient(factory), 0);
	auto make = [&](const char *ca) {
		return [&factory, ca](CServiceName *name) {
			int result = -9;
			CServerBase *server = factory.CreateServer(name, Path("server.pem").c_str(), Path("server.key").c_str(),
				ca != nullptr ? Path(ca).c_str() : "", "", &result);
			EXPECT_EQ(result, 0);
			return server;
		};
	};
	{
		CTestSslServer server(make("ca.pem"));
		std::unique_ptr<CChannel> client(Connect(factory, server.GetPort()));
		ASSERT_NE(client, nullptr);
		ASSERT_NE(server.Accepted(), nullptr) << server.GetReason();
		EXPECT_STREQ(client->GetCommonName(), "front.test");
		EXPECT_STREQ(server.Accepted()->GetCommonName(), "trader-client");
		EXPECT_EQ(server.GetFailure(), "");
	}
	{
		// A client without a certificate: refused, and the server says why.
		CTestSslServer server(make("ca.pem"));
		CSslNetworkFactory unregistered;
		std::unique_ptr<CChannel> client(Connect(unregistered, server.GetPort()));
		EXPECT_EQ(server.Accepted(), nullptr);
		EXPECT_EQ(server.GetFailure(), "TLS handshake failed: peer did not return a certificate");
	}
	{
		// Without a CA the server asks for no certificate.
		CTestSslServer server(make(nullptr));
		CSslNetworkFactory unregistered;
		std::unique_ptr<CChannel> client(Connect(unregistered, server.GetPort()));
		ASSERT_NE(client, nullptr);
		ASSERT_NE(server.Accepted(), nullptr) << server.GetReason();
		EXPECT_EQ(server.Accepted()->GetCommonName(), nullptr);
	}
}

TEST_F(SslNetworkTest, AServersCertificateIsCheckedFileByFile)
{
	const TCertificateCase cases[] = {
		{"server.pem", "server.key", "", "", 0, nullptr},
		{"server.pem", "server.key", "ca.pem", "", 0, nullptr},
		{"client.pem", "client.key", "", CTestCertificates::KEY_PASSWORD, 0, nullptr},
		{"server.pem", "server.key", "missing.pem", "", -1, "SSL_CTX_load_verify_locations ["},
		{"missing.pem", "server.key", "", "", -2, "SSL_CTX_use_certificate_file ["},
		{"server.pem", "missing.key", "", "", -3, "SSL_CTX_use_PrivateKey_file ["},
		{"client.pem", "client.key", "", "wrong password", -3, "SSL_CTX_use_PrivateKey_file ["},
		{"server.pem", "client-plain.key", "", "", -3, "SSL_CTX_use_PrivateKey_file ["},
		{"server.pem", "other-type.key", "", "", -4, "SSL_CTX_check_private_key error"},
	};
	for (const TCertificateCase &item : cases) {
		SCOPED_TRACE(std::string(item.certificate) + " " + item.key + " " + item.ca + " " + item.password);
		CSslNetworkFactory factory;
		CRecordingSink sink;
		CServiceName name("ssl://127.0.0.1:0", true);
		int result = -9;
		std::unique_ptr<CServerBase> server(factory.CreateServer(&name, Path(item.certificate).c_str(),
			Path(item.key).c_str(), item.ca[0] != '\0' ? Path(item.ca).c_str() : "", item.password, &result));
		EXPECT_EQ(result, item.result);
		EXPECT_EQ(server != nullptr, item.result == 0);
		if (item.report != nullptr) {
			ASSERT_EQ(sink.Reports().size(), 1u);
			EXPECT_EQ(sink.Reports()[0].level, LOG_CRITICAL);
			EXPECT_NE(sink.Reports()[0].line.find(item.report), std::string::npos) << sink.Reports()[0].line;
		}
		// The factory's own settings stay as they were: none.
		EXPECT_STREQ(factory.GetKeyPassword(), "");
	}
	// Only "ssl" names.
	CSslNetworkFactory factory;
	CServiceName tcp("tcp://127.0.0.1:0", true);
	int result = -9;
	EXPECT_EQ(factory.CreateServer(&tcp, Path("server.pem").c_str(), Path("server.key").c_str(), "", "", &result),
		nullptr);
	EXPECT_EQ(result, 0);
}

TEST_F(SslNetworkTest, WithoutCertificatesNoPeerIsChecked)
{
	// Any server is accepted and the channel has no common name.
	CSslNetworkFactory factory;
	CTestSslServer server(ServerContext(*s_pCertificates, "server-other", false));
	std::unique_ptr<CChannel> client(Connect(factory, server.GetPort()));
	ASSERT_NE(client, nullptr);
	EXPECT_EQ(client->GetCommonName(), nullptr);
	ASSERT_NE(server.Accepted(), nullptr);
	EXPECT_EQ(server.Accepted()->GetCommonName(), nullptr);
}

TEST_F(SslNetworkTest, OnlyAClientThatVerifiesNothingCarriesAWarning)
{
	const char *const warning = "peer not verified: no CA registered";
	CServiceName ssl("ssl://127.0.0.1:443");
	CSslNetworkFactory unchecked;
	std::unique_ptr<CClientBase> client(unchecked.CreateClient(&ssl));
	ASSERT_NE(client, nullptr);
	EXPECT_STREQ(client->GetConnectWarning(), warning);

	CSslNetworkFactory checked;
	ASSERT_EQ(RegisterClient(checked), 0);
	client.reset(checked.CreateClient(&ssl));
	ASSERT_NE(client, nullptr);
	EXPECT_EQ(client->GetConnectWarning(), nullptr);

	CServiceName tcp("tcp://127.0.0.1:443");
	client.reset(CNetworkFactory::GetInstance()->CreateClient(&tcp));
	ASSERT_NE(client, nullptr);
	EXPECT_EQ(client->GetConnectWarning(), nullptr);
}

namespace {

class CCountingFactory : public CSessionFactory
{
public:
	explicit CCountingFactory(CReactor *reactor) : CSessionFactory(reactor, 1) {}
	~CCountingFactory() override { StopConnecting(); }
	CSession *CreateSession(CChannel *, int) override { return nullptr; }
	int HandleEvent(int id, uint32_t dwParam, void *pParam) override
	{
		if (id == EVENT_CONNECT_ROUND_END)
			m_nRoundEnds++;
		return CSessionFactory::HandleEvent(id, dwParam, pParam);
	}
	std::atomic<int> m_nRoundEnds{0};
};

int CountLines(const std::string &text, const std::string &line)
{
	int count = 0;
	for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
		count++;
	return count;
}

} // namespace

TEST_F(SslNetworkTest, ARoundToFrontsThatAreNotVerifiedWarnsOnce)
{
	// Through the library's own SSL factory, which nothing in this program gives
	// certificates.
	CClosedPort first;
	CClosedPort second;
	CSessionFactory::SetRetryIntervalForTesting(600000); // rounds start only when asked
	CSelectReactor reactor;
	ASSERT_TRUE(reactor.Create());
	CCountingFactory factory(&reactor);
	factory.SetRandomConnect(false);
	std::string firstName = SslLocation(first.GetPort());
	factory.RegisterConnecter(firstName.c_str(), 0);
	factory.RegisterConnecter(SslLocation(second.GetPort()).c_str(), 0);

	CStdoutCapture capture;
	factory.Start();
	ASSERT_TRUE(WaitFor([&] { return factory.m_nRoundEnds == 1; }));
	factory.EnableConnect(true);
	ASSERT_TRUE(WaitFor([&] { return factory.m_nRoundEnds == 2; }));
	factory.StopConnecting();
	std::string printed = capture.Finish();
	// One line per round, naming the first address of the round; none per connect.
	EXPECT_EQ(CountLines(printed, "peer not verified: no CA registered"), 2) << printed;
	EXPECT_EQ(CountLines(printed, "peer not verified: no CA registered, ServiceName string: " + firstName + "\n"), 2)
		<< printed;
	reactor.Stop();
	reactor.Join();
	CSessionFactory::SetRetryIntervalForTesting(0);
}

TEST_F(SslNetworkTest, AHandshakeThatFailsSaysWhyInOneLinePerConnect)
{
	// A round to a port that refuses (a TCP failure: no line) and to a server that answers
	// the hello with bytes that are no TLS, twice.
	CClosedPort refused;
	CListener notTls;
	std::thread answer([&] {
		for (int i = 0; i < 2; i++) {
			std::unique_ptr<CChannel> channel = notTls.Accept();
			if (channel == nullptr)
				return;
			const char text[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
			channel->Write(static_cast<int>(sizeof(text) - 1), text);
			// Until the client has given up.
			char buffer[256];
			WaitFor([&] { return channel->Read(sizeof(buffer), buffer) < 0; });
		}
	});
	CSessionFactory::SetRetryIntervalForTesting(600000); // rounds start only when asked
	CSelectReactor reactor;
	ASSERT_TRUE(reactor.Create());
	CCountingFactory factory(&reactor);
	factory.SetRandomConnect(false);
	factory.RegisterConnecter(SslLocation(refused.GetPort()).c_str(), 0);
	std::string notTlsName = SslLocation(notTls.GetPort());
	factory.RegisterConnecter(notTlsName.c_str(), 0);

	CStdoutCapture capture;
	factory.Start();
	bool first = WaitFor([&] { return factory.m_nRoundEnds == 1; });
	factory.EnableConnect(true);
	bool second = WaitFor([&] { return factory.m_nRoundEnds == 2; });
	factory.StopConnecting();
	std::string printed = capture.Finish();
	answer.join();
	reactor.Stop();
	reactor.Join();
	CSessionFactory::SetRetryIntervalForTesting(0);
	ASSERT_TRUE(first && second);
	// One line per failed handshake, with OpenSSL's reason and the address; none for the
	// refused connects.
	EXPECT_EQ(CountLines(printed, "TLS handshake failed: "), 2) << printed;
	for (size_t at = printed.find("TLS handshake failed: "); at != std::string::npos;
		 at = printed.find("TLS handshake failed: ", at + 1)) {
		std::string line = printed.substr(at, printed.find('\n', at) + 1 - at);
		EXPECT_EQ(line.find(", ServiceName string: "), line.size() - notTlsName.size() - 23) << line;
		EXPECT_NE(line.find(notTlsName + "\n"), std::string::npos) << line;
		// Something between the prefix and the address: OpenSSL's reason.
		EXPECT_GT(line.size(), 22 + 22 + notTlsName.size() + 1) << line;
	}
}

TEST_F(SslNetworkTest, AServerThatVerifiesClientsRefusesOneWithoutCertificate)
{
	CSslNetworkFactory factory;
	CTestSslServer server(ServerContext(*s_pCertificates, "server", true));
	std::unique_ptr<CChannel> client(Connect(factory, server.GetPort()));
	EXPECT_EQ(server.Accepted(), nullptr);
	EXPECT_STREQ(server.GetReason(), "Get perr certificate error");
}

TEST_F(SslNetworkTest, AStalledHandshakeEndsAtTheDeadline)
{
	// A listener that never answers: the TCP connect completes through the backlog and
	// the client's hello stays unanswered.
	CServiceName listenName("tcp://127.0.0.1:0", true);
	CTcpServer silent(&listenName);
	ASSERT_GT(silent.GetId(), 2);
	SetSslHandshakeTimeoutForTesting(150);

	CSslNetworkFactory factory;
	std::string reason;
	std::unique_ptr<CChannel> client(Connect(factory, listenName.GetPort(), &reason));
	EXPECT_EQ(client, nullptr);
	EXPECT_EQ(reason, "Can not connect to SSL server due to timeout");
}

TEST_F(SslNetworkTest, AServerGivesUpOnAClientThatSaysNothing)
{
	SetSslHandshakeTimeoutForTesting(150);
	CTestSslServer server(ServerContext(*s_pCertificates, "server", false));
	int fd = PlatformCreateSocket(SOCK_STREAM);
	uint32_t loopback = 0;
	PlatformParseAddress("127.0.0.1", &loopback);
	ASSERT_EQ(PlatformStartConnect(fd, loopback, static_cast<uint16_t>(server.GetPort())), 1);
	EXPECT_EQ(server.Accepted(), nullptr);
	EXPECT_STREQ(server.GetReason(), "Can not accpet SSL client due to timeout");
	PlatformCloseSocket(fd);
}

TEST_F(SslNetworkTest, ACancelEndsAHandshakeAtOnce)
{
	CServiceName listenName("tcp://127.0.0.1:0", true);
	CTcpServer silent(&listenName);
	ASSERT_GT(silent.GetId(), 2);
	SetSslHandshakeTimeoutForTesting(600000); // only the cancel can end it

	CSslNetworkFactory factory;
	CServiceName name(SslLocation(listenName.GetPort()).c_str());
	std::unique_ptr<CClientBase> client(factory.CreateClient(&name));
	ASSERT_NE(client, nullptr);
	CConnectCancel cancel;
	client->SetCancel(&cancel);
	std::thread canceller([&] {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		cancel.Cancel();
	});
	EXPECT_EQ(client->Connect(&name), nullptr);
	canceller.join();
	EXPECT_STREQ(client->GetReason(), "Connect cancelled");
	// Once cancelled, a connect does not start at all.
	EXPECT_EQ(client->Connect(&name), nullptr);
	EXPECT_STREQ(client->GetReason(), "Connect cancelled");
}

TEST_F(SslNetworkTest, RegisteringCertificatesChecksEachFile)
{
	const std::string missing = Path("missing.pem");
	const TCertificateCase cases[] = {
		{"client.pem", "client.key", "ca.pem", CTestCertificates::KEY_PASSWORD, 0, nullptr},
		{"client-plain.pem", "client-plain.key", "ca.pem", "", 0, nullptr},
		{"client.pem", "client.key", "missing.pem", CTestCertificates::KEY_PASSWORD, -1,
			"SSL_CTX_load_verify_locations ["},
		{"missing.pem", "client.key", "ca.pem", CTestCertificates::KEY_PASSWORD, -2, "SSL_CTX_use_certificate_file ["},
		{"client.pem", "client.key", "ca.pem", "wrong password", -3, "SSL_CTX_use_PrivateKey_file ["},
		{"client.pem", "client.key", "ca.pem", "", -3, "SSL_CTX_use_PrivateKey_file ["},
		// OpenSSL refuses a key of the certificate's type that does not match it.
		{"client.pem", "client-plain.key", "ca.pem", "", -3, "SSL_CTX_use_PrivateKey_file ["},
		// A key of another type is taken, and the check finds no certificate for it.
		{"client.pem", "other-type.key", "ca.pem", "", -4, "SSL_CTX_check_private_key error"},
	};
	for (const TCertificateCase &item : cases) {
		SCOPED_TRACE(std::string(item.certificate) + " " + item.key + " " + item.ca + " " + item.password);
		CSslNetworkFactory factory;
		CRecordingSink sink;
		EXPECT_EQ(factory.RegisterStaticCertificate(true, Path(item.certificate).c_str(), Path(item.key).c_str(),
					  Path(item.ca).c_str(), item.password),
			item.result);
		if (item.report != nullptr) {
			ASSERT_EQ(sink.Reports().size(), 1u);
			EXPECT_EQ(sink.Reports()[0].level, LOG_CRITICAL);
			EXPECT_NE(sink.Reports()[0].line.find(item.report), std::string::npos) << sink.Reports()[0].line;
		}
		// The password is gone once the key was read, whatever the outcome.
		if (item.result == 0 || item.result <= -3) {
			EXPECT_STREQ(factory.GetKeyPassword(), "");
		}
	}
}

TEST_F(SslNetworkTest, CertificatesRegisteredLaterReachTheNextConnects)
{
	// The first connect makes the client context without certificates; registering
	// afterwards puts a context with them in its place, so the next connect verifies the
	// server, while the channel made before goes on.
	CSslNetworkFactory factory;
	CTestSslServer first(ServerContext(*s_pCertificates, "server-other", false));
	std::unique_ptr<CChannel> unchecked(Connect(factory, first.GetPort()));
	ASSERT_NE(unchecked, nullptr);

	ASSERT_EQ(RegisterClient(factory), 0);
	CTestSslServer second(ServerContext(*s_pCertificates, "server-other", false));
	std::string reason;
	EXPECT_EQ(Connect(factory, second.GetPort(), &reason), nullptr);
	EXPECT_EQ(reason, "client SSL_new error");
	CTestSslServer third(ServerContext(*s_pCertificates, "server", true));
	std::unique_ptr<CChannel> checked(Connect(factory, third.GetPort()));
	ASSERT_NE(checked, nullptr);
	EXPECT_STREQ(checked->GetCommonName(), "front.test");

	// The channel of the replaced context still carries bytes both ways.
	CChannel *accepted = first.Accepted();
	ASSERT_NE(accepted, nullptr);
	EXPECT_EQ(unchecked->Write(10, "still here"), 10);
	EXPECT_EQ(ReadAll(accepted, 10), "still here");
	EXPECT_EQ(accepted->Write(3, "yes"), 3);
	EXPECT_EQ(ReadAll(unchecked.get(), 3), "yes");
}

TEST(SslPasswordCallbackTest, CopiesAtMostTheBuffer)
{
	CSslNetworkFactory factory;
	// Without settings the password is empty.
	char buffer[8];
	memset(buffer, 'x', sizeof(buffer));
	EXPECT_EQ(SslPasswordCallback(buffer, sizeof(buffer), 0, &factory), 0);
	EXPECT_EQ(buffer[0], '\0');
	EXPECT_EQ(SslPasswordCallback(buffer, sizeof(buffer), 0, nullptr), 0);

	factory.RegisterStaticCertificate(true, "/nonexistent/c.pem", "/nonexistent/k.pem", "/nonexistent/ca.pem",
		"0123456789abcdef");
	// The CA file failed first, so the key was never read and the password is kept.
	ASSERT_STREQ(factory.GetKeyPassword(), "0123456789abcdef");
	char small[5];
	memset(small, 'x', sizeof(small));
	EXPECT_EQ(SslPasswordCallback(small, sizeof(small), 0, &factory), 4);
	EXPECT_STREQ(small, "0123");
	EXPECT_EQ(SslPasswordCallback(small, 1, 0, &factory), 0);
	EXPECT_EQ(small[0], '\0');
	EXPECT_EQ(SslPasswordCallback(small, 0, 0, &factory), 0);
	char exact[17];
	EXPECT_EQ(SslPasswordCallback(exact, sizeof(exact), 0, &factory), 16);
	EXPECT_STREQ(exact, "0123456789abcdef");
}

TEST(StaticSslCertificateCallbackTest, KeepsCopiesAndWipesThePassword)
{
	std::string password = "pass";
	CStaticSslCertificateCallback callback(true, "c.pem", "k.pem", nullptr, password.c_str());
	password[0] = 'X';
	EXPECT_TRUE(callback.IsVerifyPeer());
	EXPECT_STREQ(callback.GetCertificateFile(), "c.pem");
	EXPECT_STREQ(callback.GetPrivateKeyFile(), "k.pem");
	EXPECT_STREQ(callback.GetCAFile(), "");
	EXPECT_STREQ(callback.GetKeyPassword(), "pass");
	const char *stored = callback.GetKeyPassword();
	callback.ForgetKeyPassword();
	EXPECT_EQ(memcmp(stored, "\0\0\0\0\0", 5), 0);
}

TEST(SslFactoryChainTest, TheLibraryFactoryTakesSslNames)
{
	CServiceName ssl("ssl://127.0.0.1:443");
	std::unique_ptr<CClientBase> client(CNetworkFactory::GetInstance()->CreateClient(&ssl));
	EXPECT_NE(dynamic_cast<CSslClient *>(client.get()), nullptr);
	EXPECT_EQ(CSslNetworkFactory::GetInstance(), &g_SslNetworkFactory);

	CServiceName tcp("tcp://127.0.0.1:443");
	std::unique_ptr<CClientBase> tcpClient(CNetworkFactory::GetInstance()->CreateClient(&tcp));
	EXPECT_EQ(dynamic_cast<CSslClient *>(tcpClient.get()), nullptr);
	EXPECT_NE(tcpClient, nullptr);

	// An SSL server from the chain listens on a blocking socket.
	CServiceName serverName("ssl://127.0.0.1:0", true);
	std::unique_ptr<CServerBase> server(CNetworkFactory::GetInstance()->CreateServer(&serverName));
	ASSERT_NE(dynamic_cast<CSslServer *>(server.get()), nullptr);
	EXPECT_GT(serverName.GetPort(), 0);
	EXPECT_EQ(fcntl(server->GetId(), F_GETFL) & O_NONBLOCK, 0);
}
