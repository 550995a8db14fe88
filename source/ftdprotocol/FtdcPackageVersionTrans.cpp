/*
 * Converts between FTDC versions using four package buffers that the converter owns. On the way
 * up, a version-10 package passes through unchanged. A newer package is copied into m_UpPackage
 * with only the version-10 part of its header kept. An older one is decoded with the active early
 * revision, and its header values are moved into a version-10 header. Each of the two foreign
 * kinds is logged once per converter. On the way down, the package of the active revision is
 * filled from the version-10 accessors and the content is copied behind it.
 */
#include "ftdprotocol/FtdcPackageVersionTrans.h"

#include <cstring>
#include <endian.h>

#include "event/EventMonitor.h"
#include "event/FatalStop.h"

namespace zelvo_zrk {

using namespace early_revision;

namespace {

const int CONVERT_RESERVE = 1000;
const char *const UP_CHANGE_NAME = "zelvo_zrk::FtdcPackageVersionTrans::ExecUpFtdcPackageChange";

} // namespace

FtdcPackageVersionTrans::FtdcPackageVersionTrans() : m_bNewerLogged(false), m_bEarlyLogged(false)
{
	// Every buffer gets the same content capacity; a package whose content exceeds it makes Append
	// fail and the conversion return null.
	m_UpPackage.Allocate(FTDC_CONVERT_CONTENT_CAPACITY, CONVERT_RESERVE);
	m_VorlanPackage.Allocate(FTDC_CONVERT_CONTENT_CAPACITY, CONVERT_RESERVE);
	m_StockPackage.Allocate(FTDC_CONVERT_CONTENT_CAPACITY, CONVERT_RESERVE);
	m_MdPackage.Allocate(FTDC_CONVERT_CONTENT_CAPACITY, CONVERT_RESERVE);
}

FtdcPackageVersionTrans::~FtdcPackageVersionTrans()
{
}

void FtdcPackageVersionTrans::PrepareUpPackage()
{
	// Emptying the package before pushing a header means content appended next follows a fresh
	// version-10 header, with nothing left from the previous conversion.
	m_UpPackage.Reset();
	m_UpPackage.Truncate(0);
	m_UpPackage.EncodeHeader(m_UpPackage.Push(FTDC_HEADER_LENGTH));
}

CFTDCPackage *FtdcPackageVersionTrans::ExecUpFtdcPackageChange(CFTDCPackage *package, DWORD sessionId)
{
	if (package == nullptr || package->GetHeader() == nullptr)
		return nullptr;
	const TFTDCHeader *header = package->GetHeader();
	int version = header->Version;
	if (version == FTDC_VERSION)
		return package;

	// A newer header is taken to begin with the version-10 layout: for a header FTDC_HEADER_LENGTH
	// + 8 bytes long, the 8 extra bytes are dropped and the content at start + HeaderLength is
	// appended.
	if (version > FTDC_VERSION) {
		if (!m_bNewerLogged) {
			m_bNewerLogged = true;
			g_EventMonitor.ReportEvent(LOG_INFO, "zrk_frame",
				"%s, receive newer ftdc package. myVersion[%d], pkg version[%d], SessionId[0x%08x], pkg "
				"SessionId[0x%08x]",
				UP_CHANGE_NAME, FTDC_VERSION, version, sessionId, be32toh(header->SessionId));
		}
		const char *start = reinterpret_cast<const char *>(header);
		int headerLength = header->HeaderLength;
		int content = be16toh(header->ContentLength);
		// These checks keep the copy inside the view: a header shorter than version 10's, one
		// lying before the buffer, or header plus content running past the tail gives null.
		if (headerLength < FTDC_HEADER_LENGTH || start < package->Address() ||
			package->GetTail() - start < headerLength + content)
			return nullptr;
		PrepareUpPackage();
		TFTDCHeader *out = m_UpPackage.GetHeader();
		memcpy(out, start, FTDC_HEADER_LENGTH);
		if (!m_UpPackage.Append(start + headerLength, content))
			return nullptr;
		// Version and HeaderLength are rewritten after the copy, so the result reads as a plain
		// version-10 package.
		out->Version = FTDC_VERSION;
		out->HeaderLength = FTDC_HEADER_LENGTH;
		m_UpPackage.SetHeaderLength(FTDC_HEADER_LENGTH);
		m_UpPackage.MakePackage();
		return &m_UpPackage;
	}

	if (!m_bEarlyLogged) {
		m_bEarlyLogged = true;
		g_EventMonitor.ReportEvent(LOG_INFO, "zrk_frame",
			"%s, receive vorlan ftdc package. myVersion[%d], pkg version[%d], SessionId[0x%08x], pkg "
			"SessionId[0x%08x]",
			UP_CHANGE_NAME, FTDC_VERSION, version, sessionId, be32toh(header->SessionId));
	}
	PrepareUpPackage();
	// The early layout is not read from the package but taken from the active revision, so every
	// older peer is decoded the same way.
	int revision = GetActiveEarlyRevision();
	int headerLength = EarlyHeaderLength(revision);
	// A zero header length marks an unknown revision, which ends the process.
	if (headerLength == 0) {
		g_EventMonitor.ReportEvent(LOG_ERROR, "zrk_frame", "Error early revision [%d]!!", revision);
		ZRK_EMERGENCY_EXIT("Error early revision !!");
	}
	TEarlyFTDCHeader early;
	if (ReadEarlyPackage(package->Address(), package->Length(), headerLength, &early) <= 0)
		return nullptr;
	TFTDCHeader *out = m_UpPackage.GetHeader();
	// The early header holds host-order values; they go into the version-10 header in big-endian
	// order.
	out->Type = FTDC_TYPE_EARLY;
	out->Chain = early.Chain;
	out->ContentLength = htobe16(early.ContentLength);
	out->SequenceSeries = htobe16(early.SequenceSeries);
	out->TransactionId = htobe32(early.TransactionId);
	out->SequenceNo = htobe32(early.SequenceNo);
	out->RequestId = htobe32(early.RequestId);
	// Extra becomes SessionId for the stock revision and Reserved1 for the md revision; for
	// vorlan, both stay as PrepareUpPackage left them.
	if (revision == EARLY_REVISION_STOCK)
		out->SessionId = htobe32(early.Extra);
	else if (revision == EARLY_REVISION_MD)
		out->Reserved1 = htobe32(early.Extra);
	// Content is read behind the early header for the length that header states.
	if (!m_UpPackage.Append(package->Address() + headerLength, early.ContentLength))
		return nullptr;
	m_UpPackage.SetHeaderLength(FTDC_HEADER_LENGTH);
	m_UpPackage.MakePackage();
	return &m_UpPackage;
}

CEarlyFTDCPackage *FtdcPackageVersionTrans::ExecDownFtdcPackageChange(CFTDCPackage *package)
{
	CEarlyFTDCPackage *early;
	int revision = GetActiveEarlyRevision();
	// The default case exits, so early is always set when the code below runs.
	switch (revision) {
	case EARLY_REVISION_VORLAN:
		early = &m_VorlanPackage;
		break;
	case EARLY_REVISION_STOCK:
		early = &m_StockPackage;
		break;
	case EARLY_REVISION_MD:
		early = &m_MdPackage;
		break;
	default:
		g_EventMonitor.ReportEvent(LOG_ERROR, "zrk_frame", "Error early revision [%d]!!", revision);
		ZRK_EMERGENCY_EXIT("Error early revision !!");
	}
	// The revision is checked first, so an unknown revision ends the process even for a null
	// package.
	if (package == nullptr || package->GetHeader() == nullptr || package->Length() < FTDC_HEADER_LENGTH)
		return nullptr;
	early->Reset();
	early->Truncate(0);
	TEarlyFTDCHeader &out = early->GetEarlyHeader();
	out.Version = EARLY_FTDC_VERSION;
	out.Chain = package->GetChain();
	out.SequenceSeries = package->GetSequenceSeries();
	out.TransactionId = package->GetTID();
	out.SequenceNo = package->GetSequenceNo();
	out.RequestId = package->GetRequestId();
	out.FieldCount = 0;
	out.ContentLength = 0;
	if (revision == EARLY_REVISION_STOCK)
		out.Extra = package->GetSessionId();
	else if (revision == EARLY_REVISION_MD)
		out.Extra = package->GetReserved1();
	else
		out.Extra = 0;
	// Everything behind the version-10 header is copied as it is; the fields are not re-encoded.
	if (!early->Append(package->Address() + FTDC_HEADER_LENGTH, package->Length() - FTDC_HEADER_LENGTH))
		return nullptr;
	return early;
}

} // namespace zelvo_zrk
