// A cached flow that frees records once they have been read: each append first releases
// up to 10 records below the last one read.
#ifndef ZRK_QUEUE_CACHED_FLOW_H
#define ZRK_QUEUE_CACHED_FLOW_H

#include "flow/CachedFlow.h"

namespace zelvo_zrk {

class CQueueCachedFlow : public CCachedFlow
{
public:
	CQueueCachedFlow(bool syncUnder, int maxCached, int blockSize, int preallocBlocks);
	~CQueueCachedFlow() override;

	// The pointer form keeps the record handed out and the one before it; the buffer
	// form keeps the record copied.
	int Get(int id, const void **data) override;
	int Get(int id, void *buffer, int length) override;
	bool Truncate(int count) override;
	int Append(const void *data, int length) override;
	void Clear() override;

	int GetLastRead() const { return m_nLastRead; }
	void SetReleaseOnAppend(bool release) { m_bReleaseOnAppend = release; }

protected:
	int m_nLastRead;
	bool m_bReleaseOnAppend;
};

} // namespace zelvo_zrk

#endif
