#include "qorvuserapi/ResponseDispatch.h"

#include "ftdprotocol/DumpField.h"

using namespace zelvo_zrk;

void FormatLogTime(time_t now, char *text, size_t size)
{
	struct tm local;
	if (localtime_r(&now, &local) == nullptr || strftime(text, size, "%Y%m%d %H:%M:%S", &local) == 0)
		snprintf(text, size, "%s", "00000000 00:00:00");
}

void CResponseDispatch::WriteLogLine(const char *name, bool withRspInfo, const CFTDQorvRspInfoField *rspInfo,
	const CFieldDescribe *describe, const void *record)
{
	if (m_pLog == nullptr)
		return;
	if (!m_bTimeText) {
		FormatLogTime(m_nNow, m_szTime, sizeof(m_szTime));
		m_bTimeText = true;
	}
	fprintf(m_pLog, "%s,%s,", m_szTime, name);
	if (withRspInfo) {
		if (rspInfo != nullptr) {
			// A server text that fills its member without a NUL stops at the member's end.
			fprintf(m_pLog, "%d,%.*s,", rspInfo->ErrorID, static_cast<int>(sizeof(rspInfo->ErrorMsg)),
				rspInfo->ErrorMsg);
		} else {
			fputs(",,", m_pLog);
		}
	}
	DumpField(record, describe, m_pLog);
	fputc('\n', m_pLog);
	fflush(m_pLog);
}

CFTDQorvRspInfoField *CResponseDispatch::ReadRspInfo(CFTDCPackage *package, CFTDQorvRspInfoField *record)
{
	return package->GetSingleField(&g_CFTDQorvRspInfoFieldDescribe, record) > 0 ? record : nullptr;
}
