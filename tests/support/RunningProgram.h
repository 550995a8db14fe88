// A program started for a test, its standard output and error read through a pipe as
// it runs. Plain system headers only, so that any test program may use it.
#ifndef TESTS_SUPPORT_RUNNING_PROGRAM_H
#define TESTS_SUPPORT_RUNNING_PROGRAM_H

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

// The program with its standard output and error on a pipe.
class CProgram
{
public:
	explicit CProgram(const std::vector<std::string> &arguments)
	{
		int pipeFds[2];
		if (pipe2(pipeFds, O_CLOEXEC) != 0)
			return;
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
		posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
		std::vector<char *> argv;
		for (const std::string &argument : arguments)
			argv.push_back(const_cast<char *>(argument.c_str()));
		argv.push_back(nullptr);
		if (posix_spawn(&m_nPid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
			m_nPid = -1;
		posix_spawn_file_actions_destroy(&actions);
		close(pipeFds[1]);
		m_nFd = pipeFds[0];
	}
	~CProgram()
	{
		if (m_nPid > 0) {
			kill(m_nPid, SIGKILL);
			waitpid(m_nPid, nullptr, 0);
		}
		if (m_nFd >= 0)
			close(m_nFd);
	}

	// Output until a line starts with the prefix; that line, or empty at the end.
	std::string ReadLineStartingWith(const std::string &prefix)
	{
		for (;;) {
			size_t end;
			while ((end = m_Output.find('\n', m_nScanned)) != std::string::npos) {
				std::string line = m_Output.substr(m_nScanned, end - m_nScanned);
				m_nScanned = end + 1;
				if (line.compare(0, prefix.size(), prefix) == 0)
					return line;
			}
			if (!ReadMore())
				return "";
		}
	}
	// Ends the program with the signal; its exit status, or -1.
	int Stop(int signal)
	{
		kill(m_nPid, signal);
		int status = 0;
		pid_t pid = waitpid(m_nPid, &status, 0);
		m_nPid = -1;
		while (ReadMore()) {
		}
		return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}
	// Waits for the program to end by itself, reading its output meanwhile: its exit
	// status, -1 for a signal, or -2 when it still ran after boundMs (it is then killed).
	int WaitForExit(int boundMs)
	{
		int status = 0;
		for (int waited = 0; waitpid(m_nPid, &status, WNOHANG) != m_nPid; waited += 5) {
			if (waited >= boundMs) {
				Stop(SIGKILL);
				return -2;
			}
			usleep(5000);
		}
		m_nPid = -1;
		while (ReadMore()) {
		}
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}
	// Reads what the program has written so far without waiting, so that a program that
	// writes much is never held up by a full pipe.
	void ReadAvailable()
	{
		struct pollfd entry = {m_nFd, POLLIN, 0};
		while (m_nFd >= 0 && poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0 && ReadMore()) {
		}
	}
	bool IsRunning() const { return m_nPid > 0; }
	const std::string &GetOutput() const { return m_Output; }

private:
	bool ReadMore()
	{
		char buffer[512];
		ssize_t n = read(m_nFd, buffer, sizeof(buffer));
		if (n <= 0)
			return false;
		m_Output.append(buffer, static_cast<size_t>(n));
		return true;
	}

	pid_t m_nPid = -1;
	int m_nFd = -1;
	std::string m_Output;
	size_t m_nScanned = 0;
};

#endif
