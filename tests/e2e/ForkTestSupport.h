// What the tests of forked processes share (test_e2e_fork): the test front program,
// the bounds that catch a hang, the names and printing of their cases, a child's turn to
// end, the child's standard output in a file, and the line a refused call prints. Public
// headers only.
#ifndef TESTS_E2E_FORK_TEST_SUPPORT_H
#define TESTS_E2E_FORK_TEST_SUPPORT_H

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/FrontProgram.h"

namespace fork_test {

// Every case of these programs is a struct of this namespace whose first member is its
// name: tests print and are named by it.
template <class TCase>
auto operator<<(std::ostream &out, const TCase &param) -> decltype(param.name, out)
{
	return out << param.name;
}

struct CaseName
{
	template <class TCase>
	std::string operator()(const ::testing::TestParamInfo<TCase> &info) const
	{
		return info.param.name;
	}
};

// How long a child may take; each ends in well under a second when nothing hangs, but
// for a login that waits for the library's 5 seconds between connect rounds.
const int FORK_CHILD_BOUND_MS = 40000;
// A login: at once, or after the 5 seconds between connect rounds once disconnected.
const int FORK_LOGIN_BOUND_MS = 30000;

// One byte through a pipe: a forked child waits for its turn to end.
class CForkTurn
{
public:
	CForkTurn()
	{
		if (pipe(m_fds) != 0)
			m_fds[0] = m_fds[1] = -1;
	}
	~CForkTurn()
	{
		close(m_fds[0]);
		close(m_fds[1]);
	}
	void Give() { (void)!write(m_fds[1], "t", 1); }
	bool Wait()
	{
		struct pollfd entry = {m_fds[0], POLLIN, 0};
		char byte;
		return poll(&entry, 1, FORK_CHILD_BOUND_MS) == 1 && read(m_fds[0], &byte, 1) == 1;
	}

private:
	int m_fds[2];
};

// The child's standard output goes to a file the parent reads afterwards.
inline void SendOutputTo(const std::string &path)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (fd >= 0) {
		dup2(fd, STDOUT_FILENO);
		close(fd);
	}
}

// The line a call on an object started in the process this one was forked from
// prints, for an operation.
inline std::string RefusalLine(const std::string &operation)
{
	return "CFtdcUserApiImplBase::" + operation +
		   ", refused: this API object was started in the process this one was forked from, where its thread and "
		   "its connection stayed; create and start an object in this process\n";
}

} // namespace fork_test

// A child of a threaded process that starts threads of its own is ended by the thread
// sanitizer: tests whose children start the libraries' threads skip there.
#if defined(__SANITIZE_THREAD__)
#define SKIP_WHEN_THE_CHILD_OF_A_THREADED_PROCESS_STARTS_THREADS()                                                 \
	GTEST_SKIP() << "ThreadSanitizer ends a child of a threaded process that starts threads"
#else
#define SKIP_WHEN_THE_CHILD_OF_A_THREADED_PROCESS_STARTS_THREADS() (void)0
#endif

// The address sanitizer's allocator can be inherited locked by a child of a process
// whose other thread allocates at the fork (this compiler's sanitizer does not take its
// lock around a fork): tests that fork beside such a thread skip there. The release
// build runs them.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_WHEN_THE_ALLOCATOR_MAY_BE_INHERITED_LOCKED()                                                          \
	GTEST_SKIP() << "the address sanitizer's allocator can be inherited locked by a child of a process whose other " \
					"thread allocates"
#else
#define SKIP_WHEN_THE_ALLOCATOR_MAY_BE_INHERITED_LOCKED() (void)0
#endif

#endif
