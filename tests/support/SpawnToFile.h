// Starts a program with its standard output and error going to one file (created, mode
// 0600): posix_spawn's result (0, or the error number) and the child's pid. RunToEnd
// also waits for it.
#ifndef TESTS_SUPPORT_SPAWN_TO_FILE_H
#define TESTS_SUPPORT_SPAWN_TO_FILE_H

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/TestFiles.h"

extern char **environ;

inline int SpawnToFile(char *const argv[], char *const envp[], const std::string &outputPath, pid_t *child)
{
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
	int spawned = posix_spawn(child, argv[0], &actions, nullptr, argv, envp);
	posix_spawn_file_actions_destroy(&actions);
	return spawned;
}

// A program run to its end: its exit status (128 + the signal for one ended by a
// signal) and its whole output.
struct TProgramRun
{
	int Status = -1;
	std::string Output;
};

// Runs the program with its output in the file, to its end or until boundSeconds have
// passed: then it is killed and the output starts with the note.
inline TProgramRun RunToEnd(const std::vector<std::string> &arguments, const std::string &outputPath,
	int boundSeconds, const std::string &killedNote)
{
	TProgramRun run;
	std::vector<char *> argv;
	for (const std::string &argument : arguments)
		argv.push_back(const_cast<char *>(argument.c_str()));
	argv.push_back(nullptr);
	pid_t child = -1;
	int spawned = SpawnToFile(argv.data(), environ, outputPath, &child);
	if (spawned != 0) {
		run.Output = std::string("cannot start ") + argv[0] + ": " + strerror(spawned);
		return run;
	}
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
	int status = 0;
	for (;;) {
		pid_t ended = waitpid(child, &status, WNOHANG);
		if (ended == child || (ended < 0 && errno != EINTR))
			break;
		if (std::chrono::steady_clock::now() > deadline) {
			kill(child, SIGKILL);
			waitpid(child, &status, 0);
			run.Output = killedNote;
			break;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
	run.Output += ReadWholeFile(outputPath, "");
	return run;
}

#endif
