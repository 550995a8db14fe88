// Calls a forked child must find finished. The C library and OpenSSL keep state behind
// locks of their own that a fork does not make whole again in the child: OpenSSL's
// (its algorithm and provider tables, its random generator, its error strings, a
// context's or a key's own lock, its per-thread registration) and the C library's
// time-zone lock (local time). A fork taken while another thread of the process is
// inside such a call leaves the lock held in the child, whose own first TLS context,
// handshake or local time would then wait for ever.
//
// So every thread that calls into OpenSSL or local time for the library, the library's
// own threads and the application's threads that call it alike, makes the call inside
// the fork gate, shared with every other thread; the library's fork handler closes the
// gate before the fork (it waits for the calls under way, and no new one starts) and opens
// it again right after the clone, and the child finds every one of those locks free.
//
// What runs inside a section is short: one call into OpenSSL (a context, a handshake
// step, a record read or written, a key read from memory, a digest, a certificate parsed)
// or into local time, and the library's own bookkeeping around it (and, in the framework's
// tests, an event report to the test's sink). No file is read, no socket waited for, no
// lock of the library taken inside a section: files are read into memory before, and
// long work is done in short steps. A key generation, the one long call, steps out of
// the gate between the steps of its search for primes whenever a fork waits
// (ForkGateYield), at points where the thread holds no lock of OpenSSL's. So a fork waits
// for one short call at most, and the gate stays closed to the other threads only for
// that wait and the clone itself. Sections may nest on a thread.
//
// A thread that made such calls ends with OpenSSL's state of it freed inside a section,
// before OpenSSL's own clean-up at the thread's end would free it outside (under
// OpenSSL's process-wide lock of its threads): the application's threads that called the
// library as well as the library's own. Not a main thread that ends with pthread_exit
// while the process goes on: the C library runs no thread-local destructor for it, and
// OpenSSL's clean-up runs outside the gate. OpenSSL calls the application makes itself,
// on threads that never called the library, are its own concern.
#ifndef ZRK_PLATFORM_FORK_GATE_H
#define ZRK_PLATFORM_FORK_GATE_H

#include <cstddef>
#include <ctime>

namespace zelvo_zrk {

// The gate, held shared for the object's scope.
class CForkGateSection
{
public:
	CForkGateSection();
	~CForkGateSection();
	CForkGateSection(const CForkGateSection &) = delete;
	CForkGateSection &operator=(const CForkGateSection &) = delete;

private:
	bool m_bOutermost;
};

// For long work inside a section, called between its steps where the thread holds no
// lock of OpenSSL's or of the C library's: when a fork waits for the gate, the calling
// thread leaves it (with every section it holds) until the fork is done, then takes it
// again. Nothing when no fork waits, or outside a section.
void ForkGateYield();

// The fork handler's part: before the fork, the gate closed (once every section under way
// has ended or yielded, and no new one starts); after it, opened again in both processes
// (in the child, with nothing of the parent's other threads left in it).
void CloseForkGate();
void OpenForkGateInParent();
void RenewForkGateInChild();

// Formats a local time, as localtime_r and strftime do, inside the gate. False when the
// time cannot be converted or the text does not fit.
bool PlatformFormatLocalTime(time_t time, const char *format, char *text, size_t size);

} // namespace zelvo_zrk

#endif
