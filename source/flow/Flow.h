// Flows: numbered sequences of byte records. Ids start at 0 and are given out in order
// by Append; a reader asks for a record by id. A change of the communication phase
// starts the numbering again.
#ifndef ZRK_FLOW_H
#define ZRK_FLOW_H

#include <cstdint>

namespace zelvo_zrk {

class CReadOnlyFlow
{
public:
	virtual ~CReadOnlyFlow() {}
	// The number of records: the next id to be given.
	virtual int GetCount() = 0;
	virtual uint16_t GetCommPhaseNo() = 0;
	// Points data at the record and returns its length, or -1.
	virtual int Get(int id, const void **data) = 0;
	// Copies the record into the buffer and returns its length, or -1.
	virtual int Get(int id, void *buffer, int length) = 0;
};

class CFlow : public CReadOnlyFlow
{
public:
	virtual void SetCommPhaseNo(uint16_t phase) = 0;
	// Keeps only the first count records.
	virtual bool Truncate(int count) = 0;
	// The new record's id, or -1.
	virtual int Append(const void *data, int length) = 0;
	// The address of a count the flow keeps, or null.
	virtual int *GetCountAddress() = 0;
};

} // namespace zelvo_zrk

#endif
