#include "qorvuserapi/FtdcUserDialogFlow.h"

using namespace zelvo_zrk;

namespace {

// The cache of a request flow: blocks of 256 KiB, 100 of them made ahead (their pages
// cost nothing until written).
const int USER_DIALOG_FLOW_BLOCK_SIZE = 0x40000;
const int USER_DIALOG_FLOW_PREALLOCATED_BLOCKS = 100;

} // namespace

CFtdcUserDialogFlow::CFtdcUserDialogFlow()
	: CQueueCachedFlow(false, USER_DIALOG_FLOW_MAX_UNSENT, USER_DIALOG_FLOW_BLOCK_SIZE,
		  USER_DIALOG_FLOW_PREALLOCATED_BLOCKS),
	  m_nCountSnapshot(0), m_pAppendObserver(nullptr)
{
	m_nCountSnapshot.store(CCachedFlow::GetCount());
}

CFtdcUserDialogFlow::~CFtdcUserDialogFlow()
{
}

int CFtdcUserDialogFlow::GetCount()
{
	return m_nCountSnapshot.load(std::memory_order_acquire);
}

int CFtdcUserDialogFlow::Get(int id, const void **data)
{
	CLockGuard guard(&m_Mutex);
	int result = CQueueCachedFlow::Get(id, data);
	m_nCountSnapshot.store(CCachedFlow::GetCount(), std::memory_order_release);
	return result;
}

int CFtdcUserDialogFlow::Get(int id, void *buffer, int length)
{
	CLockGuard guard(&m_Mutex);
	int result = CQueueCachedFlow::Get(id, buffer, length);
	m_nCountSnapshot.store(CCachedFlow::GetCount(), std::memory_order_release);
	return result;
}

bool CFtdcUserDialogFlow::Truncate(int count)
{
	CLockGuard guard(&m_Mutex);
	bool result = CQueueCachedFlow::Truncate(count);
	m_nCountSnapshot.store(CCachedFlow::GetCount(), std::memory_order_release);
	return result;
}

int CFtdcUserDialogFlow::UnsentCount() const
{
	// Records from the last one read on are still to be sent; the one read last is
	// kept in memory but has gone.
	int firstUnsent = m_nLastRead + 1 > m_nFirstCachedId ? m_nLastRead + 1 : m_nFirstCachedId;
	return m_nNodeCount - firstUnsent;
}

int CFtdcUserDialogFlow::GetUnsentCount()
{
	CLockGuard guard(&m_Mutex);
	return UnsentCount();
}

int CFtdcUserDialogFlow::Append(const void *data, int length)
{
	CLockGuard guard(&m_Mutex);
	// What the session has read goes first, so that only requests still waiting to be
	// sent count against the bound.
	if (CanAppend(data, length)) {
		while (m_nFirstCachedId < m_nLastRead && PopFront()) {
		}
	}
	if (UnsentCount() >= USER_DIALOG_FLOW_MAX_UNSENT)
		return -1;
	int result = CQueueCachedFlow::Append(data, length);
	m_nCountSnapshot.store(CCachedFlow::GetCount(), std::memory_order_release);
	// Only now may the reader be woken: it reads the snapshot.
	if (result >= 0 && m_pAppendObserver != nullptr)
		m_pAppendObserver->Notify();
	return result;
}

void CFtdcUserDialogFlow::AttachObserver(CFlowObserver *observer)
{
	CLockGuard guard(&m_Mutex);
	m_pAppendObserver = observer;
}

void CFtdcUserDialogFlow::DetachObserver()
{
	CLockGuard guard(&m_Mutex);
	m_pAppendObserver = nullptr;
}
