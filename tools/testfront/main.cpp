// testfront: a front to develop and test trading applications against, on one machine.
//
//   testfront --listen tcp://127.0.0.1:PORT [--trading-day YYYYMMDD] [--heartbeat SECONDS]
//             [--fill at-once|crossing|never] [--app APPID:AUTHCODE] [--trade-limit PER_SECOND]
//             [--md INSTRUMENT,...] [--md-topic TOPIC] [--md-interval MS]
//             [--md-multicast multi://PREFIX@GROUP:PORT]
//   testfront --listen ssl://127.0.0.1:PORT --cert FILE --key FILE [--ca FILE] ...
//
// The host is a dotted IPv4 address (host names are not looked up); PORT 0 lets the
// system choose a free port. The front prints the address it listens on, a line for each
// session it opens and closes and for each login, and answers logins, logouts and every
// other request as a front does (orders are acknowledged and published on the private
// topic, and fill as --fill says: at once by default, when they cross the book, or
// never; queries answer from what the day holds; a certification request of the
// application --app names, or of the built-in test application, is answered with a
// certification), until it is interrupted (SIGINT or SIGTERM). Every login answer carries
// the request limits the client keeps to; --trade-limit sets its trading requests a second.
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
// what its desks trade, refuse and certify, on standard output. A bad command line (an
// unknown option, a value that does not fit its option) is said on standard error in one
// line naming the option and the value, followed by the usage; the exit status is 2.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <arpa/inet.h>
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
// The ranges the number options take.
const int MAX_HEARTBEAT_SECONDS = 86400;
const int MAX_INTERVAL_MS = 3600000;
const int MAX_TOPIC = 0xFFFF;
const int MAX_TRADE_LIMIT = 1000000;
// Widths of the record members the texts go into (without the NUL).
const size_t MAX_INSTRUMENT_LENGTH = 30;
const size_t MAX_APP_ID_LENGTH = 30;
const size_t MAX_AUTH_CODE_LENGTH = 16;

void Usage(FILE *out)
{
	fprintf(out, "usage: testfront --listen tcp://127.0.0.1:PORT [--trading-day YYYYMMDD] "
				 "[--heartbeat SECONDS]\n"
				 "       testfront --listen ssl://127.0.0.1:PORT --cert FILE --key FILE [--ca FILE] ...\n"
				 "                 [--fill at-once|crossing|never] [--app APPID:AUTHCODE] [--trade-limit PER_SECOND]\n"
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
		   "lets the system choose), a line for each session it opens and closes and each login\n"
		   "(\"testfront: session N from HOST:PORT ...\"), and answers as a front does until SIGINT\n"
		   "or SIGTERM.\n"
		   "  --listen           the address to listen on, tcp://HOST:PORT or ssl://HOST:PORT; HOST\n"
		   "                     is a dotted IPv4 address such as 127.0.0.1 (host names such as\n"
		   "                     localhost are not looked up, by the front or by the libraries)\n"
		   "  --cert, --key      an ssl:// front's certificate and private key (PEM files)\n"
		   "  --ca               with it, clients must present a certificate signed by this CA\n"
		   "  --trading-day      the day the logins answer (today by default)\n"
		   "  --heartbeat        seconds of silence after which a session ends (1 to %d)\n"
		   "  --fill             when orders fill (at-once by default; see below)\n"
		   "  --app              one more application for certification\n"
		   "  --trade-limit      the trading requests a second each login allows (%d by default,\n"
		   "                     1 to %d)\n"
		   "  --md               instruments of the market-data feed; their prices move every\n"
		   "                     --md-interval ms (%d by default, 1 to %d) on the market-data topic\n"
		   "                     (%d unless --md-topic says another: 2 to %d, not 4). One the desk\n"
		   "                     lists (below) is quoted at the desk's prices and trades against\n"
		   "                     the feed's bid and ask; the others (and any other instrument a\n"
		   "                     client subscribes) have prices of their own and are not traded\n"
		   "  --md-multicast     each instrument's whole record also to this group after a move\n"
		   "                     (or to udp://HOST:PORT)\n"
		   "A bad command line is said on standard error, with the usage (exit status 2).\n"
		   "\n",
		MAX_HEARTBEAT_SECONDS, qorv_testfront::CTestFront::DefaultRequestLimits().TradeMaxPerSec, MAX_TRADE_LIMIT,
		DEFAULT_INTERVAL_MS, MAX_INTERVAL_MS, qorv_testfront::DEFAULT_MARKET_DATA_TOPIC,
		MAX_TOPIC);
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

// What the command line sets.
struct TSettings
{
	std::string listen;
	std::string tradingDay = qorv_testfront::LocalTimeText("%Y%m%d");
	int heartbeat = 0;
	// The trading requests a second a login allows (0: the front's default).
	int tradeLimit = 0;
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
};

// The whole text as a decimal number from low to high (digits only).
bool ReadNumber(const std::string &text, int low, int high, int *number)
{
	if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
		return false;
	long long value = std::stoll(text);
	if (value < low || value > high)
		return false;
	*number = static_cast<int>(value);
	return true;
}

bool IsDottedAddress(const std::string &host)
{
	struct in_addr address;
	return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

// A multicast host: a local-address prefix, '@' and the group's dotted address.
bool IsMulticastHost(const std::string &host)
{
	size_t at = host.find('@');
	return at != std::string::npos && IsDottedAddress(host.substr(at + 1));
}

// What is wrong with HOST[:PORT][/PATH], the part of a service name after "channel://"
// (empty: nothing). The host must be a dotted IPv4 address (or pass hostOk when given);
// the port, when there is a ':' or when minPort is above 0, must be from minPort to 65535.
std::string CheckHostAndPort(const std::string &rest, int minPort, bool (*hostOk)(const std::string &))
{
	size_t hostEnd = rest.find_first_of(":/");
	std::string host = rest.substr(0, hostEnd);
	bool hasPort = hostEnd != std::string::npos && rest[hostEnd] == ':';
	std::string port;
	if (hasPort) {
		size_t portEnd = rest.find('/', hostEnd);
		port = rest.substr(hostEnd + 1, portEnd == std::string::npos ? std::string::npos : portEnd - hostEnd - 1);
	}
	if (!(hostOk != nullptr ? hostOk(host) : IsDottedAddress(host)))
		return ": the host must be a dotted IPv4 address such as 127.0.0.1 (host names are not looked up)";
	int number = 0;
	if ((minPort > 0 || hasPort) && !ReadNumber(port, minPort, 65535, &number))
		return ": the port must be a number from " + std::to_string(minPort) + " to 65535";
	return "";
}

std::string TakeFileName(const std::string &value, std::string *setting)
{
	*setting = value;
	return value.empty() ? "is not a file name" : "";
}

// Each option that takes a value: its name, and what takes the value into the settings
// and says what is wrong with it (written after the value, or an empty text).
struct TOption
{
	const char *Name;
	std::string (*Take)(const std::string &value, TSettings *settings);
};

const TOption OPTIONS[] = {
	{"--listen",
		[](const std::string &value, TSettings *settings) -> std::string {
			if (value.compare(0, 6, "tcp://") != 0 && value.compare(0, 6, "ssl://") != 0)
				return "is not tcp://HOST:PORT or ssl://HOST:PORT";
			settings->listen = value;
			return CheckHostAndPort(value.substr(6), 0, nullptr);
		}},
	{"--trading-day",
		[](const std::string &value, TSettings *settings) -> std::string {
			static const int DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
			int date = 0;
			bool digits = value.size() == 8 && ReadNumber(value, 0, 99999999, &date);
			int month = date / 100 % 100;
			int day = date % 100;
			if (!digits || month < 1 || month > 12 || day < 1 || day > DAYS[month - 1])
				return "is not a date YYYYMMDD";
			settings->tradingDay = value;
			return "";
		}},
	{"--heartbeat",
		[](const std::string &value, TSettings *settings) -> std::string {
			if (!ReadNumber(value, 1, MAX_HEARTBEAT_SECONDS, &settings->heartbeat))
				return "is not a number of seconds from 1 to " + std::to_string(MAX_HEARTBEAT_SECONDS);
			return "";
		}},
	{"--fill",
		[](const std::string &value, TSettings *settings) -> std::string {
			if (!qorv_testfront::FillModeFromName(value, &settings->fill))
				return "is not one of " + qorv_testfront::FillModeNames();
			return "";
		}},
	{"--app",
		[](const std::string &value, TSettings *settings) -> std::string {
			size_t colon = value.find(':');
			if (colon == std::string::npos || colon == 0 || colon > MAX_APP_ID_LENGTH || colon + 1 == value.size() ||
				value.size() - colon - 1 > MAX_AUTH_CODE_LENGTH)
				return "is not APPID:AUTHCODE (an AppID of 1 to " + std::to_string(MAX_APP_ID_LENGTH) +
					   " characters, an AuthCode of 1 to " + std::to_string(MAX_AUTH_CODE_LENGTH) + ")";
			settings->applications.emplace_back(value.substr(0, colon), value.substr(colon + 1));
			return "";
		}},
	{"--trade-limit",
		[](const std::string &value, TSettings *settings) -> std::string {
			if (!ReadNumber(value, 1, MAX_TRADE_LIMIT, &settings->tradeLimit))
				return "is not a number of requests a second from 1 to " + std::to_string(MAX_TRADE_LIMIT);
			return "";
		}},
	{"--md",
		[](const std::string &value, TSettings *settings) -> std::string {
			std::vector<std::string> instruments = SplitList(value);
			bool fits = !instruments.empty();
			for (const std::string &instrument : instruments)
				fits = fits && instrument.size() <= MAX_INSTRUMENT_LENGTH;
			if (!fits)
				return "is not a list of instruments (1 to " + std::to_string(MAX_INSTRUMENT_LENGTH) +
					   " characters each) separated by commas";
			settings->instruments = instruments;
			return "";
		}},
	{"--md-topic",
		[](const std::string &value, TSettings *settings) -> std::string {
			int topic = 0;
			if (!ReadNumber(value, 2, MAX_TOPIC, &topic) || topic == 4)
				return "is not a topic: a number from 2 to " + std::to_string(MAX_TOPIC) +
					   ", not 4 (the query series)";
			settings->topic = topic;
			return "";
		}},
	{"--md-interval",
		[](const std::string &value, TSettings *settings) -> std::string {
			if (!ReadNumber(value, 1, MAX_INTERVAL_MS, &settings->interval))
				return "is not a number of milliseconds from 1 to " + std::to_string(MAX_INTERVAL_MS);
			return "";
		}},
	{"--md-multicast",
		[](const std::string &value, TSettings *settings) -> std::string {
			bool fits = false;
			if (value.compare(0, 8, "multi://") == 0)
				fits = CheckHostAndPort(value.substr(8), 1, IsMulticastHost).empty();
			else if (value.compare(0, 6, "udp://") == 0)
				fits = CheckHostAndPort(value.substr(6), 1, nullptr).empty();
			if (!fits)
				return "is not multi://PREFIX@GROUP:PORT or udp://HOST:PORT (GROUP and HOST dotted IPv4 "
					   "addresses, PORT from 1 to 65535)";
			settings->multicast = value;
			return "";
		}},
	{"--cert", [](const std::string &value, TSettings *settings) { return TakeFileName(value, &settings->certificate); }},
	{"--key", [](const std::string &value, TSettings *settings) { return TakeFileName(value, &settings->key); }},
	{"--ca", [](const std::string &value, TSettings *settings) { return TakeFileName(value, &settings->ca); }},
};

// A bad command line: what is wrong on standard error, then the usage; exit status 2.
int BadCommandLine(const std::string &what)
{
	fprintf(stderr, "testfront: %s\n", what.c_str());
	Usage(stderr);
	return 2;
}

} // namespace

int main(int argc, char **argv)
{
	TSettings settings;
	for (int i = 1; i < argc; i++) {
		std::string option = argv[i];
		if (IsHelp(argv[i]))
			Help();
		const TOption *known = nullptr;
		for (const TOption &entry : OPTIONS) {
			if (option == entry.Name)
				known = &entry;
		}
		if (known == nullptr)
			return BadCommandLine("unknown option '" + option + "'");
		if (i + 1 >= argc)
			return BadCommandLine(option + " needs a value");
		std::string value = argv[++i];
		// "is not ..." follows the value after a blank, ": the host ..." at once.
		std::string wrong = known->Take(value, &settings);
		if (!wrong.empty())
			return BadCommandLine(option + ": '" + value + "'" + (wrong[0] == ':' ? "" : " ") + wrong);
	}
	if (settings.listen.empty())
		return BadCommandLine("--listen is needed");
	bool tls = settings.listen.compare(0, 6, "ssl://") == 0;
	if (tls && (settings.certificate.empty() || settings.key.empty())) {
		fprintf(stderr, "testfront: an ssl:// front needs its certificate: --cert FILE --key FILE [--ca FILE]\n");
		return 2;
	}
	if (!tls && (!settings.certificate.empty() || !settings.key.empty() || !settings.ca.empty())) {
		fprintf(stderr, "testfront: --cert, --key and --ca are for ssl:// fronts\n");
		return 2;
	}

	// Interruptions are taken by sigwait below, not by the threads the front starts.
	sigset_t stopSignals;
	sigemptyset(&stopSignals);
	sigaddset(&stopSignals, SIGINT);
	sigaddset(&stopSignals, SIGTERM);
	pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

	qorv_testfront::CTestFront front(settings.listen.c_str());
	if (tls)
		front.SetCertificate(settings.certificate, settings.key, settings.ca);
	// What the clients do, on standard output beside the front's other lines.
	front.SetSessionLog(stdout);
	if (!front.Start()) {
		fprintf(stderr, "testfront: %s\n", front.GetError().c_str());
		return 1;
	}
	front.SetTradingDay(settings.tradingDay.c_str());
	if (settings.heartbeat > 0)
		front.SetHeartbeatTimeout(settings.heartbeat);
	if (settings.tradeLimit > 0) {
		CFTDQorvApiReqLimitField limits = qorv_testfront::CTestFront::DefaultRequestLimits();
		limits.TradeMaxPerSec = settings.tradeLimit;
		front.SetRequestLimits(&limits);
	}
	front.GetTradingDesk()->SetFillMode(settings.fill);
	for (const auto &application : settings.applications)
		front.GetCertificationDesk()->SetApplication(application.first.c_str(), application.second.c_str());
	qorv_testfront::CMarketDataFeed &feed = *front.GetMarketDataFeed();
	feed.SetTopicID(settings.topic);
	// The desk's instruments start at the desk's prices, the others at prices of their own.
	for (size_t i = 0; i < settings.instruments.size(); i++)
		feed.AddInstrument(settings.instruments[i].c_str(), 3000 + 500 * static_cast<double>(i));
	if (!settings.multicast.empty() && !feed.OpenMulticast(settings.multicast.c_str())) {
		fprintf(stderr, "testfront: cannot send to %s\n", settings.multicast.c_str());
		return 1;
	}
	// Each line goes out in one call: the front's threads print lines of their own and
	// flush the stream, which would split a line printed in pieces.
	std::string marketData = "testfront: market data on topic " + std::to_string(settings.topic);
	if (!settings.instruments.empty()) {
		marketData += ", " + std::to_string(settings.instruments.size()) + " instruments moving every " +
					  std::to_string(settings.interval) + " ms";
	}
	if (!settings.multicast.empty())
		marketData += ", whole records to " + settings.multicast;
	printf("testfront: listening on %s, trading day %s\n", front.GetAddress().c_str(), settings.tradingDay.c_str());
	printf("%s\n", marketData.c_str());
	printf("port %d\n", front.GetPort());
	fflush(stdout);

	// The prices move between the checks for an interruption (those of the instruments
	// clients subscribe too).
	int signal = 0;
	while (signal == 0) {
		struct timespec wait;
		wait.tv_sec = settings.interval / 1000;
		wait.tv_nsec = static_cast<long>(settings.interval % 1000) * 1000000L;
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
