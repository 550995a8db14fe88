/*
 * Sits between XMP below and the upper protocols above, in both directions, with two work packages
 * of its own. Push looks up the method set for the upper id and sends either the coding package or
 * the upper's own bytes with a header pushed in front. OnRecvPackage expands a coded content into
 * the expansion package and routes that package instead of the received one. Each call overwrites
 * whatever the previous call left in these work packages.
 */
#include "compressprotocol/CompressProtocol.h"

#include "compressprotocol/CompressUtil.h"
#include "event/EventIds.h"
#include "event/EventMonitor.h"

namespace zelvo_zrk {

CCompressProtocol::CCompressProtocol(CReactor *reactor)
	: CProtocol(reactor, COMPRESS_HEADER_LENGTH, new CCompressPackage, new CCompressPackage)
{
	// The front room leaves space for the 2-byte header that is pushed after coding or expanding.
	m_ExpansionPackage.Allocate(COMPRESS_WORK_CAPACITY, COMPRESS_WORK_RESERVE);
	m_CodingPackage.Allocate(COMPRESS_WORK_CAPACITY, COMPRESS_WORK_RESERVE);
}

CCompressProtocol::~CCompressProtocol()
{
}

void CCompressProtocol::AddCompressMethod(uint8_t method, uint8_t upperId)
{
	m_methods.push_back(std::make_pair(method, upperId));
}

uint8_t CCompressProtocol::GetCompressMethod(uint8_t upperId) const
{
	// A linear scan: the first entry for an upper id wins, and later entries for the same id are
	// never reached.
	for (const auto &entry : m_methods) {
		if (entry.second == upperId)
			return entry.first;
	}
	return COMPRESS_METHOD_NONE;
}

int CCompressProtocol::Push(CPackage *package, CProtocol *upper)
{
	uint8_t id = static_cast<uint8_t>(upper->GetProtocolId());
	int length = package->Length();
	// Coding doubles a package at worst: one that might not fit the coding package goes
	// out plain.
	if (GetCompressMethod(id) == COMPRESS_METHOD_ZERO_RUN_LENGTH && length <= COMPRESS_WORK_CAPACITY / 2) {
		m_CodingPackage.Reset();
		// On entry this is the room in the coding package; Compress replaces it with the coded
		// length.
		unsigned int coded = static_cast<unsigned int>(m_CodingPackage.Length());
		ZeroRunLength::Compress(reinterpret_cast<const unsigned char *>(package->Address()),
			static_cast<unsigned int>(length), reinterpret_cast<unsigned char *>(m_CodingPackage.Address()), &coded);
		// For example, 100 bytes that code to 40 go out coded; when coding saves nothing, the
		// plain path below runs.
		if (static_cast<int>(coded) < length) {
			m_CodingPackage.Truncate(static_cast<int>(coded));
			m_CodingPackage.EncodeHeader(id, COMPRESS_METHOD_ZERO_RUN_LENGTH);
			return Send(&m_CodingPackage);
		}
	}
	// Plain: the send package borrows the upper's bytes, so the header lands in their front room;
	// Detach lets them go after the send.
	CCompressPackage *send = static_cast<CCompressPackage *>(m_pSendPackage);
	send->Attach(package);
	send->EncodeHeader(id, COMPRESS_METHOD_NONE);
	int rc = Send(send);
	send->Detach();
	return rc;
}

int CCompressProtocol::OnRecvPackage(CPackage *package)
{
	CCompressPackage *received = static_cast<CCompressPackage *>(package);
	// Both values are kept so the same header can be written in front of the expanded content.
	uint8_t upperId = received->GetUpperId();
	uint8_t method = received->GetMethod();
	if (method != COMPRESS_METHOD_ZERO_RUN_LENGTH)
		return CProtocol::OnRecvPackage(package);

	m_ExpansionPackage.Reset();
	package->Pop(COMPRESS_HEADER_LENGTH);
	// The room available for expansion; a content needing more makes Decompress return -1, and the
	// package is dropped.
	unsigned int expanded = static_cast<unsigned int>(m_ExpansionPackage.Length());
	int rc = ZeroRunLength::Decompress(reinterpret_cast<const unsigned char *>(package->Address()),
		static_cast<unsigned int>(package->Length()), reinterpret_cast<unsigned char *>(m_ExpansionPackage.Address()),
		&expanded);
	if (rc != 0) {
		g_EventMonitor.ReportEvent(LOG_WARNING, "zrk_frame",
			"%s, content can not be expanded, result [%d], coded length [%d]", "zelvo_zrk::CCompressProtocol::OnRecvPackage",
			rc, package->Length());
		OnRecvErrorPackage(package);
		return -2;
	}
	m_ExpansionPackage.Truncate(static_cast<int>(expanded));
	// The header is put back so that CProtocol routes the expanded content by its UpperId;
	// ValidPackage then points m_pHeader at it.
	m_ExpansionPackage.EncodeHeader(upperId, method);
	m_ExpansionPackage.ValidPackage();
	return CProtocol::OnRecvPackage(&m_ExpansionPackage);
}

int CCompressProtocol::OnRecvErrorPackage(CPackage *)
{
	RaiseEvent(EVENT_FTDC_PACKAGE_ERROR, 0);
	return 0;
}

} // namespace zelvo_zrk
