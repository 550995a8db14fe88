// The program's pthread_create, SSL_CTX_new, BN_GENCB_call, CRYPTO_THREAD_unlock, fflush,
// fclose and write: the hook set for each, and the next definition in the process (the
// sanitizer's or the C library's, OpenSSL's).
#include "ForkHooks.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <stdio_ext.h>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

namespace {

std::atomic<ForkHook> g_ThreadCreateHook{nullptr};
std::atomic<ForkHook> g_SslContextHook{nullptr};
std::atomic<KeyGenerationStepHook> g_KeyGenerationStepHook{nullptr};
thread_local ForkHook t_UnlockHook = nullptr;

typedef int (*TCreate)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
typedef SSL_CTX *(*TNew)(const SSL_METHOD *);
typedef int (*TStep)(BN_GENCB *, int, int);
typedef int (*TUnlock)(CRYPTO_RWLOCK *);
typedef int (*TFlush)(FILE *);
typedef ssize_t (*TWrite)(int, const void *, size_t);

// The next definitions, found when the program loads (a function-local static would be
// a once-guard a fork could leave half-done) and again by a call that comes earlier.
template <class TFunction>
TFunction Next(std::atomic<TFunction> *found, const char *name)
{
	TFunction next = found->load();
	if (next == nullptr) {
		next = reinterpret_cast<TFunction>(dlsym(RTLD_NEXT, name));
		found->store(next);
	}
	return next;
}

std::atomic<TCreate> g_NextCreate{nullptr};
std::atomic<TNew> g_NextNew{nullptr};
std::atomic<TStep> g_NextStep{nullptr};
std::atomic<TUnlock> g_NextUnlock{nullptr};
std::atomic<TFlush> g_NextFlush{nullptr};
std::atomic<TFlush> g_NextClose{nullptr};
std::atomic<TWrite> g_NextWrite{nullptr};
const bool g_bNextFound = Next(&g_NextCreate, "pthread_create") != nullptr &&
	Next(&g_NextNew, "SSL_CTX_new") != nullptr && Next(&g_NextStep, "BN_GENCB_call") != nullptr &&
	Next(&g_NextUnlock, "CRYPTO_THREAD_unlock") != nullptr && Next(&g_NextFlush, "fflush") != nullptr &&
	Next(&g_NextClose, "fclose") != nullptr && Next(&g_NextWrite, "write") != nullptr;

// The file of the write hook, written before the hook is set.
char g_szHookedFile[4096];
std::atomic<ForkHook> g_FileWriteHook{nullptr};

// The write hook when the descriptor is the hooked file's, else null. Asks nothing of the
// system while no hook is set, and leaves errno as it was.
ForkHook FileWriteHookFor(int fd)
{
	ForkHook hook = g_FileWriteHook.load(std::memory_order_acquire);
	if (hook == nullptr || fd < 0)
		return nullptr;
	int saved = errno;
	char link[64];
	snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
	char target[sizeof(g_szHookedFile)];
	ssize_t length = readlink(link, target, sizeof(target) - 1);
	errno = saved;
	if (length <= 0)
		return nullptr;
	target[length] = '\0';
	size_t hookedLength = strlen(g_szHookedFile);
	bool hooked = strncmp(target, g_szHookedFile, hookedLength) == 0 &&
		(target[hookedLength] == '\0' || target[hookedLength] == '.');
	return hooked ? hook : nullptr;
}

// The same for a stream open for writing (a stream that only reads writes nothing).
ForkHook FileWriteHookFor(FILE *stream)
{
	if (stream == nullptr || g_FileWriteHook.load(std::memory_order_acquire) == nullptr || !__fwritable(stream))
		return nullptr;
	int saved = errno;
	int fd = fileno(stream); // -1 for a stream in memory
	errno = saved;
	return FileWriteHookFor(fd);
}

// The call between the hook's two calls; errno as the call left it.
template <class TCall>
auto Hooked(ForkHook hook, TCall call) -> decltype(call())
{
	if (hook == nullptr)
		return call();
	hook(true);
	auto result = call();
	int saved = errno;
	hook(false);
	errno = saved;
	return result;
}

} // namespace

void SetThreadCreateHook(ForkHook hook)
{
	(void)g_bNextFound;
	g_ThreadCreateHook.store(hook);
}

void SetSslContextHook(ForkHook hook)
{
	g_SslContextHook.store(hook);
}

void SetOpenSslUnlockHookOnThisThread(ForkHook hook)
{
	t_UnlockHook = hook;
}

void SetKeyGenerationStepHook(KeyGenerationStepHook hook)
{
	g_KeyGenerationStepHook.store(hook);
}

void SetFileWriteHook(const char *path, ForkHook hook)
{
	g_FileWriteHook.store(nullptr);
	if (hook == nullptr || path == nullptr)
		return;
	snprintf(g_szHookedFile, sizeof(g_szHookedFile), "%s", path);
	g_FileWriteHook.store(hook, std::memory_order_release);
}

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*routine)(void *),
	void *argument)
{
	TCreate next = Next(&g_NextCreate, "pthread_create");
	return Hooked(g_ThreadCreateHook.load(), [&] { return next(thread, attributes, routine, argument); });
}

extern "C" SSL_CTX *SSL_CTX_new(const SSL_METHOD *method)
{
	TNew next = Next(&g_NextNew, "SSL_CTX_new");
	return Hooked(g_SslContextHook.load(), [&] { return next(method); });
}

extern "C" int BN_GENCB_call(BN_GENCB *callback, int a, int b)
{
	TStep next = Next(&g_NextStep, "BN_GENCB_call");
	int result = next(callback, a, b);
	KeyGenerationStepHook hook = g_KeyGenerationStepHook.load();
	while (result != 0 && hook != nullptr && hook())
		result = next(callback, a, b);
	return result;
}

extern "C" int CRYPTO_THREAD_unlock(CRYPTO_RWLOCK *lock)
{
	TUnlock next = Next(&g_NextUnlock, "CRYPTO_THREAD_unlock");
	return Hooked(t_UnlockHook, [&] { return next(lock); });
}

extern "C" int fflush(FILE *stream)
{
	TFlush next = Next(&g_NextFlush, "fflush");
	return Hooked(FileWriteHookFor(stream), [&] { return next(stream); });
}

extern "C" int fclose(FILE *stream)
{
	TFlush next = Next(&g_NextClose, "fclose");
	return Hooked(FileWriteHookFor(stream), [&] { return next(stream); });
}

extern "C" ssize_t write(int fd, const void *data, size_t length)
{
	TWrite next = Next(&g_NextWrite, "write");
	return Hooked(FileWriteHookFor(fd), [&] { return next(fd, data, length); });
}
