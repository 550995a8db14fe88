// The program's pthread_create, SSL_CTX_new, BN_GENCB_call and CRYPTO_THREAD_unlock: the
// hook set for each, and the next definition in the process (the sanitizer's or the C
// library's, OpenSSL's).
#include "ForkHooks.h"

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>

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
const bool g_bNextFound = Next(&g_NextCreate, "pthread_create") != nullptr &&
	Next(&g_NextNew, "SSL_CTX_new") != nullptr && Next(&g_NextStep, "BN_GENCB_call") != nullptr &&
	Next(&g_NextUnlock, "CRYPTO_THREAD_unlock") != nullptr;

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

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*routine)(void *),
	void *argument)
{
	TCreate next = Next(&g_NextCreate, "pthread_create");
	ForkHook hook = g_ThreadCreateHook.load();
	if (hook != nullptr)
		hook(true);
	int result = next(thread, attributes, routine, argument);
	if (hook != nullptr)
		hook(false);
	return result;
}

extern "C" SSL_CTX *SSL_CTX_new(const SSL_METHOD *method)
{
	TNew next = Next(&g_NextNew, "SSL_CTX_new");
	ForkHook hook = g_SslContextHook.load();
	if (hook != nullptr)
		hook(true);
	SSL_CTX *context = next(method);
	if (hook != nullptr)
		hook(false);
	return context;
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
	ForkHook hook = t_UnlockHook;
	if (hook != nullptr)
		hook(true);
	int result = next(lock);
	if (hook != nullptr)
		hook(false);
	return result;
}
