/*
 * Stores byte records in a singly linked chain of equal-sized blocks. PushBack writes into the
 * last block or links a new one, while GetData and PopFront work only on the first. A first block
 * that empties while another follows goes onto the free list, and TakeBlock reuses free-list
 * blocks before allocating. The last remaining block is never recycled, so m_pFirst and m_pLast
 * are never null after construction.
 */
#include "flow/CacheList.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace zelvo_zrk {

CCacheList::CCacheList(int blockSize, int preallocate)
	: m_pFirst(nullptr), m_pLast(nullptr), m_nBlockSize(blockSize > 0 ? blockSize : 1),
	  m_nPreallocate(preallocate > 0 ? preallocate : 0), m_pFreeList(nullptr)
{
	// Every other method dereferences the first block, so the constructor throws without it; a
	// failed preallocation only leaves fewer ready blocks.
	m_pFirst = m_pLast = NewBlock();
	if (m_pFirst == nullptr)
		throw std::bad_alloc();
	for (int i = 0; i < m_nPreallocate; i++) {
		TBlock *block = NewBlock();
		if (block == nullptr)
			break;
		block->pNext = m_pFreeList;
		m_pFreeList = block;
	}
}

CCacheList::~CCacheList()
{
	FreeChain(m_pFirst);
	FreeChain(m_pFreeList);
}

CCacheList::TBlock *CCacheList::NewBlock()
{
	TBlock *block = new (std::nothrow) TBlock;
	if (block == nullptr)
		return nullptr;
	// Not cleared: only stored bytes are ever read back. Pages never written then cost
	// neither time nor memory, also when the allocator hands out memory freed before
	// (which calloc clears: the blocks made ahead for every new session, some 70 MB of
	// request flows and write cache, were all written at each reconnect).
	block->pData = static_cast<char *>(malloc(static_cast<size_t>(m_nBlockSize)));
	if (block->pData == nullptr) {
		delete block;
		return nullptr;
	}
	block->nCapacity = m_nBlockSize;
	block->nUsed = 0;
	block->pRead = block->pData;
	block->pNext = nullptr;
	return block;
}

CCacheList::TBlock *CCacheList::TakeBlock()
{
	if (m_pFreeList != nullptr) {
		TBlock *block = m_pFreeList;
		m_pFreeList = block->pNext;
		block->nUsed = 0;
		block->pRead = block->pData;
		block->pNext = nullptr;
		return block;
	}
	return NewBlock();
}

void CCacheList::Recycle(TBlock *block)
{
	block->nUsed = 0;
	block->pRead = block->pData;
	block->pNext = m_pFreeList;
	m_pFreeList = block;
}

void CCacheList::FreeChain(TBlock *block)
{
	while (block != nullptr) {
		TBlock *next = block->pNext;
		free(block->pData);
		delete block;
		block = next;
	}
}

char *CCacheList::PushBack(const void *data, int len)
{
	if (len < 0 || len > m_nBlockSize || (data == nullptr && len > 0))
		return nullptr;
	TBlock *block = m_pLast;
	char *storedEnd = block->pRead + block->nUsed;
	// A record needs contiguous room after the stored bytes. An empty block is rewound instead of
	// replaced: with block size 100, pushing 60 and popping 60 leaves pRead at 60 with nothing
	// stored, and a push of 50 then rewinds to the start.
	if (block->pData + block->nCapacity - storedEnd < len) {
		if (block->nUsed == 0) {
			block->pRead = block->pData;
		} else {
			block = TakeBlock();
			if (block == nullptr)
				return nullptr;
			// The chain changes only after allocation succeeded, so a failure leaves it as it was.
			m_pLast->pNext = block;
			m_pLast = block;
		}
		storedEnd = block->pRead + block->nUsed;
	}
	if (len > 0)
		memcpy(storedEnd, data, len);
	block->nUsed += len;
	return storedEnd;
}

char *CCacheList::GetData(int *len)
{
	if (len == nullptr || m_pFirst->nUsed <= 0)
		return nullptr;
	if (*len > m_pFirst->nUsed)
		*len = m_pFirst->nUsed;
	if (*len < 0)
		*len = 0;
	return m_pFirst->pRead;
}

int CCacheList::PopFront(int len)
{
	if (len <= 0)
		return 0;
	TBlock *block = m_pFirst;
	int n = len < block->nUsed ? len : block->nUsed;
	block->pRead += n;
	block->nUsed -= n;
	// The only block stays even when empty; PushBack rewinds it later.
	if (block->nUsed <= 0 && block->pNext != nullptr) {
		m_pFirst = block->pNext;
		Recycle(block);
	}
	return n;
}

bool CCacheList::IsEmpty() const
{
	return m_pFirst->nUsed == 0 || m_pFirst->pRead == nullptr;
}

void CCacheList::Clear()
{
	for (;;) {
		TBlock *block = m_pFirst;
		// Each read pointer moves past its bytes instead of anything being freed; the last block
		// remains as the first.
		block->pRead += block->nUsed;
		block->nUsed = 0;
		if (block->pNext == nullptr)
			break;
		m_pFirst = block->pNext;
		Recycle(block);
	}
}

} // namespace zelvo_zrk
