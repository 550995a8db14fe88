// testfront: a front to develop and test trading applications against, on one machine.
//
//   testfront --listen tcp://127.0.0.1:PORT [--trading-day YYYYMMDD] [--heartbeat SECONDS]
//             [--fill at-once|crossing|never] [--app APPID:AUTHCODE]
//             [--md INSTRUMENT,...] [--md-topic TOPIC] [--md-interval MS]
//             [--md-multicast multi://PREFIX@GROUP:PORT]
//   testfront --listen ssl://127.0.0.1:PORT --cert FILE --key FILE [--ca FILE] ...
//
// PORT 0 lets the system choose a free port. The front prints the address it listens
// on, then answers logins, logouts and every other request as a front does (orders are
// acknowledged and published on the private topic, and fill as --fill says: at once by
// default, when they cross the book, or never; queries answer from what the day holds;
// a certification request of the application --app names, or of the built-in test
// application, is answered with a certification), until it is interrupted (SIGINT or
// SIGTERM).
//
// An ssl:// front serves TLS with the certificate and key given (PEM); with --ca,
// clients must present a certificate signed by that CA. A failed handshake prints one
// line with OpenSSL's reason.
//
// Market data: the front answers instrument subscriptions, topic and snapshot requests
// for the market-data topic (100 unless --md-topic says another). With --md it runs a
// feed: the listed instruments (and every instrument a client subscribes) move every
// --md-interval milliseconds (500 by default), each move published on the topic as an
// incremental package; with --md-multicast each instrument's whole record also goes to
// the multicast group (or "udp://HOST:PORT") after every move.
//
// testfront --help (or -h) prints the usage, then what the front accepts of a login and
// what its desks trade and certify, on standard output.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "testfront/CertificationAnswers.h"
#include "testfront/FrontHelpers.h"
#include "testfront/MarketDataFeed.h"
#include "testfront/TestFront.h"
#include "testfront/TradingAnswers.h"

namespace {

const int DEFAULT_INTERVAL_MS = 500;

void Usage(FILE *out)
{
	fprintf(out, "usage: testfront --listen tcp://127.0.0.1:PORT [--trading-day YYYYMMDD] "
				 "[--heartbeat SECONDS]\n"
				 "       testfront --listen ssl://127.0.0.1:PORT --cert FILE --key FILE [--ca FILE] ...\n"
				 "                 [--fill at-once|crossing|never] [--app APPID:AUTHCODE]\n"
				 "                 [--md INSTRUMENT,...] [--md-topic TOPIC] [--md-interval MS] "
				 "[--md-multicast multi://PREFIX@GROUP:PORT]\n"
				 "       testfront --help\n");
}

bool IsHelp(const char *option)
{
	return strcmp(option, "--help") == 0 || strcmp(option, "-h") == 0;
}

// Whether the command line asks for the help: --help or -h where an option stands (every
// other option takes a value).
bool AsksForHelp(int argc, char **argv)
{
	for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; i += 2) {
		if (IsHelp(argv[i]))
			return true;
	}
	return false;
}

// The framework's statics print a line on standard output when they are made, before
// main, and their destructors another. The help keeps standard output for itself: asked
// for it, this constructor (priority 101, before every static of default priority) sets
// standard output aside on /dev/null until Help puts it back, and Help ends the process
// without running the destructors. glibc passes a constructor the program's arguments.
int g_nHelpOutput = -1;

__attribute__((constructor(101))) void SetOutputAsideForHelp(int argc, char **argv, char **)
{
	if (!AsksForHelp(argc, argv))
		return;
	int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
	if (devNull < 0)
		return;
	g_nHelpOutput = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
	if (g_nHelpOutput >= 0)
		dup2(devNull, STDOUT_FILENO);
	close(devNull);
}

[[noreturn]] void Help()
{
	fflush(stdout);
	if (g_nHelpOutput >= 0)
		dup2(g_nHelpOutput, STDOUT_FILENO);
	Usage(stdout);
	printf("\n"
		   "A front to develop against on one machine. It prints \"port N\" once it listens (port 0\n"
		   "lets the system choose) and answers as a front does until SIGINT or SIGTERM.\n"
		   "  --listen           the address to listen on (tcp:// or ssl://)\n"
		   "  --cert, --key      an ssl:// front's certificate and private key (PEM files)\n"
		   "  --ca               with it, clients must present a certificate signed by this CA\n"
		   "  --trading-day      the day the logins answer (today by default)\n"
		   "  --heartbeat        seconds of silence after which a session ends\n"
		   "  --fill             when orders fill (at-once by default; see below)\n"
		   "  --app              one more application for certification\n"
		   "  --md               instruments of the market-data feed; their prices move every\n"
		   "                     --md-interval ms (%d by default) on the market-data topic (%d\n"
		   "                     unless --md-topic says another); they are not traded\n"
		   "  --md-multicast     each instrument's whole record also to this group after a move\n"
		   "\n",
		DEFAULT_INTERVAL_MS, qorv_testfront::DEFAULT_MARKET_DATA_TOPIC);
	qorv_testfront::CTestFront::Describe(stdout);
	fflush(stdout);
	_exit(ferror(stdout) ? 1 : 0);
}

std::vector<std::string> SplitList(const std::string &text)
{
	std::vector<std::string> items;
	size_t start = 0;
	while (start <= text.size()) {
		size_t comma = text.find(',', start);
		if (comma == std::string::npos)
			comma = text.size();
		if (comma > start)
			items.push_back(text.substr(start, comma - start));
		start = comma + 1;
	}
	return items;
}

} // namespace

int main(int argc, char **argv)
{
	std::string listen;
	std::string tradingDay = qorv_testfront::LocalTimeText("%Y%m%d");
	int heartbeat = 0;
	std::vector<std::string> instruments;
	int topic = qorv_testfront::DEFAULT_MARKET_DATA_TOPIC;
	int interval = DEFAULT_INTERVAL_MS;
	std::string multicast;
	qorv_testfront::TFillMode fill = qorv_testfront::FILL_AT_ONCE;
	std::vector<std::pair<std::string, std::string>> applications;
	// An ssl:// front's certificate and key, and the CA that client certificates must be
	// signed by (without it clients are not asked for one).
	std::string certificate;
	std::string key;
	std::string ca;
	for (int i = 1; i < argc; i++) {
		std::string option = argv[i];
		if (IsHelp(argv[i]))
			Help();
		if (i + 1 >= argc) {
			Usage(stderr);
			return 2;
		}
		std::string value = argv[++i];
		if (option == "--listen")
			listen = value;
		else if (option == "--trading-day")
			tradingDay = value;
		else if (option == "--heartbeat")
			heartbeat = atoi(value.c_str());
		else if (option == "--md")
			instruments = SplitList(value);
		else if (option == "--md-topic")
			topic = atoi(value.c_str());
		else if (option == "--md-interval")
			interval = atoi(value.c_str());
		else if (option == "--md-multicast")
			multicast = value;
		else if (option == "--cert")
			certificate = value;
		else if (option == "--key")
			key = value;
		else if (option == "--ca")
			ca = value;
		else if (option == "--fill" && qorv_testfront::FillModeFromName(value, &fill))
			continue;
		else if (option == "--app" && value.find(':') != std::string::npos)
			applications.emplace_back(value.substr(0, value.find(':')), value.substr(value.find(':') + 1));
		else {
			Usage(stderr);
			return 2;
		}
	}
	if (listen.empty() || interval <= 0 || (topic & 0xFFFF) <= 1 || (topic & 0xFFFF) == 4) {
		Usage(stderr);
		return 2;
	}
	bool tls = listen.compare(0, 6, "ssl://") == 0;
	if (tls && (certificate.empty() || key.empty())) {
		fprintf(stderr, "testfront: an ssl:// front needs its certificate: --cert FILE --key FILE [--ca FILE]\n");
		return 2;
	}
	if (!tls && (!certificate.empty() || !key.empty() || !ca.empty())) {
		fprintf(stderr, "testfront: --cert, --key and --ca are for ssl:// fronts\n");
		return 2;
	}

	// Interruptions are taken by sigwait below, not by the threads the front starts.
	sigset_t stopSignals;
	sigemptyset(&stopSignals);
	sigaddset(&stopSignals, SIGINT);
	sigaddset(&stopSignals, SIGTERM);
	pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

	qorv_testfront::CTestFront front(listen.c_str());
	if (tls)
		front.SetCertificate(certificate, key, ca);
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
	qorv_testfront::CMarketDataFeed &feed = *front.GetMarketDataFeed();
	feed.SetTopicID(topic);
	for (size_t i = 0; i < instruments.size(); i++)
		feed.AddInstrument(instruments[i].c_str(), 3000 + 500 * static_cast<double>(i));
	if (!multicast.empty() && !feed.OpenMulticast(multicast.c_str())) {
		fprintf(stderr, "testfront: cannot send to %s\n", multicast.c_str());
		return 1;
	}
	printf("testfront: listening on %s, trading day %s\n", front.GetAddress().c_str(), tradingDay.c_str());
	printf("testfront: market data on topic %d", topic);
	if (!instruments.empty())
		printf(", %d instruments moving every %d ms", static_cast<int>(instruments.size()), interval);
	if (!multicast.empty())
		printf(", whole records to %s", multicast.c_str());
	printf("\n");
	printf("port %d\n", front.GetPort());
	fflush(stdout);

	// The prices move between the checks for an interruption (those of the instruments
	// clients subscribe too).
	int signal = 0;
	while (signal == 0) {
		struct timespec wait;
		wait.tv_sec = interval / 1000;
		wait.tv_nsec = static_cast<long>(interval % 1000) * 1000000L;
		int received = sigtimedwait(&stopSignals, nullptr, &wait);
		if (received > 0)
			signal = received;
		else
			feed.Tick();
	}
	front.Stop();
	printf("testfront: stopped (%d sessions, %d logins, %d requests)\n", front.GetAcceptedCount(),
		front.GetLoginCount(), static_cast<int>(front.GetRequests().size()));
	return 0;
}
