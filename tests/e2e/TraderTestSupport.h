// What the end-to-end tests of the trader library share: a log of a callback object's
// calls, a trader callback object that records every call of the exported callback class
// (all 59, written out here by hand in the order of the trader interface), and the API
// object of libqorvtraderapi.so released at the end of a scope.
#ifndef TESTS_E2E_TRADER_TEST_SUPPORT_H
#define TESTS_E2E_TRADER_TEST_SUPPORT_H

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "MdTestSupport.h"
#include "QorvFtdcTraderApi.h"
#include "ftdfield/FtdData.h"
#include "support/DumpText.h"

// One call of a callback object.
struct TTraderCall
{
	std::string Name;
	bool HasRecord = false;
	// The record's text (DumpField) and bytes, when there is a record.
	std::string Record;
	std::string Bytes;
	bool HasRspInfo = false;
	int ErrorID = 0;
	std::string ErrorMsg;
	int RequestId = 0;
	bool Last = false;
	// OnPackageStart/OnPackageEnd: the topic and the sequence number; the connection
	// callbacks: the reason or the time lapse. A notification keeps the topic and
	// number of the package it came in (0 outside a package).
	int Series = 0;
	int SequenceNo = 0;
	int Value = 0;

	template <class T>
	T As() const
	{
		T record;
		if (Bytes.size() == sizeof(T))
			memcpy(static_cast<void *>(&record), Bytes.data(), sizeof(T));
		return record;
	}
	std::string Describe() const
	{
		return Name + "(" + (HasRecord ? Record : std::string("null")) + "," +
			   (HasRspInfo ? std::to_string(ErrorID) + ":" + ErrorMsg : std::string("-")) + "," +
			   std::to_string(RequestId) + (Last ? ",last" : "") + ")";
	}
};

// The calls of a callback object, in order, with helpers that note each shape of
// callback. A notification keeps the topic and number of its package.
class CCallLog
{
public:
	std::vector<TTraderCall> Calls()
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		return m_Calls;
	}
	// The calls of one callback.
	std::vector<TTraderCall> Calls(const std::string &name)
	{
		std::vector<TTraderCall> calls;
		std::lock_guard<std::mutex> guard(m_Lock);
		for (const TTraderCall &call : m_Calls) {
			if (call.Name == name)
				calls.push_back(call);
		}
		return calls;
	}
	int Count(const std::string &name) { return static_cast<int>(Calls(name).size()); }
	// The calls of one topic's packages as "name sequenceNo", in order.
	std::vector<std::string> TopicShape(int series)
	{
		std::vector<std::string> calls;
		for (const TTraderCall &call : Calls()) {
			if (call.Series == series)
				calls.push_back(call.Name + " " + std::to_string(call.SequenceNo));
		}
		return calls;
	}
	// The answer to a request: the calls of the callback with the request id.
	std::vector<TTraderCall> Answers(const std::string &name, int requestId)
	{
		std::vector<TTraderCall> answers;
		for (const TTraderCall &call : Calls(name)) {
			if (call.RequestId == requestId)
				answers.push_back(call);
		}
		return answers;
	}
	// True once the callback was called with the request id and last set.
	bool Answered(const std::string &name, int requestId)
	{
		for (const TTraderCall &call : Answers(name, requestId)) {
			if (call.Last)
				return true;
		}
		return false;
	}
	void Clear()
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		m_Calls.clear();
	}

protected:
	static TTraderCall Plain(const char *name, int value = 0)
	{
		TTraderCall call;
		call.Name = name;
		call.Value = value;
		return call;
	}
	template <class T>
	static void SetRecord(TTraderCall &call, const T *record)
	{
		call.HasRecord = record != nullptr;
		if (record != nullptr) {
			call.Record = Dump(record, zelvo_zrk::GetFtdDescribe<T>());
			call.Bytes.assign(reinterpret_cast<const char *>(record), sizeof(T));
		}
	}
	static void SetRspInfo(TTraderCall &call, const CFTDQorvRspInfoField *rspInfo)
	{
		call.HasRspInfo = rspInfo != nullptr;
		if (rspInfo != nullptr) {
			call.ErrorID = rspInfo->ErrorID;
			call.ErrorMsg.assign(rspInfo->ErrorMsg, strnlen(rspInfo->ErrorMsg, sizeof(rspInfo->ErrorMsg)));
		}
	}
	template <class T>
	static TTraderCall Response(const char *name, const T *record, const CFTDQorvRspInfoField *rspInfo,
		int requestId, bool last)
	{
		TTraderCall call = Plain(name);
		SetRecord(call, record);
		SetRspInfo(call, rspInfo);
		call.RequestId = requestId;
		call.Last = last;
		return call;
	}
	template <class T>
	static TTraderCall Notification(const char *name, const T *record, const CFTDQorvRspInfoField *rspInfo)
	{
		TTraderCall call = Plain(name);
		SetRecord(call, record);
		SetRspInfo(call, rspInfo);
		return call;
	}
	void PackageStart(int series, int sequenceNo)
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		m_nSeries = series;
		m_nSequenceNo = sequenceNo;
		TTraderCall call = Plain("OnPackageStart");
		call.Series = series;
		call.SequenceNo = sequenceNo;
		m_Calls.push_back(call);
	}
	void PackageEnd(int series, int sequenceNo)
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		TTraderCall call = Plain("OnPackageEnd");
		call.Series = series;
		call.SequenceNo = sequenceNo;
		m_Calls.push_back(call);
		m_nSeries = 0;
		m_nSequenceNo = 0;
	}
	void Add(TTraderCall call)
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		if (call.Series == 0 && call.SequenceNo == 0) {
			call.Series = m_nSeries;
			call.SequenceNo = m_nSequenceNo;
		}
		m_Calls.push_back(call);
	}

private:
	std::mutex m_Lock;
	std::vector<TTraderCall> m_Calls;
	int m_nSeries = 0;
	int m_nSequenceNo = 0;
};

// Records every callback in order. OnConnected, when set, runs inside OnFrontConnected
// (on the API object's thread), typically to log in.
class CRecordingTraderSpi : public CQorvFtdcTraderSpi, public CCallLog
{
public:
	std::function<void()> OnConnected;

	void OnFrontConnected() override
	{
		Add(Plain("OnFrontConnected"));
		if (OnConnected)
			OnConnected();
	}
	void OnQryFrontConnected() override { Add(Plain("OnQryFrontConnected")); }
	void OnFrontDisconnected(int nReason) override { Add(Plain("OnFrontDisconnected", nReason)); }
	void OnQryFrontDisconnected(int nReason) override { Add(Plain("OnQryFrontDisconnected", nReason)); }
	void OnHeartBeatWarning(int nTimeLapse) override { Add(Plain("OnHeartBeatWarning", nTimeLapse)); }
	void OnPackageStart(int nTopicID, int nSequenceNo) override { PackageStart(nTopicID, nSequenceNo); }
	void OnPackageEnd(int nTopicID, int nSequenceNo) override { PackageEnd(nTopicID, nSequenceNo); }
	void OnRspError(CFTDQorvRspInfoField *pRspInfo, int nRequestID, bool bIsLast) override
	{
		Add(Response<CFTDQorvRspInfoField>("OnRspError", nullptr, pRspInfo, nRequestID, bIsLast));
	}

#define QORV_E2E_RSP(Name, T)                                                                                      \
	void Name(T *pRecord, CFTDQorvRspInfoField *pRspInfo, int nRequestID, bool bIsLast) override                   \
	{                                                                                                              \
		Add(Response(#Name, pRecord, pRspInfo, nRequestID, bIsLast));                                              \
	}
#define QORV_E2E_RTN(Name, T)                                                                                      \
	void Name(T *pRecord) override { Add(Notification(#Name, pRecord, nullptr)); }
#define QORV_E2E_ERR(Name, T)                                                                                      \
	void Name(T *pRecord, CFTDQorvRspInfoField *pRspInfo) override { Add(Notification(#Name, pRecord, pRspInfo)); }

	QORV_E2E_RSP(OnRspUserLogin, CFTDQorvRspUserLoginField)
	QORV_E2E_RSP(OnRspUserLogout, CFTDQorvRspUserLogoutField)
	QORV_E2E_RSP(OnRspUserPasswordUpdate, CFTDQorvUserPasswordUpdateField)
	QORV_E2E_RSP(OnRspOrderInsert, CFTDQorvInputOrderField)
	QORV_E2E_RSP(OnRspOrderAction, CFTDQorvOrderActionField)
	QORV_E2E_RSP(OnRspQuoteInsert, CFTDQorvInputQuoteField)
	QORV_E2E_RSP(OnRspQuoteAction, CFTDQorvQuoteActionField)
	QORV_E2E_RSP(OnRspForQuote, CFTDQorvReqForQuoteField)
	QORV_E2E_RSP(OnRspMarginCombAction, CFTDQorvInputMarginCombActionField)
	QORV_E2E_RSP(OnRspUserDeposit, CFTDAPIQorvUserDepositField)
	QORV_E2E_RTN(OnRtnFlowMessageCancel, CFTDQorvFlowMessageCancelField)
	QORV_E2E_RTN(OnRtnTrade, CFTDQorvTradeField)
	QORV_E2E_RTN(OnRtnOrder, CFTDQorvOrderField)
	QORV_E2E_ERR(OnErrRtnOrderInsert, CFTDQorvInputOrderField)
	QORV_E2E_ERR(OnErrRtnOrderAction, CFTDQorvOrderActionField)
	QORV_E2E_RTN(OnRtnInstrumentStatus, CFTDQorvInstrumentStatusField)
	QORV_E2E_RTN(OnRtnInvestorAccountDeposit, CFTDQorvInvestorAccountDepositResField)
	QORV_E2E_RTN(OnRtnQuote, CFTDQorvRtnQuoteField)
	QORV_E2E_ERR(OnErrRtnQuoteInsert, CFTDQorvInputQuoteField)
	QORV_E2E_ERR(OnErrRtnQuoteAction, CFTDQorvQuoteActionField)
	QORV_E2E_RTN(OnRtnForQuote, CFTDQorvReqForQuoteField)
	QORV_E2E_RTN(OnRtnMarginCombinationLeg, CFTDQorvMarginCombinationLegField)
	QORV_E2E_RTN(OnRtnMarginCombAction, CFTDQorvInputMarginCombActionField)
	QORV_E2E_RTN(OnRtnUserDeposit, CFTDAPIQorvUserDepositField)
	QORV_E2E_RSP(OnRspQueryUserLogin, CFTDQorvRspUserLoginField)
	QORV_E2E_RSP(OnRspQryOrder, CFTDQorvOrderField)
	QORV_E2E_RSP(OnRspQryTrade, CFTDQorvTradeField)
	QORV_E2E_RSP(OnRspQryUserInvestor, CFTDQorvRspUserInvestorField)
	QORV_E2E_RSP(OnRspQryTradingCode, CFTDQorvRspTradingCodeField)
	QORV_E2E_RSP(OnRspQryInvestorAccount, CFTDQorvRspInvestorAccountField)
	QORV_E2E_RSP(OnRspQryInstrument, CFTDQorvRspInstrumentField)
	QORV_E2E_RSP(OnRspQryExchange, CFTDQorvRspExchangeField)
	QORV_E2E_RSP(OnRspQryInvestorPosition, CFTDQorvRspInvestorPositionField)
	QORV_E2E_RSP(OnRspQryComplianceParam, CFTDQorvRspComplianceParamField)
	QORV_E2E_RSP(OnRspQryInvestorFee, CFTDQorvInvestorFeeField)
	QORV_E2E_RSP(OnRspQryInvestorMargin, CFTDQorvInvestorMarginField)
	QORV_E2E_RSP(OnRspQryInvestorCombPosition, CFTDQorvRspInvestorCombPositionField)
	QORV_E2E_RSP(OnRspQryInvestorLegPosition, CFTDQorvRspInvestorLegPositionField)
	QORV_E2E_RSP(OnRspQryInstrumentGroup, CFTDQorvRspInstrumentGroupField)
	QORV_E2E_RSP(OnRspQryClientMarginCombType, CFTDQorvRspClientMarginCombTypeField)
	QORV_E2E_RSP(OnRspExecOrderInsert, CFTDQorvInputExecOrderField)
	QORV_E2E_RSP(OnRspExecOrderAction, CFTDQorvInputExecOrderActionField)
	QORV_E2E_RTN(OnRtnExecOrder, CFTDQorvExecOrderField)
	QORV_E2E_ERR(OnErrRtnExecOrderInsert, CFTDQorvInputExecOrderField)
	QORV_E2E_ERR(OnErrRtnExecOrderAction, CFTDQorvInputExecOrderActionField)
	QORV_E2E_RTN(OnRtnTransferMoney, CFTDQorvSyncMoneyTransferField)
	QORV_E2E_RSP(OnRspQrySystemTime, CFTDQorvRspQrySystemTimeField)
	QORV_E2E_RSP(OnRspQryMarginPrefParam, CFTDQorvRspQryMarginPrefParamField)
	QORV_E2E_RSP(OnRspDSUserCertification, CFTDQorvDSUserCertRspDataField)
	void OnRspDSProxySubmitInfo(CFTDQorvRspInfoField *pRspInfo, int nRequestID, bool bIsLast) override
	{
		Add(Response<CFTDQorvRspInfoField>("OnRspDSProxySubmitInfo", nullptr, pRspInfo, nRequestID, bIsLast));
	}
	QORV_E2E_RSP(OnRspQryQuote, CFTDQorvRtnQuoteField)

#undef QORV_E2E_RSP
#undef QORV_E2E_RTN
#undef QORV_E2E_ERR
};

// The API object of the trader library.
typedef CApiHolder<CQorvFtdcTraderApi, &CQorvFtdcTraderApi::CreateFtdcTraderApi> CTraderApiHolder;

#endif
