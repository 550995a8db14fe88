// The testfront program as a user runs it: it prints the port it listens on, a user API
// object logs in to it, and it ends cleanly when interrupted; --help describes what it
// trades, on standard output alone.
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "qorvuserapi/UserApiTestSupport.h"
#include "support/ConnectTargets.h"
#include "support/NullUserSpi.h"
#include "support/RunningProgram.h"
#include "support/TestCertificates.h"
#include "support/TestFiles.h"
#include "support/WaitFor.h"

extern char **environ;

namespace {

class CLoginSpi : public CNullUserSpi
{
public:
	void OnFrontConnected() override { m_nConnected++; }
	void OnRspUserLogin(CFTDQorvRspUserLoginField *pRspUserLogin, CFTDQorvRspInfoField *pRspInfo, int, bool) override
	{
		if (pRspUserLogin != nullptr)
			m_TradingDay = pRspUserLogin->TradingDay;
		m_nError = pRspInfo != nullptr ? pRspInfo->ErrorID : -1;
		m_nLogins++;
	}
	void OnRspError(CFTDQorvRspInfoField *pRspInfo, int, bool) override
	{
		if (pRspInfo != nullptr)
			m_ErrorMsg = pRspInfo->ErrorMsg;
		m_nErrors++;
	}
	void OnRspOrderInsert(CFTDQorvInputOrderField *pInputOrder, CFTDQorvRspInfoField *pRspInfo, int, bool) override
	{
		if (pInputOrder != nullptr && pRspInfo != nullptr && pRspInfo->ErrorID == 0)
			m_OrderSysID = pInputOrder->OrderSysID;
		m_nOrderAnswers++;
	}
	void OnRspQryOrder(CFTDQorvOrderField *pOrder, CFTDQorvRspInfoField *, int, bool bIsLast) override
	{
		if (pOrder != nullptr)
			m_QueriedStatus += pOrder->OrderStatus;
		if (bIsLast)
			m_nQueryAnswers++;
	}
	void OnRspQryInstrument(CFTDQorvRspInstrumentField *pInstrument, CFTDQorvRspInfoField *, int, bool bIsLast) override
	{
		if (pInstrument != nullptr)
			m_Limits[pInstrument->InstrumentID] = {pInstrument->LowerLimitPrice, pInstrument->UpperLimitPrice};
		if (bIsLast)
			m_nQueryAnswers++;
	}
	std::atomic<int> m_nConnected{0};
	std::atomic<int> m_nLogins{0};
	std::atomic<int> m_nOrderAnswers{0};
	std::atomic<int> m_nQueryAnswers{0};
	std::string m_OrderSysID;
	std::string m_QueriedStatus;
	// Lower and upper limit price by instrument.
	std::map<std::string, std::pair<double, double>> m_Limits;
	std::atomic<int> m_nErrors{0};
	std::atomic<int> m_nError{0};
	std::string m_TradingDay;
	std::string m_ErrorMsg;
};

// Starts the object against the front at the address and logs in (without error).
void LogIn(CFtdcUserApiImplBase *api, CLoginSpi *spi, const std::string &address)
{
	api->RegisterSpi(spi);
	api->RegisterFront(address.c_str());
	api->Init(1);
	ASSERT_TRUE(WaitFor([&] { return spi->m_nConnected == 1; }));
	CFTDQorvReqUserLoginField login;
	ASSERT_EQ(api->ReqUserLogin(&login, 1), 0);
	ASSERT_TRUE(WaitFor([&] { return spi->m_nLogins == 1; }));
	EXPECT_EQ(spi->m_nError, 0);
}

// A run of the program to its end: its exit status (-1 unless it exited) and what it
// wrote on standard output and standard error.
struct TRun
{
	int Status = -1;
	std::string Out;
	std::string Err;
};

TRun RunToEnd(const std::vector<std::string> &arguments)
{
	CScratchFolder folder;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, folder.File("out").c_str(), O_WRONLY | O_CREAT, 0600);
	posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, folder.File("err").c_str(), O_WRONLY | O_CREAT, 0600);
	std::vector<char *> argv;
	for (const std::string &argument : arguments)
		argv.push_back(const_cast<char *>(argument.c_str()));
	argv.push_back(nullptr);
	TRun run;
	pid_t pid;
	if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
		int status = 0;
		if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
			run.Status = WEXITSTATUS(status);
	}
	posix_spawn_file_actions_destroy(&actions);
	run.Out = ReadWholeFile(folder.File("out"));
	run.Err = ReadWholeFile(folder.File("err"));
	return run;
}

} // namespace

TEST(TestFrontProgramTest, HelpDescribesTheFrontOnStandardOutputAlone)
{
	for (const char *option : {"--help", "-h"}) {
		SCOPED_TRACE(option);
		TRun run = RunToEnd({TESTFRONT_PROGRAM, option});
		EXPECT_EQ(run.Status, 0);
		EXPECT_EQ(run.Err, "");
		// The usage first: the framework's load and exit lines are kept out.
		EXPECT_EQ(run.Out.rfind("usage: testfront --listen ", 0), 0u) << run.Out;
		EXPECT_EQ(run.Out.find("CZrkRegister"), std::string::npos) << run.Out;
		EXPECT_EQ(run.Out.find("CloseHandle"), std::string::npos) << run.Out;
		for (const char *text : {"qv2703", "qv2705", "zn2704", "Logins: every login is accepted",
				 "  Direction        0  buy\n", "  OffsetFlag       0  open\n", "  OrderPriceType   1  any price\n",
				 "  HedgeFlag        1  speculation", "  TimeCondition ", "  VolumeCondition ",
				 "  OrderStatus      3  no trade, queueing", "AppID qorv_test_app with AuthCode QORVTESTAUTHCODE"})
			EXPECT_NE(run.Out.find(text), std::string::npos) << text << "\n" << run.Out;
	}
	// After other options too, and whatever follows it.
	TRun late = RunToEnd({TESTFRONT_PROGRAM, "--listen", "tcp://127.0.0.1:0", "--help", "--bogus"});
	EXPECT_EQ(late.Status, 0);
	EXPECT_NE(late.Out.find("qv2703"), std::string::npos);
}

TEST(TestFrontProgramTest, ABadCommandLineGetsTheUsageOnStandardError)
{
	const std::vector<std::vector<std::string>> commandLines = {
		{},
		{"--bogus", "1"},
		{"--listen"},
		{"--listen", "tcp://127.0.0.1:0", "--fill", "sometimes"},
		{"--listen", "tcp://127.0.0.1:0", "--app", "no-colon"},
	};
	for (const std::vector<std::string> &options : commandLines) {
		std::vector<std::string> arguments = {TESTFRONT_PROGRAM};
		arguments.insert(arguments.end(), options.begin(), options.end());
		SCOPED_TRACE(testing::PrintToString(arguments));
		TRun run = RunToEnd(arguments);
		EXPECT_EQ(run.Status, 2);
		EXPECT_EQ(run.Err.rfind("usage: testfront --listen ", 0), 0u) << run.Err;
		EXPECT_EQ(run.Out.find("usage"), std::string::npos) << run.Out;
	}
}

TEST(TestFrontProgramTest, HelpListsTheInstrumentsAndLimitsTheFrontAnswers)
{
	// The help's table rows: instrument, product, multiple, tick, pre-settlement, lower
	// and upper limit, bid, ask.
	TRun help = RunToEnd({TESTFRONT_PROGRAM, "--help"});
	std::map<std::string, std::pair<double, double>> printed;
	const std::regex row("^  ([a-z]+[0-9]+) +[a-z]+ +[0-9]+ +[0-9.]+ +[0-9.]+ +([0-9.]+) +([0-9.]+) +[0-9.]+ +[0-9.]+$");
	std::istringstream lines(help.Out);
	for (std::string line; std::getline(lines, line);) {
		std::smatch match;
		if (std::regex_match(line, match, row))
			printed[match[1]] = {std::stod(match[2]), std::stod(match[3])};
	}
	ASSERT_EQ(printed.size(), 3u) << help.Out;

	// What a running front lists for an instrument query.
	CProgram front({TESTFRONT_PROGRAM, "--listen", "tcp://127.0.0.1:0"});
	ASSERT_TRUE(front.IsRunning());
	std::string portLine = front.ReadLineStartingWith("port ");
	ASSERT_FALSE(portLine.empty()) << front.GetOutput();
	CScratchFolder folder;
	CLoginSpi spi;
	{
		CUserApiHolder api(folder.FlowPath());
		api->RegisterSpi(&spi);
		api->RegisterFront(("tcp://127.0.0.1:" + portLine.substr(5)).c_str());
		api->Init(1);
		ASSERT_TRUE(WaitFor([&] { return spi.m_nConnected == 1; }));
		CFTDQorvReqUserLoginField login;
		ASSERT_EQ(api->ReqUserLogin(&login, 1), 0);
		ASSERT_TRUE(WaitFor([&] { return spi.m_nLogins == 1; }));
		CFTDQorvQryInstrumentField query;
		ASSERT_EQ(api->ReqQryInstrument(&query, 2), 0);
		ASSERT_TRUE(WaitFor([&] { return spi.m_nQueryAnswers == 1; }));
	}
	EXPECT_EQ(front.Stop(SIGTERM), 0);
	for (const auto &entry : spi.m_Limits) {
		// Printed with one decimal.
		ASSERT_EQ(printed.count(entry.first), 1u) << entry.first;
		EXPECT_NEAR(printed[entry.first].first, entry.second.first, 0.05) << entry.first;
		EXPECT_NEAR(printed[entry.first].second, entry.second.second, 0.05) << entry.first;
	}
	EXPECT_EQ(spi.m_Limits.size(), printed.size());
}

TEST(TestFrontProgramTest, AnswersALoginAndStopsWhenInterrupted)
{
	CProgram front(
		{TESTFRONT_PROGRAM, "--listen", "tcp://127.0.0.1:0", "--trading-day", "20261216", "--fill", "never"});
	ASSERT_TRUE(front.IsRunning());
	std::string portLine = front.ReadLineStartingWith("port ");
	ASSERT_FALSE(portLine.empty()) << front.GetOutput();
	int port = atoi(portLine.c_str() + 5);
	ASSERT_GT(port, 0);
	EXPECT_NE(front.GetOutput().find("testfront: listening on tcp://127.0.0.1:" + std::to_string(port)),
		std::string::npos);

	CScratchFolder folder;
	CLoginSpi spi;
	{
		CUserApiHolder api(folder.FlowPath());
		ASSERT_NO_FATAL_FAILURE(LogIn(api.Get(), &spi, "tcp://127.0.0.1:" + std::to_string(port)));
		EXPECT_EQ(spi.m_TradingDay, "20261216");
		// An order is acknowledged with its number and, filling never, rests: the order
		// query finds it queueing.
		CFTDQorvInputOrderField order;
		snprintf(order.InstrumentID, sizeof(order.InstrumentID), "qv2703");
		order.OrderPriceType = '2';
		order.Direction = '0';
		order.OffsetFlag = '0';
		order.LimitPrice = 4000;
		order.Volume = 1;
		ASSERT_EQ(api->ReqOrderInsert(&order, 2), 0);
		ASSERT_TRUE(WaitFor([&] { return spi.m_nOrderAnswers == 1; }));
		EXPECT_FALSE(spi.m_OrderSysID.empty());
		CFTDQorvQryOrderField query;
		ASSERT_EQ(api->ReqQryOrder(&query, 3), 0);
		ASSERT_TRUE(WaitFor([&] { return spi.m_nQueryAnswers == 1; }));
		EXPECT_EQ(spi.m_QueriedStatus, "3");
		EXPECT_EQ(spi.m_nErrors, 0);
	}
	EXPECT_EQ(front.Stop(SIGTERM), 0);
	EXPECT_NE(front.GetOutput().find("testfront: stopped (1 sessions, 1 logins, 3 requests)"), std::string::npos)
		<< front.GetOutput();
}

TEST(TestFrontProgramTest, RefusesWhatItCannotListenOn)
{
	// A port another listener holds, and a text that is no address.
	CListener taken;
	for (const std::string &address : {taken.Location(), std::string("nonsense")}) {
		SCOPED_TRACE(address);
		CProgram front({TESTFRONT_PROGRAM, "--listen", address});
		ASSERT_TRUE(front.IsRunning());
		EXPECT_NE(front.Stop(0), 0);
	}
}

TEST(TestFrontProgramTest, RefusesATlsFrontWithoutItsCertificate)
{
	CTestCertificates certificates;
	const std::string certificate = certificates.Path("server.pem");
	const std::string key = certificates.Path("server.key");
	const std::string missing = certificates.Path("missing.pem");
	const std::string needsCertificate =
		"testfront: an ssl:// front needs its certificate: --cert FILE --key FILE [--ca FILE]\n";
	struct TCase
	{
		std::vector<std::string> arguments;
		int status;
		std::string output;
	};
	const TCase cases[] = {
		{{"--listen", "ssl://127.0.0.1:0"}, 2, needsCertificate},
		{{"--listen", "ssl://127.0.0.1:0", "--cert", certificate}, 2, needsCertificate},
		{{"--listen", "ssl://127.0.0.1:0", "--key", key, "--ca", certificates.Path("ca.pem")}, 2, needsCertificate},
		{{"--listen", "tcp://127.0.0.1:0", "--cert", certificate, "--key", key}, 2,
			"testfront: --cert, --key and --ca are for ssl:// fronts\n"},
		// Files that cannot be loaded: said at start, nothing listens.
		{{"--listen", "ssl://127.0.0.1:0", "--cert", missing, "--key", key}, 1,
			"testfront: cannot load the certificate " + missing + "\n"},
		{{"--listen", "ssl://127.0.0.1:0", "--cert", certificate, "--key", missing}, 1,
			"testfront: cannot read the private key " + missing + "\n"},
		{{"--listen", "ssl://127.0.0.1:0", "--cert", certificate, "--key", key, "--ca", missing}, 1,
			"testfront: cannot load the CA file " + missing + "\n"},
		{{"--listen", "ssl://127.0.0.1:0", "--cert", certificate, "--key", certificates.Path("client-plain.key")}, 1,
			"testfront: cannot read the private key " + certificates.Path("client-plain.key") + "\n"},
	};
	for (const TCase &item : cases) {
		std::vector<std::string> arguments = {TESTFRONT_PROGRAM};
		arguments.insert(arguments.end(), item.arguments.begin(), item.arguments.end());
		std::string command;
		for (const std::string &argument : item.arguments)
			command += argument + " ";
		SCOPED_TRACE(command);
		CProgram front(arguments);
		ASSERT_TRUE(front.IsRunning());
		EXPECT_EQ(front.Stop(0), item.status);
		// The line once (among the framework's load line and its threads' own), and no
		// front.
		std::string output = front.GetOutput();
		size_t first = output.find(item.output);
		EXPECT_NE(first, std::string::npos) << output;
		EXPECT_EQ(first, output.rfind(item.output)) << output;
		EXPECT_EQ(output.find("listening"), std::string::npos) << output;
	}
}

TEST(TestFrontProgramTest, ServesTlsAndSaysWhyAHandshakeFailed)
{
	CTestCertificates certificates;
	CProgram front({TESTFRONT_PROGRAM, "--listen", "ssl://127.0.0.1:0", "--cert", certificates.Path("server.pem"),
		"--key", certificates.Path("server.key")});
	ASSERT_TRUE(front.IsRunning());
	std::string portLine = front.ReadLineStartingWith("port ");
	ASSERT_FALSE(portLine.empty()) << front.GetOutput();
	int port = atoi(portLine.c_str() + 5);
	std::string address = "ssl://127.0.0.1:" + std::to_string(port);
	EXPECT_NE(front.GetOutput().find("testfront: listening on " + address), std::string::npos) << front.GetOutput();

	// A client that speaks no TLS: the front says why in one line and goes on.
	{
		int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		ASSERT_GE(fd, 0);
		struct sockaddr_in front_address = {};
		front_address.sin_family = AF_INET;
		front_address.sin_addr.s_addr = LoopbackAddress();
		front_address.sin_port = htons(static_cast<uint16_t>(port));
		ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&front_address), sizeof(front_address)), 0);
		const char text[] = "hello, no TLS here\r\n";
		ASSERT_EQ(send(fd, text, sizeof(text) - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof(text) - 1));
		std::string line = front.ReadLineStartingWith("testfront: TLS handshake failed: ");
		EXPECT_EQ(line, "testfront: TLS handshake failed: wrong version number") << front.GetOutput();
		close(fd);
	}

	// A user API object (which verifies nothing: no certificates are registered here)
	// logs in over TLS.
	CScratchFolder folder;
	CLoginSpi spi;
	{
		CUserApiHolder api(folder.FlowPath());
		ASSERT_NO_FATAL_FAILURE(LogIn(api.Get(), &spi, address));
	}
	EXPECT_EQ(front.Stop(SIGTERM), 0);
	EXPECT_NE(front.GetOutput().find("testfront: stopped (1 sessions, 1 logins, 1 requests)"), std::string::npos)
		<< front.GetOutput();
}
