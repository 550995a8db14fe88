// e2e_chaos_app: an application of the shipped libraries for the chaos tests. It sees the
// public headers and links the shared libraries, nothing else.
//
//   e2e_chaos_app trader|md FRONT FLOWPATH COUNT [STOP_AFTER [CERTIFICATE KEY CA PASSWORD]]
//
// With the four files' names (an ssl:// front), the API object registers them with
// RegisterCertificateFile before it starts, and ends with status 3 when they are refused.
//
// The trader form subscribes the private topic, the md form the market-data topic 100,
// both resuming from what was received (RESUME_FROM_RECEIVED), logs in on every
// connection and checks that the notifications carry the numbers 1, 2, 3, ... in order:
// an order notification its number in BusinessLocalID, depth market data in Volume (and
// the instrument of its number, round robin over three). Where to go on from is kept in
// FLOWPATH/chaos.state next to the library's counter files, so a second run resumes where
// the first stopped. The run ends once number COUNT (or STOP_AFTER) has arrived: the API
// object is released, the state written and one line printed:
//
//   chaos-result done=1 next=N received=R wrong=W first-wrong=GOT/EXPECTED connects=C
//       fds-first-reconnect=A fds-last-reconnect=B
//
// (the open descriptors counted when the first and the last new session came up). The
// status is 0 when everything arrived once and in order.
//
// A lost session is connected again after the libraries' wait of 5 seconds. So that a
// run with many resets takes seconds, this program carries its own clock_gettime (every
// library of the process takes it from the program) and moves the monotonic clock on by
// that wait whenever a session is lost: the next connect round starts at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <unistd.h>

#include "AppTestSupport.h"
#include "QorvFtdcMduserApi.h"
#include "QorvFtdcTraderApi.h"

QORV_SHIFTED_MONOTONIC_CLOCK(g_MonotonicOffsetMs)

namespace {

// The libraries' wait after a lost session, skipped by moving the clock.
const long long RETRY_WAIT_MS = 5000;
const int MARKET_DATA_TOPIC = 100;
const char *const INSTRUMENTS[] = {"IF2606", "IC2606", "IH2606"};
// The longest a run may take before it gives up.
const int DEADLINE_SECONDS = 240;

// What arrived, checked against the numbers expected. Called on the API's thread; the
// main thread waits for the end.
class CChecker
{
public:
	CChecker(int next, int last) : m_nNext(next), m_nLast(last) {}

	void OnNumber(int number, const char *instrument)
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		m_nReceived++;
		bool right = number == m_nNext;
		if (right && instrument != nullptr)
			right = strcmp(instrument, INSTRUMENTS[(number - 1) % 3]) == 0;
		if (!right) {
			if (m_nWrong++ == 0) {
				m_nFirstWrongGot = number;
				m_nFirstWrongExpected = m_nNext;
			}
		}
		m_nNext = number + 1;
		if (m_nNext > m_nLast)
			m_Done.notify_all();
	}

	void OnConnected()
	{
		int descriptors = CountOpenDescriptors();
		std::lock_guard<std::mutex> guard(m_Lock);
		if (++m_nConnects == 2)
			m_nFdsFirstReconnect = descriptors;
		if (m_nConnects >= 2)
			m_nFdsLastReconnect = descriptors;
	}

	bool WaitDone()
	{
		std::unique_lock<std::mutex> lock(m_Lock);
		return m_Done.wait_for(lock, std::chrono::seconds(DEADLINE_SECONDS), [this] { return m_nNext > m_nLast; });
	}

	int Next()
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		return m_nNext;
	}

	bool Report(bool done)
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		printf("chaos-result done=%d next=%d received=%d wrong=%d first-wrong=%d/%d connects=%d "
			   "fds-first-reconnect=%d fds-last-reconnect=%d\n",
			done ? 1 : 0, m_nNext, m_nReceived, m_nWrong, m_nFirstWrongGot, m_nFirstWrongExpected, m_nConnects,
			m_nFdsFirstReconnect, m_nFdsLastReconnect);
		fflush(stdout);
		return done && m_nWrong == 0;
	}

private:
	std::mutex m_Lock;
	std::condition_variable m_Done;
	int m_nNext;
	int m_nLast;
	int m_nReceived = 0;
	int m_nWrong = 0;
	int m_nFirstWrongGot = 0;
	int m_nFirstWrongExpected = 0;
	int m_nConnects = 0;
	int m_nFdsFirstReconnect = -1;
	int m_nFdsLastReconnect = -1;
};

template <class TApi>
void Login(TApi *api, const char *user)
{
	CFTDQorvReqUserLoginField login;
	strcpy(login.BrokerID, "0001");
	snprintf(login.UserID, sizeof(login.UserID), "%s", user);
	strcpy(login.Password, "secret");
	api->ReqUserLogin(&login, 1);
}

void SkipRetryWait()
{
	g_MonotonicOffsetMs.fetch_add(RETRY_WAIT_MS);
}

class CTraderSpi : public CQorvFtdcTraderSpi
{
public:
	CTraderSpi(CQorvFtdcTraderApi *api, CChecker *checker) : m_pApi(api), m_pChecker(checker) {}
	void OnFrontConnected() override
	{
		m_pChecker->OnConnected();
		Login(m_pApi, "chaos_trader");
	}
	void OnFrontDisconnected(int) override { SkipRetryWait(); }
	void OnRtnOrder(CFTDQorvOrderField *pOrder) override
	{
		m_pChecker->OnNumber(pOrder != nullptr ? pOrder->BusinessLocalID : -1, nullptr);
	}

private:
	CQorvFtdcTraderApi *m_pApi;
	CChecker *m_pChecker;
};

class CMdSpi : public CQorvFtdcMduserSpi
{
public:
	CMdSpi(CQorvFtdcMduserApi *api, CChecker *checker) : m_pApi(api), m_pChecker(checker) {}
	void OnFrontConnected() override
	{
		m_pChecker->OnConnected();
		Login(m_pApi, "chaos_md");
	}
	void OnFrontDisconnected(int) override { SkipRetryWait(); }
	void OnRtnDepthMarketData(CFTDQorvDepthMarketDataField *pDepth) override
	{
		if (pDepth == nullptr)
			m_pChecker->OnNumber(-1, nullptr);
		else
			m_pChecker->OnNumber(pDepth->Volume, pDepth->InstrumentID);
	}

private:
	CQorvFtdcMduserApi *m_pApi;
	CChecker *m_pChecker;
};

int ReadState(const std::string &path)
{
	int next = 1;
	FILE *file = fopen(path.c_str(), "r");
	if (file == nullptr)
		return next;
	if (fscanf(file, "%d", &next) != 1)
		next = 1;
	fclose(file);
	return next;
}

bool WriteState(const std::string &path, int next)
{
	FILE *file = fopen(path.c_str(), "w");
	if (file == nullptr)
		return false;
	bool written = fprintf(file, "%d\n", next) > 0;
	return fclose(file) == 0 && written;
}

bool Registered(int result)
{
	if (result != 0)
		fprintf(stderr, "chaos-app: RegisterCertificateFile returned %d\n", result);
	return result == 0;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 5 || (argc > 6 && argc != 10) || (strcmp(argv[1], "trader") != 0 && strcmp(argv[1], "md") != 0)) {
		fprintf(stderr, "usage: e2e_chaos_app trader|md FRONT FLOWPATH COUNT [STOP_AFTER [CERTIFICATE KEY CA "
						"PASSWORD]]\n");
		return 2;
	}
	// The client's certificate and key, and the CA the front's certificate is checked with.
	const char *const *certificate = argc == 10 ? argv + 6 : nullptr;
	bool trader = strcmp(argv[1], "trader") == 0;
	const char *front = argv[2];
	std::string flowPath = argv[3];
	int count = atoi(argv[4]);
	int last = argc > 5 ? atoi(argv[5]) : count;
	std::string statePath = flowPath + "chaos.state";
	CChecker checker(ReadState(statePath), last);
	printf("chaos-app %s from %d to %d\n", argv[1], checker.Next(), last);
	fflush(stdout);

	bool done;
	if (trader) {
		CQorvFtdcTraderApi *api = CQorvFtdcTraderApi::CreateFtdcTraderApi(flowPath.c_str());
		if (certificate != nullptr && !Registered(api->RegisterCertificateFile(certificate[0], certificate[1],
										  certificate[2], certificate[3]))) {
			api->Release();
			return 3;
		}
		CTraderSpi spi(api, &checker);
		api->RegisterSpi(&spi);
		api->RegisterFront(front);
		api->SubscribePrivateTopic(RESUME_FROM_RECEIVED);
		api->Init();
		done = checker.WaitDone();
		api->Release();
	} else {
		CQorvFtdcMduserApi *api = CQorvFtdcMduserApi::CreateFtdcMduserApi(flowPath.c_str());
		if (certificate != nullptr && !Registered(api->RegisterCertificateFile(certificate[0], certificate[1],
										  certificate[2], certificate[3]))) {
			api->Release();
			return 3;
		}
		CMdSpi spi(api, &checker);
		api->RegisterSpi(&spi);
		api->RegisterFront(front);
		api->SubscribeTopic(MARKET_DATA_TOPIC, RESUME_FROM_RECEIVED);
		api->Init();
		done = checker.WaitDone();
		api->Release();
	}
	// Released: nothing more arrives, and the counter files hold what was delivered.
	if (!WriteState(statePath, checker.Next()))
		fprintf(stderr, "chaos-app: cannot write %s\n", statePath.c_str());
	return checker.Report(done) ? 0 : 1;
}
