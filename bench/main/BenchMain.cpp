// The main of every benchmark program. The library writes its diagnostic lines on
// standard output (the load line, connect and queue reports); here they go to
// /dev/null, and Google Benchmark's reports go to the original standard output through
// a descriptor of their own, so that --benchmark_format=json gives JSON alone. A program
// started again for a case of its own (main/BenchChild.h) runs that case instead.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

#include "BenchChild.h"

namespace {

// The original standard output, kept for the benchmark's reports.
int g_nReportFd = -1;

// Runs before the statics of the framework the program links and of the shared
// libraries it loads, which print the load line: from the executable's .preinit_array,
// which the dynamic loader runs before any shared library's initialiser.
void MoveDiagnosticsAway()
{
	fflush(stdout);
	g_nReportFd = dup(STDOUT_FILENO);
	int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
	if (g_nReportFd < 0 || null < 0)
		return;
	dup2(null, STDOUT_FILENO);
	close(null);
}
__attribute__((section(".preinit_array"), used)) void (*g_MoveDiagnosticsAway)() = MoveDiagnosticsAway;

} // namespace

int main(int argc, char **argv)
{
	if (argc >= 2 && strcmp(argv[1], bench::BENCH_CHILD_ARGUMENT) == 0 && bench::RunBenchChild != nullptr)
		return bench::RunBenchChild(argc - 2, argv + 2);
	if (g_nReportFd < 0)
		g_nReportFd = dup(STDOUT_FILENO);
	__gnu_cxx::stdio_filebuf<char> reports(g_nReportFd, std::ios::out);
	std::streambuf *previous = std::cout.rdbuf(&reports);

	benchmark::Initialize(&argc, argv);
	int status = 0;
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		status = 1;
	else
		benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();

	std::cout.flush();
	std::cout.rdbuf(previous);
	return status;
}
