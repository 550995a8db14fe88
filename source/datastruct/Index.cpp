/*
 * Keeps records in an AVL tree ordered by the compare function, with nodes taken from blocks of
 * 256 that are only freed along with the index. Insert descends the tree, hangs the node as a leaf
 * and calls Rebalance, which climbs towards the root and rotates wherever one side is two levels
 * taller. Equal records go right, so FindFirst, which keeps going left on a match, returns the
 * earliest inserted of them.
 */
#include "datastruct/Index.h"

#include <algorithm>

#include "event/FatalStop.h"

namespace zelvo_zrk {

namespace {
const int INDEX_BLOCK_NODES = 256;
} // namespace

CIndex::CIndex(TCompareFunc compare) : m_compare(compare), m_pRoot(nullptr), m_nCount(0), m_nBlockUsed(0)
{
}

CIndex::~CIndex()
{
	for (CIndexNode *block : m_blocks)
		delete[] block;
}

CIndexNode *CIndex::AllocNode()
{
	if (m_blocks.empty() || m_nBlockUsed == INDEX_BLOCK_NODES) {
		m_blocks.push_back(new CIndexNode[INDEX_BLOCK_NODES]);
		m_nBlockUsed = 0;
	}
	return &m_blocks.back()[m_nBlockUsed++];
}

void CIndex::UpdateHeight(CIndexNode *node)
{
	node->nHeight = std::max(HeightOf(node->pLeft), HeightOf(node->pRight)) + 1;
}

void CIndex::ReplaceChild(CIndexNode *parent, CIndexNode *oldChild, CIndexNode *newChild)
{
	if (parent == nullptr)
		m_pRoot = newChild;
	else if (parent->pLeft == oldChild)
		parent->pLeft = newChild;
	else
		parent->pRight = newChild;
	if (newChild != nullptr)
		newChild->pParent = parent;
}

// R, p's right child, takes p's place; p becomes R's left child.
CIndexNode *CIndex::RotateLeft(CIndexNode *p)
{
	CIndexNode *r = p->pRight;
	ReplaceChild(p->pParent, p, r);
	p->pRight = r->pLeft;
	if (p->pRight != nullptr)
		p->pRight->pParent = p;
	r->pLeft = p;
	p->pParent = r;
	// Heights are updated from the bottom up: p comes first, because r's new height depends on it.
	UpdateHeight(p);
	UpdateHeight(r);
	return r;
}

CIndexNode *CIndex::RotateRight(CIndexNode *p)
{
	CIndexNode *l = p->pLeft;
	ReplaceChild(p->pParent, p, l);
	p->pLeft = l->pRight;
	if (p->pLeft != nullptr)
		p->pLeft->pParent = p;
	l->pRight = p;
	p->pParent = l;
	UpdateHeight(p);
	UpdateHeight(l);
	return l;
}

void CIndex::Rebalance(CIndexNode *p)
{
	while (p != nullptr) {
		// The parent is saved first, because a rotation below re-parents p.
		CIndexNode *r = p->pParent;
		int a = HeightOf(p->pLeft);
		int b = HeightOf(p->pRight);
		if (a - b < 2 && b - a < 2) {
			int height = std::max(a, b) + 1;
			// An unchanged height cannot change any ancestor's height, so the climb ends here.
			if (height == p->nHeight)
				return;
			p->nHeight = height;
		} else if (b - a >= 2) {
			CIndexNode *right = p->pRight;
			// A right child that leans left is turned right first, making a double rotation; for
			// example, inserting 1, 3, 2 rotates 2 above 3, then 2 above 1, leaving 2 on top.
			if (HeightOf(right->pRight) < HeightOf(right->pLeft))
				RotateRight(right);
			RotateLeft(p);
		} else {
			CIndexNode *left = p->pLeft;
			if (HeightOf(left->pLeft) < HeightOf(left->pRight))
				RotateLeft(left);
			RotateRight(p);
		}
		p = r;
	}
}

CIndexNode *CIndex::Insert(const void *record)
{
	CIndexNode *node = AllocNode();
	node->pRecord = record;
	node->pParent = nullptr;
	node->pLeft = nullptr;
	node->pRight = nullptr;
	node->nHeight = 1;
	++m_nCount;
	if (m_pRoot == nullptr) {
		m_pRoot = node;
		return node;
	}
	CIndexNode *current = m_pRoot;
	for (;;) {
		// Ties go right, after the existing equal records.
		if (m_compare(record, current->pRecord) < 0) {
			if (current->pLeft == nullptr) {
				current->pLeft = node;
				break;
			}
			current = current->pLeft;
		} else {
			if (current->pRight == nullptr) {
				current->pRight = node;
				break;
			}
			current = current->pRight;
		}
	}
	node->pParent = current;
	Rebalance(current);
	return node;
}

CIndexNode *CIndex::FindFirst(const void *key) const
{
	CIndexNode *found = nullptr;
	CIndexNode *node = m_pRoot;
	while (node != nullptr) {
		// The arguments are in the opposite order from Insert, and only -1, 0 and 1 are accepted.
		switch (m_compare(node->pRecord, key)) {
		case -1:
			node = node->pRight;
			break;
		case 0:
			found = node;
			node = node->pLeft;
			break;
		case 1:
			node = node->pLeft;
			break;
		default:
			// The comparison is the library's own code: any other answer is a bug.
			ZRK_DESIGN_ERROR("false");
		}
	}
	return found;
}

} // namespace zelvo_zrk
