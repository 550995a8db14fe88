/*
 * Links layers in two directions: each layer keeps a vector of its lowers, and each lower keeps a
 * chain of its uppers joined through m_pNext. AttachLower adds to both, and DetachLower removes
 * from both, finding the upper in the chain by its protocol id. Send completes the header and
 * calls Push on each lower, and the base Push calls Send again, so a package goes down the stack.
 * HandlePackage shares the incoming view through m_pRecvPackage, lets ValidPackage measure one
 * package, routes it with OnRecvPackage and pops it before looping.
 */
#include "channelprotocol/Protocol.h"

#include <algorithm>

#include "event/EventMonitor.h"

namespace zelvo_zrk {

CProtocol::CProtocol(CReactor *reactor, int headerReserve, CPackage *received, CPackage *send)
	: CEventHandler(reactor), m_pRecvPackage(received), m_pSendPackage(send), m_pUppers(nullptr), m_pNext(nullptr),
	  m_nHeaderReserve(headerReserve), m_nProtocolId(0), m_pDefaultCallback(nullptr), m_pEventTarget(nullptr)
{
}

CProtocol::~CProtocol()
{
	// DetachLower erases the front entry, so this loop always shrinks the vector and ends.
	while (!m_lowers.empty())
		DetachLower(m_lowers.front());
	// Uppers still stacked on this layer must not keep a pointer to it.
	while (m_pUppers != nullptr) {
		// Each upper is unlinked, and this layer is removed from its lowers, so the upper no
		// longer sends down to this layer or asks it IsClosed.
		CProtocol *upper = m_pUppers;
		m_pUppers = upper->m_pNext;
		upper->m_pNext = nullptr;
		upper->m_lowers.erase(std::remove(upper->m_lowers.begin(), upper->m_lowers.end(), this),
			upper->m_lowers.end());
	}
	if (m_pRecvPackage != nullptr)
		m_pRecvPackage->Release();
	if (m_pSendPackage != nullptr)
		m_pSendPackage->Release();
}

void CProtocol::AttachLower(CProtocol *lower, int protocolId)
{
	if (lower == nullptr)
		return;
	m_nProtocolId = protocolId;
	// Example: a layer with an 8-byte header stacked on a lower that reserves 20 ends up reserving
	// 28.
	m_nHeaderReserve += lower->m_nHeaderReserve;
	if (std::find(m_lowers.begin(), m_lowers.end(), lower) != m_lowers.end())
		return;
	m_lowers.push_back(lower);
	// Cleared because this layer becomes the last link of the chain.
	m_pNext = nullptr;
	// Walking link pointers appends at the tail; on an empty chain this writes lower->m_pUppers
	// itself.
	CProtocol **link = &lower->m_pUppers;
	while (*link != nullptr)
		link = &(*link)->m_pNext;
	*link = this;
}

void CProtocol::DetachLower(CProtocol *lower)
{
	auto it = std::find(m_lowers.begin(), m_lowers.end(), lower);
	if (it == m_lowers.end())
		return;
	m_lowers.erase(it);
	lower->RemoveUpper(m_nProtocolId);
}

void CProtocol::RemoveUpper(int protocolId)
{
	// Holding the link instead of the node lets the head of the chain and an inner node be
	// unlinked the same way.
	for (CProtocol **link = &m_pUppers; *link != nullptr; link = &(*link)->m_pNext) {
		if ((*link)->m_nProtocolId == protocolId) {
			CProtocol *removed = *link;
			*link = removed->m_pNext;
			removed->m_pNext = nullptr;
			return;
		}
	}
}

int CProtocol::Send(CPackage *package)
{
	int rc = MakePackage(package);
	if (rc < 0)
		return rc;
	// The lowers' results are not passed back; once MakePackage succeeds, Send returns 0.
	for (CProtocol *lower : m_lowers)
		lower->Push(package, this);
	return 0;
}

int CProtocol::Push(CPackage *package, CProtocol *)
{
	return Send(package);
}

int CProtocol::MakePackage(CPackage *package)
{
	return package->MakePackage();
}

int CProtocol::HandlePackage(CPackage *package, CProtocol *)
{
	int result = 0;
	while (package->Length() > 0) {
		if (IsClosed())
			return -1;
		// The receive package now starts at the current front of the incoming view, sharing its
		// buffer.
		m_pRecvPackage->Attach(package);
		int len = m_pRecvPackage->ValidPackage();
		// -1 means the package is not complete yet: the bytes stay in the incoming view for the
		// next read.
		if (len == -1) {
			m_pRecvPackage->Detach();
			return result;
		}
		// A length of 0 would never consume anything: it is as invalid as a negative one.
		if (len < -1 || len == 0) {
			m_pRecvPackage->Detach();
			OnRecvErrorPackage(package);
			return len < -1 ? len : -2;
		}
		result = OnRecvPackage(m_pRecvPackage);
		if (result < 0) {
			m_pRecvPackage->Detach();
			return result;
		}
		// Example: with 30 bytes in view and len 12, Pop leaves 18 and the loop measures again.
		// Pop fails only when len exceeds Length.
		if (package->Pop(len) == nullptr) {
			m_pRecvPackage->Detach();
			OnRecvErrorPackage(package);
			g_EventMonitor.ReportEvent(LOG_CRITICAL, "protocol",
				"CProtocol::%s, Package pop failed, handle error package, len[%d], PackageLen[%d] !",
				"zelvo_zrk::CProtocol::HandlePackage", len, package->Length());
			return -2;
		}
		m_pRecvPackage->Detach();
	}
	return result;
}

int CProtocol::OnRecvPackage(CPackage *package)
{
	int id = package->GetActiveId();
	for (CProtocol *upper = m_pUppers; upper != nullptr; upper = upper->m_pNext) {
		if (upper->m_nProtocolId == id) {
			package->Pop(package->GetHeaderLength());
			return upper->HandlePackage(package, this);
		}
	}
	if (m_pDefaultCallback != nullptr)
		return m_pDefaultCallback->HandlePackage(package, this);
	return 0;
}

bool CProtocol::IsClosed() const
{
	// A layer with no lowers is the bottom layer; the base version reports it as open.
	return !m_lowers.empty() && m_lowers.front()->IsClosed();
}

int CProtocol::OnRecvErrorPackage(CPackage *)
{
	return 0;
}

void CProtocol::RaiseEvent(int id, uint32_t param)
{
	if (m_pEventTarget != nullptr)
		m_pEventTarget->SendEvent(id, param, static_cast<CProtocol *>(this));
}

} // namespace zelvo_zrk
