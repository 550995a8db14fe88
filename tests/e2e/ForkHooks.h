// Hooks test_e2e_fork puts around calls the libraries make: thread creation, the making
// of a TLS context, and the writes that reach a file (fflush, fclose, write). The program
// defines pthread_create, SSL_CTX_new, fflush, fclose and write itself (ForkHooks.cpp),
// so the libraries' calls come here first; each runs the hook set for it, on the thread
// that makes the call, then the real call. No hook is set unless a test sets one, and
// each test sets them in a process of its own.
#ifndef TESTS_E2E_FORK_HOOKS_H
#define TESTS_E2E_FORK_HOOKS_H

// A hook: called with true before the real call and false after it.
typedef void (*ForkHook)(bool before);

void SetThreadCreateHook(ForkHook hook);
void SetSslContextHook(ForkHook hook);
// Around every fflush and fclose of a stream open for writing, and every write to a
// descriptor, that goes to the file at the path (absolute, without symbolic links, as
// /proc/self/fd names it). A null hook (or path) removes the one set.
void SetFileWriteHook(const char *path, ForkHook hook);

#endif
