// Market data through libqorvmduserapi.so, as an application uses it: the public header
// and the shared library, nothing else.
//
//   md_demo                          starts a local test front with a small market-data
//                                    feed (the testfront program, as a child process)
//   md_demo tcp://HOST:PORT [TOPIC]  uses a front that runs already (topic 100 unless
//                                    given)
//
// The demo subscribes the market-data topic, logs in, subscribes a few instruments
// (one line per subscription answer) and prints each depth-market-data update in one
// line (instrument, time, last price, volume, best bid and ask). After a number of
// updates it releases the API object, stops the front it started and ends with status
// 0; when an instrument is not subscribed or the updates do not come, with status 1.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "QorvFtdcMduserApi.h"
#include "support/DemoLine.h"
#include "support/FrontProcess.h"

namespace {

const char *const INSTRUMENTS[] = {"IF2606", "IC2606", "IH2606"};
const int INSTRUMENT_COUNT = 3;
const int DEFAULT_TOPIC = 100;
// Updates to print before the demo ends, and the longest wait for them.
const int UPDATES_TO_SHOW = 24;
const int WAIT_SECONDS = 30;

// A text member as a string, read within the member.
template <size_t N>
std::string Text(const char (&member)[N])
{
	return std::string(member, strnlen(member, N));
}

// The application's callback object: logs in when connected, subscribes the instruments
// once logged in and prints every update.
class CDemoSpi : public CQorvFtdcMduserSpi
{
public:
	explicit CDemoSpi(CQorvFtdcMduserApi *api) : m_pApi(api) {}

	void OnFrontConnected() override
	{
		Line("connected", "logging in");
		CFTDQorvReqUserLoginField login;
		strcpy(login.BrokerID, "0001");
		strcpy(login.UserID, "md_demo");
		strcpy(login.Password, "demo");
		strcpy(login.UserProductInfo, "md_demo");
		m_pApi->ReqUserLogin(&login, 1);
	}

	void OnFrontDisconnected(int nReason) override
	{
		Line("disconnected", "reason 0x%x; the library connects again by itself", nReason);
	}

	void OnRspUserLogin(CFTDQorvRspUserLoginField *pRspUserLogin, CFTDQorvRspInfoField *pRspInfo, int,
		bool) override
	{
		if (pRspInfo != nullptr && pRspInfo->ErrorID != 0) {
			Line("login refused", "%d %s", pRspInfo->ErrorID, Text(pRspInfo->ErrorMsg).c_str());
			return;
		}
		std::string list;
		char ids[INSTRUMENT_COUNT][31];
		char *pointers[INSTRUMENT_COUNT];
		for (int i = 0; i < INSTRUMENT_COUNT; i++) {
			snprintf(ids[i], sizeof(ids[i]), "%s", INSTRUMENTS[i]);
			pointers[i] = ids[i];
			list += std::string(i > 0 ? ", " : "") + INSTRUMENTS[i];
		}
		Line("logged in", "trading day %s; subscribing %s",
			pRspUserLogin != nullptr ? Text(pRspUserLogin->TradingDay).c_str() : "", list.c_str());
		m_pApi->SubMarketData(pointers, INSTRUMENT_COUNT);
	}

	// One answer per instrument of the subscription.
	void OnRspSubMarketData(CFTDQorvSpecificInstrumentField *pSpecificInstrument, CFTDQorvRspInfoField *pRspInfo,
		int, bool) override
	{
		std::string id = pSpecificInstrument != nullptr ? Text(pSpecificInstrument->InstrumentID) : "?";
		if (pSpecificInstrument == nullptr || (pRspInfo != nullptr && pRspInfo->ErrorID != 0)) {
			Line("not subscribed", "%s: %d %s", id.c_str(), pRspInfo != nullptr ? pRspInfo->ErrorID : 0,
				pRspInfo != nullptr ? Text(pRspInfo->ErrorMsg).c_str() : "");
			return;
		}
		Line("subscribed", "%s", id.c_str());
		std::lock_guard<std::mutex> guard(m_Lock);
		m_nSubscribed++;
	}

	void OnRtnDepthMarketData(CFTDQorvDepthMarketDataField *d) override
	{
		if (d == nullptr)
			return;
		Line(Text(d->InstrumentID).c_str(), "%s.%03d  last %9.1f  volume %7d  bid %9.1f x %-4d ask %9.1f x %d",
			Text(d->UpdateTime).c_str(), d->UpdateMillisec, d->LastPrice, d->Volume, d->BidPrice1, d->BidVolume1, d->AskPrice1, d->AskVolume1);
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
	int Subscribed()
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		return m_nSubscribed;
	}
	int Updates()
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		return m_nUpdates;
	}

private:
	CQorvFtdcMduserApi *m_pApi;
	std::mutex m_Lock;
	std::condition_variable m_Enough;
	int m_nSubscribed = 0;
	int m_nUpdates = 0;
};

} // namespace

int main(int argc, char **argv)
{
	int major = 0, minor = 0;
	const char *version = CQorvFtdcMduserApi::GetVersion(major, minor);
	Line("md_demo", "libqorvmduserapi %s (%d.%d)", version, major, minor);

	CDemoFolder folder("qorv_md_demo");
	if (!folder.IsValid()) {
		perror("md_demo: mkdtemp");
		return 1;
	}
	int topic = argc > 2 ? atoi(argv[2]) : DEFAULT_TOPIC;
	CFrontProcess front;
	std::string address;
	if (argc > 1) {
		address = argv[1];
		Line("front", "%s, market data on topic %d", address.c_str(), topic);
	} else {
		std::string instruments;
		for (int i = 0; i < INSTRUMENT_COUNT; i++)
			instruments += std::string(i > 0 ? "," : "") + INSTRUMENTS[i];
		address = front.Start(TestFrontProgram(), folder.Path(),
			{"--md", instruments, "--md-topic", std::to_string(topic), "--md-interval", "100"});
		if (address.empty()) {
			fprintf(stderr, "md_demo: the test front (%s) did not start\n", TestFrontProgram());
			return 1;
		}
		Line("front", "%s, a test front started for this demo, market data on topic %d", address.c_str(), topic);
	}

	CQorvFtdcMduserApi *api = CQorvFtdcMduserApi::CreateFtdcMduserApi(folder.FlowPath().c_str());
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
	if (frontStatus != 0)
		Line("front", "ended with status %d", frontStatus);
	if (!enough || spi.Subscribed() != INSTRUMENT_COUNT) {
		Line("incomplete", "%d of %d instruments subscribed, %d updates within %d seconds", spi.Subscribed(),
			INSTRUMENT_COUNT, spi.Updates(), WAIT_SECONDS);
		return 1;
	}
	Line("done", "%d instruments subscribed, %d updates", spi.Subscribed(), spi.Updates());
	return frontStatus == 0 ? 0 : 1;
}
