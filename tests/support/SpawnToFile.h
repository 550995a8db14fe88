// Starts a program with its standard output and error going to one file (created, mode
// 0600): posix_spawn's result (0, or the error number) and the child's pid.
#ifndef TESTS_SUPPORT_SPAWN_TO_FILE_H
#define TESTS_SUPPORT_SPAWN_TO_FILE_H

#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <unistd.h>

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

#endif
