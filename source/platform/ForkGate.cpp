#include "platform/ForkGate.h"

#include <pthread.h>

namespace zelvo_zrk {

namespace {

// Writers first: a fork waiting to close the gate lets no new section in, so a busy
// thread cannot hold it off for ever. (A section nested on a thread therefore takes
// nothing again: see t_nDepth.) Constant-initialised: it holds before any static of the
// library is made.
pthread_rwlock_t g_Gate = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

// How deep the calling thread is in sections: only the outermost takes the gate.
thread_local int t_nDepth = 0;

} // namespace

CForkGateSection::CForkGateSection() : m_bOutermost(t_nDepth++ == 0)
{
	if (m_bOutermost)
		pthread_rwlock_rdlock(&g_Gate);
}

CForkGateSection::~CForkGateSection()
{
	t_nDepth--;
	if (m_bOutermost)
		pthread_rwlock_unlock(&g_Gate);
}

void CloseForkGate()
{
	pthread_rwlock_wrlock(&g_Gate);
}

void OpenForkGateInParent()
{
	pthread_rwlock_unlock(&g_Gate);
}

void RenewForkGateInChild()
{
	// The child's one thread is the one that closed it; the lock knows that thread by
	// its id in the parent, so it is made anew instead of opened.
	pthread_rwlockattr_t attributes;
	pthread_rwlockattr_init(&attributes);
	pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
	pthread_rwlock_init(&g_Gate, &attributes);
	pthread_rwlockattr_destroy(&attributes);
	t_nDepth = 0;
}

bool PlatformFormatLocalTime(time_t time, const char *format, char *text, size_t size)
{
	CForkGateSection gate;
	struct tm local;
	return localtime_r(&time, &local) != nullptr && strftime(text, size, format, &local) != 0;
}

} // namespace zelvo_zrk
