/*
 * Implements a package as a view (head to tail) into a reference-counted buffer, with a low bound
 * that limits how far Push may reach and an end that limits Append. Allocate sets head, tail and
 * end at the buffer's end; Reset then moves the head to the reserve offset and the tail to the
 * end. Attach adds a reference to the other buffer and drops its own. DropBuffer deletes a buffer
 * once its count reaches zero. The package object has its own separate count, which Release ends.
 */
#include "channelprotocol/Package.h"

#include <cstdlib>
#include <cstring>

namespace zelvo_zrk {

CPackageBuffer::CPackageBuffer(int size)
	: m_pData(nullptr), m_nSize(size < 0 ? 0 : size), m_nRefCount(1), m_bOwnsData(true)
{
	// calloc leaves untouched pages to the kernel's zero pages.
	m_pData = static_cast<char *>(calloc(m_nSize > 0 ? m_nSize : 1, 1));
	// A size of 0 still asks calloc for one byte, so a null result can only mean a failed
	// allocation, and that ends the process.
	if (m_pData == nullptr)
		abort();
}

CPackageBuffer::~CPackageBuffer()
{
	if (m_bOwnsData)
		free(m_pData);
}

CPackage::CPackage()
	: m_pBuffer(nullptr), m_pHead(nullptr), m_pTail(nullptr), m_pEnd(nullptr), m_nRefCount(1), m_nReserve(0),
	  m_nHeaderLength(0), m_pLowBound(nullptr)
{
}

CPackage::~CPackage()
{
	DropBuffer();
}

int CPackage::GetActiveId()
{
	return 0;
}

int CPackage::ValidPackage()
{
	m_nHeaderLength = 0;
	return Length();
}

int CPackage::MakePackage()
{
	return 0;
}

void CPackage::DropBuffer()
{
	if (m_pBuffer != nullptr && m_pBuffer->DropRef())
		delete m_pBuffer;
	m_pBuffer = nullptr;
}

void CPackage::Allocate(int capacity, int reserve)
{
	if (capacity < 0)
		capacity = 0;
	if (reserve < 0)
		reserve = 0;
	// The old buffer reference is dropped first, so it is not lost when the pointer is replaced.
	Detach();
	m_pBuffer = new CPackageBuffer(capacity + reserve);
	m_nReserve = reserve;
	m_pLowBound = m_pBuffer->Data();
	// Example: Allocate(100, 16) gives 116 bytes with head, tail and end at Data+116; Reset then
	// moves the head to Data+16.
	m_pHead = m_pTail = m_pEnd = m_pBuffer->Data() + m_pBuffer->Size();
}

char *CPackage::Reset()
{
	if (m_pBuffer == nullptr)
		return nullptr;
	char *start = m_pBuffer->Data();
	// Clamped so the head never lies past the end.
	int reserve = m_nReserve <= m_pBuffer->Size() ? m_nReserve : m_pBuffer->Size();
	m_pLowBound = start;
	m_pEnd = start + m_pBuffer->Size();
	m_pHead = start + reserve;
	m_pTail = m_pEnd;
	return m_pHead;
}

bool CPackage::Append(const void *data, int len)
{
	// Room is checked before anything else, so the tail never passes the end.
	if (len < 0 || m_pEnd - m_pTail < len)
		return false;
	if (len == 0)
		return true;
	if (data == nullptr)
		return false;
	// memmove also copies correctly when data overlaps this buffer.
	memmove(m_pTail, data, len);
	m_pTail += len;
	return true;
}

char *CPackage::Push(int len)
{
	// A null head means there is no view; the room available is the head minus the low bound.
	if (len <= 0 || m_pHead == nullptr || m_pHead - m_pLowBound < len)
		return nullptr;
	m_pHead -= len;
	return m_pHead;
}

char *CPackage::Pop(int len)
{
	if (len < 0 || Length() < len)
		return nullptr;
	char *old = m_pHead;
	m_pHead += len;
	return old;
}

void CPackage::Truncate(int len)
{
	if (len >= 0 && len < Length())
		m_pTail = m_pHead + len;
}

void CPackage::Attach(CPackage *other)
{
	if (other == nullptr || other == this)
		return;
	// The reference is added before DropBuffer, so a buffer both packages share cannot reach zero
	// and be freed in between.
	CPackageBuffer *buffer = other->m_pBuffer;
	if (buffer != nullptr)
		buffer->AddRef();
	DropBuffer();
	m_pBuffer = buffer;
	m_pHead = other->m_pHead;
	m_pTail = other->m_pTail;
	m_pEnd = other->m_pEnd;
	m_pLowBound = other->m_pLowBound;
}

void CPackage::Detach()
{
	DropBuffer();
	m_pHead = m_pTail = m_pEnd = m_pLowBound = nullptr;
}

void CPackage::AttachBuffer(char *data, int len)
{
	if (len < 0 || (data == nullptr && len > 0))
		return;
	m_pHead = m_pLowBound = data;
	m_pTail = m_pEnd = data + len;
}

void CPackage::Release()
{
	if (--m_nRefCount < 1)
		delete this;
}

} // namespace zelvo_zrk
