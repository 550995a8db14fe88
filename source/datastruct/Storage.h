// Copies of records at stable addresses, with any number (up to 10) of indexes over them.
#ifndef ZRK_STORAGE_H
#define ZRK_STORAGE_H

#include <vector>

#include "datastruct/Index.h"

namespace zelvo_zrk {

const int STORAGE_MAX_INDEXES = 10;

template <class T>
class CStorage
{
public:
	CStorage() : m_nIndexCount(0), m_nBlockUsed(0), m_nCount(0)
	{
		for (int i = 0; i < STORAGE_MAX_INDEXES; i++)
			m_pIndexes[i] = nullptr;
	}

	virtual ~CStorage()
	{
		for (int i = 0; i < m_nIndexCount; i++)
			delete m_pIndexes[i];
		for (T *block : m_blocks)
			delete[] block;
	}

	CStorage(const CStorage &) = delete;
	CStorage &operator=(const CStorage &) = delete;

	// Takes ownership of the index; false (and the index is deleted) when 10 exist.
	bool AddIndex(CIndex *index)
	{
		if (m_nIndexCount >= STORAGE_MAX_INDEXES) {
			delete index;
			return false;
		}
		m_pIndexes[m_nIndexCount++] = index;
		return true;
	}

	// Copies the record into the pool, indexes the copy and returns it. The copy keeps
	// its address for the life of the storage.
	T *Add(const T &record)
	{
		if (m_blocks.empty() || m_nBlockUsed == BLOCK_RECORDS) {
			m_blocks.push_back(new T[BLOCK_RECORDS]);
			m_nBlockUsed = 0;
		}
		T *copy = &m_blocks.back()[m_nBlockUsed++];
		*copy = record;
		++m_nCount;
		for (int i = 0; i < m_nIndexCount; i++)
			m_pIndexes[i]->Insert(copy);
		return copy;
	}

	CIndex *GetIndex(int i) const { return (i >= 0 && i < m_nIndexCount) ? m_pIndexes[i] : nullptr; }
	int GetIndexCount() const { return m_nIndexCount; }
	int GetCount() const { return m_nCount; }

private:
	static const int BLOCK_RECORDS = 64;

	int m_nIndexCount;
	CIndex *m_pIndexes[STORAGE_MAX_INDEXES];
	std::vector<T *> m_blocks;
	int m_nBlockUsed;
	int m_nCount;
};

} // namespace zelvo_zrk

#endif
