// Turns one received package into calls of the callback object and lines of the
// response log, by the shape of its answer:
//   response         every record with the package's first RspInfo, the last flag on
//                    the last record of a last package; a line after each call
//   RspInfo only     one call with the first RspInfo; no line
//   notification     the records between package start and end; a line before each call
//   error notification  the same with the first RspInfo
// A response or error notification without a record still calls once, with a null
// record. Each dispatch holds one record and one RspInfo on the stack: nothing is
// allocated per package. Runs on the API object's reactor thread without any lock, so a
// callback may make requests.
#ifndef QORV_RESPONSE_DISPATCH_H
#define QORV_RESPONSE_DISPATCH_H

#include <cstdio>
#include <ctime>

#include "QorvFtdcUserApiStruct.h"
#include "ftdfield/FtdData.h"
#include "ftdprotocol/FTDCPackage.h"
#include "qorvuserapi/QorvFtdcUserApi.h"
#include "qorvuserapi/UserLog.h"

class CResponseDispatch
{
public:
	// spi and responseLog may be null; now is the reactor clock's calendar time, which
	// stamps every log line of the package.
	CResponseDispatch(CQorvFtdcUserSpi *spi, CUserLog *responseLog, time_t now)
		: m_pSpi(spi), m_pLog(responseLog), m_nNow(now), m_bTimeText(false)
	{
		m_szTime[0] = '\0';
	}

	template <class T>
	void Response(zelvo_zrk::CFTDCPackage *package,
		void (CQorvFtdcUserSpi::*callback)(T *, CFTDQorvRspInfoField *, int, bool), const char *name)
	{
		CFTDQorvRspInfoField rspInfoRecord;
		CFTDQorvRspInfoField *rspInfo = ReadRspInfo(package, &rspInfoRecord);
		int requestId = static_cast<int>(package->GetRequestId());
		bool lastPackage = package->GetChain() == zelvo_zrk::FTDC_CHAIN_LAST;
		const zelvo_zrk::CFieldDescribe *describe = zelvo_zrk::GetFtdDescribe<T>();
		T record;
		bool any = false;
		for (zelvo_zrk::CFieldIterator it = package->GetFieldIterator(describe); !it.IsEnd();) {
			it.Retrieve(&record);
			it.Next();
			any = true;
			if (m_pSpi != nullptr)
				(m_pSpi->*callback)(&record, rspInfo, requestId, lastPackage && it.IsEnd());
			WriteLogLine(name, true, rspInfo, describe, &record);
		}
		if (!any && m_pSpi != nullptr)
			(m_pSpi->*callback)(nullptr, rspInfo, requestId, true);
	}

	void RspInfoOnly(zelvo_zrk::CFTDCPackage *package,
		void (CQorvFtdcUserSpi::*callback)(CFTDQorvRspInfoField *, int, bool))
	{
		if (m_pSpi == nullptr)
			return;
		CFTDQorvRspInfoField rspInfoRecord;
		CFTDQorvRspInfoField *rspInfo = ReadRspInfo(package, &rspInfoRecord);
		(m_pSpi->*callback)(rspInfo, static_cast<int>(package->GetRequestId()), true);
	}

	template <class T>
	void Notification(zelvo_zrk::CFTDCPackage *package, unsigned short series,
		void (CQorvFtdcUserSpi::*callback)(T *), const char *name)
	{
		int sequenceNo = static_cast<int>(package->GetSequenceNo());
		if (m_pSpi != nullptr)
			m_pSpi->OnPackageStart(series, sequenceNo);
		const zelvo_zrk::CFieldDescribe *describe = zelvo_zrk::GetFtdDescribe<T>();
		T record;
		for (zelvo_zrk::CFieldIterator it = package->GetFieldIterator(describe); !it.IsEnd(); it.Next()) {
			it.Retrieve(&record);
			WriteLogLine(name, false, nullptr, describe, &record);
			if (m_pSpi != nullptr)
				(m_pSpi->*callback)(&record);
		}
		if (m_pSpi != nullptr)
			m_pSpi->OnPackageEnd(series, sequenceNo);
	}

	template <class T>
	void ErrNotification(zelvo_zrk::CFTDCPackage *package, unsigned short series,
		void (CQorvFtdcUserSpi::*callback)(T *, CFTDQorvRspInfoField *), const char *name)
	{
		int sequenceNo = static_cast<int>(package->GetSequenceNo());
		if (m_pSpi != nullptr)
			m_pSpi->OnPackageStart(series, sequenceNo);
		CFTDQorvRspInfoField rspInfoRecord;
		CFTDQorvRspInfoField *rspInfo = ReadRspInfo(package, &rspInfoRecord);
		const zelvo_zrk::CFieldDescribe *describe = zelvo_zrk::GetFtdDescribe<T>();
		T record;
		bool any = false;
		for (zelvo_zrk::CFieldIterator it = package->GetFieldIterator(describe); !it.IsEnd(); it.Next()) {
			it.Retrieve(&record);
			any = true;
			WriteLogLine(name, true, rspInfo, describe, &record);
			if (m_pSpi != nullptr)
				(m_pSpi->*callback)(&record, rspInfo);
		}
		if (m_pSpi != nullptr) {
			if (!any)
				(m_pSpi->*callback)(nullptr, rspInfo);
			m_pSpi->OnPackageEnd(series, sequenceNo);
		}
	}

	// One response-log line, when a log is open (the one open at this moment: a callback
	// may have opened another since the package began): the time, the name, with withRspInfo
	// the RspInfo's ErrorID and ErrorMsg (or ",," without one), the record's dump with
	// secret members empty, a line feed; flushed at once.
	void WriteLogLine(const char *name, bool withRspInfo, const CFTDQorvRspInfoField *rspInfo,
		const zelvo_zrk::CFieldDescribe *describe, const void *record);

	// The package's first RspInfo unpacked into the record, or null when it has none.
	static CFTDQorvRspInfoField *ReadRspInfo(zelvo_zrk::CFTDCPackage *package, CFTDQorvRspInfoField *record);

private:
	CQorvFtdcUserSpi *m_pSpi;
	CUserLog *m_pLog;
	time_t m_nNow;
	bool m_bTimeText;
	char m_szTime[32];
};

// Writes the time of a request- or response-log line: the clock in local time as
// "%Y%m%d %H:%M:%S" (17 characters) into text (at least 18 bytes).
void FormatLogTime(time_t now, char *text, size_t size);

#endif
