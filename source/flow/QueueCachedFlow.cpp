/*
 * Adds read tracking to CCachedFlow: both Get forms set a mark below which records may be
 * released, and Append releases records below it, at most 10 per call, before appending. Truncate
 * and Clear pull the mark back.
 */
#include "flow/QueueCachedFlow.h"

namespace zelvo_zrk {

namespace {

// Records released by one append at most.
const int RELEASE_PER_APPEND = 10;

} // namespace

CQueueCachedFlow::CQueueCachedFlow(bool syncUnder, int maxCached, int blockSize, int preallocBlocks)
	: CCachedFlow(syncUnder, maxCached, blockSize, preallocBlocks), m_nLastRead(-1), m_bReleaseOnAppend(true)
{
}

CQueueCachedFlow::~CQueueCachedFlow()
{
}

int CQueueCachedFlow::Get(int id, const void **data)
{
	int length = CCachedFlow::Get(id, data);
	if (length >= 0)
		m_nLastRead = id - 1;
	return length;
}

int CQueueCachedFlow::Get(int id, void *buffer, int length)
{
	int result = CCachedFlow::Get(id, buffer, length);
	if (result >= 0)
		m_nLastRead = id;
	return result;
}

bool CQueueCachedFlow::Truncate(int count)
{
	if (!CCachedFlow::Truncate(count))
		return false;
	if (count < m_nLastRead)
		m_nLastRead = count - 1;
	return true;
}

int CQueueCachedFlow::Append(const void *data, int length)
{
	// A record that cannot be taken is refused before any release.
	if (CanAppend(data, length)) {
		// Release stops below m_nLastRead, so the record at the mark stays. Example: with first
		// cached 0 and last read 15, one append releases ids 0 to 9 and the next ids 10 to 14.
		for (int released = 0;
			 m_bReleaseOnAppend && m_nFirstCachedId < m_nLastRead && released < RELEASE_PER_APPEND; released++) {
			if (!PopFront())
				break;
		}
	}
	return CCachedFlow::Append(data, length);
}

void CQueueCachedFlow::Clear()
{
	CCachedFlow::Clear();
	m_nLastRead = -1;
}

} // namespace zelvo_zrk
