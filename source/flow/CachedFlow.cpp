/*
 * Keeps each appended record as a copy in a CCacheList and finds it by id through a two-level
 * index: id >> 16 picks a node block and the low 16 bits pick the entry. Records below
 * m_nFirstCachedId are released from memory and are read from the under flow if one is attached.
 * Clear drops every record and node block. AttachUnderFlow, Truncate and a phase change rebuild
 * from the under flow or start empty.
 */
#include "flow/CachedFlow.h"

#include <cstring>
#include <new>
#include <vector>

#include "event/EventMonitor.h"
#include "event/FatalStop.h"

namespace zelvo_zrk {

CCachedFlow::CCachedFlow(bool syncUnder, int maxCached, int blockSize, int preallocBlocks)
	: m_bSyncUnder(syncUnder), m_pUnderFlow(nullptr), m_nFirstCachedId(0), m_nMaxCached(maxCached),
	  m_nBlockSize(blockSize > 0 ? blockSize : 1), m_CacheList(blockSize, preallocBlocks), m_nNodeCount(0),
	  m_pNodeIndex(nullptr), m_nNodeBlockEnd(0), m_nCommPhaseNo(0),
	  m_pObserver(nullptr)
{
}

CCachedFlow::~CCachedFlow()
{
	delete m_pUnderFlow;
	FreeNodeBlocks();
	delete[] m_pNodeIndex;
}

void CCachedFlow::FreeNodeBlocks()
{
	// Blocks below the first cached record may be freed already: every entry up to the
	// highest one allocated is looked at.
	for (int i = 0; i < m_nNodeBlockEnd; i++) {
		delete[] m_pNodeIndex[i];
		m_pNodeIndex[i] = nullptr;
	}
	m_nNodeBlockEnd = 0;
}

int CCachedFlow::GetNodeBlockCount() const
{
	int count = 0;
	for (int i = 0; i < m_nNodeBlockEnd; i++) {
		if (m_pNodeIndex[i] != nullptr)
			count++;
	}
	return count;
}

int CCachedFlow::GetCount()
{
	return m_nNodeCount;
}

uint16_t CCachedFlow::GetCommPhaseNo()
{
	return m_nCommPhaseNo;
}

int CCachedFlow::Get(int id, const void **data)
{
	if (id < 0 || id >= m_nNodeCount || data == nullptr)
		return -1;
	// Released ids are served by the under flow; without one they read as -1.
	if (id < m_nFirstCachedId)
		return m_pUnderFlow != nullptr ? m_pUnderFlow->Get(id, data) : -1;
	const TCachedFlowNode *node = Node(id);
	*data = node->pData;
	return node->nLength;
}

int CCachedFlow::Get(int id, void *buffer, int length)
{
	if (id < 0 || id >= m_nNodeCount)
		return -1;
	if (id < m_nFirstCachedId)
		return m_pUnderFlow != nullptr ? m_pUnderFlow->Get(id, buffer, length) : -1;
	const TCachedFlowNode *node = Node(id);
	if (length < node->nLength)
		ZRK_EMERGENCY_EXIT("Insufficient buffer length while reading CFlow");
	if (node->nLength > 0) {
		if (buffer == nullptr)
			return -1;
		memcpy(buffer, node->pData, node->nLength);
	}
	return node->nLength;
}

void CCachedFlow::SetCommPhaseNo(uint16_t phase)
{
	if (phase != m_nCommPhaseNo) {
		// Records of the old phase are dropped before the new phase number is stored.
		Clear();
		m_nCommPhaseNo = phase;
	}
	if (m_pUnderFlow != nullptr)
		m_pUnderFlow->SetCommPhaseNo(phase);
}

bool CCachedFlow::Truncate(int count)
{
	if (count < 0)
		return false;
	if (m_pUnderFlow == nullptr) {
		if (count != 0)
			ZRK_DESIGN_ERROR("CCachedFlow can't truncate great 0 ");
		Clear();
		return true;
	}
	if (!m_pUnderFlow->Truncate(count))
		return false;
	// The under flow decides what survives; this flow adopts its phase and rebuilds every record
	// from it.
	m_nCommPhaseNo = m_pUnderFlow->GetCommPhaseNo();
	Clear();
	Reload();
	return true;
}

bool CCachedFlow::CanAppend(const void *data, int length) const
{
	return length >= 0 && length <= m_nBlockSize && (data != nullptr || length == 0);
}

int CCachedFlow::Append(const void *data, int length)
{
	if (!CanAppend(data, length)) {
		g_EventMonitor.ReportEvent(LOG_CRITICAL, "CCachedFlow", "Append node address is NULL!");
		return -1;
	}
	int old = m_nNodeCount;
	if (old >= FLOW_MAX_NODES)
		return -1;
	// At the limit, with an under flow whose count is below m_nFirstCachedId, the append is
	// refused before anything changes.
	if (m_nMaxCached > 0 && old - m_nFirstCachedId >= m_nMaxCached) {
		if (m_pUnderFlow != nullptr && m_pUnderFlow->GetCount() < m_nFirstCachedId)
			return -1;
	}
	// The index of node blocks is made with the first record: it takes 256 KB, and a
	// front holds a flow for every topic a client names, most of which never carry one.
	if (m_pNodeIndex == nullptr) {
		m_pNodeIndex = new (std::nothrow) TCachedFlowNode *[FLOW_NODE_BLOCKS]();
		if (m_pNodeIndex == nullptr) {
			g_EventMonitor.ReportEvent(LOG_CRITICAL, "NewTCachedFlowNode", "No memory for the node index");
			return -1;
		}
	}
	// The node block comes first, so that a record is never stored without its node.
	int blockIndex = old >> FLOW_NODE_BLOCK_SHIFT;
	// Example: id 70000 goes to node block 1, entry 4464 (70000 - 65536).
	TCachedFlowNode *&block = m_pNodeIndex[blockIndex];
	if (block == nullptr) {
		block = new (std::nothrow) TCachedFlowNode[FLOW_NODES_PER_BLOCK];
		if (block == nullptr) {
			g_EventMonitor.ReportEvent(LOG_CRITICAL, "NewTCachedFlowNode", "New a TCachedFlowNode faild");
			return -1;
		}
		if (blockIndex >= m_nNodeBlockEnd)
			m_nNodeBlockEnd = blockIndex + 1;
	}
	// Example: with limit 3, ids 0 to 2 kept and first cached id 0, appending id 3 releases id 0
	// and the first cached id becomes 1.
	if (m_nMaxCached > 0 && old - m_nFirstCachedId >= m_nMaxCached && m_nFirstCachedId < GetCount())
		PopFront();
	const void *copy = m_CacheList.PushBack(data, length);
	if (copy == nullptr) {
		g_EventMonitor.ReportEvent(LOG_CRITICAL, "CCachedFlow", "Append node address is NULL!");
		return -1;
	}
	TCachedFlowNode *node = &block[old & (FLOW_NODES_PER_BLOCK - 1)];
	node->pData = copy;
	node->nLength = length;
	m_nNodeCount = old + 1;
	if (m_bSyncUnder) {
		int underCount = m_pUnderFlow != nullptr ? m_pUnderFlow->GetCount() : -1;
		// The record is mirrored only when the under flow held exactly the records before this
		// one, so a lagging under flow is never given ids out of order.
		if (old == underCount && underCount != GetCount())
			m_pUnderFlow->Append(copy, length);
	}
	if (m_pObserver != nullptr)
		m_pObserver->Notify();
	return old;
}

int *CCachedFlow::GetCountAddress()
{
	return m_pUnderFlow != nullptr ? m_pUnderFlow->GetCountAddress() : nullptr;
}

bool CCachedFlow::PopFront()
{
	if (m_nFirstCachedId >= GetCount() || m_nFirstCachedId >= m_nNodeCount)
		return false;
	TCachedFlowNode *node = Node(m_nFirstCachedId);
	m_CacheList.PopFront(node->nLength);
	node->pData = nullptr;
	m_nFirstCachedId++;
	// Nothing reads an entry below the first cached record: a block whose last record
	// has just been released goes.
	if ((m_nFirstCachedId & (FLOW_NODES_PER_BLOCK - 1)) == 0) {
		// When the first cached id reaches a multiple of 65536, for example 65536, block (65536 >>
		// 16) - 1 = 0 has no live entries left.
		TCachedFlowNode *&block = m_pNodeIndex[(m_nFirstCachedId >> FLOW_NODE_BLOCK_SHIFT) - 1];
		delete[] block;
		block = nullptr;
	}
	return true;
}

void CCachedFlow::Clear()
{
	m_nFirstCachedId = 0;
	m_nNodeCount = 0;
	FreeNodeBlocks();
	m_CacheList.Clear();
}

void CCachedFlow::Reload()
{
	if (m_pUnderFlow == nullptr)
		return;
	// One block-sized buffer suffices since no record is longer than a block. A failed read or
	// append stops the reload and keeps the records taken so far.
	std::vector<char> buffer(m_nBlockSize);
	int count = m_pUnderFlow->GetCount();
	for (int id = 0; id < count; id++) {
		int length = m_pUnderFlow->Get(id, buffer.data(), m_nBlockSize);
		if (length < 0 || Append(buffer.data(), length) < 0)
			break;
	}
}

int CCachedFlow::AttachUnderFlow(CFlow *flow)
{
	m_pUnderFlow = flow;
	if (flow != nullptr)
		m_nCommPhaseNo = flow->GetCommPhaseNo();
	// Records held before are dropped, and the flow is rebuilt from the new under flow, or left
	// empty when the flow is null.
	Clear();
	Reload();
	return 0;
}

CFlow *CCachedFlow::DetachUnderFlow()
{
	CFlow *flow = m_pUnderFlow;
	m_pUnderFlow = nullptr;
	return flow;
}

void CCachedFlow::AttachObserver(CFlowObserver *observer)
{
	m_pObserver = observer;
}

void CCachedFlow::DetachObserver()
{
	m_pObserver = nullptr;
}

} // namespace zelvo_zrk
