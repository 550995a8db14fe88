// Hooks test_e2e_fork puts around calls the libraries make: thread creation, the making
// of a TLS context, a step of a key generation, the release of one of OpenSSL's locks,
// and the writes that reach a file (fflush, fclose, write). The program defines
// pthread_create, SSL_CTX_new, BN_GENCB_call, CRYPTO_THREAD_unlock, fflush, fclose and
// write itself (ForkHooks.cpp), so the libraries' calls, and OpenSSL's own calls of
// BN_GENCB_call and CRYPTO_THREAD_unlock, come here first; each runs the hook set for it,
// on the thread that makes the call, and the real call. No hook is set unless a test sets
// one, and each test sets them in a process of its own.
#ifndef TESTS_E2E_FORK_HOOKS_H
#define TESTS_E2E_FORK_HOOKS_H

// A hook: called with true before the real call and false after it.
typedef void (*ForkHook)(bool before);

void SetThreadCreateHook(ForkHook hook);
void SetSslContextHook(ForkHook hook);
// For the calling thread only.
void SetOpenSslUnlockHookOnThisThread(ForkHook hook);

// A step of a key generation (OpenSSL calls it between the candidates of its search for
// primes and the rounds of their tests, where the key generation's callback runs): after
// the real step, while the hook returns true, the step is made again. A hook that waits a
// little and returns true holds the key generation at such steps for as long as a test
// needs.
typedef bool (*KeyGenerationStepHook)();
void SetKeyGenerationStepHook(KeyGenerationStepHook hook);

// Around every fflush and fclose of a stream open for writing, and every write to a
// descriptor, that goes to the file at the path (absolute, without symbolic links, as
// /proc/self/fd names it) or to a file beside it whose name is the file's own followed
// by a '.' and more: a new file written to replace the file whole. A null hook (or path)
// removes the one set.
void SetFileWriteHook(const char *path, ForkHook hook);

#endif
