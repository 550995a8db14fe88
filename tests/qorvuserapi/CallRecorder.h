// A callback object of the internal user API that writes down every call it gets, one
// text per call, so that tests compare whole sequences of callbacks:
//   OnRspQryOrder([CFTDQorvOrderField,...],0:,7,last)    a response: record (its dump or
//                                                         null), RspInfo (ErrorID:ErrorMsg
//                                                         or null), request id, last flag
//   OnRtnOrder([CFTDQorvOrderField,...])                  a notification
//   OnErrRtnOrderInsert([...],5:refused)                  an error notification
//   OnRspError(5:refused,3,last)                          RspInfo only
//   OnPackageStart(2,17)  OnFrontConnected()  ...         events with their arguments
// Calls may come from any thread; the list is read under a lock.
#ifndef TESTS_QORVUSERAPI_CALL_RECORDER_H
#define TESTS_QORVUSERAPI_CALL_RECORDER_H

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ftdfield/FtdData.h"
#include "qorvuserapi/QorvFtdcUserApi.h"
#include "support/DumpText.h"

// The dump of a record as the logs write it.
template <class T>
std::string DumpText(const T &record)
{
	// Passes the record's address together with the field description selected by its type T, so
	// each record type needs a matching GetFtdDescribe specialisation.
	return Dump(&record, zelvo_zrk::GetFtdDescribe<T>());
}

// Every callback override below turns its arguments into one text and hands it to Add, so m_Calls
// holds the calls in the order Add took the lock.
class CCallRecorder : public CQorvFtdcUserSpi
{
public:
	virtual ~CCallRecorder() {}

	// Returns a copy taken under the lock, so a test can walk it while other threads keep adding
	// calls.
	std::vector<std::string> Calls()
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		return m_Calls;
	}
	// The calls of one name.
	std::vector<std::string> Calls(const std::string &name)
	{
		std::vector<std::string> calls;
		std::lock_guard<std::mutex> guard(m_Lock);
		// Matching is on the name followed by "(", so asking for "OnRtnOrder" does not pick up
		// "OnRtnOrderInsert(...)" because the eleventh characters "(" and "I" differ; an empty
		// name matches nothing, since no recorded text starts with "(".
		for (const std::string &call : m_Calls) {
			if (call.compare(0, name.size() + 1, name + "(") == 0)
				calls.push_back(call);
		}
		return calls;
	}
	// Takes the lock once through Calls(name) and counts the filtered copy.
	size_t Count(const std::string &name) { return Calls(name).size(); }
	// Only the recorded texts go; hooks registered with OnCall stay and keep firing on later
	// calls.
	void Clear()
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		m_Calls.clear();
	}
	// Runs after a call of that name has been written down (on the caller's thread).
	void OnCall(const std::string &name, std::function<void()> hook)
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		m_Hooks.emplace_back(name, hook);
	}

	// Formats RspInfo as "ErrorID:ErrorMsg", for example ErrorID 5 with ErrorMsg "refused" gives
	// "5:refused", or "null" when no RspInfo was passed.
	static std::string Info(const CFTDQorvRspInfoField *rspInfo)
	{
		if (rspInfo == nullptr)
			return "null";
		// strnlen stops at the first NUL or at the end of the array, so a message filling the
		// whole buffer without a terminator is still read within bounds.
		return std::to_string(rspInfo->ErrorID) + ":" +
			   std::string(rspInfo->ErrorMsg, strnlen(rspInfo->ErrorMsg, sizeof(rspInfo->ErrorMsg)));
	}

	template <class T>
	static std::string Record(const T *record)
	{
		// A null record is written as "null", so a response without a record still yields a
		// complete text such as "OnRspQryOrder(null,0:,7,last)".
		return record == nullptr ? "null" : DumpText(*record);
	}

	void OnFrontConnected() override { Add("OnFrontConnected()"); }
	void OnQryFrontConnected() override { Add("OnQryFrontConnected()"); }
	// The reason code is written as a plain decimal number, for example
	// "OnFrontDisconnected(4097)".
	void OnFrontDisconnected(int nReason) override { Add("OnFrontDisconnected(" + std::to_string(nReason) + ")"); }
	void OnQryFrontDisconnected(int nReason) override
	{
		Add("OnQryFrontDisconnected(" + std::to_string(nReason) + ")");
	}
	void OnHeartBeatWarning(int nTimeLapse) override
	{
		Add("OnHeartBeatWarning(" + std::to_string(nTimeLapse) + ")");
	}
	void OnPackageStart(int nTopicID, int nSequenceNo) override
	{
		// Topic first and sequence number second, so topic 2 and sequence 17 give
		// "OnPackageStart(2,17)".
		Add("OnPackageStart(" + std::to_string(nTopicID) + "," + std::to_string(nSequenceNo) + ")");
	}
	void OnPackageEnd(int nTopicID, int nSequenceNo) override
	{
		Add("OnPackageEnd(" + std::to_string(nTopicID) + "," + std::to_string(nSequenceNo) + ")");
	}

// #Name turns the method name into a string literal that joins with "(" into one literal; the
// override keyword makes the build fail if a signature here stops matching the base class.
#define QORV_RECORD_RSPINFO(Name)                                                                                \
	void Name(CFTDQorvRspInfoField *pRspInfo, int nRequestID, bool bIsLast) override                            \
	{                                                                                                           \
		Add(std::string(#Name "(") + Info(pRspInfo) + "," + std::to_string(nRequestID) + "," +                 \
			(bIsLast ? "last" : "more") + ")");                                                                 \
	}
// The text order is record, RspInfo, request id, then last flag, matching the layout in the header
// comment.
#define QORV_RECORD_RESPONSE(Name, T)                                                                            \
	void Name(T *pRecord, CFTDQorvRspInfoField *pRspInfo, int nRequestID, bool bIsLast) override                \
	{                                                                                                           \
		Add(std::string(#Name "(") + Record(pRecord) + "," + Info(pRspInfo) + "," + std::to_string(nRequestID) + \
			"," + (bIsLast ? "last" : "more") + ")");                                                           \
	}
// Notifications carry only the record, so their text holds a single argument.
#define QORV_RECORD_NOTICE(Name, T)                                                                              \
	void Name(T *pRecord) override { Add(std::string(#Name "(") + Record(pRecord) + ")"); }
// Error notifications write the record first and the RspInfo second, with no request id or last
// flag.
#define QORV_RECORD_ERR_NOTICE(Name, T)                                                                          \
	void Name(T *pRecord, CFTDQorvRspInfoField *pRspInfo) override                                             \
	{                                                                                                           \
		Add(std::string(#Name "(") + Record(pRecord) + "," + Info(pRspInfo) + ")");                             \
	}

	// Each line expands to one override; the macros are undefined right after the list so their
	// names do not leak into files that include this header.
	QORV_RECORD_RSPINFO(OnRspError)
	QORV_RECORD_RESPONSE(OnRspUserLogin, CFTDQorvRspUserLoginField)
	QORV_RECORD_RESPONSE(OnRspUserLogout, CFTDQorvRspUserLogoutField)
	QORV_RECORD_RESPONSE(OnRspUserPasswordUpdate, CFTDQorvUserPasswordUpdateField)
	QORV_RECORD_RESPONSE(OnRspForceUserExit, CFTDQorvForceUserExitField)
	QORV_RECORD_RESPONSE(OnRspForceUserLogout, CFTDQorvForceUserExitField)
	QORV_RECORD_RESPONSE(OnRspOrderInsert, CFTDQorvInputOrderField)
	QORV_RECORD_RESPONSE(OnRspOrderAction, CFTDQorvOrderActionField)
	QORV_RECORD_RESPONSE(OnRspQuoteInsert, CFTDQorvInputQuoteField)
	QORV_RECORD_RESPONSE(OnRspQuoteAction, CFTDQorvQuoteActionField)
	QORV_RECORD_RESPONSE(OnRspForQuote, CFTDQorvReqForQuoteField)
	QORV_RECORD_RESPONSE(OnRspMarginCombAction, CFTDQorvInputMarginCombActionField)
	QORV_RECORD_RESPONSE(OnRspUserDeposit, CFTDAPIQorvUserDepositField)
	QORV_RECORD_RESPONSE(OnRspTransferMoney, CFTDAPIQorvTransferMoneyField)
	QORV_RECORD_NOTICE(OnRtnFlowMessageCancel, CFTDQorvFlowMessageCancelField)
	QORV_RECORD_NOTICE(OnRtnTrade, CFTDQorvTradeField)
	QORV_RECORD_NOTICE(OnRtnOrder, CFTDQorvOrderField)
	QORV_RECORD_ERR_NOTICE(OnErrRtnOrderInsert, CFTDQorvInputOrderField)
	QORV_RECORD_ERR_NOTICE(OnErrRtnOrderAction, CFTDQorvOrderActionField)
	QORV_RECORD_NOTICE(OnRtnInstrumentStatus, CFTDQorvInstrumentStatusField)
	QORV_RECORD_NOTICE(OnRtnInvestorAccountDeposit, CFTDQorvInvestorAccountDepositResField)
	QORV_RECORD_NOTICE(OnRtnQuote, CFTDQorvRtnQuoteField)
	QORV_RECORD_ERR_NOTICE(OnErrRtnQuoteInsert, CFTDQorvInputQuoteField)
	QORV_RECORD_ERR_NOTICE(OnErrRtnQuoteAction, CFTDQorvQuoteActionField)
	QORV_RECORD_NOTICE(OnRtnForQuote, CFTDQorvReqForQuoteField)
	QORV_RECORD_NOTICE(OnRtnMarginCombinationLeg, CFTDQorvMarginCombinationLegField)
	QORV_RECORD_NOTICE(OnRtnMarginCombAction, CFTDQorvInputMarginCombActionField)
	QORV_RECORD_NOTICE(OnRtnUserDeposit, CFTDAPIQorvUserDepositField)
	QORV_RECORD_RESPONSE(OnRspQueryUserLogin, CFTDQorvRspUserLoginField)
	QORV_RECORD_RESPONSE(OnRspQryOrder, CFTDQorvOrderField)
	QORV_RECORD_RESPONSE(OnRspQryTrade, CFTDQorvTradeField)
	QORV_RECORD_RESPONSE(OnRspQryUserInvestor, CFTDQorvRspUserInvestorField)
	QORV_RECORD_RESPONSE(OnRspQryTradingCode, CFTDQorvRspTradingCodeField)
	QORV_RECORD_RESPONSE(OnRspQryInvestorAccount, CFTDQorvRspInvestorAccountField)
	QORV_RECORD_RESPONSE(OnRspQryInstrument, CFTDQorvRspInstrumentField)
	QORV_RECORD_RESPONSE(OnRspQryExchange, CFTDQorvRspExchangeField)
	QORV_RECORD_RESPONSE(OnRspQryInvestorPosition, CFTDQorvRspInvestorPositionField)
	QORV_RECORD_RESPONSE(OnRspSubscribeTopic, CFTDQorvDisseminationField)
	QORV_RECORD_RESPONSE(OnRspQryComplianceParam, CFTDQorvRspComplianceParamField)
	QORV_RECORD_RESPONSE(OnRspQryTopic, CFTDQorvDisseminationField)
	QORV_RECORD_RESPONSE(OnRspQryUser, CFTDQorvUserField)
	QORV_RECORD_RESPONSE(OnRspQryInvestorFee, CFTDQorvInvestorFeeField)
	QORV_RECORD_RESPONSE(OnRspQryInvestorMargin, CFTDQorvInvestorMarginField)
	QORV_RECORD_RESPONSE(OnRspQryInvestorCombPosition, CFTDQorvRspInvestorCombPositionField)
	QORV_RECORD_RESPONSE(OnRspQryInvestorLegPosition, CFTDQorvRspInvestorLegPositionField)
	QORV_RECORD_RESPONSE(OnRspQryInstrumentGroup, CFTDQorvRspInstrumentGroupField)
	QORV_RECORD_RESPONSE(OnRspQryClientMarginCombType, CFTDQorvRspClientMarginCombTypeField)
	QORV_RECORD_RESPONSE(OnRspExecOrderInsert, CFTDQorvInputExecOrderField)
	QORV_RECORD_RESPONSE(OnRspExecOrderAction, CFTDQorvInputExecOrderActionField)
	QORV_RECORD_NOTICE(OnRtnExecOrder, CFTDQorvExecOrderField)
	QORV_RECORD_ERR_NOTICE(OnErrRtnExecOrderInsert, CFTDQorvInputExecOrderField)
	QORV_RECORD_ERR_NOTICE(OnErrRtnExecOrderAction, CFTDQorvInputExecOrderActionField)
	QORV_RECORD_NOTICE(OnRtnTransferMoney, CFTDQorvSyncMoneyTransferField)
	QORV_RECORD_NOTICE(OnRtnDepthMarketData, CFTDQorvDepthMarketDataField)
	QORV_RECORD_RESPONSE(OnRspSubMarketData, CFTDQorvSpecificInstrumentField)
	QORV_RECORD_RESPONSE(OnRspUnSubMarketData, CFTDQorvSpecificInstrumentField)
	QORV_RECORD_NOTICE(OnRtnMultiChannelHeartBeat, CFTDQorvMultiChannelHeartBeatField)
	QORV_RECORD_RESPONSE(OnRspQrySystemTime, CFTDQorvRspQrySystemTimeField)
	QORV_RECORD_RESPONSE(OnRspGetMarketTopic, CFTDQorvRspMarketTopicField)
	QORV_RECORD_RESPONSE(OnRspGetMarketData, CFTDQorvRspDepthMarketDataField)
	QORV_RECORD_RESPONSE(OnRspQryMarginPrefParam, CFTDQorvRspQryMarginPrefParamField)
	QORV_RECORD_RESPONSE(OnRspDSUserCertification, CFTDQorvDSUserCertRspDataField)
	QORV_RECORD_RSPINFO(OnRspDSProxySubmitInfo)
	QORV_RECORD_RSPINFO(OnRspDSOfflineInfo)
	QORV_RECORD_RESPONSE(OnRspQryQuote, CFTDQorvRtnQuoteField)

#undef QORV_RECORD_RSPINFO
#undef QORV_RECORD_RESPONSE
#undef QORV_RECORD_NOTICE
#undef QORV_RECORD_ERR_NOTICE

private:
	// Matching hooks are copied under the lock and run only after it is released, so a hook may
	// call Calls, Count, Clear or OnCall without deadlocking on the non-recursive mutex.
	void Add(const std::string &call)
	{
		std::vector<std::function<void()>> hooks;
		{
			std::lock_guard<std::mutex> guard(m_Lock);
			// The call is stored before any hook runs, so a hook that reads Calls() already sees
			// the call that triggered it.
			m_Calls.push_back(call);
			for (const auto &hook : m_Hooks) {
				// Uses the same name-plus-"(" prefix rule as Calls(name), so a hook for
				// "OnRtnOrder" does not fire on "OnRtnOrderInsert".
				if (call.compare(0, hook.first.size() + 1, hook.first + "(") == 0)
					hooks.push_back(hook.second);
			}
		}
		// Hooks run on the thread that delivered the callback, and a hook registered while this
		// loop runs takes effect only from the next call.
		for (const auto &hook : hooks)
			hook();
	}

	// Guards m_Calls and m_Hooks, since callbacks may arrive on any thread while a test reads or
	// clears them.
	std::mutex m_Lock;
	std::vector<std::string> m_Calls;
	// Pairs of callback name and hook, kept in registration order, which is also the order they
	// run in.
	std::vector<std::pair<std::string, std::function<void()>>> m_Hooks;
};

#endif
