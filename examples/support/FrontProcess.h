// The demos' local front: the testfront program run as a child process. The program is
// the one QORV_TESTFRONT names in the environment, else the one built beside the demos in
// this project's build, else "testfront" on the PATH (an installed layout: the prefix's
// bin/). Its output goes to a file in the demo's folder, where the demo reads the port
// it listens on; Stop interrupts it and waits for it. Plain POSIX, so a demo stays an
// application of the public headers and its library only.
#ifndef QORV_EXAMPLES_FRONT_PROCESS_H
#define QORV_EXAMPLES_FRONT_PROCESS_H

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef TESTFRONT_PROGRAM
#define TESTFRONT_PROGRAM "testfront"
#endif

// The test front program to start (see above).
inline const char *TestFrontProgram()
{
	const char *named = getenv("QORV_TESTFRONT");
	return named != nullptr && named[0] != '\0' ? named : TESTFRONT_PROGRAM;
}

class CFrontProcess
{
public:
	CFrontProcess() : m_Pid(-1) {}
	~CFrontProcess() { Stop(); }
	CFrontProcess(const CFrontProcess &) = delete;
	CFrontProcess &operator=(const CFrontProcess &) = delete;

	// Starts the program listening on a free loopback port, with the options given, and
	// waits until it listens: the front's address, or an empty text when it does not
	// start within ten seconds.
	std::string Start(const std::string &program, const std::string &folder, const std::vector<std::string> &options)
	{
		m_Output = folder + "/testfront.out";
		std::vector<std::string> arguments = {program, "--listen", "tcp://127.0.0.1:0"};
		arguments.insert(arguments.end(), options.begin(), options.end());
		std::vector<char *> argv;
		for (std::string &argument : arguments)
			argv.push_back(&argument[0]);
		argv.push_back(nullptr);
		int output = open(m_Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		if (output < 0)
			return "";
		fflush(stdout);
		m_Pid = fork();
		if (m_Pid == 0) {
			dup2(output, STDOUT_FILENO);
			dup2(output, STDERR_FILENO);
			// A name without a slash is looked up on the PATH.
			execvp(argv[0], argv.data());
			_exit(127);
		}
		close(output);
		if (m_Pid < 0)
			return "";
		// The front prints "port N" once it listens.
		for (int waited = 0; waited < 10000; waited += 10) {
			int port = ReadPort();
			if (port > 0)
				return "tcp://127.0.0.1:" + std::to_string(port);
			int status;
			if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
				m_Pid = -1;
				return "";
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return "";
	}

	// Interrupts the front and waits for it: its exit status, or -1 (none running, or it
	// did not end by itself).
	int Stop()
	{
		if (m_Pid <= 0)
			return -1;
		kill(m_Pid, SIGTERM);
		int status = 0;
		while (waitpid(m_Pid, &status, 0) < 0 && errno == EINTR) {
		}
		m_Pid = -1;
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

private:
	int ReadPort()
	{
		FILE *file = fopen(m_Output.c_str(), "r");
		if (file == nullptr)
			return 0;
		char line[512];
		int port = 0;
		while (port == 0 && fgets(line, sizeof(line), file) != nullptr) {
			if (strncmp(line, "port ", 5) == 0)
				port = atoi(line + 5);
		}
		fclose(file);
		return port;
	}

	pid_t m_Pid;
	std::string m_Output;
};

// A private folder for a demo's files under /tmp, removed with what it holds.
class CDemoFolder
{
public:
	explicit CDemoFolder(const char *prefix)
	{
		std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
		std::vector<char> path(pattern.begin(), pattern.end());
		path.push_back('\0');
		if (mkdtemp(path.data()) != nullptr)
			m_Path = path.data();
	}
	~CDemoFolder()
	{
		if (m_Path.empty())
			return;
		// Depth first, without following links: files before their folder.
		if (nftw(m_Path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) != 0)
			fprintf(stderr, "removing %s failed: %s\n", m_Path.c_str(), strerror(errno));
	}
	CDemoFolder(const CDemoFolder &) = delete;
	CDemoFolder &operator=(const CDemoFolder &) = delete;

	bool IsValid() const { return !m_Path.empty(); }
	const std::string &Path() const { return m_Path; }
	// The flow path of an API object: the folder with a trailing slash.
	std::string FlowPath() const { return m_Path + "/"; }

private:
	static int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

	std::string m_Path;
};

#endif
