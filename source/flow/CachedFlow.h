// A flow that keeps copies of its records in memory, in a chunked cache list, with an
// index of up to 32767 blocks of 65536 nodes (the index made at the first append);
// optionally a limit on the records kept, an under flow that holds the released records,
// and an observer told of every append.
#ifndef ZRK_CACHED_FLOW_H
#define ZRK_CACHED_FLOW_H

#include "flow/CacheList.h"
#include "flow/Flow.h"

namespace zelvo_zrk {

struct TCachedFlowNode
{
	// The record's copy in the cache list; null once released.
	const void *pData;
	int nLength;
};

// Told after each append to a cached flow, on the appending thread.
class CFlowObserver
{
public:
	virtual ~CFlowObserver() {}
	virtual void Notify() = 0;
};

const int FLOW_NODE_BLOCK_SHIFT = 16;
const int FLOW_NODES_PER_BLOCK = 1 << FLOW_NODE_BLOCK_SHIFT;
const int FLOW_NODE_BLOCKS = 32767;
// Records a cached flow can number between two clears.
const int FLOW_MAX_NODES = FLOW_NODE_BLOCKS * FLOW_NODES_PER_BLOCK;

class CCachedFlow : public CFlow
{
public:
	// syncUnder: new records also go to the under flow while the two are in step;
	// maxCached: records kept in memory (0 or less: no limit); blockSize: the cache
	// list's block size, which is also the largest record; preallocBlocks: blocks made
	// ahead.
	CCachedFlow(bool syncUnder, int maxCached, int blockSize, int preallocBlocks);
	~CCachedFlow() override;
	CCachedFlow(const CCachedFlow &) = delete;
	CCachedFlow &operator=(const CCachedFlow &) = delete;

	int GetCount() override;
	uint16_t GetCommPhaseNo() override;
	// Ids at or beyond the count, and released ids without an under flow, give -1.
	int Get(int id, const void **data) override;
	// A buffer shorter than the record is a fatal stop.
	int Get(int id, void *buffer, int length) override;
	// A new phase clears the flow; the under flow is told the phase in every case.
	void SetCommPhaseNo(uint16_t phase) override;
	// Without an under flow only 0 is allowed (any other count is a fatal stop).
	bool Truncate(int count) override;
	// -1 for a negative length, a record longer than a block, a full index, or when the
	// limit is reached and the under flow lacks the records to be released.
	int Append(const void *data, int length) override;
	int *GetCountAddress() override;

	// Takes ownership of the flow, adopts its phase and reloads every record from it.
	virtual int AttachUnderFlow(CFlow *flow);
	virtual CFlow *DetachUnderFlow();
	virtual void Clear();
	virtual void AttachObserver(CFlowObserver *observer);
	virtual void DetachObserver();

	// Releases the oldest record kept in memory; false when there is none. A block of
	// record entries whose records are all released is freed with its last one, so a flow
	// that releases what was read keeps its memory flat however many records pass.
	bool PopFront();
	int GetFirstCachedId() const { return m_nFirstCachedId; }
	// Blocks of record entries held (each indexes FLOW_NODES_PER_BLOCK records).
	int GetNodeBlockCount() const;

protected:
	// Whether Append can take the record (checked before anything changes).
	bool CanAppend(const void *data, int length) const;
	// Appends every record of the under flow.
	void Reload();

	bool m_bSyncUnder;
	CFlow *m_pUnderFlow;
	int m_nFirstCachedId;
	int m_nMaxCached;
	int m_nBlockSize;
	CCacheList m_CacheList;
	int m_nNodeCount;
	// Null until the first append.
	TCachedFlowNode **m_pNodeIndex;
	// One past the highest block index ever allocated since the last Clear.
	int m_nNodeBlockEnd;
	uint16_t m_nCommPhaseNo;
	CFlowObserver *m_pObserver;

private:
	TCachedFlowNode *Node(int id) const
	{
		return &m_pNodeIndex[id >> FLOW_NODE_BLOCK_SHIFT][id & (FLOW_NODES_PER_BLOCK - 1)];
	}
	void FreeNodeBlocks();
};

} // namespace zelvo_zrk

#endif
