// Market data through libqorvmduserapi.so, as an application uses it: the public header
// and the shared library, nothing else.
//
//   md_demo                        starts a local test front with a small market-data
//                                  feed (the testfront program, as a child process)
//   md_demo tcp://HOST:PORT [TOPIC]  uses a front that runs already (topic 100 unless
//                                  given)
//
// The test front program is the one QORV_TESTFRONT names in the environment, else the one
// built beside the demo in this project's build, else "testfront" on the PATH (as in an
// installed layout: the prefix's bin/).
//
// The demo subscribes the market-data topic, logs in, subscribes a few instruments and
// prints each depth-market-data update in one line (instrument, time, last price,
// volume, best bid and ask). After a number of updates it releases the API object, stops
// the front it started and ends with status 0; without updates it ends with status 1.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "QorvFtdcMduserApi.h"

namespace {

const char *const INSTRUMENTS[] = {"IF2606", "IC2606", "IH2606"};
const int INSTRUMENT_COUNT = 3;
const int DEFAULT_TOPIC = 100;
// Updates to print before the demo ends, and the longest wait for them.
const int UPDATES_TO_SHOW = 24;
const int WAIT_SECONDS = 30;

#ifndef TESTFRONT_PROGRAM
#define TESTFRONT_PROGRAM "testfront"
#endif

// The test front program to start (see above).
const char *TestFrontProgram()
{
	const char *named = getenv("QORV_TESTFRONT");
	return named != nullptr && named[0] != '\0' ? named : TESTFRONT_PROGRAM;
}

// The test front as a child process: its output goes to a file, where the demo reads the
// port it listens on.
class CFrontProcess
{
public:
	CFrontProcess() : m_Pid(-1) {}
	~CFrontProcess() { Stop(); }

	// Starts the program with a feed of the instruments on the topic; the front's address,
	// or an empty text when it does not start.
	std::string Start(const std::string &folder, int topic)
	{
		m_Output = folder + "/testfront.out";
		std::string instruments;
		for (int i = 0; i < INSTRUMENT_COUNT; i++)
			instruments += std::string(i > 0 ? "," : "") + INSTRUMENTS[i];
		std::string topicText = std::to_string(topic);
		const char *argv[] = {TestFrontProgram(), "--listen", "tcp://127.0.0.1:0", "--md", instruments.c_str(),
			"--md-topic", topicText.c_str(), "--md-interval", "100", nullptr};
		int output = open(m_Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		if (output < 0)
			return "";
		fflush(stdout);
		m_Pid = fork();
		if (m_Pid == 0) {
			dup2(output, STDOUT_FILENO);
			dup2(output, STDERR_FILENO);
			// A name without a slash is looked up on the PATH.
			execvp(argv[0], const_cast<char *const *>(argv));
			_exit(127);
		}
		close(output);
		if (m_Pid < 0)
			return "";
		// The front prints "port N" once it listens.
		for (int waited = 0; waited < 10000; waited += 10) {
			int port = ReadPort();
			if (port > 0)
				return "tcp://127.0.0.1:" + std::to_string(port);
			int status;
			if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
				m_Pid = -1;
				return "";
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return "";
	}

	// Interrupts the front and waits for it; its exit status, or -1.
	int Stop()
	{
		if (m_Pid <= 0)
			return -1;
		kill(m_Pid, SIGTERM);
		int status = 0;
		while (waitpid(m_Pid, &status, 0) < 0 && errno == EINTR) {
		}
		m_Pid = -1;
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

private:
	int ReadPort()
	{
		FILE *file = fopen(m_Output.c_str(), "r");
		if (file == nullptr)
			return 0;
		char line[512];
		int port = 0;
		while (port == 0 && fgets(line, sizeof(line), file) != nullptr) {
			if (strncmp(line, "port ", 5) == 0)
				port = atoi(line + 5);
		}
		fclose(file);
		return port;
	}

	pid_t m_Pid;
	std::string m_Output;
};

// The application's callback object: logs in when connected, subscribes the instruments
// once logged in and prints every update.
class CDemoSpi : public CQorvFtdcMduserSpi
{
public:
	explicit CDemoSpi(CQorvFtdcMduserApi *api) : m_pApi(api), m_nUpdates(0) {}

	void OnFrontConnected() override
	{
		printf("md_demo: connected, logging in\n");
		CFTDQorvReqUserLoginField login;
		strcpy(login.BrokerID, "0001");
		strcpy(login.UserID, "md_demo");
		strcpy(login.Password, "demo");
		strcpy(login.UserProductInfo, "md_demo");
		m_pApi->ReqUserLogin(&login, 1);
	}

	void OnFrontDisconnected(int nReason) override { printf("md_demo: disconnected (0x%x)\n", nReason); }

	void OnRspUserLogin(CFTDQorvRspUserLoginField *pRspUserLogin, CFTDQorvRspInfoField *pRspInfo, int,
		bool) override
	{
		if (pRspInfo != nullptr && pRspInfo->ErrorID != 0) {
			printf("md_demo: login refused: %d %s\n", pRspInfo->ErrorID, pRspInfo->ErrorMsg);
			return;
		}
		printf("md_demo: logged in, trading day %s\n", pRspUserLogin != nullptr ? pRspUserLogin->TradingDay : "");
		char ids[INSTRUMENT_COUNT][31];
		char *list[INSTRUMENT_COUNT];
		for (int i = 0; i < INSTRUMENT_COUNT; i++) {
			snprintf(ids[i], sizeof(ids[i]), "%s", INSTRUMENTS[i]);
			list[i] = ids[i];
		}
		m_pApi->SubMarketData(list, INSTRUMENT_COUNT);
	}

	void OnRspSubMarketData(CFTDQorvSpecificInstrumentField *pSpecificInstrument, CFTDQorvRspInfoField *pRspInfo,
		int, bool) override
	{
		if (pSpecificInstrument != nullptr)
			printf("md_demo: subscribed %s (%d)\n", pSpecificInstrument->InstrumentID,
				pRspInfo != nullptr ? pRspInfo->ErrorID : 0);
	}

	void OnRtnDepthMarketData(CFTDQorvDepthMarketDataField *d) override
	{
		if (d == nullptr)
			return;
		printf("%-8s %s.%03d  last %9.1f  volume %7d  bid %9.1f x %-4d ask %9.1f x %d\n", d->InstrumentID,
			d->UpdateTime, d->UpdateMillisec, d->LastPrice, d->Volume, d->BidPrice1, d->BidVolume1, d->AskPrice1,
			d->AskVolume1);
		fflush(stdout);
		std::lock_guard<std::mutex> guard(m_Lock);
		if (++m_nUpdates >= UPDATES_TO_SHOW)
			m_Enough.notify_all();
	}

	// True once enough updates arrived, false when the time ran out first.
	bool WaitForUpdates()
	{
		std::unique_lock<std::mutex> lock(m_Lock);
		return m_Enough.wait_for(lock, std::chrono::seconds(WAIT_SECONDS),
			[this] { return m_nUpdates >= UPDATES_TO_SHOW; });
	}

private:
	CQorvFtdcMduserApi *m_pApi;
	std::mutex m_Lock;
	std::condition_variable m_Enough;
	int m_nUpdates;
};

} // namespace

int main(int argc, char **argv)
{
	int major = 0, minor = 0;
	const char *version = CQorvFtdcMduserApi::GetVersion(major, minor);
	printf("md_demo: %s (%d.%d)\n", version, major, minor);

	char folder[] = "/tmp/qorv_md_demo_XXXXXX";
	if (mkdtemp(folder) == nullptr) {
		perror("md_demo: mkdtemp");
		return 1;
	}
	std::string flowPath = std::string(folder) + "/";
	int topic = argc > 2 ? atoi(argv[2]) : DEFAULT_TOPIC;
	CFrontProcess front;
	std::string address;
	if (argc > 1) {
		address = argv[1];
	} else {
		address = front.Start(folder, topic);
		if (address.empty()) {
			fprintf(stderr, "md_demo: the test front (%s) did not start\n", TestFrontProgram());
			return 1;
		}
	}
	printf("md_demo: front %s, market-data topic %d\n", address.c_str(), topic);

	CQorvFtdcMduserApi *api = CQorvFtdcMduserApi::CreateFtdcMduserApi(flowPath.c_str());
	if (api == nullptr)
		return 1;
	CDemoSpi spi(api);
	api->RegisterSpi(&spi);
	api->RegisterFront(address.c_str());
	// The topic from the packages that come after the login.
	api->SubscribeTopic(topic, RESUME_NEW_ONLY);
	api->Init();

	bool enough = spi.WaitForUpdates();
	api->Release();
	int frontStatus = argc > 1 ? 0 : front.Stop();
	std::string cleanup = std::string("rm -rf '") + folder + "'";
	if (system(cleanup.c_str()) != 0)
		fprintf(stderr, "md_demo: %s failed\n", cleanup.c_str());
	if (!enough) {
		fprintf(stderr, "md_demo: no market data within %d seconds\n", WAIT_SECONDS);
		return 1;
	}
	printf("md_demo: done (front ended with %d)\n", frontStatus);
	return frontStatus == 0 ? 0 : 1;
}
