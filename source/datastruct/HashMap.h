// A chained hash map from an integer key to a pointer. Nodes live in a growing pool,
// never move, and removed nodes are reused first.
#ifndef ZRK_HASH_MAP_H
#define ZRK_HASH_MAP_H

#include <cstddef>
#include <vector>

namespace zelvo_zrk {

// The key is its own hash.
struct HashInt
{
	template <class K>
	unsigned int operator()(const K &key) const
	{
		return static_cast<unsigned int>(key);
	}
};

template <class K, class V, class HashFunc = HashInt>
class CHashMap
{
public:
	struct TNode
	{
		K key;
		V value;
		TNode *pNext;
	};

	explicit CHashMap(int bucketCount)
		: m_nBucketCount(bucketCount > 0 ? bucketCount : 1), m_pFreeList(nullptr), m_nCount(0), m_nBlockUsed(0)
	{
		m_pBuckets = new TNode *[m_nBucketCount]();
	}

	virtual ~CHashMap()
	{
		delete[] m_pBuckets;
		for (TNode *block : m_blocks)
			delete[] block;
	}

	CHashMap(const CHashMap &) = delete;
	CHashMap &operator=(const CHashMap &) = delete;

	// Adds an entry; an existing entry with the same key stays behind the new one.
	void Insert(const K &key, const V &value)
	{
		TNode *node = AllocNode();
		node->key = key;
		node->value = value;
		TNode **bucket = &m_pBuckets[BucketOf(key)];
		node->pNext = *bucket;
		*bucket = node;
		++m_nCount;
	}

	// The most recently inserted value of the key, or a value-initialised V (null).
	V Find(const K &key) const
	{
		for (TNode *node = m_pBuckets[BucketOf(key)]; node != nullptr; node = node->pNext) {
			if (node->key == key)
				return node->value;
		}
		return V();
	}

	void Remove(const K &key)
	{
		TNode **link = &m_pBuckets[BucketOf(key)];
		for (TNode *node = *link; node != nullptr; link = &node->pNext, node = node->pNext) {
			if (node->key == key) {
				*link = node->pNext;
				node->pNext = m_pFreeList;
				m_pFreeList = node;
				--m_nCount;
				return;
			}
		}
	}

	int GetCount() const { return m_nCount; }
	int GetBucketCount() const { return m_nBucketCount; }
	// Head of a bucket's chain, for walking every entry in bucket order.
	TNode *GetBucket(int index) const { return m_pBuckets[index]; }

	// Calls visit(key, value) for every entry, in bucket order and chain order.
	template <class F>
	void ForEach(F visit) const
	{
		for (int i = 0; i < m_nBucketCount; i++) {
			for (TNode *node = m_pBuckets[i]; node != nullptr; node = node->pNext)
				visit(node->key, node->value);
		}
	}

private:
	static const int BLOCK_NODES = 64;

	int BucketOf(const K &key) const
	{
		return static_cast<int>(HashFunc()(key) % static_cast<unsigned int>(m_nBucketCount));
	}

	TNode *AllocNode()
	{
		if (m_pFreeList != nullptr) {
			TNode *node = m_pFreeList;
			m_pFreeList = node->pNext;
			return node;
		}
		if (m_blocks.empty() || m_nBlockUsed == BLOCK_NODES) {
			m_blocks.push_back(new TNode[BLOCK_NODES]);
			m_nBlockUsed = 0;
		}
		return &m_blocks.back()[m_nBlockUsed++];
	}

	TNode **m_pBuckets;
	int m_nBucketCount;
	TNode *m_pFreeList;
	int m_nCount;
	std::vector<TNode *> m_blocks;
	int m_nBlockUsed;
};

} // namespace zelvo_zrk

#endif
