// Periodic timers of a dispatcher, in a min-heap keyed by expiry. Times are 32-bit
// milliseconds relative to a base that moves forward once a day.
#ifndef ZRK_TIMER_HEAP_H
#define ZRK_TIMER_HEAP_H

#include <cstdint>
#include <vector>

namespace zelvo_zrk {

class CEventHandler;

class CTimerQueue
{
public:
	virtual void Add(CEventHandler *handler, int id, int interval) = 0;
	// Id 0 removes every timer of the handler.
	virtual void Remove(CEventHandler *handler, int id) = 0;
	virtual void Expire(uint32_t now) = 0;
	virtual bool HasExpired(uint32_t now) = 0;
	virtual ~CTimerQueue() {}
};

struct CTimerHeapNode
{
	CEventHandler *pHandler; // null once removed
	int nTimerID;
	int nInterval;
	uint32_t nExpire;
};

// Earliest expiry on top.
struct CCompareTimerHeapNode
{
	bool operator()(const CTimerHeapNode &a, const CTimerHeapNode &b) const { return a.nExpire > b.nExpire; }
};

// Relative times are rebased once they pass one day.
const uint32_t TIMER_REBASE_PERIOD = 86400000u;

class CTimerHeap : public CTimerQueue
{
public:
	explicit CTimerHeap(uint32_t base);
	~CTimerHeap() override {}

	// Refuses an interval of 0 or below: such a timer would fire on every pass.
	void Add(CEventHandler *handler, int id, int interval) override;
	void Remove(CEventHandler *handler, int id) override;
	void Expire(uint32_t now) override;
	bool HasExpired(uint32_t now) override;

	uint32_t GetBase() const { return m_nBase; }
	uint32_t GetRelativeNow() const { return m_nRelativeNow; }
	// Timers in the heap, removed ones included until they come due.
	int GetNodeCount() const { return static_cast<int>(m_nodes.size()); }

private:
	void Rebase(uint32_t now);
	void Push(const CTimerHeapNode &node);

	std::vector<CTimerHeapNode> m_nodes;
	uint32_t m_nRelativeNow;
	uint32_t m_nBase;
};

} // namespace zelvo_zrk

#endif
