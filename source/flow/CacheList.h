// A FIFO of bytes kept in blocks of a fixed size. A record pushed at the back is never
// split across blocks; bytes leave at the front. Emptied blocks go to a free list and are
// reused; blocks are freed only by the destructor.
#ifndef ZRK_CACHE_LIST_H
#define ZRK_CACHE_LIST_H

namespace zelvo_zrk {

class CCacheList
{
public:
	// blockSize: bytes per block (the largest record); preallocate: blocks kept ready in
	// the free list besides the first.
	CCacheList(int blockSize, int preallocate);
	virtual ~CCacheList();
	CCacheList(const CCacheList &) = delete;
	CCacheList &operator=(const CCacheList &) = delete;

	// Stores a copy of len bytes at the back and returns it; null, with nothing changed,
	// when len is negative or longer than a block (or a block cannot be allocated).
	char *PushBack(const void *data, int len);
	// The stored bytes of the first block: *len becomes min(*len, bytes there); null when
	// the list is empty.
	char *GetData(int *len);
	// Removes up to len bytes of the first block; returns how many.
	int PopFront(int len);
	bool IsEmpty() const;
	// Discards every stored byte; the blocks stay for reuse.
	void Clear();

	int GetBlockSize() const { return m_nBlockSize; }

private:
	struct TBlock
	{
		int nCapacity;
		char *pData;
		int nUsed;
		char *pRead;
		TBlock *pNext;
	};

	TBlock *NewBlock();
	// A free-list block (reset) or a new one; null when none can be allocated.
	TBlock *TakeBlock();
	void Recycle(TBlock *block);
	static void FreeChain(TBlock *block);

	TBlock *m_pFirst;
	TBlock *m_pLast;
	int m_nBlockSize;
	int m_nPreallocate;
	TBlock *m_pFreeList;
};

} // namespace zelvo_zrk

#endif
