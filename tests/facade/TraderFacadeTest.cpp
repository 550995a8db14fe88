// The trader library's facade (traderapi/FtdcTraderApiImpl.cpp as shipped) over a fake
// internal API object: every exported operation reaches the internal operation of the
// same name with the same arguments and gives back its result; the callbacks the
// exported callback class offers reach the application's object, the others nothing;
// the slots are in the documented order; Init counts across facades from 39901; a
// refused release leaves the facade working.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "FacadeTestSupport.h"
#include "QorvFtdcTraderApi.h"

namespace {

typedef CQorvFtdcTraderApi TApi;

// What an operation does with its call.
enum EForward
{
	FORWARDS,	   // to the internal operation of the same name, with its result
	OWN,		   // the facade's own (RegisterSpi)
	NOTHING,	   // nothing at all (RegisterQryFront)
	LIFE		   // Release and Init: tests of their own
};

struct TOpArgs
{
	alignas(8) char Record[1024];
	alignas(8) char Second[1024];
	alignas(8) char Third[1024];
	const char *Text1 = "text one";
	const char *Text2 = "text two";
	const char *Text3 = "text three";
	const char *Text4 = "text four";
	int Number = 2;
	int RequestId = 77;
	unsigned int Seconds = 13;
};

struct TOperation
{
	const char *Name;
	int Slot;
	EForward Forward;
	// Calls the operation; its result as text ("void" for none).
	std::string (*Call)(TApi *api, TOpArgs &args);
	// The internal call it must make.
	std::string (*Expected)(TOpArgs &args);
};

std::string Result(int value)
{
	return Arg(value);
}
std::string Result(const char *text)
{
	return Arg(static_cast<const void *>(text));
}

#define VOID_OP(name, forward, ...)                                                                  \
	{#name, Slot(&TApi::name), forward, [](TApi *api, TOpArgs &a) { (void)a; api->name(__VA_ARGS__); return std::string("void"); }, \
		[](TOpArgs &a) { (void)a; return Line(#name, ##__VA_ARGS__); }}
#define INT_OP(name, ...)                                                                            \
	{#name, Slot(&TApi::name), FORWARDS, [](TApi *api, TOpArgs &a) { (void)a; return Result(api->name(__VA_ARGS__)); }, \
		[](TOpArgs &a) { (void)a; return Line(#name, ##__VA_ARGS__); }}
#define REQUEST_OP(name, T)                                                                          \
	{#name, Slot(&TApi::name), FORWARDS,                                                             \
		[](TApi *api, TOpArgs &a) { return Result(api->name(reinterpret_cast<T *>(a.Record), a.RequestId)); }, \
		[](TOpArgs &a) { return Line(#name, static_cast<const void *>(a.Record), a.RequestId); }}

// The exported operations in slot order, as the trader API documents them.
std::vector<TOperation> Operations()
{
	return {
		{"Release", Slot(&TApi::Release), LIFE, nullptr, nullptr},
		{"Init", Slot(&TApi::Init), LIFE, nullptr, nullptr},
		INT_OP(Join),
		{"GetTradingDay", Slot(&TApi::GetTradingDay), FORWARDS,
			[](TApi *api, TOpArgs &) { return Result(api->GetTradingDay()); },
			[](TOpArgs &) { return Line("GetTradingDay"); }},
		VOID_OP(RegisterFront, FORWARDS, a.Text1),
		VOID_OP(RegisterQryFront, NOTHING, a.Text1),
		VOID_OP(RegisterNameServer, FORWARDS, a.Text2),
		{"RegisterSpi", Slot(&TApi::RegisterSpi), OWN,
			[](TApi *api, TOpArgs &) { api->RegisterSpi(nullptr); return std::string("void"); }, nullptr},
		INT_OP(RegisterCertificateFile, a.Text1, a.Text2, a.Text3, a.Text4),
		VOID_OP(SubscribePrivateTopic, FORWARDS, a.Number),
		VOID_OP(SubscribePublicTopic, FORWARDS, a.Number),
		VOID_OP(SubscribeUserTopic, FORWARDS, a.Number),
		VOID_OP(SubscribeForQuoteTopic, FORWARDS, a.Number),
		VOID_OP(SetHeartbeatTimeout, FORWARDS, a.Seconds),
		INT_OP(OpenRequestLog, a.Text3),
		INT_OP(OpenResponseLog, a.Text4),
		{"RegisterDSProxyUserCert", Slot(&TApi::RegisterDSProxyUserCert), FORWARDS,
			[](TApi *api, TOpArgs &a) {
				return Result(api->RegisterDSProxyUserCert(reinterpret_cast<CFTDQorvDSUserInfoField *>(a.Record),
					reinterpret_cast<CFTDQorvDSProxyUserCertInField *>(a.Second),
					reinterpret_cast<CFTDQorvDSProxyUserCertOutField *>(a.Third)));
			},
			[](TOpArgs &a) {
				return Line("RegisterDSProxyUserCert", static_cast<const void *>(a.Record),
					static_cast<const void *>(a.Second), static_cast<const void *>(a.Third));
			}},
		REQUEST_OP(ReqUserLogin, CFTDQorvReqUserLoginField),
		REQUEST_OP(ReqUserLogout, CFTDQorvReqUserLogoutField),
		REQUEST_OP(ReqUserPasswordUpdate, CFTDQorvUserPasswordUpdateField),
		REQUEST_OP(ReqOrderInsert, CFTDQorvInputOrderField),
		REQUEST_OP(ReqOrderAction, CFTDQorvOrderActionField),
		REQUEST_OP(ReqQuoteInsert, CFTDQorvInputQuoteField),
		REQUEST_OP(ReqQuoteAction, CFTDQorvQuoteActionField),
		REQUEST_OP(ReqForQuote, CFTDQorvReqForQuoteField),
		REQUEST_OP(ReqMarginCombAction, CFTDQorvInputMarginCombActionField),
		REQUEST_OP(ReqUserDeposit, CFTDAPIQorvUserDepositField),
		REQUEST_OP(ReqQryOrder, CFTDQorvQryOrderField),
		REQUEST_OP(ReqQryTrade, CFTDQorvQryTradeField),
		REQUEST_OP(ReqQryUserInvestor, CFTDQorvQryUserInvestorField),
		REQUEST_OP(ReqQryTradingCode, CFTDQorvQryTradingCodeField),
		REQUEST_OP(ReqQryInvestorAccount, CFTDQorvQryInvestorAccountField),
		REQUEST_OP(ReqQryInstrument, CFTDQorvQryInstrumentField),
		REQUEST_OP(ReqQryExchange, CFTDQorvQryExchangeField),
		REQUEST_OP(ReqQryInvestorPosition, CFTDQorvQryInvestorPositionField),
		REQUEST_OP(ReqQryComplianceParam, CFTDQorvQryComplianceParamField),
		REQUEST_OP(ReqQryInvestorFee, CFTDQorvQryInvestorFeeField),
		REQUEST_OP(ReqQryInvestorMargin, CFTDQorvQryInvestorMarginField),
		REQUEST_OP(ReqQryInvestorCombPosition, CFTDQorvQryInvestorCombPositionField),
		REQUEST_OP(ReqQryInvestorLegPosition, CFTDQorvQryInvestorLegPositionField),
		REQUEST_OP(ReqQryInstrumentGroup, CFTDQorvQryQorvInstrumentGroupField),
		REQUEST_OP(ReqQryClientMarginCombType, CFTDQorvQryClientMarginCombTypeField),
		REQUEST_OP(ReqExecOrderInsert, CFTDQorvInputExecOrderField),
		REQUEST_OP(ReqExecOrderAction, CFTDQorvInputExecOrderActionField),
		REQUEST_OP(ReqQrySystemTime, CFTDQorvReqQrySystemTimeField),
		REQUEST_OP(ReqQryMarginPrefParam, CFTDQorvReqQryMarginPrefParamField),
		REQUEST_OP(ReqDSUserCertification, CFTDQorvDSUserInfoField),
		REQUEST_OP(ReqDSProxySubmitInfo, CFTDQorvDSProxySubmitDataField),
		REQUEST_OP(ReqQryQuote, CFTDQorvQryQuoteField),
	};
}

// The exported callback class's callbacks in slot order, with their shapes, as the
// trader API documents them.
#define TRADER_CALLBACKS(NONE, REASON, PACKAGE, INFO, RSP, RTN, ERR)              \
	NONE(OnFrontConnected)                                                        \
	NONE(OnQryFrontConnected)                                                     \
	REASON(OnFrontDisconnected)                                                   \
	REASON(OnQryFrontDisconnected)                                                \
	REASON(OnHeartBeatWarning)                                                    \
	PACKAGE(OnPackageStart)                                                       \
	PACKAGE(OnPackageEnd)                                                         \
	INFO(OnRspError)                                                              \
	RSP(OnRspUserLogin, CFTDQorvRspUserLoginField)                                \
	RSP(OnRspUserLogout, CFTDQorvRspUserLogoutField)                              \
	RSP(OnRspUserPasswordUpdate, CFTDQorvUserPasswordUpdateField)                 \
	RSP(OnRspOrderInsert, CFTDQorvInputOrderField)                                \
	RSP(OnRspOrderAction, CFTDQorvOrderActionField)                               \
	RSP(OnRspQuoteInsert, CFTDQorvInputQuoteField)                                \
	RSP(OnRspQuoteAction, CFTDQorvQuoteActionField)                               \
	RSP(OnRspForQuote, CFTDQorvReqForQuoteField)                                  \
	RSP(OnRspMarginCombAction, CFTDQorvInputMarginCombActionField)                \
	RSP(OnRspUserDeposit, CFTDAPIQorvUserDepositField)                            \
	RTN(OnRtnFlowMessageCancel, CFTDQorvFlowMessageCancelField)                   \
	RTN(OnRtnTrade, CFTDQorvTradeField)                                           \
	RTN(OnRtnOrder, CFTDQorvOrderField)                                           \
	ERR(OnErrRtnOrderInsert, CFTDQorvInputOrderField)                             \
	ERR(OnErrRtnOrderAction, CFTDQorvOrderActionField)                            \
	RTN(OnRtnInstrumentStatus, CFTDQorvInstrumentStatusField)                     \
	RTN(OnRtnInvestorAccountDeposit, CFTDQorvInvestorAccountDepositResField)      \
	RTN(OnRtnQuote, CFTDQorvRtnQuoteField)                                        \
	ERR(OnErrRtnQuoteInsert, CFTDQorvInputQuoteField)                             \
	ERR(OnErrRtnQuoteAction, CFTDQorvQuoteActionField)                            \
	RTN(OnRtnForQuote, CFTDQorvReqForQuoteField)                                  \
	RTN(OnRtnMarginCombinationLeg, CFTDQorvMarginCombinationLegField)             \
	RTN(OnRtnMarginCombAction, CFTDQorvInputMarginCombActionField)                \
	RTN(OnRtnUserDeposit, CFTDAPIQorvUserDepositField)                            \
	RSP(OnRspQueryUserLogin, CFTDQorvRspUserLoginField)                           \
	RSP(OnRspQryOrder, CFTDQorvOrderField)                                        \
	RSP(OnRspQryTrade, CFTDQorvTradeField)                                        \
	RSP(OnRspQryUserInvestor, CFTDQorvRspUserInvestorField)                       \
	RSP(OnRspQryTradingCode, CFTDQorvRspTradingCodeField)                         \
	RSP(OnRspQryInvestorAccount, CFTDQorvRspInvestorAccountField)                 \
	RSP(OnRspQryInstrument, CFTDQorvRspInstrumentField)                           \
	RSP(OnRspQryExchange, CFTDQorvRspExchangeField)                               \
	RSP(OnRspQryInvestorPosition, CFTDQorvRspInvestorPositionField)               \
	RSP(OnRspQryComplianceParam, CFTDQorvRspComplianceParamField)                 \
	RSP(OnRspQryInvestorFee, CFTDQorvInvestorFeeField)                            \
	RSP(OnRspQryInvestorMargin, CFTDQorvInvestorMarginField)                      \
	RSP(OnRspQryInvestorCombPosition, CFTDQorvRspInvestorCombPositionField)       \
	RSP(OnRspQryInvestorLegPosition, CFTDQorvRspInvestorLegPositionField)         \
	RSP(OnRspQryInstrumentGroup, CFTDQorvRspInstrumentGroupField)                 \
	RSP(OnRspQryClientMarginCombType, CFTDQorvRspClientMarginCombTypeField)       \
	RSP(OnRspExecOrderInsert, CFTDQorvInputExecOrderField)                        \
	RSP(OnRspExecOrderAction, CFTDQorvInputExecOrderActionField)                  \
	RTN(OnRtnExecOrder, CFTDQorvExecOrderField)                                   \
	ERR(OnErrRtnExecOrderInsert, CFTDQorvInputExecOrderField)                     \
	ERR(OnErrRtnExecOrderAction, CFTDQorvInputExecOrderActionField)               \
	RTN(OnRtnTransferMoney, CFTDQorvSyncMoneyTransferField)                       \
	RSP(OnRspQrySystemTime, CFTDQorvRspQrySystemTimeField)                        \
	RSP(OnRspQryMarginPrefParam, CFTDQorvRspQryMarginPrefParamField)              \
	RSP(OnRspDSUserCertification, CFTDQorvDSUserCertRspDataField)                 \
	INFO(OnRspDSProxySubmitInfo)                                                  \
	RSP(OnRspQryQuote, CFTDQorvRtnQuoteField)

// The application's callback object: every callback writes its line.
class CRecordingTraderSpi : public CQorvFtdcTraderSpi
{
public:
	std::vector<std::string> Calls;
	TRADER_CALLBACKS(QORV_RECORD_NONE, QORV_RECORD_REASON, QORV_RECORD_PACKAGE, QORV_RECORD_INFO, QORV_RECORD_RSP,
		QORV_RECORD_RTN, QORV_RECORD_ERR)
};

#define NAME_OF(name, ...) #name,
#define SLOT_OF(name, ...) Slot(&CQorvFtdcTraderSpi::name),

// The facade made through the library's factory, with its fake.
class TraderFacade : public ::testing::Test
{
protected:
	void SetUp() override
	{
		g_CreatedFakes.clear();
		m_pApi = CQorvFtdcTraderApi::CreateFtdcTraderApi("flow/");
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

	CQorvFtdcTraderApi *m_pApi = nullptr;
	CFakeUserApi *m_pFake = nullptr;
};

} // namespace

TEST_F(TraderFacade, CreationMakesTheInternalObjectAndRegistersTheFacadeAsItsCallbackObject)
{
	EXPECT_EQ(m_pFake->FlowPath, "flow/");
	EXPECT_EQ(m_pFake->InstanceName, "TraderApi");
	EXPECT_EQ(m_pFake->Profile, &g_TraderApiProfile);
	ASSERT_EQ(m_pFake->Calls.size(), 1u);
	ASSERT_NE(m_pFake->Spi, nullptr);
	EXPECT_EQ(m_pFake->Calls[0], Line("RegisterSpi", static_cast<const void *>(m_pFake->Spi)));
}

TEST_F(TraderFacade, EveryOperationReachesTheInternalOperationOfTheSameName)
{
	std::vector<TOperation> operations = Operations();
	ASSERT_EQ(operations.size(), 49u);
	for (size_t i = 0; i < operations.size(); i++) {
		const TOperation &op = operations[i];
		SCOPED_TRACE(op.Name);
		EXPECT_EQ(op.Slot, static_cast<int>(i));
		if (op.Forward == LIFE)
			continue;
		TOpArgs args;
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

TEST_F(TraderFacade, CallbacksTheTraderClassOffersReachTheApplicationAndTheOthersNothing)
{
	// The trader callbacks, all of which the internal interface has too (the two of the
	// query front are never made by the internal object; the facade passes them on all
	// the same).
	std::set<std::string> passedOn = {TRADER_CALLBACKS(NAME_OF, NAME_OF, NAME_OF, NAME_OF, NAME_OF, NAME_OF, NAME_OF)};
	ASSERT_EQ(passedOn.size(), 59u);

	std::vector<TInternalCallback> callbacks = InternalCallbacks();
	ASSERT_EQ(callbacks.size(), 72u);
	CQorvFtdcUserSpi *internal = m_pFake->Spi;
	ASSERT_NE(internal, nullptr);
	CRecordingTraderSpi application;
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
	EXPECT_EQ(reached, 59);
	// No callback went back to the internal object.
	EXPECT_EQ(m_pFake->Calls.size(), 1u);
}

TEST_F(TraderFacade, TheCallbackClassHasItsSlotsInTheDocumentedOrder)
{
	std::vector<int> slots = {TRADER_CALLBACKS(SLOT_OF, SLOT_OF, SLOT_OF, SLOT_OF, SLOT_OF, SLOT_OF, SLOT_OF)};
	ASSERT_EQ(slots.size(), 59u);
	for (size_t i = 0; i < slots.size(); i++)
		EXPECT_EQ(slots[i], static_cast<int>(i)) << "callback " << i;
}

TEST_F(TraderFacade, InitPassesConsecutiveLibraryWideCountsFrom39901)
{
	CQorvFtdcTraderApi *second = CQorvFtdcTraderApi::CreateFtdcTraderApi("");
	ASSERT_EQ(g_CreatedFakes.size(), 2u);
	CFakeUserApi *secondFake = g_CreatedFakes[1];
	m_pFake->Calls.clear();
	secondFake->Calls.clear();
	m_pApi->Init();
	second->Init();
	m_pApi->Init();
	EXPECT_EQ(m_pFake->Calls, (std::vector<std::string>{"Init(39901)", "Init(39903)"}));
	EXPECT_EQ(secondFake->Calls, std::vector<std::string>{"Init(39902)"});
	// A null flow path reaches the internal object as an empty one.
	EXPECT_EQ(secondFake->FlowPath, "");
	second->Release();
	CQorvFtdcTraderApi *third = CQorvFtdcTraderApi::CreateFtdcTraderApi(nullptr);
	EXPECT_EQ(g_CreatedFakes.back()->FlowPath, "");
	third->Release();
}

TEST_F(TraderFacade, AReleaseTheInternalObjectRefusesLeavesTheFacadeWorking)
{
	int released = g_ReleasedFakes;
	m_pFake->RefuseRelease = true;
	m_pFake->Calls.clear();
	m_pApi->Release();
	EXPECT_EQ(m_pFake->Calls, std::vector<std::string>{"ReleaseFtdcUserApi()"});
	EXPECT_EQ(g_ReleasedFakes, released);
	// Still forwarding.
	m_pFake->Calls.clear();
	m_pApi->RegisterFront("tcp://127.0.0.1:1");
	ASSERT_EQ(m_pFake->Calls.size(), 1u);
	EXPECT_EQ(m_pFake->Calls[0].rfind("RegisterFront(", 0), 0u);
	// Accepted: the internal object goes, and the facade with it.
	m_pFake->RefuseRelease = false;
	m_pApi->Release();
	m_pApi = nullptr;
	EXPECT_EQ(g_ReleasedFakes, released + 1);
}
