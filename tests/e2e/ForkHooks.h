// Hooks test_e2e_fork puts around two calls the libraries make: thread creation and the
// making of a TLS context. The program defines pthread_create and SSL_CTX_new itself
// (ForkHooks.cpp), so the libraries' calls come here first; each runs the hook set for
// it, on the thread that makes the call, then the real call. No hook is set unless a
// test sets one, and each test sets them in a process of its own.
#ifndef TESTS_E2E_FORK_HOOKS_H
#define TESTS_E2E_FORK_HOOKS_H

// A hook: called with true before the real call and false after it.
typedef void (*ForkHook)(bool before);

void SetThreadCreateHook(ForkHook hook);
void SetSslContextHook(ForkHook hook);

#endif
