// Fronts over TLS, through libqorvtraderapi.so and libqorvmduserapi.so and the public
// headers alone, against the test front serving ssl:// with certificates made at run
// time (a CA, the front's certificate for 127.0.0.1 and localhost, a client certificate
// with an encrypted key, another CA), each case for both libraries:
//
//   - the files registered with RegisterCertificateFile: both sides verified, the
//     login, an order with its notifications, market data on a topic;
//   - no CA registered: the same, with the "peer not verified" line once per connect
//     round;
//   - a CA that did not sign the front's certificate, or a certificate for another name:
//     no session, one line per round on each side saying why, and the object releases;
//   - a front that checks client certificates, and a client without one or with one of
//     another CA: the client's side of the handshake is done, so it sees a session that
//     the front's alert ends, and says why once per session; also where the front resets
//     the connection after its alert and the client writes before it reads (this
//     program's own poll makes that turn of the client's, see WriteFirstOnThisThread);
//   - a front named by a host name (tcp:// and ssl://): nothing connects, one line per
//     round for each such front;
//   - files that cannot be loaded: RegisterCertificateFile's negative codes.
//
// What a library registered, and the TLS context of its first connect, stay for the
// life of the process, so every test runs in a process of its own (the program runs the
// test again in a child).
//
// The libraries wait 5 seconds between connect rounds. This program carries its own
// clock_gettime (as the multicast test does), which every library of the process calls,
// and moves the monotonic clock over that wait once a round has ended, when no handshake
// runs; waits here count real time (CLOCK_MONOTONIC_RAW, which is never moved). On a
// busy machine a handshake can still run past its deadline, or the client begin a round
// before the clock moves: the tests count rounds from the front's side and allow such
// rounds where the run shows them (TRounds).
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <dirent.h>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "QorvFtdcMduserApi.h"
#include "QorvFtdcTraderApi.h"
#include "TraderTestSupport.h"
#include "support/FreshProcess.h"
#include "support/StdoutCapture.h"
#include "support/TestCertificates.h"
#include "testfront/MarketDataFeed.h"
#include "testfront/TestFront.h"
#include "testfront/TradingAnswers.h"

using qorv_testfront::CTestFront;

QORV_SHIFTED_MONOTONIC_CLOCK(g_MonotonicOffsetMs)

namespace {

// The socket whose next wait for output on this thread comes first (WriteFirstOnThisThread).
thread_local int t_nWriteFirstSocket = -1;

long long RealMs();

} // namespace

// This program's own poll, which every library of the process calls: the C library's,
// but for one poll armed by WriteFirstOnThisThread.
extern "C" int poll(struct pollfd *entries, nfds_t count, int timeout)
{
	typedef int (*TPoll)(struct pollfd *, nfds_t, int);
	static TPoll real = reinterpret_cast<TPoll>(dlsym(RTLD_NEXT, "poll"));
	const int armed = t_nWriteFirstSocket;
	for (nfds_t i = 0; armed >= 0 && i < count; i++) {
		if (entries[i].fd != armed || (entries[i].events & POLLOUT) == 0)
			continue;
		t_nWriteFirstSocket = -1;
		// Once the peer's reset has arrived (a bound of real time only against a hang),
		// the poll answers as one that returned before anything had: the socket writable.
		const long long deadline = RealMs() + 30000;
		for (;;) {
			struct pollfd probe = {armed, POLLIN, 0};
			if (real(&probe, 1, 10) < 0 || (probe.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 ||
				RealMs() > deadline)
				break;
			if (probe.revents != 0)
				usleep(1000);
		}
		for (nfds_t j = 0; j < count; j++)
			entries[j].revents = 0;
		entries[i].revents = POLLOUT;
		return 1;
	}
	return real(entries, count, timeout);
}

namespace {

// The libraries' wait between connect rounds.
const long long RETRY_WAIT_MS = 5000;
const int MARKET_DATA_TOPIC = 100;
const char *const NOT_VERIFIED = "peer not verified: no CA registered, ServiceName string: ";
// A failed handshake says why, on either side; the front's lines say that they are its.
const char *const HANDSHAKE_FAILED = "TLS handshake failed";
const char *const FRONT_HANDSHAKE_FAILED = "testfront: TLS handshake failed";
// What each side says of a handshake that ran past its deadline.
const char *const CLIENT_DEADLINE = "TLS handshake failed: Can not connect to SSL server due to timeout";
const char *const FRONT_DEADLINE = "testfront: TLS handshake failed: Can not accpet SSL client due to timeout";

// Moves the clock of the whole process over the wait for the next connect round, once
// the round has ended. The API object's thread sets the round's timer when it next turns
// (within 10 ms), so the clock moves a little later: the next round then starts at once.
// Moved before the timer was set, the clock changes nothing and the round starts 5 real
// seconds later, which the waits here allow for.
void SkipRetryWait()
{
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	g_MonotonicOffsetMs.fetch_add(RETRY_WAIT_MS);
}

// The next poll of this thread that waits for the socket to take output (as the API
// object's reactor does while output is queued) stands for a turn that found the socket
// writable before anything had arrived, and whose write came once the peer's alert and
// its reset were there: it returns when the reset has arrived, with the socket writable
// only, so the library writes before it reads.
void WriteFirstOnThisThread(int fd)
{
	t_nWriteFirstSocket = fd;
}

long long RealMs()
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC_RAW, &now);
	return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Polls until the condition holds or a generous bound of real time has passed (a net
// against hangs: it covers a connect round that waits its 5 seconds after all).
template <class Predicate>
bool WaitReal(Predicate condition, int timeoutMs = 30000)
{
	long long deadline = RealMs() + timeoutMs;
	while (!condition()) {
		if (RealMs() > deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

int CountText(const std::string &text, const std::string &part)
{
	int count = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		count++;
	return count;
}

// Lets a started client try connect rounds: once ended() (the rounds that have ended so
// far, on every side the test looks at) has grown, next() moves the clock on to the next
// round, until the client has ended the given number of rounds and one more for each
// that extra() says did not count. False when a round did not end, or when extra() asks
// for more than MOST_EXTRA_ROUNDS more: rounds that keep failing so are a fault.
const int MOST_EXTRA_ROUNDS = 6;

template <class Ended, class Extra, class Next>
bool WaitRounds(int rounds, Ended ended, Extra extra, Next next)
{
	int done = 0;
	for (;;) {
		if (!WaitReal([&] { return ended() > done; }))
			return false;
		done = ended();
		int wanted = rounds + extra();
		if (done >= wanted)
			return true;
		if (wanted > rounds + MOST_EXTRA_ROUNDS)
			return false;
		next();
	}
}

// A count that lies between two bounds, as a check.
::testing::AssertionResult InRange(const char *seenText, const char *lowText, const char *highText, int seen, int low,
	int high)
{
	if (low <= seen && seen <= high)
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << seenText << " is " << seen << ", not between " << lowText << " (" << low
										 << ") and " << highText << " (" << high << ")";
}

CFTDQorvReqUserLoginField LoginRecord(const char *userID)
{
	CFTDQorvReqUserLoginField login;
	snprintf(login.BrokerID, sizeof(login.BrokerID), "0001");
	snprintf(login.UserID, sizeof(login.UserID), "%s", userID);
	snprintf(login.Password, sizeof(login.Password), "secret");
	return login;
}

// The API object of one of the libraries, with a callback object that logs in on every
// connection, as the tests drive it.
class CTlsClient
{
public:
	virtual ~CTlsClient() {}
	virtual int RegisterCertificateFile(const std::string &certificate, const std::string &key,
		const std::string &ca, const char *password) = 0;
	// Runs on the API object's thread in every OnFrontConnected, before the login; before
	// Start.
	virtual void SetBeforeLogin(const std::function<void()> &beforeLogin) = 0;
	// Registers the callback object and the fronts, subscribes the day's topic and starts.
	virtual void StartWith(const std::vector<std::string> &fronts) = 0;
	void Start(const std::string &front) { StartWith({front}); }
	virtual int Connects() = 0;
	virtual int Disconnects() = 0;
	// The reasons OnFrontDisconnected gave, in order.
	virtual std::vector<int> DisconnectReasons() = 0;
	// Login answers without an error.
	virtual int Logins() = 0;
	// The day's business over the session, with its checks: an order with its
	// notifications on the private topic, or market data on the market-data topic.
	virtual void RunDay(CTestFront *front) = 0;
	virtual void Release() = 0;
};

class CTraderClient : public CTlsClient
{
public:
	explicit CTraderClient(const std::string &flowPath) : m_Api(flowPath) {}

	int RegisterCertificateFile(const std::string &certificate, const std::string &key, const std::string &ca,
		const char *password) override
	{
		return m_Api->RegisterCertificateFile(certificate.c_str(), key.c_str(), ca.c_str(), password);
	}
	void SetBeforeLogin(const std::function<void()> &beforeLogin) override { m_BeforeLogin = beforeLogin; }
	void StartWith(const std::vector<std::string> &fronts) override
	{
		CQorvFtdcTraderApi *api = m_Api.Get();
		m_Spi.OnConnected = [api, this] {
			if (m_BeforeLogin)
				m_BeforeLogin();
			CFTDQorvReqUserLoginField login = LoginRecord("tls_trader");
			api->ReqUserLogin(&login, 1);
		};
		api->RegisterSpi(&m_Spi);
		for (const std::string &front : fronts)
			api->RegisterFront(front.c_str());
		api->SubscribePrivateTopic(RESUME_NEW_ONLY);
		api->Init();
	}
	int Connects() override { return m_Spi.Count("OnFrontConnected"); }
	int Disconnects() override { return m_Spi.Count("OnFrontDisconnected"); }
	std::vector<int> DisconnectReasons() override
	{
		std::vector<int> reasons;
		for (const TTraderCall &call : m_Spi.Calls("OnFrontDisconnected"))
			reasons.push_back(call.Value);
		return reasons;
	}
	int Logins() override
	{
		int logins = 0;
		for (const TTraderCall &call : m_Spi.Calls("OnRspUserLogin"))
			logins += call.HasRspInfo && call.ErrorID == 0 ? 1 : 0;
		return logins;
	}
	void RunDay(CTestFront *) override
	{
		// A limit order: acknowledged, then on the private topic the order queueing, its
		// trade and the order all traded, each in a package of its own.
		CFTDQorvInputOrderField input;
		snprintf(input.BrokerID, sizeof(input.BrokerID), "0001");
		snprintf(input.InvestorID, sizeof(input.InvestorID), "inv1");
		snprintf(input.UserID, sizeof(input.UserID), "tls_trader");
		snprintf(input.InstrumentID, sizeof(input.InstrumentID), "qv2703");
		snprintf(input.UserOrderLocalID, sizeof(input.UserOrderLocalID), "1");
		input.OrderPriceType = qorv_testfront::FRONT_PRICE_LIMIT;
		input.Direction = qorv_testfront::FRONT_DIRECTION_BUY;
		input.OffsetFlag = qorv_testfront::FRONT_OFFSET_OPEN;
		input.HedgeFlag = qorv_testfront::FRONT_HEDGE_SPECULATION;
		input.LimitPrice = 4001;
		input.Volume = 2;
		input.TimeCondition = '3';
		input.VolumeCondition = '1';
		ASSERT_EQ(m_Api->ReqOrderInsert(&input, 21), 0);
		auto privateShape = [&] { return m_Spi.TopicShape(2); };
		// The third package's end comes after the record that is counted.
		ASSERT_TRUE(WaitReal([&] { return m_Spi.Answered("OnRspOrderInsert", 21) && privateShape().size() >= 9; }));
		std::vector<TTraderCall> ack = m_Spi.Answers("OnRspOrderInsert", 21);
		ASSERT_EQ(ack.size(), 1u);
		EXPECT_EQ(ack[0].ErrorID, 0);
		std::string orderSysID = ack[0].As<CFTDQorvInputOrderField>().OrderSysID;
		EXPECT_FALSE(orderSysID.empty());
		EXPECT_EQ(privateShape(), (std::vector<std::string>{"OnPackageStart 1", "OnRtnOrder 1", "OnPackageEnd 1",
							 "OnPackageStart 2", "OnRtnTrade 2", "OnPackageEnd 2", "OnPackageStart 3",
							 "OnRtnOrder 3", "OnPackageEnd 3"}));
		CFTDQorvTradeField trade = m_Spi.Calls("OnRtnTrade")[0].As<CFTDQorvTradeField>();
		EXPECT_EQ(std::string(trade.OrderSysID), orderSysID);
		EXPECT_EQ(trade.TradeVolume, 2);
		EXPECT_EQ(m_Spi.Calls("OnRtnOrder")[1].As<CFTDQorvOrderField>().OrderStatus,
			qorv_testfront::FRONT_ORDER_ALL_TRADED);
	}
	void Release() override { m_Api.Release(); }

private:
	// The callback object outlives the API object, which calls it until released.
	CRecordingTraderSpi m_Spi;
	std::function<void()> m_BeforeLogin;
	CTraderApiHolder m_Api;
};

class CMdClient : public CTlsClient
{
public:
	explicit CMdClient(const std::string &flowPath) : m_Api(flowPath) { m_Spi.SetApi(m_Api.Get()); }

	int RegisterCertificateFile(const std::string &certificate, const std::string &key, const std::string &ca,
		const char *password) override
	{
		return m_Api->RegisterCertificateFile(certificate.c_str(), key.c_str(), ca.c_str(), password);
	}
	void SetBeforeLogin(const std::function<void()> &beforeLogin) override { m_Spi.BeforeLogin = beforeLogin; }
	void StartWith(const std::vector<std::string> &fronts) override
	{
		m_Api->RegisterSpi(&m_Spi);
		for (const std::string &front : fronts)
			m_Api->RegisterFront(front.c_str());
		m_Api->SubscribeTopic(MARKET_DATA_TOPIC, RESUME_FROM_START);
		m_Api->Init();
	}
	int Connects() override { return m_Spi.Count("connected"); }
	int Disconnects() override { return m_Spi.Count("disconnected"); }
	std::vector<int> DisconnectReasons() override
	{
		std::vector<int> reasons;
		for (const TMdEvent &event : m_Spi.Events("disconnected"))
			reasons.push_back(event.Value);
		return reasons;
	}
	int Logins() override
	{
		int logins = 0;
		for (const TMdEvent &event : m_Spi.Events("login"))
			logins += event.Value == 0 ? 1 : 0;
		return logins;
	}
	void RunDay(CTestFront *front) override
	{
		// A subscription: answered, then the instrument's whole record and an incremental
		// package of every group on the topic; then a move of the feed, an incremental
		// package merged into the record.
		char instrument[] = "IF2606";
		char *instruments[] = {instrument};
		ASSERT_EQ(m_Api->SubMarketData(instruments, 1), 0);
		auto depths = [&] { return static_cast<int>(m_Spi.TopicEvents(MARKET_DATA_TOPIC).size()) / 3; };
		ASSERT_TRUE(WaitReal([&] { return m_Spi.Count("sub") == 1 && depths() == 2; }));
		EXPECT_EQ(m_Spi.Events("sub")[0].Text, "IF2606");
		EXPECT_EQ(m_Spi.Events("sub")[0].Value, 0);
		front->GetMarketDataFeed()->Tick();
		ASSERT_TRUE(WaitReal([&] { return depths() == 3; }));
		std::vector<TMdEvent> events = m_Spi.TopicEvents(MARKET_DATA_TOPIC);
		ASSERT_EQ(events.size(), 9u);
		CFTDQorvDepthMarketDataField fed;
		ASSERT_TRUE(front->GetMarketDataFeed()->GetRecord("IF2606", &fed));
		for (size_t i = 0; i < events.size(); i += 3) {
			EXPECT_EQ(events[i].Kind, "start");
			EXPECT_EQ(events[i].SequenceNo, static_cast<int>(i / 3 + 1));
			EXPECT_EQ(events[i + 1].Kind, "depth");
			EXPECT_STREQ(events[i + 1].Depth.InstrumentID, "IF2606");
			EXPECT_EQ(events[i + 2].Kind, "end");
		}
		// After the move the record is the feed's.
		EXPECT_EQ(events[7].Depth.LastPrice, fed.LastPrice);
		EXPECT_EQ(events[7].Depth.Volume, fed.Volume);
		EXPECT_EQ(events[7].Depth.BidPrice5, fed.BidPrice5);
		EXPECT_STREQ(events[7].Depth.TradingDay, fed.TradingDay);
	}
	void Release() override { m_Api.Release(); }

private:
	CRecordingMdSpi m_Spi;
	CMdApiHolder m_Api;
};

struct TLibrary
{
	const char *Name;
	std::function<std::unique_ptr<CTlsClient>(const std::string &flowPath)> Make;
};

void PrintTo(const TLibrary &library, std::ostream *out)
{
	*out << library.Name;
}

const TLibrary LIBRARIES[] = {
	{"Trader", [](const std::string &flowPath) { return std::unique_ptr<CTlsClient>(new CTraderClient(flowPath)); }},
	{"Mduser", [](const std::string &flowPath) { return std::unique_ptr<CTlsClient>(new CMdClient(flowPath)); }},
};

// The connect rounds of a client against one front, as both sides tell them. A round
// ends on the client with a failed handshake (its line) or a session that ends (a
// disconnect); on the front with a failed handshake (its line) or a session it accepted.
// So the front counts the rounds apart from what the client says in them.
//
// A machine that keeps up runs exactly the rounds a test drives, but a busy one can run
// others, and the checks allow for them where the run shows it was slow so:
//   - Each side gives up a handshake after 5 seconds of the monotonic clock: a side
//     stalls for 5 real seconds, or the clock moves while a handshake runs (see below).
//     Such a round ends without what the test looks for (the deadline's line on one
//     side; on the other an end of the connection, or a session the other side did not
//     keep), and the client tries again as after any failed connect. Every such round
//     leaves at least one deadline line.
//   - The client begins a round on its own 5 seconds after it ended the last, as its
//     reactor reckons: from the start of the turn that ended the round, seconds before
//     the end where that turn stalled. So it may begin one before the test moves the
//     clock or releases it, where a round or the test's own thread was slow. Such a
//     round may run whole, be in its handshake when the clock moves (both sides then
//     pass their deadlines at once), or be cut short by the release (a cancelled
//     handshake says nothing on the client; the front sees the connection end). The
//     test counts how many such rounds the real time it took allowed (OwnRounds).
// For each of these the checks allow one round more, and one round that said something
// else; with none they are as exact as the rounds the test drives.
struct TRounds
{
	// Rounds the front ended: sessions accepted and handshakes failed.
	int Front;
	// Rounds the client ended: handshakes failed and sessions lost.
	int Client;
	// The client's failed handshakes.
	int ClientFailures;
	// Lines of either side that say a handshake ran past its deadline.
	int Deadlines;
	// Rounds the client may have begun on its own.
	int OwnRounds;

	// Rounds more, or rounds ended otherwise, than those the test drives.
	int Leeway() const { return Deadlines + OwnRounds; }
};

TRounds CountRounds(const std::string &text, CTlsClient *client, CTestFront *front, int ownRounds = 0)
{
	TRounds rounds;
	int frontFailures = CountText(text, FRONT_HANDSHAKE_FAILED);
	rounds.Front = front->GetAcceptedCount() + frontFailures;
	rounds.ClientFailures = CountText(text, HANDSHAKE_FAILED) - frontFailures;
	rounds.Client = client->Disconnects() + rounds.ClientFailures;
	rounds.Deadlines = CountText(text, CLIENT_DEADLINE) + CountText(text, FRONT_DEADLINE);
	rounds.OwnRounds = ownRounds;
	return rounds;
}

// Drives the connect rounds of a started client against one front, and tells how many
// the client may have begun on its own meanwhile.
class CTlsRounds
{
public:
	CTlsRounds(CStdoutCapture &capture, CTlsClient *client, CTestFront *front)
		: m_Capture(capture), m_pClient(client), m_pFront(front), m_nMovedAt(RealMs()), m_nOwnRounds(0)
	{
	}

	// Lets the client try the given number of rounds, and one more for each deadline
	// line: the clock moves on once both sides have ended a round, when no handshake
	// runs. False when a round did not end.
	bool Drive(int rounds)
	{
		return WaitRounds(
			rounds,
			[&] {
				TRounds now = CountRounds(m_Capture.Text(), m_pClient, m_pFront);
				return std::min(now.Front, now.Client);
			},
			[&] { return CountRounds(m_Capture.Text(), m_pClient, m_pFront).Deadlines; },
			[&] {
				long long before = RealMs();
				SkipRetryWait();
				NoteOwnRounds();
				m_nMovedAt = before;
			});
	}
	// Releases the client, which waits for the next round unless it began it on its own.
	void Release()
	{
		m_pClient->Release();
		NoteOwnRounds();
	}
	// The rounds of the whole output.
	TRounds Count(const std::string &printed) const
	{
		return CountRounds(printed, m_pClient, m_pFront, m_nOwnRounds);
	}

private:
	// Once the clock has moved, or the client is released: a round the client began on
	// its own began a whole wait after the reactor turn that ended the round before,
	// which came no earlier than the clock's last move (or the start); so each whole
	// wait of real time since then is one such round at most. The two clocks may differ
	// in rate by a little, hence the margin.
	void NoteOwnRounds()
	{
		const long long margin = 100;
		m_nOwnRounds += static_cast<int>((RealMs() - m_nMovedAt + margin) / RETRY_WAIT_MS);
	}

	CStdoutCapture &m_Capture;
	CTlsClient *m_pClient;
	CTestFront *m_pFront;
	// Real time before the clock last moved, or before the client started.
	long long m_nMovedAt;
	int m_nOwnRounds;
};

// The certificates, made once for the program; a test front serving TLS with one of
// them.
class TlsFixture
{
protected:
	static void MakeCertificates()
	{
		if (s_pCertificates == nullptr)
			s_pCertificates = new CTestCertificates();
	}
	static void FreeCertificates()
	{
		delete s_pCertificates;
		s_pCertificates = nullptr;
	}
	static std::string Path(const std::string &name) { return s_pCertificates->Path(name); }

	// The front with the certificate ("server", ...) and, with checkClients, client
	// certificates checked against the CA.
	void StartFront(const std::string &certificate, bool checkClients)
	{
		m_Front.reset(new CTestFront("ssl://127.0.0.1:0"));
		m_Front->SetCertificate(Path(certificate + ".pem"), Path(certificate + ".key"),
			checkClients ? Path("ca.pem") : std::string());
		ASSERT_TRUE(m_Front->Start()) << m_Front->GetError();
	}
	// The client's certificate and key, with the CA file.
	int RegisterClientFiles(CTlsClient *client, const std::string &ca)
	{
		return client->RegisterCertificateFile(Path("client.pem"), Path("client.key"), Path(ca),
			CTestCertificates::KEY_PASSWORD);
	}

	static CTestCertificates *s_pCertificates;
	CScratchFolder m_Folder;
	std::unique_ptr<CTestFront> m_Front;
};

CTestCertificates *TlsFixture::s_pCertificates = nullptr;

class TlsEndToEnd : public TlsFixture, public ::testing::TestWithParam<TLibrary>
{
protected:
	static void SetUpTestSuite() { MakeCertificates(); }
	static void TearDownTestSuite() { FreeCertificates(); }
	void TearDown() override
	{
		// The API object before the front it is connected to.
		m_Client.reset();
		m_Front.reset();
	}
	// The library's API object, made in the test's own process.
	void MakeClient() { m_Client = GetParam().Make(m_Folder.FlowPath()); }

	std::unique_ptr<CTlsClient> m_Client;
};

std::string LibraryName(const ::testing::TestParamInfo<TLibrary> &info)
{
	return info.param.Name;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Libraries, TlsEndToEnd, ::testing::ValuesIn(LIBRARIES), LibraryName);

TEST_P(TlsEndToEnd, WithTheRightCaBothSidesAreVerifiedAndTheDayGoesThrough)
{
	RUN_IN_FRESH_PROCESS();
	MakeClient();
	ASSERT_NO_FATAL_FAILURE(StartFront("server", true));
	ASSERT_EQ(RegisterClientFiles(m_Client.get(), "ca.pem"), 0);
	CStdoutCapture capture;
	m_Client->Start(m_Front->GetAddress());
	bool loggedIn = WaitReal([&] { return m_Client->Logins() == 1; });
	if (loggedIn)
		m_Client->RunDay(m_Front.get());
	std::string printed = capture.FinishWithoutThreadLines();
	ASSERT_TRUE(loggedIn) << printed;
	TRounds rounds = CountRounds(printed, m_Client.get(), m_Front.get());
	const int deadlines = rounds.Deadlines;
	// Nothing to say on either side, and one round, but for rounds a handshake deadline
	// ended (see TRounds), each of which may have left a line of the other side too.
	EXPECT_EQ(printed.find("peer not verified"), std::string::npos) << printed;
	EXPECT_PRED_FORMAT3(InRange, CountText(printed, HANDSHAKE_FAILED), deadlines, 2 * deadlines) << printed;
	EXPECT_PRED_FORMAT3(InRange, rounds.Front, 1, 1 + deadlines) << printed;
	EXPECT_PRED_FORMAT3(InRange, m_Client->Connects(), 1, 1 + deadlines) << printed;
	EXPECT_PRED_FORMAT3(InRange, m_Front->GetAcceptedCount(), 1, 1 + deadlines) << printed;
	// Only the day's session is still up.
	EXPECT_EQ(m_Client->Disconnects(), m_Client->Connects() - 1) << printed;
}

TEST_P(TlsEndToEnd, WithoutACaTheDayGoesThroughWithALinePerConnectRound)
{
	RUN_IN_FRESH_PROCESS();
	MakeClient();
	// The front asks no client certificate: the client has none.
	ASSERT_NO_FATAL_FAILURE(StartFront("server", false));
	const std::string line = NOT_VERIFIED + m_Front->GetAddress() + "\n";
	CStdoutCapture capture;
	m_Client->Start(m_Front->GetAddress());
	bool loggedIn = WaitReal([&] { return m_Client->Logins() == 1; });
	if (loggedIn)
		m_Client->RunDay(m_Front.get());
	// The rounds up to the day's session, all ended on both sides.
	const std::string firstText = capture.Text();
	const TRounds first = CountRounds(firstText, m_Client.get(), m_Front.get());
	const int firstLines = CountText(firstText, line);
	const int disconnects = m_Client->Disconnects();

	// The front closes the session; the next round connects again, and says it again.
	m_Front->CloseSessions();
	bool lost = WaitReal([&] { return m_Client->Disconnects() > disconnects; });
	SkipRetryWait();
	bool again = WaitReal([&] { return m_Client->Logins() == 2; });
	std::string printed = capture.FinishWithoutThreadLines();
	ASSERT_TRUE(loggedIn && lost && again) << printed;
	TRounds rounds = CountRounds(printed, m_Client.get(), m_Front.get());
	const int ROUNDS = 2;
	const int deadlines = rounds.Deadlines;
	// The line once in every round the front saw, from the first on.
	EXPECT_EQ(firstLines, first.Front) << printed;
	EXPECT_EQ(CountText(printed, line), rounds.Front) << printed;
	EXPECT_EQ(CountText(printed, "peer not verified"), rounds.Front) << printed;
	// A round to the day's session and one after it, and no failed handshake, but for
	// rounds a handshake deadline ended (see TRounds).
	EXPECT_PRED_FORMAT3(InRange, first.Front, 1, 1 + first.Deadlines) << printed;
	EXPECT_PRED_FORMAT3(InRange, rounds.Front, ROUNDS, ROUNDS + deadlines) << printed;
	EXPECT_PRED_FORMAT3(InRange, CountText(printed, HANDSHAKE_FAILED), deadlines, 2 * deadlines) << printed;
	EXPECT_PRED_FORMAT3(InRange, m_Client->Connects(), ROUNDS, ROUNDS + deadlines) << printed;
	EXPECT_PRED_FORMAT3(InRange, m_Front->GetAcceptedCount(), ROUNDS, ROUNDS + deadlines) << printed;
}

TEST_P(TlsEndToEnd, AFrontNamedByAHostNameConnectsNothingAndSaysWhyEachRound)
{
	RUN_IN_FRESH_PROCESS();
	MakeClient();
	// The front listens on 127.0.0.1, which localhost names; the libraries look no name
	// up, over TCP or TLS.
	ASSERT_NO_FATAL_FAILURE(StartFront("server", false));
	const std::string port = std::to_string(m_Front->GetPort());
	const std::vector<std::string> fronts = {"tcp://localhost:" + port, "ssl://localhost:" + port};
	auto lineOf = [](const std::string &front) {
		return "Invalid host, connect refused: " + front + " (the host must be a dotted IPv4 address)\n";
	};
	const int ROUNDS = 2;
	CStdoutCapture capture;
	m_Client->StartWith(fronts);
	// A round tries both fronts, one line for each; no handshake runs, so every round counts.
	bool said = WaitRounds(
		ROUNDS,
		[&] {
			std::string text = capture.Text();
			return std::min(CountText(text, lineOf(fronts[0])), CountText(text, lineOf(fronts[1])));
		},
		[] { return 0; }, SkipRetryWait);
	m_Client->Release();
	std::string printed = capture.FinishWithoutThreadLines();
	ASSERT_TRUE(said) << printed;
	for (const std::string &front : fronts)
		EXPECT_EQ(CountText(printed, lineOf(front)), ROUNDS) << printed;
	EXPECT_EQ(CountText(printed, "Invalid host"), 2 * ROUNDS) << printed;
	// Nothing connected: no handshake, no session on either side.
	EXPECT_EQ(printed.find("TLS handshake failed"), std::string::npos) << printed;
	EXPECT_EQ(m_Client->Connects(), 0);
	EXPECT_EQ(m_Front->GetAcceptedCount(), 0);
}

namespace {

// A front the client must refuse: the CA the client registers, the front's certificate,
// and what each side says about the handshake.
struct TRefusal
{
	const char *Name;
	const char *ClientCa;
	const char *FrontCertificate;
	const char *ClientSays;
	const char *FrontSays;
};

const TRefusal REFUSALS[] = {
	// The front sends its CA along with its certificate (OpenSSL builds the chain from the
	// CA it checks clients with): the client meets a root it does not trust.
	{"CaThatDidNotSignTheFront", "other-ca.pem", "server",
		"TLS handshake failed: certificate verify failed [self-signed certificate in certificate chain]",
		"testfront: TLS handshake failed: tlsv1 alert unknown ca\n"},
	{"CertificateForAnotherName", "ca.pem", "server-wrongname",
		"TLS handshake failed: certificate verify failed [IP address mismatch]",
		"testfront: TLS handshake failed: sslv3 alert bad certificate\n"},
};

void PrintTo(const TRefusal &refusal, std::ostream *out)
{
	*out << refusal.Name;
}

// A library against a front, with a case of refused TLS (one of the tables of cases).
template <class TCase>
class TlsRefusalFixture : public TlsFixture, public ::testing::TestWithParam<std::tuple<TLibrary, TCase>>
{
protected:
	static void SetUpTestSuite() { MakeCertificates(); }
	static void TearDownTestSuite() { FreeCertificates(); }
	void TearDown() override
	{
		m_Client.reset();
		m_Front.reset();
	}

	std::unique_ptr<CTlsClient> m_Client;
};

template <class TCase>
std::string RefusalName(const ::testing::TestParamInfo<std::tuple<TLibrary, TCase>> &info)
{
	return std::string(std::get<0>(info.param).Name) + std::get<1>(info.param).Name;
}

using TlsRefusedFront = TlsRefusalFixture<TRefusal>;

} // namespace

INSTANTIATE_TEST_SUITE_P(Fronts, TlsRefusedFront,
	::testing::Combine(::testing::ValuesIn(LIBRARIES), ::testing::ValuesIn(REFUSALS)), RefusalName<TRefusal>);

TEST_P(TlsRefusedFront, NoSessionAndALinePerRoundOnEachSideThatSaysWhy)
{
	RUN_IN_FRESH_PROCESS();
	m_Client = std::get<0>(GetParam()).Make(m_Folder.FlowPath());
	const TRefusal &refusal = std::get<1>(GetParam());
	ASSERT_NO_FATAL_FAILURE(StartFront(refusal.FrontCertificate, true));
	ASSERT_EQ(RegisterClientFiles(m_Client.get(), refusal.ClientCa), 0);
	const std::string clientLine =
		std::string(refusal.ClientSays) + ", ServiceName string: " + m_Front->GetAddress() + "\n";
	const int ROUNDS = 2;
	CStdoutCapture capture;
	CTlsRounds driver(capture, m_Client.get(), m_Front.get());
	m_Client->Start(m_Front->GetAddress());
	bool refused = driver.Drive(ROUNDS);
	// Released while it waits for the next round.
	driver.Release();
	std::string printed = capture.FinishWithoutThreadLines();
	ASSERT_TRUE(refused) << printed;
	TRounds rounds = driver.Count(printed);
	const int leeway = rounds.Leeway();
	// The rounds driven, and those a slow run added (see TRounds).
	EXPECT_PRED_FORMAT3(InRange, rounds.Front, ROUNDS, ROUNDS + leeway) << printed;
	// A failed handshake in every round the front saw, one line on the client; but for a
	// round the release cut short.
	EXPECT_PRED_FORMAT3(InRange, rounds.ClientFailures, rounds.Front - rounds.OwnRounds, rounds.Front) << printed;
	// Each side says why in every round that ran as driven, and nothing else in the
	// others: no other failure, and no warning (the client verifies).
	EXPECT_PRED_FORMAT3(InRange, CountText(printed, clientLine), rounds.Front - leeway, rounds.Front) << printed;
	EXPECT_PRED_FORMAT3(InRange, CountText(printed, refusal.FrontSays), rounds.Front - leeway, rounds.Front)
		<< printed;
	EXPECT_EQ(printed.find("peer not verified"), std::string::npos) << printed;
	// No session on either side.
	EXPECT_EQ(m_Client->Connects(), 0);
	EXPECT_EQ(m_Client->Logins(), 0);
	EXPECT_EQ(m_Front->GetAcceptedCount(), 0);
}

TEST_P(TlsEndToEnd, RegisterCertificateFileSaysWhichFileItCannotLoad)
{
	RUN_IN_FRESH_PROCESS();
	MakeClient();
	// Files that are there but hold no certificate or key, and a folder.
	const std::string garbage = m_Folder.File("garbage.pem");
	FILE *file = fopen(garbage.c_str(), "w");
	ASSERT_NE(file, nullptr);
	fputs("-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n", file);
	fclose(file);
	const std::string folder = m_Folder.File("folder.pem");
	ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
	const std::string missing = m_Folder.File("missing.pem");
	const std::string password = CTestCertificates::KEY_PASSWORD;

	struct TCase
	{
		const char *what;
		std::string certificate;
		std::string key;
		std::string ca;
		std::string password;
		int result;
	};
	const TCase cases[] = {
		{"missing CA file", Path("client.pem"), Path("client.key"), missing, password, -1},
		{"CA file holding no certificate", Path("client.pem"), Path("client.key"), garbage, password, -1},
		{"CA file that is a folder", Path("client.pem"), Path("client.key"), folder, password, -1},
		{"missing certificate", missing, Path("client.key"), Path("ca.pem"), password, -2},
		{"certificate file holding none", garbage, Path("client.key"), Path("ca.pem"), password, -2},
		{"missing key", Path("client.pem"), missing, Path("ca.pem"), password, -3},
		{"key file holding none", Path("client.pem"), garbage, Path("ca.pem"), password, -3},
		{"wrong key password", Path("client.pem"), Path("client.key"), Path("ca.pem"), "wrong", -3},
		{"no key password", Path("client.pem"), Path("client.key"), Path("ca.pem"), "", -3},
		{"key of another certificate", Path("client.pem"), Path("client-plain.key"), Path("ca.pem"), "", -3},
		{"key of another kind", Path("client.pem"), Path("other-type.key"), Path("ca.pem"), "", -4},
		{"the right files", Path("client.pem"), Path("client.key"), Path("ca.pem"), password, 0},
	};
	for (const TCase &item : cases) {
		SCOPED_TRACE(item.what);
		CStdoutCapture capture;
		int result = m_Client->RegisterCertificateFile(item.certificate, item.key, item.ca, item.password.c_str());
		// The code alone tells: the library prints nothing.
		EXPECT_EQ(capture.FinishWithoutThreadLines(), "");
		EXPECT_EQ(result, item.result);
	}
}

namespace {

// A client the front refuses once it has checked the client's certificate, which under
// TLS 1.3 is after the client's side of the handshake is done: the client sees a
// session, then the front's alert ends it. The client's certificate (none, or one the
// front's CA did not sign) and what each side says. Where the front resets the
// connection after its alert, the client's write can meet the end before its read has
// taken the alert in: the session then ends on the write (0x1002), and says why all the
// same.
struct TClientRefusal
{
	const char *Name;
	const char *ClientCertificate;
	const char *FrontSays;
	const char *ClientSays;
	// The front resets the connection after its alert, and the client writes to it before
	// it reads: a turn of its reactor that found its socket writable while nothing had
	// arrived yet, and wrote once the alert and the reset were there.
	bool WriteFirst;
};

const char *const NO_CERTIFICATE_FRONT_SAYS = "testfront: TLS handshake failed: peer did not return a certificate\n";
const char *const NO_CERTIFICATE_CLIENT_SAYS = "TLS session ended by the peer: tlsv13 alert certificate required";

const TClientRefusal CLIENT_REFUSALS[] = {
	{"NoCertificate", nullptr, NO_CERTIFICATE_FRONT_SAYS, NO_CERTIFICATE_CLIENT_SAYS, false},
	{"CertificateOfAnotherCa", "server-other",
		"testfront: TLS handshake failed: certificate verify failed [unable to get local issuer certificate]\n",
		"TLS session ended by the peer: tlsv1 alert unknown ca", false},
	{"NoCertificateWriteMeetsTheResetFirst", nullptr, NO_CERTIFICATE_FRONT_SAYS, NO_CERTIFICATE_CLIENT_SAYS, true},
};

// The reasons a session the front's alert ends gives: the read that takes the alert in
// failed, or a write that met the end first.
const int READ_ERROR = 0x1001;
const int WRITE_ERROR = 0x1002;

// The descriptor of the client's side of this process's connection to the front on the
// port: its one TCP socket whose own port is not the front's (the front's listening and
// accepted sockets have that port). Told by its own address, which a reset connection
// keeps (its peer's it does not). -1 when there is none, or more than one.
int ClientSocketTo(int frontPort)
{
	int found = -1;
	int count = 0;
	DIR *folder = opendir("/proc/self/fd");
	if (folder == nullptr)
		return -1;
	while (struct dirent *entry = readdir(folder)) {
		if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
			continue;
		int fd = atoi(entry->d_name);
		int type = 0;
		socklen_t typeLength = sizeof(type);
		struct sockaddr_in own;
		socklen_t length = sizeof(own);
		if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM &&
			getsockname(fd, reinterpret_cast<struct sockaddr *>(&own), &length) == 0 && own.sin_family == AF_INET &&
			ntohs(own.sin_port) != frontPort) {
			found = fd;
			count++;
		}
	}
	closedir(folder);
	return count == 1 ? found : -1;
}

void PrintTo(const TClientRefusal &refusal, std::ostream *out)
{
	*out << refusal.Name;
}

using TlsRefusedClient = TlsRefusalFixture<TClientRefusal>;

} // namespace

INSTANTIATE_TEST_SUITE_P(Clients, TlsRefusedClient,
	::testing::Combine(::testing::ValuesIn(LIBRARIES), ::testing::ValuesIn(CLIENT_REFUSALS)), RefusalName<TClientRefusal>);

TEST_P(TlsRefusedClient, EachSessionTheFrontEndsSaysWhyOnTheClientOnce)
{
	RUN_IN_FRESH_PROCESS();
	m_Client = std::get<0>(GetParam()).Make(m_Folder.FlowPath());
	const TClientRefusal &refusal = std::get<1>(GetParam());
	ASSERT_NO_FATAL_FAILURE(StartFront("server", true));
	if (refusal.ClientCertificate != nullptr) {
		const std::string name = refusal.ClientCertificate;
		ASSERT_EQ(m_Client->RegisterCertificateFile(Path(name + ".pem"), Path(name + ".key"), Path("ca.pem"), ""), 0);
	}
	const std::string clientLine =
		std::string(refusal.ClientSays) + ", ServiceName string: " + m_Front->GetAddress() + "\n";
	if (refusal.WriteFirst) {
		// The front resets the connection after its alert, and the client's first turn after
		// OnFrontConnected finds its socket writable only (WriteFirstOnThisThread).
		m_Front->ResetRefusedConnections(true);
		const int port = m_Front->GetPort();
		m_Client->SetBeforeLogin([port] {
			int fd = ClientSocketTo(port);
			EXPECT_GE(fd, 0) << "not one connection to the front";
			WriteFirstOnThisThread(fd);
		});
	}
	const int ROUNDS = 2;
	CStdoutCapture capture;
	// The session of the round has ended on both sides before the clock moves.
	CTlsRounds driver(capture, m_Client.get(), m_Front.get());
	m_Client->Start(m_Front->GetAddress());
	bool told = driver.Drive(ROUNDS);
	driver.Release();
	std::string printed = capture.FinishWithoutThreadLines();
	ASSERT_TRUE(told) << printed;
	TRounds rounds = driver.Count(printed);
	const int leeway = rounds.Leeway();
	// The rounds driven, and those a slow run added (see TRounds); each ended once on the
	// client, but for a round the release cut short.
	EXPECT_PRED_FORMAT3(InRange, rounds.Front, ROUNDS, ROUNDS + leeway) << printed;
	EXPECT_PRED_FORMAT3(InRange, rounds.Client, rounds.Front - rounds.OwnRounds, rounds.Front) << printed;
	// The client's handshake was done: a session each round, and no failed handshake of
	// its own, but in rounds that did not run as driven; the front kept none.
	EXPECT_PRED_FORMAT3(InRange, m_Client->Connects(), rounds.Front - leeway, rounds.Front) << printed;
	EXPECT_PRED_FORMAT3(InRange, rounds.ClientFailures, 0, leeway) << printed;
	EXPECT_EQ(m_Client->Logins(), 0);
	EXPECT_EQ(m_Front->GetAcceptedCount(), 0);
	// One line for each session the front's alert ended, on each side: in every round that
	// ran as driven, and never twice for a session.
	EXPECT_PRED_FORMAT3(InRange, CountText(printed, clientLine), rounds.Front - leeway, m_Client->Connects())
		<< printed;
	EXPECT_EQ(CountText(printed, "TLS session ended by the peer"), CountText(printed, clientLine)) << printed;
	EXPECT_PRED_FORMAT3(InRange, CountText(printed, refusal.FrontSays), rounds.Front - leeway, rounds.Front)
		<< printed;
	// The session ends on the read that takes the alert in or on a write that met the end
	// first; where the write came first, always on that write.
	for (int reason : m_Client->DisconnectReasons()) {
		if (refusal.WriteFirst)
			EXPECT_EQ(reason, WRITE_ERROR) << printed;
		else
			EXPECT_TRUE(reason == READ_ERROR || reason == WRITE_ERROR) << reason << "\n" << printed;
	}
}
