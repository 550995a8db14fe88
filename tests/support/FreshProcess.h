// Runs a test in a process of its own: the test program runs the current test again in a
// child, started afresh with a filter that names the test, and the child's result is
// the test's. For tests of what a process keeps for its whole life (the TLS settings a
// library registered, the context of its first TLS connect), so that they hold however
// CTest runs the program: each test apart, or the whole program in one process.
//
//   TEST_F(Suite, Something)
//   {
//       RUN_IN_FRESH_PROCESS();
//       ... the test body, run in the child ...
//   }
//
// The fixture's set-up and tear-down run in both processes; keep them light.
#ifndef TESTS_SUPPORT_FRESH_PROCESS_H
#define TESTS_SUPPORT_FRESH_PROCESS_H

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/SpawnToFile.h"
#include "support/TestFiles.h"

extern char **environ;

namespace fresh_process {

const char *const INSIDE_VARIABLE = "QORV_FRESH_PROCESS";

inline bool Inside()
{
	const char *inside = getenv(INSIDE_VARIABLE);
	return inside != nullptr && inside[0] == '1';
}

// Runs the current test in a child and reports a failure when it did not pass there.
inline void RunChild()
{
	const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
	std::string name = std::string(test->test_suite_name()) + "." + test->name();
	CScratchFolder folder;
	std::string outputPath = folder.File("child.out");

	std::string filter = "--gtest_filter=" + name;
	std::vector<char *> argv = {const_cast<char *>("/proc/self/exe"), const_cast<char *>(filter.c_str()), nullptr};
	std::string inside = std::string(INSIDE_VARIABLE) + "=1";
	std::vector<char *> envp;
	for (char **entry = environ; *entry != nullptr; entry++)
		envp.push_back(*entry);
	envp.push_back(const_cast<char *>(inside.c_str()));
	envp.push_back(nullptr);

	pid_t child = -1;
	int spawned = SpawnToFile(argv.data(), envp.data(), outputPath, &child);
	ASSERT_EQ(spawned, 0) << "cannot start the test program again: " << strerror(spawned);
	int status = 0;
	while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
	}
	std::string output = ReadWholeFile(outputPath, "");
	bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
				  output.find("[       OK ] " + name + " (") != std::string::npos;
	EXPECT_TRUE(passed) << name << " in a process of its own, status " << status << ":\n" << output;
}

} // namespace fresh_process

#define RUN_IN_FRESH_PROCESS()                                                                                 \
	do {                                                                                                       \
		if (!fresh_process::Inside()) {                                                                        \
			fresh_process::RunChild();                                                                         \
			return;                                                                                            \
		}                                                                                                      \
	} while (0)

#endif
