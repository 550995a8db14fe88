// Packages: a window (head to tail) into a shared, reference-counted byte buffer, with
// room kept before the head so that lower protocol layers push their headers in place.
#ifndef ZRK_PACKAGE_H
#define ZRK_PACKAGE_H

namespace zelvo_zrk {

// A byte buffer shared by the packages that view it.
class CPackageBuffer
{
public:
	// A zero-filled buffer of size bytes that the object owns.
	explicit CPackageBuffer(int size);
	~CPackageBuffer();
	CPackageBuffer(const CPackageBuffer &) = delete;
	CPackageBuffer &operator=(const CPackageBuffer &) = delete;

	char *Data() const { return m_pData; }
	int Size() const { return m_nSize; }
	void AddRef() { m_nRefCount++; }
	// Drops one reference; true when none is left (the caller deletes the buffer).
	bool DropRef() { return --m_nRefCount <= 0; }
	int GetRefCount() const { return m_nRefCount; }

private:
	char *m_pData;
	int m_nSize;
	int m_nRefCount;
	bool m_bOwnsData;
};

class CPackage
{
public:
	CPackage();
	virtual ~CPackage();
	CPackage(const CPackage &) = delete;
	CPackage &operator=(const CPackage &) = delete;

	// Id of the upper protocol the package is for; 0 in the base.
	virtual int GetActiveId();
	// Decodes the header at the head: the whole package's length, -1 when more bytes
	// are needed, -2 or below when invalid. The base takes the whole view.
	virtual int ValidPackage();
	// Completes the package's own header before it is sent; 0, or negative on failure.
	virtual int MakePackage();

	// A new zero-filled buffer of capacity + reserve bytes; the view is empty at its end.
	void Allocate(int capacity, int reserve);
	// The whole buffer behind the reserve becomes the view; returns the head (null
	// without a buffer). Follow with Truncate(0) for an empty package.
	char *Reset();
	int Length() const { return static_cast<int>(m_pTail - m_pHead); }
	// Copies len bytes at the tail; false (nothing copied) without room or for a
	// negative length.
	bool Append(const void *data, int len);
	// Grows the view by len bytes at the front; the new head, or null when len is not
	// positive or the room before the head is short.
	char *Push(int len);
	// Removes len bytes at the front; the old head, or null (nothing changes) when len
	// is negative or above Length.
	char *Pop(int len);
	// Keeps the first len bytes of the view; nothing when len is negative or not below
	// Length.
	void Truncate(int len);
	// Shares the other package's buffer and view. A view of memory the other does not
	// own (AttachBuffer) is shared as it is.
	void Attach(CPackage *other);
	// Drops the buffer reference and empties the view.
	void Detach();
	// Views memory the package does not own: head = data, tail = end = data + len. The
	// view may not grow beyond that memory. Nothing for a negative len, or null data with
	// a positive len.
	void AttachBuffer(char *data, int len);

	// References to the package object itself (1 at construction).
	void AddRef() { m_nRefCount++; }
	// Drops one reference and deletes the object when none is left.
	void Release();

	char *Address() const { return m_pHead; }
	char *GetTail() const { return m_pTail; }
	char *GetEnd() const { return m_pEnd; }
	int GetReserve() const { return m_nReserve; }
	// The header length the last ValidPackage decoded; a protocol pops it before passing
	// the package up.
	int GetHeaderLength() const { return m_nHeaderLength; }
	void SetHeaderLength(int length) { m_nHeaderLength = length; }
	// The memory the view may use: the buffer, or the memory given to AttachBuffer.
	char *GetLowBound() const { return m_pLowBound; }
	CPackageBuffer *GetPackageBuffer() const { return m_pBuffer; }

protected:
	// Drops the buffer reference without touching the view.
	void DropBuffer();

	CPackageBuffer *m_pBuffer;
	char *m_pHead;
	char *m_pTail;
	char *m_pEnd;
	int m_nRefCount;
	int m_nReserve;
	int m_nHeaderLength;
	// Lowest address Push may reach.
	char *m_pLowBound;
};

} // namespace zelvo_zrk

#endif
