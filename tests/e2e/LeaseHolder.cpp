// e2e_lease_holder: another process holding leases on files, as a file server does for
// its clients: it takes a lease (fcntl F_SETLEASE) on each file and gives it back as
// soon as the system tells it that another process opens the file in a way the lease
// does not allow (the lease-break signal), so an opener that waits for it goes on at
// once, well before the system's own lease-break time.
//
//   e2e_lease_holder read|write FILE...
//
// read takes read leases (F_RDLCK: broken by an open for writing), write takes write
// leases (F_WRLCK: broken by any open). The program prints "holding N leases" once it
// holds them all, "gave back FILE" as it gives each back, and ends with status 0 on
// SIGTERM. A lease it cannot take ends it with status 3 and "cannot take a lease on FILE:
// REASON"; wrong arguments, with status 2.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
	const bool readLeases = argc >= 3 && strcmp(argv[1], "read") == 0;
	if (argc < 3 || (!readLeases && strcmp(argv[1], "write") != 0)) {
		fprintf(stderr, "usage: e2e_lease_holder read|write FILE...\n");
		return 2;
	}
	setvbuf(stdout, nullptr, _IONBF, 0);
	// The break signal carries the descriptor whose lease is wanted; both it and SIGTERM
	// are taken only by sigwaitinfo.
	const int BREAK_SIGNAL = SIGRTMIN;
	sigset_t signals;
	sigemptyset(&signals);
	sigaddset(&signals, BREAK_SIGNAL);
	sigaddset(&signals, SIGTERM);
	sigprocmask(SIG_BLOCK, &signals, nullptr);

	struct THeld
	{
		std::string Path;
		int Fd;
		bool GivenBack;
	};
	std::vector<THeld> held;
	for (int i = 2; i < argc; i++) {
		// A read lease needs a descriptor open for reading only; a write lease allows it.
		int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
		if (fd < 0 || fcntl(fd, F_SETSIG, BREAK_SIGNAL) != 0 || fcntl(fd, F_SETOWN, getpid()) != 0 ||
			fcntl(fd, F_SETLEASE, readLeases ? F_RDLCK : F_WRLCK) != 0) {
			printf("cannot take a lease on %s: %s\n", argv[i], strerror(errno));
			return 3;
		}
		held.push_back({argv[i], fd, false});
	}
	printf("holding %zu leases\n", held.size());

	for (;;) {
		siginfo_t info;
		int signal = sigwaitinfo(&signals, &info);
		if (signal < 0 && errno == EINTR)
			continue;
		if (signal < 0) {
			printf("sigwaitinfo: %s\n", strerror(errno));
			return 1;
		}
		if (signal == SIGTERM)
			return 0;
		// The system asks again while a lease is being broken (a second opener; a read lease
		// wanted gone after a write lease was asked to become one): a lease already given
		// back is not given back twice.
		for (THeld &lease : held) {
			if (lease.Fd != info.si_fd || lease.GivenBack)
				continue;
			lease.GivenBack = true;
			if (fcntl(lease.Fd, F_SETLEASE, F_UNLCK) != 0) {
				printf("cannot give back the lease on %s: %s\n", lease.Path.c_str(), strerror(errno));
				return 1;
			}
			printf("gave back %s\n", lease.Path.c_str());
		}
	}
}
