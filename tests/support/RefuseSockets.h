// Makes every later socket() and socketpair() of the calling process fail with EMFILE,
// as at the descriptor limit, while other descriptors (the sanitizers' own) still
// work. For forked children (death tests) only: it cannot be undone.
#ifndef TESTS_SUPPORT_REFUSE_SOCKETS_H
#define TESTS_SUPPORT_REFUSE_SOCKETS_H

#include <cerrno>
#include <cstddef>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// False when the filter cannot be installed here.
inline bool RefuseSocketsFromNowOn()
{
#if defined(__x86_64__)
	struct sock_filter filter[] = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 2, 0),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socketpair, 1, 0),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EMFILE & SECCOMP_RET_DATA)),
	};
	struct sock_fprog program;
	program.len = static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0]));
	program.filter = filter;
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
		return false;
	return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
	return false;
#endif
}

// Whether RefuseSocketsFromNowOn works here (tried in a throw-away child).
inline bool CanRefuseSockets()
{
	pid_t child = fork();
	if (child == 0)
		_exit(RefuseSocketsFromNowOn() ? 0 : 1);
	int status = 0;
	if (child < 0 || waitpid(child, &status, 0) != child)
		return false;
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#endif
