// Reads a flow record by record into a package, following the flow's communication
// phase: a new phase starts the reader again at record 0.
#ifndef ZRK_FLOW_READER_H
#define ZRK_FLOW_READER_H

#include <cstdint>

#include "flow/Flow.h"

namespace zelvo_zrk {

class CPackage;

class CFlowReader
{
public:
	CFlowReader();
	virtual ~CFlowReader();

	// Reads the flow from startId on; returns 0.
	int AttachFlow(CReadOnlyFlow *flow, int startId);
	// The next record into the package, then the package's ValidPackage. Attach mode
	// views the record in place; copy mode copies it into the package's current view
	// (reset it to its full capacity first). False when no record is left or the read
	// fails (the next id stays).
	bool GetNext(CPackage *package, bool attach);
	void SetId(int id) { m_nNextId = id; }
	// After a successful GetNext: the id just read plus one.
	int GetId() const { return m_nNextId; }
	CReadOnlyFlow *GetFlow() const { return m_pFlow; }

private:
	CReadOnlyFlow *m_pFlow;
	uint16_t m_nCommPhaseNo;
	int m_nNextId;
};

} // namespace zelvo_zrk

#endif
