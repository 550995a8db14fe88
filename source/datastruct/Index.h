// An ordered index of record pointers (an AVL tree) under a caller-given comparison.
// Nodes live in a growing pool and never move; nothing is removed before destruction.
#ifndef ZRK_INDEX_H
#define ZRK_INDEX_H

#include <vector>

namespace zelvo_zrk {

// -1 when a orders before b, 0 when equal, 1 when after.
typedef int (*TCompareFunc)(const void *a, const void *b);

struct CIndexNode
{
	const void *pRecord;
	CIndexNode *pParent;
	CIndexNode *pLeft;
	CIndexNode *pRight;
	int nHeight;
};

class CIndex
{
public:
	explicit CIndex(TCompareFunc compare);
	virtual ~CIndex();
	CIndex(const CIndex &) = delete;
	CIndex &operator=(const CIndex &) = delete;

	// Records that compare equal are all kept, a new one after the existing ones.
	CIndexNode *Insert(const void *record);
	// The first node in index order whose record compares equal to the key, or null.
	CIndexNode *FindFirst(const void *key) const;

	int GetCount() const { return m_nCount; }
	int GetHeight() const { return HeightOf(m_pRoot); }
	CIndexNode *GetRoot() const { return m_pRoot; }

private:
	static int HeightOf(const CIndexNode *node) { return node != nullptr ? node->nHeight : 0; }
	static void UpdateHeight(CIndexNode *node);
	CIndexNode *AllocNode();
	void ReplaceChild(CIndexNode *parent, CIndexNode *oldChild, CIndexNode *newChild);
	CIndexNode *RotateLeft(CIndexNode *p);
	CIndexNode *RotateRight(CIndexNode *p);
	void Rebalance(CIndexNode *from);

	TCompareFunc m_compare;
	CIndexNode *m_pRoot;
	int m_nCount;
	std::vector<CIndexNode *> m_blocks;
	int m_nBlockUsed;
};

} // namespace zelvo_zrk

#endif
