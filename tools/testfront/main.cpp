// testfront: a front to develop and test trading applications against, on one machine.
//
//   testfront --listen tcp://127.0.0.1:PORT [--trading-day YYYYMMDD] [--heartbeat SECONDS]
//
// PORT 0 lets the system choose a free port. The front prints the address it listens
// on, then answers logins, logouts and every other request (with an error answer for
// what it does not know), until it is interrupted (SIGINT or SIGTERM).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "testfront/TestFront.h"

namespace {

void Usage()
{
	fprintf(stderr, "usage: testfront --listen tcp://127.0.0.1:PORT [--trading-day YYYYMMDD] "
					"[--heartbeat SECONDS]\n");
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
