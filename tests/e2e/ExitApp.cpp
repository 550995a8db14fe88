// e2e_exit_app: an application of the shipped libraries that ends without Release, as
// many do: it starts its API objects, waits until each is where it was asked to be and
// then leaves them running and ends the process. It sees the public headers and links
// the shared libraries, nothing else.
//
//   e2e_exit_app exit|return FLOWPATH CERTFOLDER|- OBJECT...
//
// Each OBJECT is KIND:STATE:FRONT: KIND trader or md; STATE connecting (Init, then only
// a short wait: the front never answers), connected (OnFrontConnected came) or loggedin
// (the login was answered; a market-data object then subscribes an instrument and waits
// for the first of the front's ticks on topic 100; a trader object takes its private and
// public topics). Every object
// resumes its topics from what was received, so its counter files are written as
// packages arrive. An object whose front is ssl:// registers CERTFOLDER's client.pem,
// client.key (password "front-secret") and ca.pem. Object i keeps its files in
// FLOWPATH/i/.
//
// Once every object is there the program prints "exit-app ending" and ends with status
// 0: with exit(0) from main ("exit"), or by returning 0 from main ("return"). An object
// that does not get there within 60 seconds ends it with status 4.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "QorvFtdcMduserApi.h"
#include "QorvFtdcTraderApi.h"

namespace {

const int MARKET_DATA_TOPIC = 100;
const int DEADLINE_MS = 60000;
// How long a connecting object is left to its connect before the program ends.
const int CONNECTING_MS = 300;

enum TState
{
	STATE_CONNECTING,
	STATE_CONNECTED,
	STATE_LOGGED_IN
};

// What an object has reached; set on the API object's thread.
struct TProgress
{
	std::atomic<bool> Connected{false};
	std::atomic<bool> LoggedIn{false};
	std::atomic<int> Packages{0};
};

template <class TApi>
void Login(TApi *api)
{
	CFTDQorvReqUserLoginField login;
	strcpy(login.BrokerID, "0001");
	strcpy(login.UserID, "exit-app");
	strcpy(login.Password, "secret");
	api->ReqUserLogin(&login, 1);
}

class CTraderSpi : public CQorvFtdcTraderSpi
{
public:
	CTraderSpi(CQorvFtdcTraderApi *api, TProgress *progress) : m_pApi(api), m_pProgress(progress) {}
	void OnFrontConnected() override
	{
		m_pProgress->Connected = true;
		Login(m_pApi);
	}
	void OnRspUserLogin(CFTDQorvRspUserLoginField *, CFTDQorvRspInfoField *info, int, bool) override
	{
		if (info == nullptr || info->ErrorID == 0)
			m_pProgress->LoggedIn = true;
	}
	void OnRtnOrder(CFTDQorvOrderField *) override { m_pProgress->Packages++; }

private:
	CQorvFtdcTraderApi *m_pApi;
	TProgress *m_pProgress;
};

class CMdSpi : public CQorvFtdcMduserSpi
{
public:
	CMdSpi(CQorvFtdcMduserApi *api, TProgress *progress) : m_pApi(api), m_pProgress(progress) {}
	void OnFrontConnected() override
	{
		m_pProgress->Connected = true;
		Login(m_pApi);
	}
	void OnRspUserLogin(CFTDQorvRspUserLoginField *, CFTDQorvRspInfoField *info, int, bool) override
	{
		if (info != nullptr && info->ErrorID != 0)
			return;
		char instrument[] = "IF2606";
		char *instruments[] = {instrument};
		m_pApi->SubMarketData(instruments, 1);
		m_pProgress->LoggedIn = true;
	}
	void OnRtnDepthMarketData(CFTDQorvDepthMarketDataField *) override { m_pProgress->Packages++; }

private:
	CQorvFtdcMduserApi *m_pApi;
	TProgress *m_pProgress;
};

// Everything the objects use lives for the whole process: an object left running calls
// its callbacks until the process ends. Reachable from here (a plain array, which the
// exit does not destroy), so the leak check at exit does not count them.
struct TObject
{
	TState State;
	TProgress Progress;
	CQorvFtdcTraderApi *Trader = nullptr;
	CQorvFtdcMduserApi *Md = nullptr;
	CQorvFtdcTraderSpi *TraderSpi = nullptr;
	CQorvFtdcMduserSpi *MdSpi = nullptr;
};
const int MAX_OBJECTS = 16;
TObject *g_Objects[MAX_OBJECTS];
int g_nObjects = 0;

bool Reached(const TObject *object)
{
	switch (object->State) {
	case STATE_CONNECTED:
		return object->Progress.Connected.load();
	case STATE_LOGGED_IN:
		// A market-data object also waits for its first tick: packages are then arriving.
		return object->Progress.LoggedIn.load() && (object->Md == nullptr || object->Progress.Packages.load() > 0);
	default:
		return true;
	}
}

template <class TApi>
bool RegisterCertificates(TApi *api, const std::string &front, const std::string &folder)
{
	if (front.compare(0, 6, "ssl://") != 0 || folder == "-")
		return true;
	int result = api->RegisterCertificateFile((folder + "/client.pem").c_str(), (folder + "/client.key").c_str(),
		(folder + "/ca.pem").c_str(), "front-secret");
	if (result != 0)
		fprintf(stderr, "exit-app: RegisterCertificateFile returned %d\n", result);
	return result == 0;
}

// Makes and starts one object from KIND:STATE:FRONT; null when the text is no object.
TObject *Start(const std::string &text, const std::string &flowPath, const std::string &certificates)
{
	size_t first = text.find(':');
	size_t second = first == std::string::npos ? first : text.find(':', first + 1);
	if (second == std::string::npos)
		return nullptr;
	std::string kind = text.substr(0, first);
	std::string state = text.substr(first + 1, second - first - 1);
	std::string front = text.substr(second + 1);
	TObject *object = new TObject;
	if (state == "connecting")
		object->State = STATE_CONNECTING;
	else if (state == "connected")
		object->State = STATE_CONNECTED;
	else if (state == "loggedin")
		object->State = STATE_LOGGED_IN;
	else
		return nullptr;
	mkdir(flowPath.c_str(), 0700);
	if (kind == "trader") {
		object->Trader = CQorvFtdcTraderApi::CreateFtdcTraderApi(flowPath.c_str());
		if (!RegisterCertificates(object->Trader, front, certificates))
			return nullptr;
		object->TraderSpi = new CTraderSpi(object->Trader, &object->Progress);
		object->Trader->RegisterSpi(object->TraderSpi);
		object->Trader->RegisterFront(front.c_str());
		object->Trader->SubscribePrivateTopic(RESUME_FROM_RECEIVED);
		object->Trader->SubscribePublicTopic(RESUME_FROM_RECEIVED);
	} else if (kind == "md") {
		object->Md = CQorvFtdcMduserApi::CreateFtdcMduserApi(flowPath.c_str());
		if (!RegisterCertificates(object->Md, front, certificates))
			return nullptr;
		object->MdSpi = new CMdSpi(object->Md, &object->Progress);
		object->Md->RegisterSpi(object->MdSpi);
		object->Md->RegisterFront(front.c_str());
		object->Md->SubscribeTopic(MARKET_DATA_TOPIC, RESUME_FROM_RECEIVED);
	} else {
		return nullptr;
	}
	g_Objects[g_nObjects++] = object;
	if (object->Trader != nullptr)
		object->Trader->Init();
	else
		object->Md->Init();
	return object;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 5 || (strcmp(argv[1], "exit") != 0 && strcmp(argv[1], "return") != 0)) {
		fprintf(stderr, "usage: e2e_exit_app exit|return FLOWPATH CERTFOLDER|- KIND:STATE:FRONT...\n");
		return 2;
	}
	bool byExit = strcmp(argv[1], "exit") == 0;
	std::string flowPath = argv[2];
	bool connecting = false;
	if (argc - 4 > MAX_OBJECTS) {
		fprintf(stderr, "exit-app: at most %d objects\n", MAX_OBJECTS);
		return 2;
	}
	for (int i = 4; i < argc; i++) {
		TObject *object = Start(argv[i], flowPath + std::to_string(i - 4) + "/", argv[3]);
		if (object == nullptr) {
			fprintf(stderr, "exit-app: cannot start %s\n", argv[i]);
			return 2;
		}
		connecting = connecting || object->State == STATE_CONNECTING;
	}
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DEADLINE_MS);
	for (int i = 0; i < g_nObjects; i++) {
		const TObject *object = g_Objects[i];
		while (!Reached(object)) {
			if (std::chrono::steady_clock::now() > deadline) {
				fprintf(stderr, "exit-app: an object did not get where it was asked to\n");
				return 4;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
	}
	if (connecting)
		std::this_thread::sleep_for(std::chrono::milliseconds(CONNECTING_MS));
	printf("exit-app ending by %s with %d objects running\n", byExit ? "exit" : "return", g_nObjects);
	fflush(stdout);
	if (byExit)
		exit(0);
	return 0;
}
