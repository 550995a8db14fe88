// What the user API tests share: a scratch flow path, the object made and released the
// way the facades do it, files read and written whole, and FTDC packages built as a
// front sends them.
#ifndef TESTS_QORVUSERAPI_USER_API_TEST_SUPPORT_H
#define TESTS_QORVUSERAPI_USER_API_TEST_SUPPORT_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ftdfield/FtdData.h"
#include "ftdprotocol/FTDCPackage.h"
#include "qorvuserapi/FtdcUserApiImplBase.h"
#include "qorvuserapi/QorvFtdcUserApi.h"
#include "support/TestFiles.h"

inline bool FileExists(const std::string &path)
{
	return access(path.c_str(), F_OK) == 0;
}

// The object as a facade makes it, released through ReleaseFtdcUserApi.
class CUserApiHolder
{
public:
	CUserApiHolder(const std::string &flowPath, const TUserApiProfile &profile = g_TraderApiProfile,
		const char *instanceName = "TraderApi")
		: m_pApi(static_cast<CFtdcUserApiImplBase *>(
			  CQorvFtdcUserApi::CreateFtdcUserApi(flowPath.c_str(), instanceName, profile)))
	{
	}
	~CUserApiHolder() { Release(); }
	CUserApiHolder(const CUserApiHolder &) = delete;
	CUserApiHolder &operator=(const CUserApiHolder &) = delete;

	void Release()
	{
		if (m_pApi != nullptr)
			ReleaseFtdcUserApi(m_pApi);
		m_pApi = nullptr;
	}
	CFtdcUserApiImplBase *operator->() const { return m_pApi; }
	CFtdcUserApiImplBase *Get() const { return m_pApi; }

private:
	CFtdcUserApiImplBase *m_pApi;
};

// A package as it reaches a subscriber or the response callback: header in front.
class CTestPackage : public zelvo_zrk::CFTDCPackage
{
public:
	CTestPackage(uint32_t tid, uint8_t chain = zelvo_zrk::FTDC_CHAIN_LAST, uint16_t series = 0,
		uint32_t sequenceNo = 0)
	{
		Allocate(4000, 1000);
		PreparePackage(tid, chain);
		SetSequenceSeries(series);
		SetSequenceNo(sequenceNo);
	}
	template <class T>
	CTestPackage &Add(const T &record)
	{
		EXPECT_TRUE(AddField(zelvo_zrk::GetFtdDescribe<T>(), &record));
		MakePackage();
		return *this;
	}
};

inline CFTDQorvDisseminationField Dissemination(int series, int sequenceNo)
{
	CFTDQorvDisseminationField field;
	field.SequenceSeries = series;
	field.SequenceNo = sequenceNo;
	return field;
}

inline CFTDQorvApiReqLimitField Limits(int tradePerSecond, int queryPerSecond, int tradeUnfinished,
	int queryUnfinished)
{
	CFTDQorvApiReqLimitField limits;
	limits.TradeMaxPerSec = tradePerSecond;
	limits.QueryMaxPerSec = queryPerSecond;
	limits.TradeUnFinishPerSec = tradeUnfinished;
	limits.QueryUnFinishPerSec = queryUnfinished;
	return limits;
}

// Fills a login answer as a front sends it (series 0).
inline void FillLoginAnswer(CTestPackage *package, const char *tradingDay, int dataCenterID, int errorID,
	const CFTDQorvApiReqLimitField *limits = nullptr)
{
	CFTDQorvRspUserLoginField login;
	snprintf(login.TradingDay, sizeof(login.TradingDay), "%s", tradingDay);
	login.DataCenterID = dataCenterID;
	CFTDQorvRspInfoField rspInfo;
	rspInfo.ErrorID = errorID;
	package->Add(login).Add(rspInfo);
	if (limits != nullptr)
		package->Add(*limits);
}

#endif
