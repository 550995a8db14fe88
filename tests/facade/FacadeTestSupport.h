// What the facade tests share. Each test program compiles one library's facade source as
// it is shipped, but with the internal API object replaced by a fake: this program's
// CQorvFtdcUserApi::CreateFtdcUserApi returns a CFakeUserApi, which writes every call it
// receives as a line "Name(arguments)" and answers each int operation with a fresh
// number, its ReleaseFtdcUserApi refuses or frees the fake as the test says, and its
// IsFtdcUserApiRefused answers as the test says and writes down what it was asked.
//
// The expectations are typed from the interface tables of the libraries' documentation:
// the internal callback interface's 72 callbacks with their shapes (below), and, in each
// test, the exported operations and callbacks of that library. Arguments are written as
// the values (numbers, true/false) or, for pointers, as the address: a forwarded call must
// pass the very same record and text.
#ifndef TESTS_FACADE_FACADE_TEST_SUPPORT_H
#define TESTS_FACADE_FACADE_TEST_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qorvuserapi/QorvFtdcUserApi.h"
#include "support/StdoutCapture.h"
#include "support/VirtualSlot.h"

// ---------------------------------------------------------------------------------------
// Argument text

inline std::string Arg(const void *pointer)
{
	if (pointer == nullptr)
		return "null";
	char text[32];
	snprintf(text, sizeof(text), "p%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pointer)));
	return text;
}
inline std::string Arg(int value)
{
	return std::to_string(value);
}
inline std::string Arg(unsigned int value)
{
	return std::to_string(value) + "u";
}
inline std::string Arg(bool value)
{
	return value ? "true" : "false";
}

inline std::string Args()
{
	return "";
}
template <class T>
std::string Args(T first)
{
	return Arg(first);
}
template <class T, class... TRest>
std::string Args(T first, TRest... rest)
{
	return Arg(first) + "," + Args(rest...);
}

template <class... T>
std::string Line(const char *name, T... args)
{
	return std::string(name) + "(" + Args(args...) + ")";
}

// ---------------------------------------------------------------------------------------
// The fake internal API object

class CFakeUserApi final : public CQorvFtdcUserApi
{
public:
	CFakeUserApi(const char *flowPath, const char *instanceName, const TUserApiProfile *profile)
		: FlowPath(flowPath != nullptr ? flowPath : "<null>"),
		  InstanceName(instanceName != nullptr ? instanceName : "<null>"), Profile(profile)
	{
		strcpy(TradingDay, "20261214");
	}

	// Every call received, in order, and what the last int operation returned.
	std::vector<std::string> Calls;
	int LastResult = 0;
	CQorvFtdcUserSpi *Spi = nullptr;
	std::string FlowPath;
	std::string InstanceName;
	const TUserApiProfile *Profile;
	char TradingDay[9];
	// What ReleaseFtdcUserApi answers for this object.
	bool RefuseRelease = false;
	// What IsFtdcUserApiRefused answers for this object (as for one started in the
	// process this one was forked from), and the operations it was asked for, in order.
	bool Refused = false;
	std::vector<std::string> RefusalAsks;
	// Every operation of the fake (ReleaseFtdcUserApi too), or the refusal ask, throws
	// std::bad_alloc, as work that cannot have its memory would.
	bool ThrowFromWork = false;
	bool ThrowFromRefusalAsk = false;

	template <class... T>
	void Record(const char *name, T... args)
	{
		if (ThrowFromWork)
			throw std::bad_alloc();
		Calls.push_back(Line(name, args...));
	}
	template <class... T>
	int Answer(const char *name, T... args)
	{
		Record(name, args...);
		LastResult = m_nNextResult++;
		return LastResult;
	}

	void Release() override { Record("Release"); }
	void Init(int createPipe) override { Record("Init", createPipe); }
	int Join() override { return Answer("Join"); }
	const char *GetTradingDay() override
	{
		Record("GetTradingDay");
		return TradingDay;
	}
	void EnableMulticast(bool enable) override { Record("EnableMulticast", enable); }
	void RegisterMulticastFront(const char *a) override { Record("RegisterMulticastFront", a); }
	void RegisterFront(const char *a) override { Record("RegisterFront", a); }
	void RegisterQryFront(const char *a) override { Record("RegisterQryFront", a); }
	void RegisterNameServer(const char *a) override { Record("RegisterNameServer", a); }
	void RegisterSpi(CQorvFtdcUserSpi *spi) override
	{
		Record("RegisterSpi", static_cast<const void *>(spi));
		Spi = spi;
	}
	int RegisterCertificateFile(const char *a, const char *b, const char *c, const char *d) override
	{
		return Answer("RegisterCertificateFile", a, b, c, d);
	}
	void SubscribeTopic(int topic, int resume) override { Record("SubscribeTopic", topic, resume); }
	void SubscribePrivateTopic(int resume) override { Record("SubscribePrivateTopic", resume); }
	void SubscribePublicTopic(int resume) override { Record("SubscribePublicTopic", resume); }
	void SubscribeUserTopic(int resume) override { Record("SubscribeUserTopic", resume); }
	void SubscribeForQuoteTopic(int resume) override { Record("SubscribeForQuoteTopic", resume); }
	int SubMarketData(char *ids[], int count) override
	{
		return Answer("SubMarketData", static_cast<const void *>(ids), count);
	}
	int UnSubMarketData(char *ids[], int count) override
	{
		return Answer("UnSubMarketData", static_cast<const void *>(ids), count);
	}
	int ReqMarketTopic(const char *a) override { return Answer("ReqMarketTopic", a); }
	int ReqQryMarketData(const char *a, const char *b) override { return Answer("ReqQryMarketData", a, b); }
	void SetHeartbeatTimeout(unsigned int seconds) override { Record("SetHeartbeatTimeout", seconds); }
	int OpenRequestLog(const char *a) override { return Answer("OpenRequestLog", a); }
	int OpenResponseLog(const char *a) override { return Answer("OpenResponseLog", a); }
	int RegisterDSProxyUserCert(CFTDQorvDSUserInfoField *a, CFTDQorvDSProxyUserCertInField *b,
		CFTDQorvDSProxyUserCertOutField *c) override
	{
		return Answer("RegisterDSProxyUserCert", static_cast<const void *>(a), static_cast<const void *>(b),
			static_cast<const void *>(c));
	}
#define QORV_FAKE_REQUEST(name, T)                                        \
	int name(T *record, int requestId) override                           \
	{                                                                     \
		return Answer(#name, static_cast<const void *>(record), requestId); \
	}
	QORV_FAKE_REQUEST(ReqUserLogin, CFTDQorvReqUserLoginField)
	QORV_FAKE_REQUEST(ReqQueryUserLogin, CFTDQorvReqUserLoginField)
	QORV_FAKE_REQUEST(ReqUserLogout, CFTDQorvReqUserLogoutField)
	QORV_FAKE_REQUEST(ReqUserPasswordUpdate, CFTDQorvUserPasswordUpdateField)
	QORV_FAKE_REQUEST(ReqForceUserExit, CFTDQorvForceUserExitField)
	QORV_FAKE_REQUEST(ReqForceUserLogout, CFTDQorvForceUserExitField)
	QORV_FAKE_REQUEST(ReqDumpMemDb, CFTDQorvMemDbField)
	QORV_FAKE_REQUEST(ReqOrderInsert, CFTDQorvInputOrderField)
	QORV_FAKE_REQUEST(ReqOrderAction, CFTDQorvOrderActionField)
	QORV_FAKE_REQUEST(ReqQuoteInsert, CFTDQorvInputQuoteField)
	QORV_FAKE_REQUEST(ReqQuoteAction, CFTDQorvQuoteActionField)
	QORV_FAKE_REQUEST(ReqForQuote, CFTDQorvReqForQuoteField)
	QORV_FAKE_REQUEST(ReqMarginCombAction, CFTDQorvInputMarginCombActionField)
	QORV_FAKE_REQUEST(ReqUserDeposit, CFTDAPIQorvUserDepositField)
	QORV_FAKE_REQUEST(ReqTransferMoney, CFTDAPIQorvTransferMoneyField)
	QORV_FAKE_REQUEST(ReqQryOrder, CFTDQorvQryOrderField)
	QORV_FAKE_REQUEST(ReqQryTrade, CFTDQorvQryTradeField)
	QORV_FAKE_REQUEST(ReqQryUserInvestor, CFTDQorvQryUserInvestorField)
	QORV_FAKE_REQUEST(ReqQryTradingCode, CFTDQorvQryTradingCodeField)
	QORV_FAKE_REQUEST(ReqQryInvestorAccount, CFTDQorvQryInvestorAccountField)
	QORV_FAKE_REQUEST(ReqQryInstrument, CFTDQorvQryInstrumentField)
	QORV_FAKE_REQUEST(ReqQryExchange, CFTDQorvQryExchangeField)
	QORV_FAKE_REQUEST(ReqQryInvestorPosition, CFTDQorvQryInvestorPositionField)
	QORV_FAKE_REQUEST(ReqSubscribeTopic, CFTDQorvDisseminationField)
	QORV_FAKE_REQUEST(ReqQryComplianceParam, CFTDQorvQryComplianceParamField)
	QORV_FAKE_REQUEST(ReqQryTopic, CFTDQorvDisseminationField)
	QORV_FAKE_REQUEST(ReqQryUser, CFTDQorvQryUserField)
	QORV_FAKE_REQUEST(ReqQryInvestorFee, CFTDQorvQryInvestorFeeField)
	QORV_FAKE_REQUEST(ReqQryInvestorMargin, CFTDQorvQryInvestorMarginField)
	QORV_FAKE_REQUEST(ReqQryInvestorCombPosition, CFTDQorvQryInvestorCombPositionField)
	QORV_FAKE_REQUEST(ReqQryInvestorLegPosition, CFTDQorvQryInvestorLegPositionField)
	QORV_FAKE_REQUEST(ReqQryInstrumentGroup, CFTDQorvQryQorvInstrumentGroupField)
	QORV_FAKE_REQUEST(ReqQryClientMarginCombType, CFTDQorvQryClientMarginCombTypeField)
	QORV_FAKE_REQUEST(ReqExecOrderInsert, CFTDQorvInputExecOrderField)
	QORV_FAKE_REQUEST(ReqExecOrderAction, CFTDQorvInputExecOrderActionField)
	QORV_FAKE_REQUEST(ReqSubMarketData, CFTDQorvSpecificInstrumentField)
	QORV_FAKE_REQUEST(ReqUnSubMarketData, CFTDQorvSpecificInstrumentField)
	QORV_FAKE_REQUEST(ReqQrySystemTime, CFTDQorvReqQrySystemTimeField)
	QORV_FAKE_REQUEST(ReqGetMarketTopic, CFTDQorvReqMarketTopicField)
	QORV_FAKE_REQUEST(ReqGetMarketData, CFTDQorvReqQryMarketDataField)
	QORV_FAKE_REQUEST(ReqQryMarginPrefParam, CFTDQorvReqQryMarginPrefParamField)
	QORV_FAKE_REQUEST(ReqDSUserCertification, CFTDQorvDSUserInfoField)
	QORV_FAKE_REQUEST(ReqDSProxySubmitInfo, CFTDQorvDSProxySubmitDataField)
	QORV_FAKE_REQUEST(ReqDSOfflineInfo, CFTDQorvDSOfflineInfoField)
	QORV_FAKE_REQUEST(ReqQryQuote, CFTDQorvQryQuoteField)
#undef QORV_FAKE_REQUEST

	// Deleted by the fake ReleaseFtdcUserApi.
	~CFakeUserApi() {}

private:
	int m_nNextResult = 1000;
};

// The fakes the facades created, in order, and how many were freed.
extern std::vector<CFakeUserApi *> g_CreatedFakes;
extern int g_ReleasedFakes;

// ---------------------------------------------------------------------------------------
// The internal callback interface, as documented: each callback with its shape and, for
// the record shapes, its record type, in the interface's order.
//
//   NONE ()  REASON (int)  PACKAGE (int, int)  INFO (RspInfo, request id, last)
//   RSP (record, RspInfo, request id, last)  RTN (record)  ERR (record, RspInfo)
#define QORV_INTERNAL_CALLBACKS(NONE, REASON, PACKAGE, INFO, RSP, RTN, ERR)        \
	NONE(OnFrontConnected)                                                         \
	NONE(OnQryFrontConnected)                                                      \
	REASON(OnFrontDisconnected)                                                    \
	REASON(OnQryFrontDisconnected)                                                 \
	REASON(OnHeartBeatWarning)                                                     \
	PACKAGE(OnPackageStart)                                                        \
	PACKAGE(OnPackageEnd)                                                          \
	INFO(OnRspError)                                                               \
	RSP(OnRspUserLogin, CFTDQorvRspUserLoginField)                                 \
	RSP(OnRspUserLogout, CFTDQorvRspUserLogoutField)                               \
	RSP(OnRspUserPasswordUpdate, CFTDQorvUserPasswordUpdateField)                  \
	RSP(OnRspForceUserExit, CFTDQorvForceUserExitField)                            \
	RSP(OnRspForceUserLogout, CFTDQorvForceUserExitField)                          \
	RSP(OnRspOrderInsert, CFTDQorvInputOrderField)                                 \
	RSP(OnRspOrderAction, CFTDQorvOrderActionField)                                \
	RSP(OnRspQuoteInsert, CFTDQorvInputQuoteField)                                 \
	RSP(OnRspQuoteAction, CFTDQorvQuoteActionField)                                \
	RSP(OnRspForQuote, CFTDQorvReqForQuoteField)                                   \
	RSP(OnRspMarginCombAction, CFTDQorvInputMarginCombActionField)                 \
	RSP(OnRspUserDeposit, CFTDAPIQorvUserDepositField)                             \
	RSP(OnRspTransferMoney, CFTDAPIQorvTransferMoneyField)                         \
	RTN(OnRtnFlowMessageCancel, CFTDQorvFlowMessageCancelField)                    \
	RTN(OnRtnTrade, CFTDQorvTradeField)                                            \
	RTN(OnRtnOrder, CFTDQorvOrderField)                                            \
	ERR(OnErrRtnOrderInsert, CFTDQorvInputOrderField)                              \
	ERR(OnErrRtnOrderAction, CFTDQorvOrderActionField)                             \
	RTN(OnRtnInstrumentStatus, CFTDQorvInstrumentStatusField)                      \
	RTN(OnRtnInvestorAccountDeposit, CFTDQorvInvestorAccountDepositResField)       \
	RTN(OnRtnQuote, CFTDQorvRtnQuoteField)                                         \
	ERR(OnErrRtnQuoteInsert, CFTDQorvInputQuoteField)                              \
	ERR(OnErrRtnQuoteAction, CFTDQorvQuoteActionField)                             \
	RTN(OnRtnForQuote, CFTDQorvReqForQuoteField)                                   \
	RTN(OnRtnMarginCombinationLeg, CFTDQorvMarginCombinationLegField)              \
	RTN(OnRtnMarginCombAction, CFTDQorvInputMarginCombActionField)                 \
	RTN(OnRtnUserDeposit, CFTDAPIQorvUserDepositField)                             \
	RSP(OnRspQueryUserLogin, CFTDQorvRspUserLoginField)                            \
	RSP(OnRspQryOrder, CFTDQorvOrderField)                                         \
	RSP(OnRspQryTrade, CFTDQorvTradeField)                                         \
	RSP(OnRspQryUserInvestor, CFTDQorvRspUserInvestorField)                        \
	RSP(OnRspQryTradingCode, CFTDQorvRspTradingCodeField)                          \
	RSP(OnRspQryInvestorAccount, CFTDQorvRspInvestorAccountField)                  \
	RSP(OnRspQryInstrument, CFTDQorvRspInstrumentField)                            \
	RSP(OnRspQryExchange, CFTDQorvRspExchangeField)                                \
	RSP(OnRspQryInvestorPosition, CFTDQorvRspInvestorPositionField)                \
	RSP(OnRspSubscribeTopic, CFTDQorvDisseminationField)                           \
	RSP(OnRspQryComplianceParam, CFTDQorvRspComplianceParamField)                  \
	RSP(OnRspQryTopic, CFTDQorvDisseminationField)                                 \
	RSP(OnRspQryUser, CFTDQorvUserField)                                           \
	RSP(OnRspQryInvestorFee, CFTDQorvInvestorFeeField)                             \
	RSP(OnRspQryInvestorMargin, CFTDQorvInvestorMarginField)                       \
	RSP(OnRspQryInvestorCombPosition, CFTDQorvRspInvestorCombPositionField)        \
	RSP(OnRspQryInvestorLegPosition, CFTDQorvRspInvestorLegPositionField)          \
	RSP(OnRspQryInstrumentGroup, CFTDQorvRspInstrumentGroupField)                  \
	RSP(OnRspQryClientMarginCombType, CFTDQorvRspClientMarginCombTypeField)        \
	RSP(OnRspExecOrderInsert, CFTDQorvInputExecOrderField)                         \
	RSP(OnRspExecOrderAction, CFTDQorvInputExecOrderActionField)                   \
	RTN(OnRtnExecOrder, CFTDQorvExecOrderField)                                    \
	ERR(OnErrRtnExecOrderInsert, CFTDQorvInputExecOrderField)                      \
	ERR(OnErrRtnExecOrderAction, CFTDQorvInputExecOrderActionField)                \
	RTN(OnRtnTransferMoney, CFTDQorvSyncMoneyTransferField)                        \
	RTN(OnRtnDepthMarketData, CFTDQorvDepthMarketDataField)                        \
	RSP(OnRspSubMarketData, CFTDQorvSpecificInstrumentField)                       \
	RSP(OnRspUnSubMarketData, CFTDQorvSpecificInstrumentField)                     \
	RTN(OnRtnMultiChannelHeartBeat, CFTDQorvMultiChannelHeartBeatField)            \
	RSP(OnRspQrySystemTime, CFTDQorvRspQrySystemTimeField)                         \
	RSP(OnRspGetMarketTopic, CFTDQorvRspMarketTopicField)                          \
	RSP(OnRspGetMarketData, CFTDQorvRspDepthMarketDataField)                       \
	RSP(OnRspQryMarginPrefParam, CFTDQorvRspQryMarginPrefParamField)               \
	RSP(OnRspDSUserCertification, CFTDQorvDSUserCertRspDataField)                  \
	INFO(OnRspDSProxySubmitInfo)                                                   \
	INFO(OnRspDSOfflineInfo)                                                       \
	RSP(OnRspQryQuote, CFTDQorvRtnQuoteField)

// The arguments every callback of the table is called with: a record (never read), an
// RspInfo, numbers that differ from each other.
struct TCallbackArgs
{
	alignas(8) char Record[1024];
	CFTDQorvRspInfoField RspInfo;
	int First = 31;
	int Second = 47;
	int RequestId = 59;
	bool Last = true;
};

// One internal callback: its name, a call of it, and the line an application's callback
// of the same name and shape writes for that call.
struct TInternalCallback
{
	const char *Name;
	void (*Call)(CQorvFtdcUserSpi *spi, TCallbackArgs &args);
	std::string (*Expected)(TCallbackArgs &args);
};

#define QORV_CALL_NONE(name)                                                         \
	{#name, [](CQorvFtdcUserSpi *spi, TCallbackArgs &) { spi->name(); },            \
		[](TCallbackArgs &) { return Line(#name); }},
#define QORV_CALL_REASON(name)                                                       \
	{#name, [](CQorvFtdcUserSpi *spi, TCallbackArgs &a) { spi->name(a.First); },    \
		[](TCallbackArgs &a) { return Line(#name, a.First); }},
#define QORV_CALL_PACKAGE(name)                                                      \
	{#name, [](CQorvFtdcUserSpi *spi, TCallbackArgs &a) { spi->name(a.First, a.Second); }, \
		[](TCallbackArgs &a) { return Line(#name, a.First, a.Second); }},
#define QORV_CALL_INFO(name)                                                                    \
	{#name, [](CQorvFtdcUserSpi *spi, TCallbackArgs &a) { spi->name(&a.RspInfo, a.RequestId, a.Last); }, \
		[](TCallbackArgs &a) {                                                                  \
			return Line(#name, static_cast<const void *>(&a.RspInfo), a.RequestId, a.Last);     \
		}},
#define QORV_CALL_RSP(name, T)                                                                  \
	{#name,                                                                                     \
		[](CQorvFtdcUserSpi *spi, TCallbackArgs &a) {                                           \
			spi->name(reinterpret_cast<T *>(a.Record), &a.RspInfo, a.RequestId, a.Last);        \
		},                                                                                      \
		[](TCallbackArgs &a) {                                                                  \
			return Line(#name, static_cast<const void *>(a.Record), static_cast<const void *>(&a.RspInfo), \
				a.RequestId, a.Last);                                                           \
		}},
#define QORV_CALL_RTN(name, T)                                                                   \
	{#name, [](CQorvFtdcUserSpi *spi, TCallbackArgs &a) { spi->name(reinterpret_cast<T *>(a.Record)); }, \
		[](TCallbackArgs &a) { return Line(#name, static_cast<const void *>(a.Record)); }},
#define QORV_CALL_ERR(name, T)                                                                   \
	{#name,                                                                                      \
		[](CQorvFtdcUserSpi *spi, TCallbackArgs &a) { spi->name(reinterpret_cast<T *>(a.Record), &a.RspInfo); }, \
		[](TCallbackArgs &a) {                                                                   \
			return Line(#name, static_cast<const void *>(a.Record), static_cast<const void *>(&a.RspInfo)); \
		}},

inline std::vector<TInternalCallback> InternalCallbacks()
{
	return {QORV_INTERNAL_CALLBACKS(QORV_CALL_NONE, QORV_CALL_REASON, QORV_CALL_PACKAGE, QORV_CALL_INFO,
		QORV_CALL_RSP, QORV_CALL_RTN, QORV_CALL_ERR)};
}

// The lines an application's callback object writes, one macro per shape, for the
// recording callback classes of the tests.
#define QORV_RECORD_NONE(name) \
	void name() override { Calls.push_back(Line(#name)); }
#define QORV_RECORD_REASON(name) \
	void name(int value) override { Calls.push_back(Line(#name, value)); }
#define QORV_RECORD_PACKAGE(name) \
	void name(int first, int second) override { Calls.push_back(Line(#name, first, second)); }
#define QORV_RECORD_INFO(name)                                                            \
	void name(CFTDQorvRspInfoField *info, int requestId, bool last) override              \
	{                                                                                     \
		Calls.push_back(Line(#name, static_cast<const void *>(info), requestId, last));   \
	}
#define QORV_RECORD_RSP(name, T)                                                          \
	void name(T *record, CFTDQorvRspInfoField *info, int requestId, bool last) override   \
	{                                                                                     \
		Calls.push_back(Line(#name, static_cast<const void *>(record), static_cast<const void *>(info), \
			requestId, last));                                                            \
	}
#define QORV_RECORD_RTN(name, T) \
	void name(T *record) override { Calls.push_back(Line(#name, static_cast<const void *>(record))); }
#define QORV_RECORD_ERR(name, T)                                                          \
	void name(T *record, CFTDQorvRspInfoField *info) override                             \
	{                                                                                     \
		Calls.push_back(Line(#name, static_cast<const void *>(record), static_cast<const void *>(info))); \
	}


// ---------------------------------------------------------------------------------------
// The exported operations

// What an exported operation does with its call.
enum EForward
{
	FORWARDS, // to the internal operation of the same name, with its result
	OWN,	  // the facade's own (RegisterSpi)
	NOTHING,  // nothing at all (the trader's RegisterQryFront)
	LIFE	  // Release and Init: tests of their own
};

// The arguments both libraries' operations are called with: a record (never read), texts,
// numbers that differ from each other. A test adds its library's own.
struct TOpArgsBase
{
	alignas(8) char Record[1024];
	const char *Text1 = "text one";
	const char *Text2 = "text two";
	const char *Text3 = "text three";
	const char *Text4 = "text four";
	int Number = 2;
	int RequestId = 77;
	unsigned int Seconds = 13;
};

// One exported operation of the class TApi, called with the test's arguments TArgs.
template <class TApi, class TArgs>
struct TOperation
{
	const char *Name;
	int Slot;
	EForward Forward;
	// Calls the operation; its result as text ("void" for none).
	std::string (*Call)(TApi *api, TArgs &args);
	// The internal call it must make.
	std::string (*Expected)(TArgs &args);
};

inline std::string Result(int value)
{
	return Arg(value);
}
inline std::string Result(const char *text)
{
	return Arg(static_cast<const void *>(text));
}

// Entries of a test's table of operations; the test names the exported class TApi and
// its argument record TOpArgs (with a Record to pass and a RequestId).
#define QORV_LIFE_OP(name) {#name, Slot(&TApi::name), LIFE, nullptr, nullptr}
#define QORV_VOID_OP(name, forward, ...)                                                             \
	{#name, Slot(&TApi::name), forward, [](TApi *api, TOpArgs &a) { (void)a; api->name(__VA_ARGS__); return std::string("void"); }, \
		[](TOpArgs &a) { (void)a; return Line(#name, ##__VA_ARGS__); }}
#define QORV_INT_OP(name, ...)                                                                       \
	{#name, Slot(&TApi::name), FORWARDS, [](TApi *api, TOpArgs &a) { (void)a; return Result(api->name(__VA_ARGS__)); }, \
		[](TOpArgs &a) { (void)a; return Line(#name, ##__VA_ARGS__); }}
#define QORV_REQUEST_OP(name, T)                                                                     \
	{#name, Slot(&TApi::name), FORWARDS,                                                             \
		[](TApi *api, TOpArgs &a) { return Result(api->name(reinterpret_cast<T *>(a.Record), a.RequestId)); }, \
		[](TOpArgs &a) { return Line(#name, static_cast<const void *>(a.Record), a.RequestId); }}
#define QORV_GET_TRADING_DAY_OP                                                                      \
	{"GetTradingDay", Slot(&TApi::GetTradingDay), FORWARDS,                                          \
		[](TApi *api, TOpArgs &) { return Result(api->GetTradingDay()); },                           \
		[](TOpArgs &) { return Line("GetTradingDay"); }}
#define QORV_REGISTER_SPI_OP                                                                         \
	{"RegisterSpi", Slot(&TApi::RegisterSpi), OWN,                                                   \
		[](TApi *api, TOpArgs &) { api->RegisterSpi(nullptr); return std::string("void"); }, nullptr}

// A callback's name, for the sets of names made from a callback table.
#define QORV_NAME_OF(name, ...) #name,

// ---------------------------------------------------------------------------------------
// The facade made through its library's factory, with its fake

template <class TApi, TApi *(*Create)(const char *)>
class CFacadeTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		g_CreatedFakes.clear();
		m_pApi = Create("flow/");
		ASSERT_NE(m_pApi, nullptr);
		ASSERT_EQ(g_CreatedFakes.size(), 1u);
		m_pFake = g_CreatedFakes[0];
	}
	void TearDown() override
	{
		if (m_pApi != nullptr) {
			m_pFake->RefuseRelease = false;
			m_pApi->Release();
		}
	}

	// Calls each operation of the table, which lists them in slot order: one that
	// forwards makes exactly its internal call and gives back the internal result, the
	// facade's own makes none.
	template <class TArgs>
	void ExpectOperationsInSlotOrderForward(const std::vector<TOperation<TApi, TArgs>> &operations)
	{
		for (size_t i = 0; i < operations.size(); i++) {
			const TOperation<TApi, TArgs> &op = operations[i];
			SCOPED_TRACE(op.Name);
			EXPECT_EQ(op.Slot, static_cast<int>(i));
			if (op.Forward == LIFE)
				continue;
			TArgs args;
			m_pFake->Calls.clear();
			std::string result = op.Call(m_pApi, args);
			if (op.Forward == FORWARDS) {
				ASSERT_EQ(m_pFake->Calls.size(), 1u);
				EXPECT_EQ(m_pFake->Calls[0], op.Expected(args));
				if (std::string(op.Name) == "GetTradingDay") {
					EXPECT_EQ(result, Arg(static_cast<const void *>(m_pFake->TradingDay)));
				} else if (result != "void") {
					EXPECT_EQ(result, Arg(m_pFake->LastResult));
				}
			} else {
				EXPECT_TRUE(m_pFake->Calls.empty());
			}
		}
	}

	// Every operation asks first whether the object is refused in this process (started
	// in the process this one was forked from), once. Refused: it makes no internal call
	// and returns at once, -1 (Join 0, GetTradingDay an empty text); Release leaves the
	// facade and its object as they are. Not refused: it goes on as usual.
	template <class TArgs>
	void ExpectEveryOperationAsksForItsRefusalFirst(const std::vector<TOperation<TApi, TArgs>> &operations)
	{
		for (bool refused : {false, true}) {
			for (const TOperation<TApi, TArgs> &op : operations) {
				const std::string name = op.Name;
				SCOPED_TRACE(name + (refused ? ", refused" : ", not refused"));
				// Not refused, Release and Init go on as their own tests show (freeing the
				// facade, counting).
				if ((name == "Release" || name == "Init") && !refused)
					continue;
				TArgs args;
				m_pFake->Refused = refused;
				m_pFake->Calls.clear();
				m_pFake->RefusalAsks.clear();
				std::string result = "void";
				if (name == "Release") {
					m_pApi->Release();
				} else if (name == "Init") {
					m_pApi->Init();
				} else if (name == "GetTradingDay") {
					const char *day = m_pApi->GetTradingDay();
					ASSERT_NE(day, nullptr);
					result = refused ? day : "";
				} else {
					result = op.Call(m_pApi, args);
				}
				EXPECT_EQ(m_pFake->RefusalAsks, std::vector<std::string>{name});
				if (!refused) {
					EXPECT_EQ(m_pFake->Calls.size(), op.Forward == OWN || op.Forward == NOTHING ? 0u : 1u);
					continue;
				}
				EXPECT_TRUE(m_pFake->Calls.empty());
				if (name == "Join") {
					EXPECT_EQ(result, "0");
				} else if (name == "GetTradingDay") {
					EXPECT_EQ(result, "");
				} else if (result != "void") {
					EXPECT_EQ(result, "-1");
				}
			}
		}
		m_pFake->Refused = false;
		m_pFake->RefusalAsks.clear();
	}

	// Every operation lets nothing out of what its work throws, be it the refusal ask or
	// the internal operation (Release's too): it prints one line naming the exported
	// class, itself and the exception, and returns its failure result: -1 for a number
	// (Join's too), an empty text from GetTradingDay. A failed Release leaves the facade
	// working.
	template <class TArgs>
	void ExpectEveryOperationCatchesWhatItsWorkThrows(const std::vector<TOperation<TApi, TArgs>> &operations,
		const std::string &apiClass)
	{
		for (bool inRefusalAsk : {true, false}) {
			for (const TOperation<TApi, TArgs> &op : operations) {
				const std::string name = op.Name;
				SCOPED_TRACE(name + (inRefusalAsk ? ", thrown by the refusal ask" : ", thrown by the work"));
				TArgs args;
				std::string result = "void";
				bool escaped = false;
				std::string output;
				{
					CStdoutCapture capture;
					m_pFake->ThrowFromRefusalAsk = inRefusalAsk;
					m_pFake->ThrowFromWork = !inRefusalAsk;
					try {
						if (name == "Release") {
							m_pApi->Release();
						} else if (name == "Init") {
							m_pApi->Init();
						} else if (name == "GetTradingDay") {
							const char *day = m_pApi->GetTradingDay();
							result = day != nullptr ? "text '" + std::string(day) + "'" : "null";
						} else {
							result = op.Call(m_pApi, args);
						}
					} catch (...) {
						escaped = true;
					}
					m_pFake->ThrowFromRefusalAsk = false;
					m_pFake->ThrowFromWork = false;
					output = capture.Finish();
				}
				EXPECT_FALSE(escaped);
				// The facade's own RegisterSpi and the ignored operations do no internal work.
				if (!inRefusalAsk && op.Forward != FORWARDS && op.Forward != LIFE) {
					EXPECT_EQ(output, "");
					continue;
				}
				EXPECT_EQ(output, apiClass + "::" + name + " failed: std::bad_alloc\n");
				if (name == "GetTradingDay") {
					EXPECT_EQ(result, "text ''");
				} else if (result != "void") {
					EXPECT_EQ(result, "-1");
				}
			}
		}
		// The facade and its internal object are still there and work.
		TArgs args;
		m_pFake->Calls.clear();
		m_pApi->RegisterFront(args.Text1);
		EXPECT_EQ(m_pFake->Calls, std::vector<std::string>{Line("RegisterFront", static_cast<const void *>(args.Text1))});
	}

	// Makes every internal callback on the facade: the callbacks named in passedOn reach
	// the application's object once with the same arguments, the others nothing.
	template <class TSpi>
	void ExpectOnlyTheseCallbacksReach(TSpi &application, const std::set<std::string> &passedOn)
	{
		std::vector<TInternalCallback> callbacks = InternalCallbacks();
		ASSERT_EQ(callbacks.size(), 72u);
		CQorvFtdcUserSpi *internal = m_pFake->Spi;
		ASSERT_NE(internal, nullptr);
		int reached = 0;
		for (const TInternalCallback &callback : callbacks) {
			SCOPED_TRACE(callback.Name);
			TCallbackArgs args;
			// Without an application object nothing is called, and nothing breaks.
			m_pApi->RegisterSpi(nullptr);
			callback.Call(internal, args);
			m_pApi->RegisterSpi(&application);
			application.Calls.clear();
			callback.Call(internal, args);
			if (passedOn.count(callback.Name) != 0) {
				EXPECT_EQ(application.Calls, std::vector<std::string>{callback.Expected(args)});
				reached++;
			} else {
				EXPECT_TRUE(application.Calls.empty());
			}
		}
		EXPECT_EQ(reached, static_cast<int>(passedOn.size()));
		// No callback went back to the internal object.
		EXPECT_EQ(m_pFake->Calls.size(), 1u);
	}

	// Init on this facade, on a second one and on this again passes the library-wide
	// counts first, first + 1, first + 2.
	void ExpectInitCountsAcrossFacadesFrom(int first)
	{
		TApi *second = Create("");
		ASSERT_EQ(g_CreatedFakes.size(), 2u);
		CFakeUserApi *secondFake = g_CreatedFakes[1];
		m_pFake->Calls.clear();
		secondFake->Calls.clear();
		m_pApi->Init();
		second->Init();
		m_pApi->Init();
		EXPECT_EQ(m_pFake->Calls, (std::vector<std::string>{Line("Init", first), Line("Init", first + 2)}));
		EXPECT_EQ(secondFake->Calls, std::vector<std::string>{Line("Init", first + 1)});
		// An empty flow path reaches the internal object as it is, a null one as an empty one.
		EXPECT_EQ(secondFake->FlowPath, "");
		second->Release();
		TApi *third = Create(nullptr);
		EXPECT_EQ(g_CreatedFakes.back()->FlowPath, "");
		third->Release();
	}

	// A Release the internal object refuses: the facade asks once and stays. Returns the
	// number of fakes freed before.
	int RefusedRelease()
	{
		int released = g_ReleasedFakes;
		m_pFake->RefuseRelease = true;
		m_pFake->Calls.clear();
		m_pApi->Release();
		EXPECT_EQ(m_pFake->Calls, std::vector<std::string>{"ReleaseFtdcUserApi()"});
		EXPECT_EQ(g_ReleasedFakes, released);
		m_pFake->Calls.clear();
		return released;
	}
	// A Release the internal object accepts: the internal object goes, and the facade
	// with it.
	void AcceptedRelease(int released)
	{
		m_pFake->RefuseRelease = false;
		m_pApi->Release();
		m_pApi = nullptr;
		EXPECT_EQ(g_ReleasedFakes, released + 1);
	}

	TApi *m_pApi = nullptr;
	CFakeUserApi *m_pFake = nullptr;
};

// The slots of a callback table, which lists the callbacks in slot order.
inline void ExpectSlotsInOrder(const std::vector<int> &slots)
{
	for (size_t i = 0; i < slots.size(); i++)
		EXPECT_EQ(slots[i], static_cast<int>(i)) << "callback " << i;
}

#endif
