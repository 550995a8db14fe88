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

// Tests drive the trader facade, made per test by the CFacadeTest fixture through
// CreateFtdcTraderApi, against the fake internal object it exposes as m_pFake, with the facade
// itself as m_pApi. Operations() describes each exported operation as a TOperation: its name, its
// slot, whether it should reach the fake, a lambda that calls the facade and a lambda that builds
// the line the fake should then hold. TRADER_CALLBACKS is an X-macro taking one macro per callback
// shape. It is expanded three ways: into the recording callback object's overrides, into a set of
// names, and into a list of slot indexes. The shared Expect* helpers from FacadeTestSupport.h do
// the checking, so each test here mostly supplies lists and counts.
typedef CQorvFtdcTraderApi TApi;

// The records of RegisterDSProxyUserCert besides the first.
struct TOpArgs : TOpArgsBase
{
	// Room for the second and third records of RegisterDSProxyUserCert; the first is a.Record from
	// TOpArgsBase. alignas(8) keeps the buffers aligned for the reinterpret_cast to the field
	// structs below.
	alignas(8) char Second[1024];
	alignas(8) char Third[1024];
};

// The exported operations in slot order, as the trader API documents them.
std::vector<TOperation<TApi, TOpArgs>> Operations()
{
	// Order matters: the list is checked against the slot order, and its size must stay 49.
	// RegisterQryFront is the one operation marked NOTHING, so for it the fake is expected to
	// record no call, unlike the FORWARDS entries around it.
	return {
		QORV_LIFE_OP(Release),
		QORV_LIFE_OP(Init),
		QORV_INT_OP(Join),
		QORV_GET_TRADING_DAY_OP,
		QORV_VOID_OP(RegisterFront, FORWARDS, a.Text1),
		QORV_VOID_OP(RegisterQryFront, NOTHING, a.Text1),
		QORV_VOID_OP(RegisterNameServer, FORWARDS, a.Text2),
		QORV_REGISTER_SPI_OP,
		QORV_INT_OP(RegisterCertificateFile, a.Text1, a.Text2, a.Text3, a.Text4),
		QORV_VOID_OP(SubscribePrivateTopic, FORWARDS, a.Number),
		QORV_VOID_OP(SubscribePublicTopic, FORWARDS, a.Number),
		QORV_VOID_OP(SubscribeUserTopic, FORWARDS, a.Number),
		QORV_VOID_OP(SubscribeForQuoteTopic, FORWARDS, a.Number),
		QORV_VOID_OP(SetHeartbeatTimeout, FORWARDS, a.Seconds),
		QORV_INT_OP(OpenRequestLog, a.Text3),
		QORV_INT_OP(OpenResponseLog, a.Text4),
		{"RegisterDSProxyUserCert", Slot(&TApi::RegisterDSProxyUserCert), FORWARDS,
			[](TApi *api, TOpArgs &a) {
				// Written out in full because this operation takes three records; each buffer is
				// cast to the field type its parameter expects, and the returned value goes
				// through Result for comparison.
				return Result(api->RegisterDSProxyUserCert(reinterpret_cast<CFTDQorvDSUserInfoField *>(a.Record),
					reinterpret_cast<CFTDQorvDSProxyUserCertInField *>(a.Second),
					reinterpret_cast<CFTDQorvDSProxyUserCertOutField *>(a.Third)));
			},
			[](TOpArgs &a) {
				// The expected line carries the three addresses, so the fake must receive these
				// very pointers rather than pointers to copies.
				return Line("RegisterDSProxyUserCert", static_cast<const void *>(a.Record),
					static_cast<const void *>(a.Second), static_cast<const void *>(a.Third));
			}},
		QORV_REQUEST_OP(ReqUserLogin, CFTDQorvReqUserLoginField),
		QORV_REQUEST_OP(ReqUserLogout, CFTDQorvReqUserLogoutField),
		QORV_REQUEST_OP(ReqUserPasswordUpdate, CFTDQorvUserPasswordUpdateField),
		QORV_REQUEST_OP(ReqOrderInsert, CFTDQorvInputOrderField),
		QORV_REQUEST_OP(ReqOrderAction, CFTDQorvOrderActionField),
		QORV_REQUEST_OP(ReqQuoteInsert, CFTDQorvInputQuoteField),
		QORV_REQUEST_OP(ReqQuoteAction, CFTDQorvQuoteActionField),
		QORV_REQUEST_OP(ReqForQuote, CFTDQorvReqForQuoteField),
		QORV_REQUEST_OP(ReqMarginCombAction, CFTDQorvInputMarginCombActionField),
		QORV_REQUEST_OP(ReqUserDeposit, CFTDAPIQorvUserDepositField),
		QORV_REQUEST_OP(ReqQryOrder, CFTDQorvQryOrderField),
		QORV_REQUEST_OP(ReqQryTrade, CFTDQorvQryTradeField),
		QORV_REQUEST_OP(ReqQryUserInvestor, CFTDQorvQryUserInvestorField),
		QORV_REQUEST_OP(ReqQryTradingCode, CFTDQorvQryTradingCodeField),
		QORV_REQUEST_OP(ReqQryInvestorAccount, CFTDQorvQryInvestorAccountField),
		QORV_REQUEST_OP(ReqQryInstrument, CFTDQorvQryInstrumentField),
		QORV_REQUEST_OP(ReqQryExchange, CFTDQorvQryExchangeField),
		QORV_REQUEST_OP(ReqQryInvestorPosition, CFTDQorvQryInvestorPositionField),
		QORV_REQUEST_OP(ReqQryComplianceParam, CFTDQorvQryComplianceParamField),
		QORV_REQUEST_OP(ReqQryInvestorFee, CFTDQorvQryInvestorFeeField),
		QORV_REQUEST_OP(ReqQryInvestorMargin, CFTDQorvQryInvestorMarginField),
		QORV_REQUEST_OP(ReqQryInvestorCombPosition, CFTDQorvQryInvestorCombPositionField),
		QORV_REQUEST_OP(ReqQryInvestorLegPosition, CFTDQorvQryInvestorLegPositionField),
		QORV_REQUEST_OP(ReqQryInstrumentGroup, CFTDQorvQryQorvInstrumentGroupField),
		QORV_REQUEST_OP(ReqQryClientMarginCombType, CFTDQorvQryClientMarginCombTypeField),
		QORV_REQUEST_OP(ReqExecOrderInsert, CFTDQorvInputExecOrderField),
		QORV_REQUEST_OP(ReqExecOrderAction, CFTDQorvInputExecOrderActionField),
		QORV_REQUEST_OP(ReqQrySystemTime, CFTDQorvReqQrySystemTimeField),
		QORV_REQUEST_OP(ReqQryMarginPrefParam, CFTDQorvReqQryMarginPrefParamField),
		QORV_REQUEST_OP(ReqDSUserCertification, CFTDQorvDSUserInfoField),
		QORV_REQUEST_OP(ReqDSProxySubmitInfo, CFTDQorvDSProxySubmitDataField),
		QORV_REQUEST_OP(ReqQryQuote, CFTDQorvQryQuoteField),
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
	// Filled by the callbacks that the TRADER_CALLBACKS expansion below overrides.
	std::vector<std::string> Calls;
	// Each of the seven shapes gets its own recording macro, so every listed callback is
	// overridden with its documented parameters.
	TRADER_CALLBACKS(QORV_RECORD_NONE, QORV_RECORD_REASON, QORV_RECORD_PACKAGE, QORV_RECORD_INFO, QORV_RECORD_RSP,
		QORV_RECORD_RTN, QORV_RECORD_ERR)
};

// The variadic tail swallows the field type of RSP, RTN and ERR entries, and the trailing comma
// makes the expanded list an initializer of slot values, one per callback.
#define SLOT_OF(name, ...) Slot(&CQorvFtdcTraderSpi::name),

// The facade made through the library's factory, with its fake.
typedef CFacadeTest<CQorvFtdcTraderApi, &CQorvFtdcTraderApi::CreateFtdcTraderApi> TraderFacade;

} // namespace

// Fixture construction alone must have handed the fake the flow path, the instance name and the
// trader profile.
TEST_F(TraderFacade, CreationMakesTheInternalObjectAndRegistersTheFacadeAsItsCallbackObject)
{
	EXPECT_EQ(m_pFake->FlowPath, "flow/");
	EXPECT_EQ(m_pFake->InstanceName, "TraderApi");
	EXPECT_EQ(m_pFake->Profile, &g_TraderApiProfile);
	// Exactly one call: anything else the factory did to the internal object would show up here.
	ASSERT_EQ(m_pFake->Calls.size(), 1u);
	ASSERT_NE(m_pFake->Spi, nullptr);
	// The registered callback object is the facade's own, since no application object exists yet.
	EXPECT_EQ(m_pFake->Calls[0], Line("RegisterSpi", static_cast<const void *>(m_pFake->Spi)));
}

TEST_F(TraderFacade, EveryOperationReachesTheInternalOperationOfTheSameName)
{
	std::vector<TOperation<TApi, TOpArgs>> operations = Operations();
	// 49 is the number of entries in Operations(); a new exported operation needs both a new entry
	// and a new count.
	ASSERT_EQ(operations.size(), 49u);
	ExpectOperationsInSlotOrderForward(operations);
}

TEST_F(TraderFacade, EveryOperationRefusesAnObjectStartedInTheProcessThisOneWasForkedFrom)
{
	// Uses the same list as the forwarding test, so an operation added there is checked here as
	// well.
	ExpectEveryOperationAsksForItsRefusalFirst(Operations());
}

TEST_F(TraderFacade, CallbacksTheTraderClassOffersReachTheApplicationAndTheOthersNothing)
{
	// The trader callbacks, all of which the internal interface has too (the two of the
	// query front are never made by the internal object; the facade passes them on all
	// the same).
	std::set<std::string> passedOn = {TRADER_CALLBACKS(QORV_NAME_OF, QORV_NAME_OF, QORV_NAME_OF, QORV_NAME_OF,
		QORV_NAME_OF, QORV_NAME_OF, QORV_NAME_OF)};
	// A set drops duplicates, so a name listed twice in TRADER_CALLBACKS would bring the size
	// below 59.
	ASSERT_EQ(passedOn.size(), 59u);
	CRecordingTraderSpi application;
	ExpectOnlyTheseCallbacksReach(application, passedOn);
}

TEST_F(TraderFacade, TheCallbackClassHasItsSlotsInTheDocumentedOrder)
{
	// Expanded in list order, so the list itself is the documented order being checked.
	std::vector<int> slots = {TRADER_CALLBACKS(SLOT_OF, SLOT_OF, SLOT_OF, SLOT_OF, SLOT_OF, SLOT_OF, SLOT_OF)};
	// Unlike the set above, the vector keeps duplicates, so this 59 counts entries rather than
	// distinct names.
	ASSERT_EQ(slots.size(), 59u);
	ExpectSlotsInOrder(slots);
}

TEST_F(TraderFacade, InitPassesConsecutiveLibraryWideCountsFrom39901)
{
	// The count is library-wide rather than per facade. Because gtest runs a file's tests in the
	// order written unless shuffled, the placement of the last test depends on this one coming
	// first.
	ExpectInitCountsAcrossFacadesFrom(39901);
}

TEST_F(TraderFacade, AReleaseTheInternalObjectRefusesLeavesTheFacadeWorking)
{
	// The value RefusedRelease returns is handed back to AcceptedRelease; in between, the facade
	// must go on forwarding.
	int released = RefusedRelease();
	// Still forwarding.
	m_pApi->RegisterFront("tcp://127.0.0.1:1");
	// Exactly one line is expected after the refused release, and it must be the RegisterFront
	// call.
	ASSERT_EQ(m_pFake->Calls.size(), 1u);
	// rfind with position 0 tests for a prefix: only the operation name is checked, not the
	// address argument.
	EXPECT_EQ(m_pFake->Calls[0].rfind("RegisterFront(", 0), 0u);
	// Completes the release so the fixture is left without a live internal object.
	AcceptedRelease(released);
}

// After the Init count's test: an Init whose internal work throws has taken its count.
TEST_F(TraderFacade, EveryOperationCatchesWhatItsWorkThrowsAndReturnsItsFailureResult)
{
	// Operations() is rebuilt here, so every entry, Init included, is checked for caught failures.
	ExpectEveryOperationCatchesWhatItsWorkThrows(Operations(), "CQorvFtdcTraderApi");
}
