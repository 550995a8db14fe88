/*
 * Formats the stamp of response-log lines and writes one line per call, and unpacks a package's
 * first RspInfo; the header's templates call both for each record.
 */
#include "qorvuserapi/ResponseDispatch.h"

#include "ftdprotocol/DumpField.h"
#include "platform/ForkGate.h"

using namespace zelvo_zrk;

void FormatLogTime(time_t now, char *text, size_t size)
{
	// A clock that cannot be formatted still yields 17 characters, so every line keeps its column
	// layout.
	if (!PlatformFormatLocalTime(now, "%Y%m%d %H:%M:%S", text, size))
		snprintf(text, size, "%s", "00000000 00:00:00");
}

void CResponseDispatch::WriteLogLine(const char *name, bool withRspInfo, const CFTDQorvRspInfoField *rspInfo,
	const CFieldDescribe *describe, const void *record)
{
	if (m_pLog == nullptr || !m_pLog->IsOpen())
		return;
	// Formatted once, on the first line written, so all lines of one package share one stamp.
	if (!m_bTimeText) {
		FormatLogTime(m_nNow, m_szTime, sizeof(m_szTime));
		m_bTimeText = true;
	}
	CUserLog::CLine line(m_pLog);
	FILE *file = line.File();
	if (file == nullptr)
		return;
	fprintf(file, "%s,%s,", m_szTime, name);
	if (withRspInfo) {
		if (rspInfo != nullptr) {
			// A server text that fills its member without a NUL stops at the member's end.
			fprintf(file, "%d,%.*s,", rspInfo->ErrorID, static_cast<int>(sizeof(rspInfo->ErrorMsg)),
				rspInfo->ErrorMsg);
		} else {
			// Two empty columns stand in for ErrorID and ErrorMsg, keeping the column count.
			fputs(",,", file);
		}
	}
	DumpField(record, describe, file);
	fputc('\n', file);
}

CFTDQorvRspInfoField *CResponseDispatch::ReadRspInfo(CFTDCPackage *package, CFTDQorvRspInfoField *record)
{
	// The result points at the caller's record, so it lives only as long as that record.
	return package->GetSingleField(&g_CFTDQorvRspInfoFieldDescribe, record) > 0 ? record : nullptr;
}
