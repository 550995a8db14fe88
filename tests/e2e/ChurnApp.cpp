// An application that creates, starts and releases trader API objects without pause on
// three threads while another of its objects hangs in TLS handshakes with fronts that
// never answer, then ends through exit without releasing that object. Public headers and the shipped library only.
//
//   e2e_churn_app FRONT SILENT_FRONT... --for MS --flow FOLDER/
//
// Prints, one line each: "started", "rss KB" once a second while the churn goes on,
// "releases N" when it stops, then "exiting" right before exit(0).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "QorvFtdcTraderApi.h"
#include "support/ResidentMemory.h"

namespace {

void Say(const std::string &line)
{
	printf("%s\n", line.c_str());
	fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
	std::vector<std::string> silent;
	std::string front;
	std::string folder;
	int forMs = 0;
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--for") == 0 && i + 1 < argc)
			forMs = atoi(argv[++i]);
		else if (strcmp(argv[i], "--flow") == 0 && i + 1 < argc)
			folder = argv[++i];
		else if (front.empty())
			front = argv[i];
		else
			silent.push_back(argv[i]);
	}
	if (front.empty() || silent.empty() || forMs <= 0 || folder.empty()) {
		fprintf(stderr, "usage: e2e_churn_app FRONT SILENT_FRONT... --for MS --flow FOLDER/\n");
		return 2;
	}

	CQorvFtdcTraderApi *hanging = CQorvFtdcTraderApi::CreateFtdcTraderApi(folder.c_str());
	for (const std::string &address : silent)
		hanging->RegisterFront(address.c_str());
	hanging->Init();
	Say("started");

	std::atomic<bool> stop{false};
	std::atomic<long> releases{0};
	auto churn = [&] {
		CQorvFtdcTraderSpi spi; // no callback does anything
		while (!stop) {
			CQorvFtdcTraderApi *api = CQorvFtdcTraderApi::CreateFtdcTraderApi(folder.c_str());
			api->RegisterSpi(&spi);
			api->RegisterFront(front.c_str());
			api->Init();
			api->Release();
			releases++;
		}
	};
	std::vector<std::thread> threads;
	for (int i = 0; i < 3; i++)
		threads.emplace_back(churn);
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(forMs);
	while (std::chrono::steady_clock::now() < end) {
		std::this_thread::sleep_for(std::chrono::seconds(1));
		Say("rss " + std::to_string(ResidentKilobytes()));
	}
	stop = true;
	for (std::thread &thread : threads)
		thread.join();
	Say("releases " + std::to_string(releases.load()));
	// Ends with the hanging object still in its handshake, as many applications end.
	Say("exiting");
	exit(0);
}
