// Calls a forked child must find finished. The C library and OpenSSL keep state behind
// locks of their own that a fork does not make whole again in the child: OpenSSL's
// (its algorithm and provider tables, its random generator, its error strings, a
// context's or a key's own lock, its per-thread registration) and the C library's
// time-zone lock (local time). A fork taken while another thread of the process is
// inside such a call leaves the lock held in the child, whose own first TLS context,
// handshake or local time would then wait for ever.
//
// So a library thread makes such calls inside the fork gate, shared with every other
// thread of the library; the library's fork handler closes the gate before the fork (it
// waits for the calls under way, and no new one starts), and the child finds every one
// of those locks free. A thread inside the gate never waits for anything but the call
// it makes (no lock of the library, no socket): the fork waits at most for one such
// call. Sections may nest on a thread. OpenSSL calls the application makes itself are
// its own concern.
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

// The fork handler's part: before the fork, the gate closed (once every section under way
// has ended, and no new one starts); after it, opened again in both processes (in the
// child, with nothing of the parent's other threads left in it).
void CloseForkGate();
void OpenForkGateInParent();
void RenewForkGateInChild();

// Formats a local time, as localtime_r and strftime do, inside the gate. False when the
// time cannot be converted or the text does not fit.
bool PlatformFormatLocalTime(time_t time, const char *format, char *text, size_t size);

} // namespace zelvo_zrk

#endif
