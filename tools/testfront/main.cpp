// testfront: a front to develop and test trading applications against, on one machine.
//
//   testfront --listen tcp://127.0.0.1:PORT [--trading-day YYYYMMDD] [--heartbeat SECONDS]
//             [--fill at-once|crossing|never] [--app APPID:AUTHCODE]
//
// PORT 0 lets the system choose a free port. The front prints the address it listens
// on, then answers logins, logouts and every other request as a front does (orders are
// acknowledged and published on the private topic, and fill as --fill says: at once by
// default, when they cross the book, or never; queries answer from what the day holds;
// a certification request of the application --app names, or of the built-in test
// application, is answered with a certification), until it is interrupted (SIGINT or
// SIGTERM).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "testfront/CertificationAnswers.h"
#include "testfront/TestFront.h"
#include "testfront/TradingAnswers.h"

namespace {

void Usage()
{
	fprintf(stderr, "usage: testfront --listen tcp://127.0.0.1:PORT [--trading-day YYYYMMDD] "
					"[--heartbeat SECONDS] [--fill at-once|crossing|never] [--app APPID:AUTHCODE]\n");
}

std::string Today()
{
	time_t now = time(nullptr);
	struct tm local;
	localtime_r(&now, &local);
	char text[16];
	strftime(text, sizeof(text), "%Y%m%d", &local);
	return text;
}

} // namespace

int main(int argc, char **argv)
{
	std::string listen;
	std::string tradingDay = Today();
	int heartbeat = 0;
	qorv_testfront::TFillMode fill = qorv_testfront::FILL_AT_ONCE;
	std::vector<std::pair<std::string, std::string>> applications;
	for (int i = 1; i < argc; i++) {
		std::string option = argv[i];
		if (i + 1 >= argc) {
			Usage();
			return 2;
		}
		std::string value = argv[++i];
		if (option == "--listen")
			listen = value;
		else if (option == "--trading-day")
			tradingDay = value;
		else if (option == "--heartbeat")
			heartbeat = atoi(value.c_str());
		else if (option == "--fill" && (value == "at-once" || value == "crossing" || value == "never"))
			fill = value == "at-once" ? qorv_testfront::FILL_AT_ONCE
				: value == "crossing" ? qorv_testfront::FILL_WHEN_CROSSING
									  : qorv_testfront::FILL_NEVER;
		else if (option == "--app" && value.find(':') != std::string::npos)
			applications.emplace_back(value.substr(0, value.find(':')), value.substr(value.find(':') + 1));
		else {
			Usage();
			return 2;
		}
	}
	if (listen.empty()) {
		Usage();
		return 2;
	}

	// Interruptions are taken by sigwait below, not by the threads the front starts.
	sigset_t stopSignals;
	sigemptyset(&stopSignals);
	sigaddset(&stopSignals, SIGINT);
	sigaddset(&stopSignals, SIGTERM);
	pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

	qorv_testfront::CTestFront front(listen.c_str());
	if (!front.Start()) {
		fprintf(stderr, "testfront: %s\n", front.GetError().c_str());
		return 1;
	}
	front.SetTradingDay(tradingDay.c_str());
	if (heartbeat > 0)
		front.SetHeartbeatTimeout(heartbeat);
	front.GetTradingDesk()->SetFillMode(fill);
	for (const auto &application : applications)
		front.GetCertificationDesk()->SetApplication(application.first.c_str(), application.second.c_str());
	printf("testfront: listening on %s, trading day %s\n", front.GetAddress().c_str(), tradingDay.c_str());
	printf("port %d\n", front.GetPort());
	fflush(stdout);

	int signal = 0;
	sigwait(&stopSignals, &signal);
	front.Stop();
	printf("testfront: stopped (%d sessions, %d logins, %d requests)\n", front.GetAcceptedCount(),
		front.GetLoginCount(), static_cast<int>(front.GetRequests().size()));
	return 0;
}
