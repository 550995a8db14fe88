// A process may end without Release: an application (e2e_exit_app, the public headers
// and the shared libraries alone) starts API objects, leaves them running, connecting,
// connected or logged in, with market data arriving, and ends with exit(0) or by
// returning from main, as a child of this test. It must end with status 0 and say
// nothing else: in the sanitizer builds no report of a library thread using what the
// process's exit already tore down, no leak. The counter and resume files the objects
// were writing hold whole lines afterwards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <ostream>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "MdTestSupport.h"
#include "support/SpawnToFile.h"
#include "support/TestCertificates.h"
#include "testfront/MarketDataFeed.h"
#include "testfront/TestFront.h"

using qorv_testfront::CTestFront;

namespace {

// A bound on a run of the application, which takes about a second when nothing hangs.
const int CHILD_BOUND_SECONDS = 120;

// The fronts the application's objects go to, for the life of the test program: over
// tcp:// and ssl:// a front that answers (its market data ticking every few
// milliseconds) and one that never gets anywhere (tcp: a port nothing listens on, so
// every connect is refused; ssl: a listener that never accepts, so the TLS handshake
// waits for an answer that never comes).
class CFronts
{
public:
	CFronts() : m_Tcp("tcp://127.0.0.1:0"), m_Ssl("ssl://127.0.0.1:0")
	{
		m_Ssl.SetCertificate(m_Certificates.Path("server.pem"), m_Certificates.Path("server.key"),
			m_Certificates.Path("ca.pem"));
		m_bStarted = m_Tcp.Start() && m_Ssl.Start();
		m_nRefusing = BoundSocket(false, &m_nRefusingPort);
		m_nSilent = BoundSocket(true, &m_nSilentPort);
		m_Ticker = std::thread([this] {
			while (!m_bStop) {
				m_Tcp.GetMarketDataFeed()->Tick();
				m_Ssl.GetMarketDataFeed()->Tick();
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			}
		});
	}
	~CFronts()
	{
		m_bStop = true;
		m_Ticker.join();
		m_Tcp.Stop();
		m_Ssl.Stop();
		close(m_nRefusing);
		close(m_nSilent);
	}

	bool Started() const { return m_bStarted && m_nRefusing >= 0 && m_nSilent >= 0; }
	std::string Error() { return m_Tcp.GetError() + " " + m_Ssl.GetError(); }
	const CTestCertificates &Certificates() const { return m_Certificates; }
	// The front that answers, over "tcp" or "ssl".
	std::string Answering(const std::string &scheme) { return scheme == "ssl" ? m_Ssl.GetAddress() : m_Tcp.GetAddress(); }
	// The front where a connect never gets anywhere.
	std::string Unreachable(const std::string &scheme) const
	{
		return scheme + "://127.0.0.1:" + std::to_string(scheme == "ssl" ? m_nSilentPort : m_nRefusingPort);
	}

private:
	// A socket on a free loopback port, listening (its backlog takes connections that are
	// never accepted) or only bound (connects to it are refused).
	static int BoundSocket(bool listening, int *port)
	{
		int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		struct sockaddr_in address = {};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t length = sizeof(address);
		if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
			(listening && listen(fd, 16) != 0) ||
			getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
			if (fd >= 0)
				close(fd);
			return -1;
		}
		*port = ntohs(address.sin_port);
		return fd;
	}

	CTestCertificates m_Certificates;
	CTestFront m_Tcp;
	CTestFront m_Ssl;
	bool m_bStarted = false;
	int m_nRefusing = -1;
	int m_nRefusingPort = 0;
	int m_nSilent = -1;
	int m_nSilentPort = 0;
	std::atomic<bool> m_bStop{false};
	std::thread m_Ticker;
};

CFronts *g_pFronts = nullptr;

class FrontsEnvironment : public ::testing::Environment
{
public:
	void SetUp() override { g_pFronts = new CFronts; }
	void TearDown() override
	{
		delete g_pFronts;
		g_pFronts = nullptr;
	}
};
const ::testing::Environment *const g_Environment = ::testing::AddGlobalTestEnvironment(new FrontsEnvironment);

// One object of the application: its library, and the state it is left in.
struct TObjectCase
{
	const char *Kind;  // "trader" or "md"
	const char *State; // "connecting", "connected" or "loggedin"
};

// One run: the objects, the scheme of their fronts, and how the program ends.
struct TExitCase
{
	const char *Name;
	std::vector<TObjectCase> Objects;
};

const TExitCase CASES[] = {
	{"TraderConnecting", {{"trader", "connecting"}}},
	{"TraderConnected", {{"trader", "connected"}}},
	{"TraderLoggedIn", {{"trader", "loggedin"}}},
	{"MdConnecting", {{"md", "connecting"}}},
	{"MdLoggedIn", {{"md", "loggedin"}}},
	{"ThreeLoggedIn", {{"trader", "loggedin"}, {"md", "loggedin"}, {"trader", "loggedin"}}},
	{"EveryState",
		{{"trader", "connecting"}, {"trader", "connected"}, {"trader", "loggedin"}, {"md", "connecting"},
			{"md", "loggedin"}}},
};

void PrintTo(const TExitCase &exitCase, std::ostream *out)
{
	*out << exitCase.Name;
}

// The files of a folder whose names end in ".con".
std::vector<std::string> CounterFiles(const std::string &folder)
{
	std::vector<std::string> names;
	for (const std::string &name : FolderNames(folder)) {
		if (name.size() > 4 && name.compare(name.size() - 4, 4, ".con") == 0)
			names.push_back(name);
	}
	return names;
}

class ExitWithoutRelease : public ::testing::TestWithParam<std::tuple<TExitCase, const char *, const char *>>
{
};

TEST_P(ExitWithoutRelease, EndsCleanly)
{
	const TExitCase &exitCase = std::get<0>(GetParam());
	std::string scheme = std::get<1>(GetParam());
	std::string ending = std::get<2>(GetParam());
	ASSERT_NE(g_pFronts, nullptr);
	ASSERT_TRUE(g_pFronts->Started()) << g_pFronts->Error();

	CScratchFolder folder;
	std::vector<std::string> arguments = {
		EXIT_APP_PROGRAM, ending, folder.FlowPath(), g_pFronts->Certificates().Path("")};
	arguments.back().pop_back(); // the folder without its trailing slash
	for (const TObjectCase &object : exitCase.Objects) {
		std::string front = strcmp(object.State, "connecting") == 0 ? g_pFronts->Unreachable(scheme)
																	  : g_pFronts->Answering(scheme);
		arguments.push_back(std::string(object.Kind) + ":" + object.State + ":" + front);
	}
	TProgramRun run = RunToEnd(arguments, folder.File("app.out"), CHILD_BOUND_SECONDS,
		"(killed: still running after " + std::to_string(CHILD_BOUND_SECONDS) + " s)\n");

	EXPECT_EQ(run.Status, 0) << run.Output;
	EXPECT_NE(run.Output.find("exit-app ending by " + ending), std::string::npos) << run.Output;
	// Nothing from a sanitizer (AddressSanitizer, LeakSanitizer, ThreadSanitizer, and
	// UBSan's "runtime error").
	EXPECT_EQ(run.Output.find("Sanitizer"), std::string::npos) << run.Output;
	EXPECT_EQ(run.Output.find("runtime error"), std::string::npos) << run.Output;

	// Every counter file holds a whole line: the phase and the count, right-aligned in 5
	// and 10 characters; the resume file its version, trading day and data centre.
	const std::regex counterLine("^ {0,4}[0-9]{1,5}, {0,9}-?[0-9]{1,10}\n");
	const std::regex resumeLine("^[0-9]+,[0-9]*,[0-9]+\n$");
	for (size_t i = 0; i < exitCase.Objects.size(); i++) {
		std::string objectFolder = folder.FlowPath() + std::to_string(i) + "/";
		std::vector<std::string> files = CounterFiles(objectFolder);
		EXPECT_FALSE(files.empty()) << objectFolder;
		for (const std::string &name : files) {
			std::string text = ReadWholeFile(objectFolder + name);
			bool resume = name.size() >= 10 && name.compare(name.size() - 10, 10, "resume.con") == 0;
			const std::regex &line = resume ? resumeLine : counterLine;
			EXPECT_TRUE(std::regex_search(text, line)) << objectFolder << name << ": [" << text << "]";
		}
	}
}

std::string CaseName(const ::testing::TestParamInfo<ExitWithoutRelease::ParamType> &info)
{
	std::string ending = std::get<2>(info.param);
	ending[0] = static_cast<char>(toupper(ending[0]));
	std::string scheme = std::get<1>(info.param);
	scheme[0] = static_cast<char>(toupper(scheme[0]));
	return std::string(std::get<0>(info.param).Name) + "Over" + scheme + "By" + ending;
}

INSTANTIATE_TEST_SUITE_P(Objects, ExitWithoutRelease,
	::testing::Combine(::testing::ValuesIn(CASES), ::testing::Values("tcp", "ssl"), ::testing::Values("exit", "return")),
	CaseName);

} // namespace
