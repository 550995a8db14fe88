// e2e_resume_app: an application of the trader library that starts an object, logs it in
// once and ends, with a fault where the library reads or writes the object's resume
// record. It sees the public headers and links the shared library, nothing else, and
// defines read, write, fsync and renameat itself: the library's calls come here first and
// go on to the C library's, but for the one the fault names.
//
//   e2e_resume_app FLOWPATH FRONT FAULT [no-topic]
//
// The object keeps its files in FLOWPATH and subscribes its private topic, so that its
// login carries the trading day and data center of its resume record; with no-topic it
// subscribes none, and the resume record is the only file it opens under FLOWPATH (its
// login then carries no day of its own). The program prints
// "before init: [DAY]" (GetTradingDay before Init), logs in on the connection, and once
// the login is answered prints "logged in: [DAY]", releases the object and ends with
// status 0. Without an answer within 60 seconds it ends with status 4.
//
// The resume file is FLOWPATH's TraderApiresume.con; a file replacing it is one beside
// it whose name is that name followed by a '.' and more. FAULT is one of
//   none                nothing is changed;
//   kill-before-write   the first write to either file kills the process (SIGKILL)
//                       before it writes anything;
//   kill-after-write    the same once the write is made;
//   kill-before-rename  the first rename onto the resume file kills the process before
//                       it is made;
//   enospc-at-write     every write to either file fails with ENOSPC, writing nothing;
//   eio-at-fsync        every fsync of either file fails with EIO;
//   eio-at-read         every read of the resume file fails with EIO, from before the
//                       object is made: it meets a record it cannot read. The program
//                       then also prints, before Init, "record before init: [TEXT]" (the
//                       file's bytes as they are then, read past the fault; "<missing>"
//                       when there is none) and "record changes before init: N" (the
//                       writes to either file and renames onto the resume file the
//                       object made up to then).
//   eio-at-read-delete-sets-enoent
//                       the same, and every deallocation the process makes while the
//                       object is made leaves errno ENOENT, as an allocator an application
//                       links may (the program replaces operator new and delete, which
//                       allocate with malloc and free).
//   own-descriptor-table
//                       nothing is changed, but the object is made, started, logged in and
//                       released on a thread with a descriptor table of its own (unshare
//                       CLONE_FILES); meanwhile the main thread holds FLOWPATH's decoy.con,
//                       which the caller makes, at the lowest descriptor numbers its own
//                       table has free, which the thread's table had free as well.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "QorvFtdcTraderApi.h"

namespace {

const char *const RESUME_FILE_NAME = "TraderApiresume.con";
const int DEADLINE_MS = 60000;

enum TFault
{
	FAULT_NONE,
	FAULT_KILL_BEFORE_WRITE,
	FAULT_KILL_AFTER_WRITE,
	FAULT_KILL_BEFORE_RENAME,
	FAULT_ENOSPC_AT_WRITE,
	FAULT_EIO_AT_FSYNC,
	FAULT_EIO_AT_READ,
	FAULT_EIO_AT_READ_DELETE_SETS_ENOENT,
	FAULT_OWN_DESCRIPTOR_TABLE,
};

const struct
{
	const char *name;
	TFault fault;
} FAULTS[] = {
	{"none", FAULT_NONE},
	{"kill-before-write", FAULT_KILL_BEFORE_WRITE},
	{"kill-after-write", FAULT_KILL_AFTER_WRITE},
	{"kill-before-rename", FAULT_KILL_BEFORE_RENAME},
	{"enospc-at-write", FAULT_ENOSPC_AT_WRITE},
	{"eio-at-fsync", FAULT_EIO_AT_FSYNC},
	{"eio-at-read", FAULT_EIO_AT_READ},
	{"eio-at-read-delete-sets-enoent", FAULT_EIO_AT_READ_DELETE_SETS_ENOENT},
	{"own-descriptor-table", FAULT_OWN_DESCRIPTOR_TABLE},
};

// Descriptors of the decoy the main thread holds (own-descriptor-table).
const int DECOY_DESCRIPTORS = 64;

// Set by main before the object is made.
std::atomic<TFault> g_Fault{FAULT_NONE};
// While set, a deallocation leaves errno ENOENT.
std::atomic<bool> g_bDeleteSetsEnoent{false};

typedef ssize_t (*TRead)(int, void *, size_t);
typedef ssize_t (*TWrite)(int, const void *, size_t);
typedef int (*TFsync)(int);
typedef int (*TRenameAt)(int, const char *, int, const char *);

// The next definitions in the process (the sanitizer's or the C library's), found when
// the program loads.
const TWrite g_NextWrite = reinterpret_cast<TWrite>(dlsym(RTLD_NEXT, "write"));
const TFsync g_NextFsync = reinterpret_cast<TFsync>(dlsym(RTLD_NEXT, "fsync"));
const TRenameAt g_NextRenameAt = reinterpret_cast<TRenameAt>(dlsym(RTLD_NEXT, "renameat"));

// read's is found at its first call: a library's start-up may read before the program's
// own definitions above are made.
TRead NextRead()
{
	static const TRead s_Next = reinterpret_cast<TRead>(dlsym(RTLD_NEXT, "read"));
	return s_Next;
}

void *Allocate(size_t size)
{
	void *memory = malloc(size != 0 ? size : 1);
	if (memory == nullptr)
		throw std::bad_alloc();
	return memory;
}

void Deallocate(void *memory)
{
	free(memory);
	if (g_bDeleteSetsEnoent.load())
		errno = ENOENT;
}

// The writes to either file and renames onto the resume file seen while there is a fault.
std::atomic<int> g_nRecordChanges{0};

// Whether the last part of the path names the resume file or a file replacing it.
bool IsResumeFile(const char *path)
{
	const char *slash = strrchr(path, '/');
	const char *name = slash != nullptr ? slash + 1 : path;
	size_t length = strlen(RESUME_FILE_NAME);
	return strncmp(name, RESUME_FILE_NAME, length) == 0 && (name[length] == '\0' || name[length] == '.');
}

// Whether the descriptor is open on the resume file or a file replacing it. Asks nothing
// of the system while there is no fault, and leaves errno as it was.
bool IsResumeFile(int fd)
{
	if (g_Fault.load() == FAULT_NONE || fd < 0)
		return false;
	int saved = errno;
	char link[64];
	snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
	char target[4096];
	ssize_t length = readlink(link, target, sizeof(target) - 1);
	errno = saved;
	if (length <= 0)
		return false;
	target[length] = '\0';
	return IsResumeFile(target);
}

void KillThisProcess()
{
	kill(getpid(), SIGKILL);
	for (;;)
		pause();
}

// The first write only.
std::atomic<bool> g_bWriteSeen{false};

class CResumeSpi : public CQorvFtdcTraderSpi
{
public:
	explicit CResumeSpi(CQorvFtdcTraderApi *api) : m_pApi(api) {}
	void OnFrontConnected() override
	{
		CFTDQorvReqUserLoginField login;
		strcpy(login.BrokerID, "0001");
		strcpy(login.UserID, "resume-app");
		strcpy(login.Password, "secret");
		m_pApi->ReqUserLogin(&login, 1);
	}
	void OnRspUserLogin(CFTDQorvRspUserLoginField *, CFTDQorvRspInfoField *info, int, bool) override
	{
		if (info == nullptr || info->ErrorID == 0)
			m_bLoggedIn = true;
	}

	std::atomic<bool> m_bLoggedIn{false};

private:
	CQorvFtdcTraderApi *m_pApi;
};

} // namespace

// The process's allocation functions, every form but the aligned ones (which stay the C++
// library's, and pair only with each other).
void *operator new(size_t size)
{
	return Allocate(size);
}
void *operator new[](size_t size)
{
	return Allocate(size);
}
void *operator new(size_t size, const std::nothrow_t &) noexcept
{
	return malloc(size != 0 ? size : 1);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
	return malloc(size != 0 ? size : 1);
}
void operator delete(void *memory) noexcept
{
	Deallocate(memory);
}
void operator delete[](void *memory) noexcept
{
	Deallocate(memory);
}
void operator delete(void *memory, size_t) noexcept
{
	Deallocate(memory);
}
void operator delete[](void *memory, size_t) noexcept
{
	Deallocate(memory);
}
void operator delete(void *memory, const std::nothrow_t &) noexcept
{
	Deallocate(memory);
}
void operator delete[](void *memory, const std::nothrow_t &) noexcept
{
	Deallocate(memory);
}

extern "C" ssize_t read(int fd, void *data, size_t length)
{
	TFault fault = g_Fault.load();
	if ((fault == FAULT_EIO_AT_READ || fault == FAULT_EIO_AT_READ_DELETE_SETS_ENOENT) && IsResumeFile(fd)) {
		errno = EIO;
		return -1;
	}
	return NextRead()(fd, data, length);
}

extern "C" ssize_t write(int fd, const void *data, size_t length)
{
	if (!IsResumeFile(fd))
		return g_NextWrite(fd, data, length);
	g_nRecordChanges++;
	TFault fault = g_Fault.load();
	if (fault == FAULT_ENOSPC_AT_WRITE) {
		errno = ENOSPC;
		return -1;
	}
	bool first = !g_bWriteSeen.exchange(true);
	if (first && fault == FAULT_KILL_BEFORE_WRITE)
		KillThisProcess();
	ssize_t written = g_NextWrite(fd, data, length);
	if (first && fault == FAULT_KILL_AFTER_WRITE)
		KillThisProcess();
	return written;
}

extern "C" int fsync(int fd)
{
	if (g_Fault.load() == FAULT_EIO_AT_FSYNC && IsResumeFile(fd)) {
		errno = EIO;
		return -1;
	}
	return g_NextFsync(fd);
}

extern "C" int renameat(int fromFolder, const char *from, int toFolder, const char *to)
{
	TFault fault = g_Fault.load();
	if (fault != FAULT_NONE && to != nullptr && IsResumeFile(to)) {
		g_nRecordChanges++;
		if (fault == FAULT_KILL_BEFORE_RENAME)
			KillThisProcess();
	}
	return g_NextRenameAt(fromFolder, from, toFolder, to);
}

namespace {

// Makes the object, logs it in and releases it, as the fault says; the program's status.
int RunObject(const char *flowPath, const char *front, bool topic, TFault fault)
{
	const bool unreadable = fault == FAULT_EIO_AT_READ || fault == FAULT_EIO_AT_READ_DELETE_SETS_ENOENT;
	// A record that cannot be read is met from the object's start.
	if (unreadable)
		g_Fault = fault;
	g_bDeleteSetsEnoent = fault == FAULT_EIO_AT_READ_DELETE_SETS_ENOENT;
	CQorvFtdcTraderApi *api = CQorvFtdcTraderApi::CreateFtdcTraderApi(flowPath);
	g_bDeleteSetsEnoent = false;
	CResumeSpi spi(api);
	api->RegisterSpi(&spi);
	api->RegisterFront(front);
	if (topic)
		api->SubscribePrivateTopic(RESUME_FROM_RECEIVED);
	printf("before init: [%s]\n", api->GetTradingDay());
	if (unreadable) {
		// What the object left at its record's name when it met the record unreadable.
		// fread reads through the C library's own calls, which the fault does not meet.
		std::string text = "<missing>";
		if (FILE *file = fopen((std::string(flowPath) + RESUME_FILE_NAME).c_str(), "rb")) {
			text.clear();
			char buffer[256];
			size_t n;
			while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
				text.append(buffer, n);
			fclose(file);
		}
		printf("record before init: [%s]\n", text.c_str());
		printf("record changes before init: %d\n", g_nRecordChanges.load());
	}
	// Set once the object has read its record (a missing or invalid one is written at
	// once): the fault is for the record the login answer brings.
	g_Fault = fault;
	api->Init();
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DEADLINE_MS);
	while (!spi.m_bLoggedIn) {
		if (std::chrono::steady_clock::now() > deadline) {
			printf("no login answer\n");
			return 4;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	printf("logged in: [%s]\n", api->GetTradingDay());
	api->Release();
	return 0;
}

// RunObject on a thread with a descriptor table of its own, while this thread holds the
// decoy at the numbers that were free in both tables when the thread's was made.
int RunObjectWithOwnDescriptors(const char *flowPath, const char *front, bool topic)
{
	const std::string decoy = std::string(flowPath) + "decoy.con";
	std::mutex lock;
	std::condition_variable changed;
	int step = 0;
	int status = 0;
	auto moveTo = [&](int next) {
		std::lock_guard<std::mutex> guard(lock);
		step = next;
		changed.notify_all();
	};
	auto waitFor = [&](int wanted) {
		std::unique_lock<std::mutex> guard(lock);
		changed.wait(guard, [&] { return step >= wanted; });
	};
	std::thread thread([&] {
		if (unshare(CLONE_FILES) != 0) {
			printf("unshare: %s\n", strerror(errno));
			status = 5;
			moveTo(1);
			return;
		}
		moveTo(1);
		waitFor(2);
		if (status == 0)
			status = RunObject(flowPath, front, topic, FAULT_NONE);
	});
	waitFor(1);
	std::vector<int> held;
	for (int i = 0; status == 0 && i < DECOY_DESCRIPTORS; i++) {
		int fd = open(decoy.c_str(), O_RDWR | O_CLOEXEC);
		if (fd < 0) {
			printf("open %s: %s\n", decoy.c_str(), strerror(errno));
			break;
		}
		held.push_back(fd);
	}
	if (held.size() != static_cast<size_t>(DECOY_DESCRIPTORS) && status == 0)
		status = 5;
	moveTo(2);
	thread.join();
	for (int fd : held)
		close(fd);
	return status;
}

} // namespace

int main(int argc, char **argv)
{
	const bool topic = argc == 4;
	if (argc != 4 && (argc != 5 || strcmp(argv[4], "no-topic") != 0)) {
		fprintf(stderr, "usage: e2e_resume_app FLOWPATH FRONT FAULT [no-topic]\n");
		return 2;
	}
	TFault fault = FAULT_NONE;
	bool known = false;
	for (const auto &entry : FAULTS) {
		if (strcmp(argv[3], entry.name) == 0) {
			fault = entry.fault;
			known = true;
		}
	}
	if (!known) {
		fprintf(stderr, "e2e_resume_app: no fault %s\n", argv[3]);
		return 2;
	}
	// Every line reaches the output at once: a killed process leaves what it printed.
	setvbuf(stdout, nullptr, _IONBF, 0);
	if (fault == FAULT_OWN_DESCRIPTOR_TABLE)
		return RunObjectWithOwnDescriptors(argv[1], argv[2], topic);
	return RunObject(argv[1], argv[2], topic, fault);
}
