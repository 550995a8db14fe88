/*
 * Walks a read-only flow by id, remembering the flow's phase so that a phase change restarts
 * reading at record 0 before the count is checked.
 */
#include "flow/FlowReader.h"

#include "channelprotocol/Package.h"

namespace zelvo_zrk {

CFlowReader::CFlowReader() : m_pFlow(nullptr), m_nCommPhaseNo(0), m_nNextId(0)
{
}

CFlowReader::~CFlowReader()
{
}

int CFlowReader::AttachFlow(CReadOnlyFlow *flow, int startId)
{
	m_pFlow = flow;
	m_nCommPhaseNo = flow != nullptr ? flow->GetCommPhaseNo() : 0;
	m_nNextId = startId;
	return 0;
}

bool CFlowReader::GetNext(CPackage *package, bool attach)
{
	if (m_pFlow == nullptr || package == nullptr)
		return false;
	uint16_t phase = m_pFlow->GetCommPhaseNo();
	if (phase != m_nCommPhaseNo) {
		m_nCommPhaseNo = phase;
		m_nNextId = 0;
	}
	if (m_nNextId >= m_pFlow->GetCount())
		return false;
	if (attach) {
		const void *data = nullptr;
		int length = m_pFlow->Get(m_nNextId, &data);
		if (length < 0)
			return false;
		m_nNextId++;
		package->AttachBuffer(static_cast<char *>(const_cast<void *>(data)), length);
	} else {
		// The package's current view serves as the buffer, and Truncate then shrinks the view to
		// the record's length.
		int length = m_pFlow->Get(m_nNextId, package->Address(), package->Length());
		if (length < 0)
			return false;
		m_nNextId++;
		package->Truncate(length);
	}
	package->ValidPackage();
	return true;
}

} // namespace zelvo_zrk
