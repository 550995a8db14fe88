// Children forked straight from a test, without exec, so they inherit the process's
// state (its threads' objects, the libraries' statics): the child runs a body and ends
// through exit, so the exit handlers run as in an application; the parent waits with a
// bound that only catches a hang.
//
// LeakSanitizer cannot check such a child: what only the parent's threads referenced
// (on their stacks, which the child keeps as plain memory) looks lost there. A program
// that forks this way turns the child's check off by defining, in one of its files:
//
//   extern "C" int __lsan_is_turned_off() { return InForkedChild() ? 1 : 0; }
#ifndef TESTS_SUPPORT_FORKED_CHILD_H
#define TESTS_SUPPORT_FORKED_CHILD_H

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Set in a child made by ForkRunning.
inline std::atomic<bool> g_bInForkedChild{false};

inline bool InForkedChild()
{
	return g_bInForkedChild.load();
}

// Forks; the child runs the body and ends through exit with the body's result. The
// parent gets the child's id (below 0 when the fork failed).
template <class Body>
pid_t ForkRunning(Body body)
{
	fflush(nullptr);
	pid_t child = fork();
	if (child == 0) {
		g_bInForkedChild = true;
		exit(body());
	}
	return child;
}

// Waits for the child; one still running after boundMs is killed. Empty when it exited
// with status 0, else what happened.
inline std::string ChildOutcome(pid_t child, int boundMs)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
	int status = 0;
	while (waitpid(child, &status, WNOHANG) != child) {
		if (std::chrono::steady_clock::now() > deadline) {
			kill(child, SIGKILL);
			waitpid(child, &status, 0);
			return "the child still ran after " + std::to_string(boundMs) + " ms: it hangs";
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	if (WIFEXITED(status)) {
		if (WEXITSTATUS(status) == 0)
			return "";
		return "the child exited with status " + std::to_string(WEXITSTATUS(status));
	}
	return "the child ended by signal " + std::to_string(WTERMSIG(status));
}

#endif
