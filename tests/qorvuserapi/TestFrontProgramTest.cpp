// The testfront program as a user runs it: it prints the port it listens on, a user API
// object logs in to it (the front says so, session by session), and it ends cleanly when
// interrupted; --help describes what it trades and refuses, on standard output alone; a
// bad command line names the option and the value.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <regex>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Clock.h"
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
		if (pRspInfo != nullptr) {
			m_nOrderError = pRspInfo->ErrorID;
			m_OrderErrorMsg = pRspInfo->ErrorMsg;
		}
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
	// The RspInfo of the last order answer.
	std::atomic<int> m_nOrderError{0};
	std::string m_OrderErrorMsg;
	std::string m_QueriedStatus;
	// Lower and upper limit price by instrument.
	std::map<std::string, std::pair<double, double>> m_Limits;
	std::atomic<int> m_nErrors{0};
	std::atomic<int> m_nError{0};
	std::string m_TradingDay;
	std::string m_ErrorMsg;
};

// Starts the object against the front at the address and logs in (without error), as
// the user of the broker given.
void LogIn(CFtdcUserApiImplBase *api, CLoginSpi *spi, const std::string &address, const char *brokerID = "",
	const char *userID = "")
{
	api->RegisterSpi(spi);
	api->RegisterFront(address.c_str());
	api->Init(1);
	ASSERT_TRUE(WaitFor([&] { return spi->m_nConnected == 1; }));
	CFTDQorvReqUserLoginField login;
	snprintf(login.BrokerID, sizeof(login.BrokerID), "%s", brokerID);
	snprintf(login.UserID, sizeof(login.UserID), "%s", userID);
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
				 "  OrderStatus      3  no trade, queueing", "AppID qorv_test_app with AuthCode QORVTESTAUTHCODE",
				 "HOST\n                     is a dotted IPv4 address", "  16  instrument not found ",
				 "  17  bad volume ", "  18  price out of the day's limits ", "  30  not enough position to close ",
				 "ErrorID 7", "ErrorMsg \"unsupported request\""})
			EXPECT_NE(run.Out.find(text), std::string::npos) << text << "\n" << run.Out;
	}
	// After other options too, and whatever follows it.
	TRun late = RunToEnd({TESTFRONT_PROGRAM, "--listen", "tcp://127.0.0.1:0", "--help", "--bogus"});
	EXPECT_EQ(late.Status, 0);
	EXPECT_NE(late.Out.find("qv2703"), std::string::npos);
}

// The usage as the program prints it (the help starts with it).
std::string ProgramUsage()
{
	TRun help = RunToEnd({TESTFRONT_PROGRAM, "--help"});
	size_t end = help.Out.find("\n\n");
	return end != std::string::npos ? help.Out.substr(0, end + 1) : help.Out;
}

TEST(TestFrontProgramTest, ABadCommandLineNamesTheOptionAndTheValueThenTheUsage)
{
	const std::string usage = ProgramUsage();
	ASSERT_EQ(usage.rfind("usage: testfront --listen ", 0), 0u) << usage;
	const std::string notHost = "': the host must be a dotted IPv4 address such as 127.0.0.1 (host names are not looked up)";
	const std::string notListen = "' is not tcp://HOST:PORT or ssl://HOST:PORT";
	const std::string notPort = "': the port must be a number from 0 to 65535";
	const std::string notApp = "' is not APPID:AUTHCODE (an AppID of 1 to 30 characters, an AuthCode of 1 to 16)";
	const std::string notDay = "' is not a date YYYYMMDD";
	const std::string notHeartbeat = "' is not a number of seconds from 1 to 86400";
	const std::string notTopic = "' is not a topic: a number from 2 to 65535, not 4 (the query series)";
	const std::string notInterval = "' is not a number of milliseconds from 1 to 3600000";
	const std::string notTradeLimit = "' is not a number of requests a second from 1 to 1000000";
	const std::string notList = "' is not a list of instruments (1 to 30 characters each) separated by commas";
	const std::string notGroup = "' is not multi://PREFIX@GROUP:PORT or udp://HOST:PORT (GROUP and HOST dotted IPv4 "
								 "addresses, PORT from 1 to 65535)";
	struct TCase
	{
		std::vector<std::string> options;
		std::string said;
	};
	const std::string listen = "tcp://127.0.0.1:0";
	const TCase cases[] = {
		{{}, "--listen is needed"},
		{{"--fill", "never"}, "--listen is needed"},
		{{"--bogus", "1"}, "unknown option '--bogus'"},
		{{"--listen"}, "--listen needs a value"},
		{{"--listen", listen, "--md"}, "--md needs a value"},
		// The host is checked before anything listens: a name is not looked up.
		{{"--listen", "tcp://localhost:0"}, "--listen: 'tcp://localhost:0" + notHost},
		{{"--listen", "ssl://localhost:0", "--cert", "c.pem", "--key", "k.pem"}, "--listen: 'ssl://localhost:0" + notHost},
		{{"--listen", "tcp://:0"}, "--listen: 'tcp://:0" + notHost},
		{{"--listen", "tcp://127.0.0.1.1:0"}, "--listen: 'tcp://127.0.0.1.1:0" + notHost},
		{{"--listen", "nonsense"}, "--listen: 'nonsense" + notListen},
		{{"--listen", "udp://127.0.0.1:0"}, "--listen: 'udp://127.0.0.1:0" + notListen},
		{{"--listen", "tcp://127.0.0.1:65536"}, "--listen: 'tcp://127.0.0.1:65536" + notPort},
		{{"--listen", "tcp://127.0.0.1:http"}, "--listen: 'tcp://127.0.0.1:http" + notPort},
		{{"--listen", "tcp://127.0.0.1:"}, "--listen: 'tcp://127.0.0.1:" + notPort},
		{{"--listen", listen, "--fill", "sometimes"}, "--fill: 'sometimes' is not one of at-once, crossing, never"},
		{{"--fill", "", "--listen", listen}, "--fill: '' is not one of at-once, crossing, never"},
		{{"--listen", listen, "--app", "no-colon"}, "--app: 'no-colon" + notApp},
		{{"--listen", listen, "--app", ":code"}, "--app: ':code" + notApp},
		{{"--listen", listen, "--app", "app:"}, "--app: 'app:" + notApp},
		{{"--listen", listen, "--app", std::string(31, 'a') + ":code"}, "--app: '" + std::string(31, 'a') + ":code" + notApp},
		{{"--listen", listen, "--app", "app:" + std::string(17, 'c')}, "--app: 'app:" + std::string(17, 'c') + notApp},
		{{"--listen", listen, "--trading-day", "2026121"}, "--trading-day: '2026121" + notDay},
		{{"--listen", listen, "--trading-day", "20261301"}, "--trading-day: '20261301" + notDay},
		{{"--listen", listen, "--trading-day", "20260231"}, "--trading-day: '20260231" + notDay},
		{{"--listen", listen, "--trading-day", "2026-1-1"}, "--trading-day: '2026-1-1" + notDay},
		{{"--listen", listen, "--heartbeat", "0"}, "--heartbeat: '0" + notHeartbeat},
		{{"--listen", listen, "--heartbeat", "86401"}, "--heartbeat: '86401" + notHeartbeat},
		{{"--listen", listen, "--heartbeat", "-3"}, "--heartbeat: '-3" + notHeartbeat},
		{{"--listen", listen, "--heartbeat", "5s"}, "--heartbeat: '5s" + notHeartbeat},
		{{"--listen", listen, "--heartbeat", "99999999999"}, "--heartbeat: '99999999999" + notHeartbeat},
		{{"--listen", listen, "--trade-limit", "0"}, "--trade-limit: '0" + notTradeLimit},
		{{"--listen", listen, "--trade-limit", "1000001"}, "--trade-limit: '1000001" + notTradeLimit},
		{{"--listen", listen, "--trade-limit", "-5"}, "--trade-limit: '-5" + notTradeLimit},
		{{"--listen", listen, "--trade-limit", "many"}, "--trade-limit: 'many" + notTradeLimit},
		{{"--listen", listen, "--md-topic", "4"}, "--md-topic: '4" + notTopic},
		{{"--listen", listen, "--md-topic", "1"}, "--md-topic: '1" + notTopic},
		{{"--listen", listen, "--md-topic", "65538"}, "--md-topic: '65538" + notTopic},
		{{"--listen", listen, "--md-topic", "md"}, "--md-topic: 'md" + notTopic},
		{{"--listen", listen, "--md-interval", "0"}, "--md-interval: '0" + notInterval},
		{{"--listen", listen, "--md-interval", "3600001"}, "--md-interval: '3600001" + notInterval},
		{{"--listen", listen, "--md-interval", "fast"}, "--md-interval: 'fast" + notInterval},
		{{"--listen", listen, "--md", ","}, "--md: '," + notList},
		{{"--listen", listen, "--md", "IF2606," + std::string(31, 'x')}, "--md: 'IF2606," + std::string(31, 'x') + notList},
		{{"--listen", listen, "--md-multicast", "tcp://127.0.0.1:5000"}, "--md-multicast: 'tcp://127.0.0.1:5000" + notGroup},
		{{"--listen", listen, "--md-multicast", "multi://127@localhost:5000"},
			"--md-multicast: 'multi://127@localhost:5000" + notGroup},
		{{"--listen", listen, "--md-multicast", "multi://239.1.1.1:5000"}, "--md-multicast: 'multi://239.1.1.1:5000" + notGroup},
		{{"--listen", listen, "--md-multicast", "udp://127.0.0.1"}, "--md-multicast: 'udp://127.0.0.1" + notGroup},
		{{"--listen", listen, "--md-multicast", "udp://127.0.0.1:0"}, "--md-multicast: 'udp://127.0.0.1:0" + notGroup},
		{{"--listen", "ssl://127.0.0.1:0", "--cert", "", "--key", "k.pem"}, "--cert: '' is not a file name"},
		{{"--listen", "ssl://127.0.0.1:0", "--key", ""}, "--key: '' is not a file name"},
		{{"--listen", "ssl://127.0.0.1:0", "--ca", ""}, "--ca: '' is not a file name"},
	};
	for (const TCase &item : cases) {
		std::vector<std::string> arguments = {TESTFRONT_PROGRAM};
		arguments.insert(arguments.end(), item.options.begin(), item.options.end());
		SCOPED_TRACE(testing::PrintToString(arguments));
		TRun run = RunToEnd(arguments);
		EXPECT_EQ(run.Status, 2);
		// One line that says what is wrong, then the usage; nothing listened.
		EXPECT_EQ(run.Err, "testfront: " + item.said + "\n" + usage);
		EXPECT_EQ(run.Out.find("usage"), std::string::npos) << run.Out;
		EXPECT_EQ(run.Out.find("port "), std::string::npos) << run.Out;
	}
}

TEST(TestFrontProgramTest, TakesTheEdgesOfEachRange)
{
	CProgram front({TESTFRONT_PROGRAM, "--listen", "tcp://127.0.0.1:0/front", "--heartbeat", "86400", "--md-topic",
		"65535", "--md-interval", "3600000", "--trading-day", "20280229", "--app",
		std::string(30, 'a') + ":" + std::string(16, 'c'), "--md", "IF2606,," + std::string(30, 'x'), "--fill",
		"crossing", "--trade-limit", "1000000"});
	ASSERT_TRUE(front.IsRunning());
	std::string portLine = front.ReadLineStartingWith("port ");
	EXPECT_FALSE(portLine.empty()) << front.GetOutput();
	EXPECT_EQ(front.Stop(SIGTERM), 0) << front.GetOutput();
	EXPECT_NE(front.GetOutput().find("trading day 20280229\ntestfront: market data on topic 65535, 2 instruments "
									 "moving every 3600000 ms\n"),
		std::string::npos)
		<< front.GetOutput();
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

TEST(TestFrontProgramTest, HelpListsTheRefusalsTheFrontAnswers)
{
	// The help's refusal rows: ErrorID and ErrorMsg.
	TRun help = RunToEnd({TESTFRONT_PROGRAM, "--help"});
	std::map<std::string, int> listed;
	const std::regex row("^  ([0-9]+)  ([a-z][a-z' ]*[a-z]) {2,}.*$");
	std::istringstream lines(help.Out.substr(help.Out.find("Refusals:")));
	for (std::string line; std::getline(lines, line);) {
		std::smatch match;
		if (std::regex_match(line, match, row))
			listed[match[2]] = std::stoi(match[1]);
	}
	ASSERT_GE(listed.size(), 9u) << help.Out;

	// Orders the front refuses each way; what it answers is what the help lists.
	CProgram front({TESTFRONT_PROGRAM, "--listen", "tcp://127.0.0.1:0"});
	ASSERT_TRUE(front.IsRunning());
	std::string portLine = front.ReadLineStartingWith("port ");
	ASSERT_FALSE(portLine.empty()) << front.GetOutput();
	struct TCase
	{
		const char *what;
		const char *instrument;
		int volume;
		double price;
		char offset;
		int errorID;
	};
	const TCase cases[] = {
		{"instrument not found", "xx9999", 1, 4000, '0', 16},
		{"bad volume", "qv2703", 0, 4000, '0', 17},
		{"price out of the day's limits", "qv2703", 1, 9000, '0', 18},
		{"not enough position to close", "qv2703", 1, 4000, '1', 30},
	};
	CScratchFolder folder;
	CLoginSpi spi;
	{
		CUserApiHolder api(folder.FlowPath());
		ASSERT_NO_FATAL_FAILURE(LogIn(api.Get(), &spi, "tcp://127.0.0.1:" + portLine.substr(5)));
		int requestId = 10;
		for (const TCase &item : cases) {
			SCOPED_TRACE(item.what);
			CFTDQorvInputOrderField order;
			snprintf(order.InstrumentID, sizeof(order.InstrumentID), "%s", item.instrument);
			order.OrderPriceType = '2';
			order.Direction = '0';
			order.OffsetFlag = item.offset;
			order.LimitPrice = item.price;
			order.Volume = item.volume;
			int answers = spi.m_nOrderAnswers;
			ASSERT_EQ(api->ReqOrderInsert(&order, ++requestId), 0);
			ASSERT_TRUE(WaitFor([&] { return spi.m_nOrderAnswers == answers + 1; }));
			EXPECT_EQ(spi.m_OrderErrorMsg, item.what);
			EXPECT_EQ(spi.m_nOrderError, item.errorID);
			ASSERT_EQ(listed.count(spi.m_OrderErrorMsg), 1u) << spi.m_OrderErrorMsg << "\n" << help.Out;
			EXPECT_EQ(listed[spi.m_OrderErrorMsg], spi.m_nOrderError.load());
		}
	}
	EXPECT_EQ(front.Stop(SIGTERM), 0);
}

TEST(TestFrontProgramTest, EachLoginAllowsTheTradingRequestsASecondOfTheCommandLine)
{
	// Orders sent one after another until the client refuses one: it counts them in the
	// seconds of its monotonic clock, takes as many in one second as the login allows and
	// refuses the next as over the limit (-3). The test reads the same clock before and
	// after each order, so an order whose two readings agree was counted in that second,
	// however slowly the orders go: with a limit of 2 no second holds a third order taken,
	// and an order is refused only in a second that may hold 2 taken before it. With the
	// default limit (500) the client takes all 5 orders.
	// At most: the limit shows once a second holds 3 orders, as soon as one order follows
	// another within a third of a second.
	const int MOST_ORDERS = 20;
	struct TCase
	{
		const char *what;
		std::vector<std::string> options;
		int perSecond;
		int orders;
		bool refused;
	};
	const TCase cases[] = {
		{"--trade-limit 2", {"--trade-limit", "2"}, 2, MOST_ORDERS, true},
		{"the default limit", {}, 500, 5, false},
	};
	// Whether every case saw its limit at work, or its absence.
	bool told = true;
	for (const TCase &item : cases) {
		SCOPED_TRACE(item.what);
		std::vector<std::string> arguments = {TESTFRONT_PROGRAM, "--listen", "tcp://127.0.0.1:0"};
		arguments.insert(arguments.end(), item.options.begin(), item.options.end());
		CProgram front(arguments);
		ASSERT_TRUE(front.IsRunning());
		std::string portLine = front.ReadLineStartingWith("port ");
		ASSERT_FALSE(portLine.empty()) << front.GetOutput();
		CScratchFolder folder;
		CLoginSpi spi;
		{
			CUserApiHolder api(folder.FlowPath());
			ASSERT_NO_FATAL_FAILURE(LogIn(api.Get(), &spi, "tcp://127.0.0.1:" + portLine.substr(5)));
			CFTDQorvInputOrderField order;
			snprintf(order.InstrumentID, sizeof(order.InstrumentID), "qv2703");
			order.OrderPriceType = '2';
			order.Direction = '0';
			order.OffsetFlag = '0';
			order.LimitPrice = 4000;
			order.Volume = 1;
			auto second = [] { return zelvo_zrk::GetClock()->MonotonicMilliseconds() / 1000; };
			// The orders taken whose readings agree, by second, and the last second each
			// order taken may have been counted in.
			std::map<uint64_t, int> takenIn;
			std::vector<uint64_t> takenBy;
			int refusals = 0;
			int most = 0;
			for (int i = 0; i < item.orders && refusals == 0 && most <= item.perSecond; i++) {
				uint64_t before = second();
				int result = api->ReqOrderInsert(&order, 10 + i);
				uint64_t after = second();
				if (result == 0) {
					takenBy.push_back(after);
					if (before == after)
						most = std::max(most, ++takenIn[after]);
					continue;
				}
				refusals++;
				EXPECT_EQ(result, -3) << "order " << i + 1 << " refused, but not as over the limit of a second";
				// Refused in a second from `before` on: each order taken in it was taken by then.
				int mayBeIn = static_cast<int>(
					std::count_if(takenBy.begin(), takenBy.end(), [&](uint64_t last) { return last >= before; }));
				EXPECT_GE(mayBeIn, item.perSecond)
					<< "order " << i + 1 << " refused in a second that holds at most " << mayBeIn << " taken";
			}
			EXPECT_LE(most, item.perSecond) << "one second of the client's count took " << most << " orders";
			int taken = static_cast<int>(takenBy.size());
			if (item.refused && refusals == 0 && most <= item.perSecond)
				told = false; // no second held an order past the limit
			else
				EXPECT_EQ(refusals > 0, item.refused)
					<< (item.refused ? "no order was refused, " : "an order was refused, ") << taken << " taken";
			EXPECT_TRUE(WaitFor([&] { return spi.m_nOrderAnswers == taken; }));
		}
		EXPECT_EQ(front.Stop(SIGTERM), 0);
	}
	if (!told)
		GTEST_SKIP() << "no second of the client's count held 3 of " << MOST_ORDERS
					 << " orders: too slow a run to see a limit of 2";
}

TEST(TestFrontProgramTest, SaysWhenASessionOpensLogsInAndCloses)
{
	CProgram front({TESTFRONT_PROGRAM, "--listen", "tcp://127.0.0.1:0"});
	ASSERT_TRUE(front.IsRunning());
	std::string portLine = front.ReadLineStartingWith("port ");
	ASSERT_FALSE(portLine.empty()) << front.GetOutput();
	const std::string address = "tcp://127.0.0.1:" + portLine.substr(5);
	CScratchFolder folder;
	{
		// A session that logs in and goes.
		CLoginSpi spi;
		CUserApiHolder api(folder.FlowPath());
		ASSERT_NO_FATAL_FAILURE(LogIn(api.Get(), &spi, address, "0001", "trader1"));
	}
	{
		// A second one, still open when the front stops.
		CScratchFolder secondFolder;
		CLoginSpi spi;
		CUserApiHolder api(secondFolder.FlowPath());
		ASSERT_NO_FATAL_FAILURE(LogIn(api.Get(), &spi, address, "0002", "trader2"));
		EXPECT_EQ(front.Stop(SIGTERM), 0);
	}

	// "testfront: session N from 127.0.0.1:PORT <what>", the address the client's end;
	// the lines of each session in order (those of two sessions may interleave).
	const std::regex sessionLine("^testfront: session ([0-9]+) from (127\\.0\\.0\\.1:[0-9]+) (.*)$");
	std::map<std::string, std::vector<std::string>> said;
	std::map<std::string, std::set<std::string>> peers;
	std::istringstream output(front.GetOutput());
	for (std::string line; std::getline(output, line);) {
		std::smatch match;
		if (line.rfind("testfront: session ", 0) != 0)
			continue;
		ASSERT_TRUE(std::regex_match(line, match, sessionLine)) << line;
		said[match[1]].push_back(match[3]);
		peers[match[1]].insert(match[2]);
	}
	EXPECT_EQ(said["1"], (std::vector<std::string>{"opened", "logged in: BrokerID '0001', UserID 'trader1'",
							 "closed: reason 0x1001 (the connection was closed or broken)"}))
		<< front.GetOutput();
	EXPECT_EQ(said["2"], (std::vector<std::string>{"opened", "logged in: BrokerID '0002', UserID 'trader2'",
							 "closed: the front stopped"}))
		<< front.GetOutput();
	EXPECT_EQ(said.size(), 2u) << front.GetOutput();
	// One address for each session's lines, another for the other session.
	ASSERT_EQ(peers["1"].size(), 1u);
	ASSERT_EQ(peers["2"].size(), 1u);
	EXPECT_NE(*peers["1"].begin(), *peers["2"].begin());
	// The summary still ends the output, after the last session's line.
	const std::string last = "testfront: session 2 from " + *peers["2"].begin() + " closed: the front stopped\n";
	EXPECT_NE(front.GetOutput().find(last + "testfront: stopped (2 sessions, 2 logins, 2 requests)\n"),
		std::string::npos)
		<< front.GetOutput();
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
