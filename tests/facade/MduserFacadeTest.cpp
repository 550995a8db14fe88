// The market-data library's facade (mduserapi/FtdcMduserApiImpl.cpp as shipped) over a
// fake internal API object: every exported operation reaches the internal operation of
// the same name with the same arguments and gives back its result; the market-data
// callbacks reach the application's object, the others nothing; the slots are in the
// documented order; Init counts across facades from 39601; a refused release leaves the
// facade working.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "FacadeTestSupport.h"
#include "QorvFtdcMduserApi.h"

namespace {

typedef CQorvFtdcMduserApi TApi;

enum EForward
{
	FORWARDS, // to the internal operation of the same name, with its result
	OWN,	  // the facade's own (RegisterSpi)
	LIFE	  // Release and Init: tests of their own
};

struct TOpArgs
{
	alignas(8) char Record[1024];
	char First[8] = "IF2606";
	char Second[8] = "IC2606";
	char *Instruments[2] = {First, Second};
	const char *Text1 = "text one";
	const char *Text2 = "text two";
	const char *Text3 = "text three";
	const char *Text4 = "text four";
	int Topic = 100;
	int Number = 2;
	int RequestId = 77;
	unsigned int Seconds = 13;
};

struct TOperation
{
	const char *Name;
	int Slot;
	EForward Forward;
	std::string (*Call)(TApi *api, TOpArgs &args);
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

#define VOID_OP(name, ...)                                                                           \
	{#name, Slot(&TApi::name), FORWARDS, [](TApi *api, TOpArgs &a) { (void)a; api->name(__VA_ARGS__); return std::string("void"); }, \
		[](TOpArgs &a) { (void)a; return Line(#name, ##__VA_ARGS__); }}
#define INT_OP(name, ...)                                                                            \
	{#name, Slot(&TApi::name), FORWARDS, [](TApi *api, TOpArgs &a) { (void)a; return Result(api->name(__VA_ARGS__)); }, \
		[](TOpArgs &a) { (void)a; return Line(#name, ##__VA_ARGS__); }}
#define REQUEST_OP(name, T)                                                                          \
	{#name, Slot(&TApi::name), FORWARDS,                                                             \
		[](TApi *api, TOpArgs &a) { return Result(api->name(reinterpret_cast<T *>(a.Record), a.RequestId)); }, \
		[](TOpArgs &a) { return Line(#name, static_cast<const void *>(a.Record), a.RequestId); }}

// The exported operations in slot order, as the market-data API documents them.
std::vector<TOperation> Operations()
{
	return {
		{"Release", Slot(&TApi::Release), LIFE, nullptr, nullptr},
		{"Init", Slot(&TApi::Init), LIFE, nullptr, nullptr},
		INT_OP(Join),
		VOID_OP(EnableMulticast, true),
		VOID_OP(RegisterMulticastFront, a.Text1),
		{"GetTradingDay", Slot(&TApi::GetTradingDay), FORWARDS,
			[](TApi *api, TOpArgs &) { return Result(api->GetTradingDay()); },
			[](TOpArgs &) { return Line("GetTradingDay"); }},
		VOID_OP(RegisterFront, a.Text2),
		VOID_OP(RegisterNameServer, a.Text3),
		{"RegisterSpi", Slot(&TApi::RegisterSpi), OWN,
			[](TApi *api, TOpArgs &) { api->RegisterSpi(nullptr); return std::string("void"); }, nullptr},
		INT_OP(RegisterCertificateFile, a.Text1, a.Text2, a.Text3, a.Text4),
		VOID_OP(SubscribeTopic, a.Topic, a.Number),
		{"SubMarketData", Slot(&TApi::SubMarketData), FORWARDS,
			[](TApi *api, TOpArgs &a) { return Result(api->SubMarketData(a.Instruments, 2)); },
			[](TOpArgs &a) { return Line("SubMarketData", static_cast<const void *>(a.Instruments), 2); }},
		{"UnSubMarketData", Slot(&TApi::UnSubMarketData), FORWARDS,
			[](TApi *api, TOpArgs &a) { return Result(api->UnSubMarketData(a.Instruments, 1)); },
			[](TOpArgs &a) { return Line("UnSubMarketData", static_cast<const void *>(a.Instruments), 1); }},
		INT_OP(ReqMarketTopic, a.Text4),
		INT_OP(ReqQryMarketData, a.Text1, a.Text2),
		VOID_OP(SetHeartbeatTimeout, a.Seconds),
		REQUEST_OP(ReqUserLogin, CFTDQorvReqUserLoginField),
		REQUEST_OP(ReqUserLogout, CFTDQorvReqUserLogoutField),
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

#define NAME_OF(name, ...) #name,
#define SLOT_OF(name, ...) Slot(&CQorvFtdcMduserSpi::name),

class MduserFacade : public ::testing::Test
{
protected:
	void SetUp() override
	{
		g_CreatedFakes.clear();
		m_pApi = CQorvFtdcMduserApi::CreateFtdcMduserApi("flow/");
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

	CQorvFtdcMduserApi *m_pApi = nullptr;
	CFakeUserApi *m_pFake = nullptr;
};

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
	std::vector<TOperation> operations = Operations();
	ASSERT_EQ(operations.size(), 18u);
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

TEST_F(MduserFacade, MarketDataCallbacksReachTheApplicationAndTheOthersNothing)
{
	std::set<std::string> passedOn = {MDUSER_CALLBACKS(NAME_OF, NAME_OF, NAME_OF, NAME_OF, NAME_OF, NAME_OF)};
	ASSERT_EQ(passedOn.size(), 13u);

	std::vector<TInternalCallback> callbacks = InternalCallbacks();
	ASSERT_EQ(callbacks.size(), 72u);
	CQorvFtdcUserSpi *internal = m_pFake->Spi;
	ASSERT_NE(internal, nullptr);
	CRecordingMduserSpi application;
	int reached = 0;
	for (const TInternalCallback &callback : callbacks) {
		SCOPED_TRACE(callback.Name);
		TCallbackArgs args;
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
	EXPECT_EQ(reached, 13);
	EXPECT_EQ(m_pFake->Calls.size(), 1u);
}

TEST_F(MduserFacade, TheCallbackClassHasItsSlotsInTheDocumentedOrder)
{
	std::vector<int> slots = {MDUSER_CALLBACKS(SLOT_OF, SLOT_OF, SLOT_OF, SLOT_OF, SLOT_OF, SLOT_OF)};
	ASSERT_EQ(slots.size(), 13u);
	for (size_t i = 0; i < slots.size(); i++)
		EXPECT_EQ(slots[i], static_cast<int>(i)) << "callback " << i;
}

TEST_F(MduserFacade, InitPassesConsecutiveLibraryWideCountsFrom39601)
{
	CQorvFtdcMduserApi *second = CQorvFtdcMduserApi::CreateFtdcMduserApi("");
	ASSERT_EQ(g_CreatedFakes.size(), 2u);
	CFakeUserApi *secondFake = g_CreatedFakes[1];
	m_pFake->Calls.clear();
	secondFake->Calls.clear();
	m_pApi->Init();
	second->Init();
	m_pApi->Init();
	EXPECT_EQ(m_pFake->Calls, (std::vector<std::string>{"Init(39601)", "Init(39603)"}));
	EXPECT_EQ(secondFake->Calls, std::vector<std::string>{"Init(39602)"});
	second->Release();
	CQorvFtdcMduserApi *third = CQorvFtdcMduserApi::CreateFtdcMduserApi(nullptr);
	EXPECT_EQ(g_CreatedFakes.back()->FlowPath, "");
	third->Release();
}

TEST_F(MduserFacade, AReleaseTheInternalObjectRefusesLeavesTheFacadeWorking)
{
	int released = g_ReleasedFakes;
	m_pFake->RefuseRelease = true;
	m_pFake->Calls.clear();
	m_pApi->Release();
	EXPECT_EQ(m_pFake->Calls, std::vector<std::string>{"ReleaseFtdcUserApi()"});
	EXPECT_EQ(g_ReleasedFakes, released);
	m_pFake->Calls.clear();
	char id[] = "IF2606";
	char *ids[] = {id};
	EXPECT_EQ(m_pApi->SubMarketData(ids, 1), m_pFake->LastResult);
	ASSERT_EQ(m_pFake->Calls.size(), 1u);
	m_pFake->RefuseRelease = false;
	m_pApi->Release();
	m_pApi = nullptr;
	EXPECT_EQ(g_ReleasedFakes, released + 1);
}
