// Runs a test in a private network namespace, where multicast can be sent and received
// on the loopback interface without touching the computer's network: loopback up with
// multicast on and a route for 224.0.0.0/4. The test program runs the current test
// again in a child made by "unshare -rn" (or "unshare -n" where user namespaces are
// off and the caller is root); the child's result is the test's result. Where no
// namespace can be made, the test is skipped with a message that says so.
//
// Such a test's suite is named ...InPrivateNetwork, as death tests' suites are named
// ...DeathTest, so that a run can leave these tests out by name (the ThreadSanitizer
// step leaves out both kinds).
//
//   TEST(MulticastInPrivateNetwork, Something)
//   {
//       RUN_IN_PRIVATE_NETWORK();
//       ... the test body, run inside the namespace ...
//   }
#ifndef TESTS_SUPPORT_PRIVATE_NETWORK_H
#define TESTS_SUPPORT_PRIVATE_NETWORK_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TestFiles.h"

namespace private_network {

const char *const INSIDE_VARIABLE = "QORV_PRIVATE_NETWORK";
const char *const MARK_VARIABLE = "QORV_PRIVATE_NETWORK_MARK";

// The set-up inside the namespace, then the test program in place of the shell.
const char *const SETUP_SCRIPT = "ip link set lo up && ip link set lo multicast on && "
								 "ip route add 224.0.0.0/4 dev lo && exec \"$0\" \"$@\"";

inline bool Inside()
{
	const char *inside = getenv(INSIDE_VARIABLE);
	return inside != nullptr && inside[0] == '1';
}

// Inside: notes in the mark file that the test body started in the namespace.
inline void MarkStarted()
{
	const char *mark = getenv(MARK_VARIABLE);
	if (mark == nullptr)
		return;
	int fd = open(mark, O_WRONLY | O_APPEND);
	if (fd >= 0) {
		ssize_t written = write(fd, "started\n", 8);
		(void)written;
		close(fd);
	}
}

struct TChildResult
{
	bool started;	 // the test body ran inside a namespace
	int status;		 // the child's wait status
	std::string output;
};

// Runs "<unshare> <flags> sh -c SETUP program --gtest_filter=test" with its output in
// a file.
inline TChildResult RunChild(const char *flags, const std::string &program, const std::string &test)
{
	TChildResult result{false, -1, ""};
	char mark[] = "/tmp/qorv_netns_mark_XXXXXX";
	char output[] = "/tmp/qorv_netns_out_XXXXXX";
	int markFd = mkstemp(mark);
	int outputFd = mkstemp(output);
	if (markFd < 0 || outputFd < 0)
		return result;
	close(markFd);
	std::string filter = "--gtest_filter=" + test;
	// Everything the child needs is made before the fork: the test program may run other
	// threads, so the child only duplicates descriptors and executes.
	std::vector<std::string> variables;
	for (char **entry = environ; *entry != nullptr; entry++) {
		if (strncmp(*entry, INSIDE_VARIABLE, strlen(INSIDE_VARIABLE)) != 0 &&
			strncmp(*entry, MARK_VARIABLE, strlen(MARK_VARIABLE)) != 0)
			variables.push_back(*entry);
	}
	variables.push_back(std::string(INSIDE_VARIABLE) + "=1");
	variables.push_back(std::string(MARK_VARIABLE) + "=" + mark);
	std::vector<char *> envp;
	for (std::string &variable : variables)
		envp.push_back(&variable[0]);
	envp.push_back(nullptr);
	std::string unshare = "unshare", shell = "sh", dashC = "-c", script = SETUP_SCRIPT, self = program;
	std::string flagText = flags;
	char *argv[] = {&unshare[0], &flagText[0], &shell[0], &dashC[0], &script[0], &self[0], &filter[0], nullptr};
	fflush(stdout);
	fflush(stderr);
	pid_t child = fork();
	if (child == 0) {
		dup2(outputFd, STDOUT_FILENO);
		dup2(outputFd, STDERR_FILENO);
		execvpe("unshare", argv, envp.data());
		_exit(127);
	}
	close(outputFd);
	if (child > 0) {
		int status = 0;
		while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
		}
		result.status = status;
	}
	result.started = !ReadWholeFile(mark, "").empty();
	result.output = ReadWholeFile(output, "");
	unlink(mark);
	unlink(output);
	return result;
}

// Outside: runs the current test in a namespace and records its result as this test's;
// skips the test when no namespace can be made.
inline void RunCurrentTestInside()
{
	const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
	std::string test = std::string(info->test_suite_name()) + "." + info->name();
	char self[4096];
	ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
	if (length <= 0) {
		ADD_FAILURE() << "cannot find the test program";
		return;
	}
	self[length] = '\0';

	std::string attempts;
	const char *flagsList[] = {"-rn", "-n"};
	for (const char *flags : flagsList) {
		if (flags[1] == 'n' && geteuid() != 0)
			continue;
		TChildResult result = RunChild(flags, self, test);
		if (!result.started) {
			int code = WIFEXITED(result.status) ? WEXITSTATUS(result.status) : -1;
			attempts += std::string("unshare ") + flags + " (exit status " + std::to_string(code) +
				(code == 127 ? ", not found" : "") + "): " + result.output + "\n";
			continue;
		}
		printf("[ ran in a private network namespace (unshare %s) ]\n", flags);
		bool passed = WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0;
		if (!passed) {
			ADD_FAILURE() << "the test failed in the private network namespace:\n" << result.output;
		} else if (result.output.find("[  SKIPPED ]") != std::string::npos) {
			GTEST_SKIP() << "skipped inside the private network namespace:\n" << result.output;
		}
		return;
	}
	GTEST_SKIP() << "SKIPPED: this multicast test needs a private network namespace (unshare -rn, loopback up "
					"with multicast, a route for 224.0.0.0/4), which cannot be made here:\n"
				 << attempts;
}

} // namespace private_network

// First statement of a test body that must run in a private network namespace.
#define RUN_IN_PRIVATE_NETWORK()                          \
	do {                                                  \
		if (!::private_network::Inside()) {               \
			::private_network::RunCurrentTestInside();    \
			return;                                       \
		}                                                 \
		::private_network::MarkStarted();                 \
	} while (0)

#endif
