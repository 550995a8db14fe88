// The market-data library's facade (mduserapi/FtdcMduserApiImpl.cpp as shipped) over a
// fake internal API object: every exported operation reaches the internal operation of
// the same name with the same arguments and gives back its result; the market-data
// callbacks reach the application's object, the others nothing; the slots are in the
// documented order; Init counts across facades from 39601; a refused release leaves the
// facade working; every operation refuses first an object started in another process.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "FacadeTestSupport.h"
#include "QorvFtdcMduserApi.h"

namespace {

typedef CQorvFtdcMduserApi TApi;

struct TOpArgs : TOpArgsBase
{
	char First[8] = "IF2606";
	char Second[8] = "IC2606";
	char *Instruments[2] = {First, Second};
	int Topic = 100;
};

// The exported operations in slot order, as the market-data API documents them.
std::vector<TOperation<TApi, TOpArgs>> Operations()
{
	return {
		QORV_LIFE_OP(Release),
		QORV_LIFE_OP(Init),
		QORV_INT_OP(Join),
		QORV_VOID_OP(EnableMulticast, FORWARDS, true),
		QORV_VOID_OP(RegisterMulticastFront, FORWARDS, a.Text1),
		QORV_GET_TRADING_DAY_OP,
		QORV_VOID_OP(RegisterFront, FORWARDS, a.Text2),
		QORV_VOID_OP(RegisterNameServer, FORWARDS, a.Text3),
		QORV_REGISTER_SPI_OP,
		QORV_INT_OP(RegisterCertificateFile, a.Text1, a.Text2, a.Text3, a.Text4),
		QORV_VOID_OP(SubscribeTopic, FORWARDS, a.Topic, a.Number),
		{"SubMarketData", Slot(&TApi::SubMarketData), FORWARDS,
			[](TApi *api, TOpArgs &a) { return Result(api->SubMarketData(a.Instruments, 2)); },
			[](TOpArgs &a) { return Line("SubMarketData", static_cast<const void *>(a.Instruments), 2); }},
		{"UnSubMarketData", Slot(&TApi::UnSubMarketData), FORWARDS,
			[](TApi *api, TOpArgs &a) { return Result(api->UnSubMarketData(a.Instruments, 1)); },
			[](TOpArgs &a) { return Line("UnSubMarketData", static_cast<const void *>(a.Instruments), 1); }},
		QORV_INT_OP(ReqMarketTopic, a.Text4),
		QORV_INT_OP(ReqQryMarketData, a.Text1, a.Text2),
		QORV_VOID_OP(SetHeartbeatTimeout, FORWARDS, a.Seconds),
		QORV_REQUEST_OP(ReqUserLogin, CFTDQorvReqUserLoginField),
		QORV_REQUEST_OP(ReqUserLogout, CFTDQorvReqUserLogoutField),
	};
}

// The exported callback class's callbacks in slot order, with their shapes, as the
// market-data API documents them.
#define MDUSER_CALLBACKS(NONE, REASON, PACKAGE, INFO, RSP, RTN)                \
	NONE(OnFrontConnected)                                                     \
	REASON(OnFrontDisconnected)                                                \
	REASON(OnHeartBeatWarning)                                                 \
	PACKAGE(OnPackageStart)                                                    \
	PACKAGE(OnPackageEnd)                                                      \
	INFO(OnRspError)                                                           \
	RSP(OnRspUserLogin, CFTDQorvRspUserLoginField)                             \
	RSP(OnRspUserLogout, CFTDQorvRspUserLogoutField)                           \
	RTN(OnRtnDepthMarketData, CFTDQorvDepthMarketDataField)                    \
	RSP(OnRspSubMarketData, CFTDQorvSpecificInstrumentField)                   \
	RSP(OnRspUnSubMarketData, CFTDQorvSpecificInstrumentField)                 \
	RSP(OnRspGetMarketTopic, CFTDQorvRspMarketTopicField)                      \
	RSP(OnRspGetMarketData, CFTDQorvRspDepthMarketDataField)

class CRecordingMduserSpi : public CQorvFtdcMduserSpi
{
public:
	std::vector<std::string> Calls;
	MDUSER_CALLBACKS(QORV_RECORD_NONE, QORV_RECORD_REASON, QORV_RECORD_PACKAGE, QORV_RECORD_INFO, QORV_RECORD_RSP,
		QORV_RECORD_RTN)
};

#define SLOT_OF(name, ...) Slot(&CQorvFtdcMduserSpi::name),

typedef CFacadeTest<CQorvFtdcMduserApi, &CQorvFtdcMduserApi::CreateFtdcMduserApi> MduserFacade;

} // namespace

TEST_F(MduserFacade, CreationMakesTheInternalObjectWithTheMarketDataProfile)
{
	EXPECT_EQ(m_pFake->FlowPath, "flow/");
	EXPECT_EQ(m_pFake->InstanceName, "MduserApi");
	EXPECT_EQ(m_pFake->Profile, &g_MduserApiProfile);
	// The market-data profile: no terminal information before the login.
	EXPECT_FALSE(g_MduserApiProfile.SubmitTerminalInfo);
	ASSERT_EQ(m_pFake->Calls.size(), 1u);
	ASSERT_NE(m_pFake->Spi, nullptr);
	EXPECT_EQ(m_pFake->Calls[0], Line("RegisterSpi", static_cast<const void *>(m_pFake->Spi)));
}

TEST_F(MduserFacade, EveryOperationReachesTheInternalOperationOfTheSameName)
{
	std::vector<TOperation<TApi, TOpArgs>> operations = Operations();
	ASSERT_EQ(operations.size(), 18u);
	ExpectOperationsInSlotOrderForward(operations);
}

TEST_F(MduserFacade, EveryOperationRefusesAnObjectStartedInTheProcessThisOneWasForkedFrom)
{
	ExpectEveryOperationAsksForItsRefusalFirst(Operations());
}

TEST_F(MduserFacade, MarketDataCallbacksReachTheApplicationAndTheOthersNothing)
{
	std::set<std::string> passedOn = {MDUSER_CALLBACKS(QORV_NAME_OF, QORV_NAME_OF, QORV_NAME_OF, QORV_NAME_OF,
		QORV_NAME_OF, QORV_NAME_OF)};
	ASSERT_EQ(passedOn.size(), 13u);
	CRecordingMduserSpi application;
	ExpectOnlyTheseCallbacksReach(application, passedOn);
}

TEST_F(MduserFacade, TheCallbackClassHasItsSlotsInTheDocumentedOrder)
{
	std::vector<int> slots = {MDUSER_CALLBACKS(SLOT_OF, SLOT_OF, SLOT_OF, SLOT_OF, SLOT_OF, SLOT_OF)};
	ASSERT_EQ(slots.size(), 13u);
	ExpectSlotsInOrder(slots);
}

TEST_F(MduserFacade, InitPassesConsecutiveLibraryWideCountsFrom39601)
{
	ExpectInitCountsAcrossFacadesFrom(39601);
}

TEST_F(MduserFacade, AReleaseTheInternalObjectRefusesLeavesTheFacadeWorking)
{
	int released = RefusedRelease();
	char id[] = "IF2606";
	char *ids[] = {id};
	EXPECT_EQ(m_pApi->SubMarketData(ids, 1), m_pFake->LastResult);
	ASSERT_EQ(m_pFake->Calls.size(), 1u);
	AcceptedRelease(released);
}

// After the Init count's test: an Init whose internal work throws has taken its count.
TEST_F(MduserFacade, EveryOperationCatchesWhatItsWorkThrowsAndReturnsItsFailureResult)
{
	ExpectEveryOperationCatchesWhatItsWorkThrows(Operations(), "CQorvFtdcMduserApi");
}
