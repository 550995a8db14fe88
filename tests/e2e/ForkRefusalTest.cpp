// An API object the parent started stays the parent's: in a forked child every public
// operation of both exported classes (the static ones aside) returns at once with its
// one line, whatever the operation would do, through the shipped libraries and the
// public headers alone, against the test front program:
//
//   - every operation in turn, each in a child of its own, on a trader and a
//     market-data object the parent started over tcp:// and ssl://; the table of
//     operations is checked against the exported classes in the public headers, so an
//     operation added there and not here fails the test;
//   - a child forked at each thread creation of the parent's Init (the moment between
//     counting the object as started and its thread existing): Init and Release are
//     refused there too, and the parent's object logs in.
//
// Each test runs in a process of its own (the program runs it again in a child); the
// children make no thread, so the thread sanitizer runs these tests too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ForkHooks.h"
#include "ForkTestSupport.h"
#include "LoginObject.h"
#include "QorvFtdcMduserApi.h"
#include "QorvFtdcTraderApi.h"
#include "support/ForkedChild.h"
#include "support/FreshProcess.h"
#include "support/TestFiles.h"

namespace fork_test {

// What a refused call gets: texts a call that went on would use.
struct TCallArgs
{
	std::string Front;
	std::string Log;
	std::string Certificate;
	std::string Key;
	std::string Ca;
	char Instrument[8] = "IF2606";
	char *Instruments[1] = {Instrument};
};

// One public operation of TApi: its name, and the call, which is false when its result
// is not the refused call's (-1, Join 0, GetTradingDay an empty text).
template <class TApi>
struct TCall
{
	const char *Name;
	bool (*Call)(TApi *api, TCallArgs &args);
};

#define FORK_VOID_CALL(name, ...)                                                                              \
	{                                                                                                          \
		#name, [](TApi *api, TCallArgs &a) {                                                                   \
			(void)a;                                                                                           \
			api->name(__VA_ARGS__);                                                                            \
			return true;                                                                                       \
		}                                                                                                      \
	}
#define FORK_INT_CALL(name, refused, ...)                                                                      \
	{                                                                                                          \
		#name, [](TApi *api, TCallArgs &a) {                                                                   \
			(void)a;                                                                                           \
			return api->name(__VA_ARGS__) == (refused);                                                        \
		}                                                                                                      \
	}
#define FORK_REQUEST_CALL(name, T)                                                                             \
	{                                                                                                          \
		#name, [](TApi *api, TCallArgs &) {                                                                    \
			T record;                                                                                          \
			return api->name(&record, 7) == -1;                                                                \
		}                                                                                                      \
	}
#define FORK_COMMON_CALLS                                                                                      \
	FORK_VOID_CALL(Release), FORK_VOID_CALL(Init), FORK_INT_CALL(Join, 0),                                     \
		{"GetTradingDay", [](TApi *api, TCallArgs &) { return std::string(api->GetTradingDay()).empty(); }},   \
		FORK_VOID_CALL(RegisterFront, a.Front.c_str()), FORK_VOID_CALL(RegisterNameServer, a.Front.c_str()),   \
		FORK_VOID_CALL(RegisterSpi, nullptr),                                                                  \
		FORK_INT_CALL(RegisterCertificateFile, -1, a.Certificate.c_str(), a.Key.c_str(), a.Ca.c_str(), ""),    \
		FORK_VOID_CALL(SetHeartbeatTimeout, 5u), FORK_REQUEST_CALL(ReqUserLogin, CFTDQorvReqUserLoginField),   \
		FORK_REQUEST_CALL(ReqUserLogout, CFTDQorvReqUserLogoutField)

std::vector<TCall<CQorvFtdcTraderApi>> TraderCalls()
{
	typedef CQorvFtdcTraderApi TApi;
	return {
		FORK_COMMON_CALLS,
		FORK_VOID_CALL(RegisterQryFront, a.Front.c_str()),
		FORK_VOID_CALL(SubscribePrivateTopic, 0),
		FORK_VOID_CALL(SubscribePublicTopic, 1),
		FORK_VOID_CALL(SubscribeUserTopic, 2),
		FORK_VOID_CALL(SubscribeForQuoteTopic, 0),
		FORK_INT_CALL(OpenRequestLog, -1, a.Log.c_str()),
		FORK_INT_CALL(OpenResponseLog, -1, a.Log.c_str()),
		{"RegisterDSProxyUserCert",
			[](TApi *api, TCallArgs &) {
				CFTDQorvDSUserInfoField user;
				CFTDQorvDSProxyUserCertInField in;
				CFTDQorvDSProxyUserCertOutField out;
				return api->RegisterDSProxyUserCert(&user, &in, &out) == -1;
			}},
		FORK_REQUEST_CALL(ReqUserPasswordUpdate, CFTDQorvUserPasswordUpdateField),
		FORK_REQUEST_CALL(ReqOrderInsert, CFTDQorvInputOrderField),
		FORK_REQUEST_CALL(ReqOrderAction, CFTDQorvOrderActionField),
		FORK_REQUEST_CALL(ReqQuoteInsert, CFTDQorvInputQuoteField),
		FORK_REQUEST_CALL(ReqQuoteAction, CFTDQorvQuoteActionField),
		FORK_REQUEST_CALL(ReqForQuote, CFTDQorvReqForQuoteField),
		FORK_REQUEST_CALL(ReqMarginCombAction, CFTDQorvInputMarginCombActionField),
		FORK_REQUEST_CALL(ReqUserDeposit, CFTDAPIQorvUserDepositField),
		FORK_REQUEST_CALL(ReqQryOrder, CFTDQorvQryOrderField),
		FORK_REQUEST_CALL(ReqQryTrade, CFTDQorvQryTradeField),
		FORK_REQUEST_CALL(ReqQryUserInvestor, CFTDQorvQryUserInvestorField),
		FORK_REQUEST_CALL(ReqQryTradingCode, CFTDQorvQryTradingCodeField),
		FORK_REQUEST_CALL(ReqQryInvestorAccount, CFTDQorvQryInvestorAccountField),
		FORK_REQUEST_CALL(ReqQryInstrument, CFTDQorvQryInstrumentField),
		FORK_REQUEST_CALL(ReqQryExchange, CFTDQorvQryExchangeField),
		FORK_REQUEST_CALL(ReqQryInvestorPosition, CFTDQorvQryInvestorPositionField),
		FORK_REQUEST_CALL(ReqQryComplianceParam, CFTDQorvQryComplianceParamField),
		FORK_REQUEST_CALL(ReqQryInvestorFee, CFTDQorvQryInvestorFeeField),
		FORK_REQUEST_CALL(ReqQryInvestorMargin, CFTDQorvQryInvestorMarginField),
		FORK_REQUEST_CALL(ReqQryInvestorCombPosition, CFTDQorvQryInvestorCombPositionField),
		FORK_REQUEST_CALL(ReqQryInvestorLegPosition, CFTDQorvQryInvestorLegPositionField),
		FORK_REQUEST_CALL(ReqQryInstrumentGroup, CFTDQorvQryQorvInstrumentGroupField),
		FORK_REQUEST_CALL(ReqQryClientMarginCombType, CFTDQorvQryClientMarginCombTypeField),
		FORK_REQUEST_CALL(ReqExecOrderInsert, CFTDQorvInputExecOrderField),
		FORK_REQUEST_CALL(ReqExecOrderAction, CFTDQorvInputExecOrderActionField),
		FORK_REQUEST_CALL(ReqQrySystemTime, CFTDQorvReqQrySystemTimeField),
		FORK_REQUEST_CALL(ReqQryMarginPrefParam, CFTDQorvReqQryMarginPrefParamField),
		FORK_REQUEST_CALL(ReqDSUserCertification, CFTDQorvDSUserInfoField),
		FORK_REQUEST_CALL(ReqDSProxySubmitInfo, CFTDQorvDSProxySubmitDataField),
		FORK_REQUEST_CALL(ReqQryQuote, CFTDQorvQryQuoteField),
	};
}

std::vector<TCall<CQorvFtdcMduserApi>> MduserCalls()
{
	typedef CQorvFtdcMduserApi TApi;
	return {
		FORK_COMMON_CALLS,
		FORK_VOID_CALL(EnableMulticast, true),
		FORK_VOID_CALL(RegisterMulticastFront, "multi://127.0.0.1@239.255.43.21:18101"),
		FORK_VOID_CALL(SubscribeTopic, 100, 0),
		FORK_INT_CALL(SubMarketData, -1, a.Instruments, 1),
		FORK_INT_CALL(UnSubMarketData, -1, a.Instruments, 1),
		FORK_INT_CALL(ReqMarketTopic, -1, "CFFEX"),
		FORK_INT_CALL(ReqQryMarketData, -1, "CFFEX", "IF2606"),
	};
}

#undef FORK_VOID_CALL
#undef FORK_INT_CALL
#undef FORK_REQUEST_CALL
#undef FORK_COMMON_CALLS

// The names of the public operations of an exported class, as its header declares
// them: every virtual member of the class.
std::set<std::string> DeclaredOperations(const std::string &header, const std::string &className)
{
	std::string text = ReadWholeFile(std::string(QORV_INCLUDE_DIR) + "/" + header, "");
	size_t begin = text.find("class QORV_FTDC_EXPORT " + className + "\n");
	size_t end = text.find("\n};", begin);
	std::set<std::string> names;
	if (begin == std::string::npos || end == std::string::npos)
		return names;
	std::string body = text.substr(begin, end - begin);
	std::regex declaration(R"(virtual\s[^;{(]*?(\w+)\s*\()");
	for (std::sregex_iterator it(body.begin(), body.end(), declaration), last; it != last; ++it)
		names.insert((*it)[1]);
	return names;
}

template <class TApi>
std::set<std::string> Names(const std::vector<TCall<TApi>> &calls)
{
	std::set<std::string> names;
	for (const TCall<TApi> &call : calls)
		names.insert(call.Name);
	return names;
}

// How long a refused call may take: it returns at once.
const int REFUSED_CALL_BOUND_MS = 10000;

// Makes each call in a child of its own on the object the parent started: every child
// ends within the bound with the call's result and exactly its one line.
template <class TApi>
void ExpectEveryCallRefusedInAChild(TApi *api, const std::vector<TCall<TApi>> &calls, TCallArgs &args)
{
	CScratchFolder outputs;
	for (const TCall<TApi> &call : calls) {
		SCOPED_TRACE(call.Name);
		std::string output = outputs.File(std::string(call.Name) + ".out");
		pid_t child = ForkRunning([&] {
			SendOutputTo(output);
			bool refused = call.Call(api, args);
			fflush(stdout);
			return refused ? 0 : 3;
		});
		ASSERT_GT(child, 0);
		EXPECT_EQ(ChildOutcome(child, REFUSED_CALL_BOUND_MS), "") << "3: not the refused call's result";
		EXPECT_EQ(ReadWholeFile(output, ""), RefusalLine(call.Name));
	}
}

struct TRefusalCase
{
	const char *name;
	bool tls;
};

class ParentsStartedObject : public ::testing::TestWithParam<TRefusalCase>
{
protected:
	void SetUp() override
	{
		m_Args.Log = m_Folder.File("log");
		m_Args.Certificate = m_Certificates.Path("client.pem");
		m_Args.Key = m_Certificates.Path("client.key");
		m_Args.Ca = m_Certificates.Path("ca.pem");
	}
	bool StartFront()
	{
		m_pFront.reset(new CFrontProgram(GetParam().tls, &m_Certificates));
		if (!m_pFront->Start())
			return false;
		m_Args.Front = m_pFront->Address();
		return true;
	}

	CTestCertificates m_Certificates;
	CScratchFolder m_Folder;
	std::unique_ptr<CFrontProgram> m_pFront;
	TCallArgs m_Args;
};

} // namespace fork_test

using namespace fork_test;

TEST(ForkRefusal, TheTablesHoldEveryOperationTheHeadersDeclare)
{
	std::set<std::string> trader = DeclaredOperations("QorvFtdcTraderApi.h", "CQorvFtdcTraderApi");
	std::set<std::string> mduser = DeclaredOperations("QorvFtdcMduserApi.h", "CQorvFtdcMduserApi");
	EXPECT_EQ(trader.size(), 49u);
	EXPECT_EQ(mduser.size(), 18u);
	EXPECT_EQ(Names(TraderCalls()), trader);
	EXPECT_EQ(Names(MduserCalls()), mduser);
	EXPECT_EQ(TraderCalls().size(), trader.size());
	EXPECT_EQ(MduserCalls().size(), mduser.size());
}

TEST_P(ParentsStartedObject, EveryTraderCallIsRefusedInTheChild)
{
	RUN_IN_FRESH_PROCESS();
	ASSERT_TRUE(StartFront());
	CLoginObject parent(m_Folder.FlowPath(), m_Args.Front);
	ASSERT_TRUE(parent.WaitLogins(1, FORK_LOGIN_BOUND_MS)) << m_pFront->Output();
	ExpectEveryCallRefusedInAChild(parent.Api(), TraderCalls(), m_Args);
	// The parent's object is untouched by its children.
	CFTDQorvQryInstrumentField query;
	EXPECT_EQ(parent.Api()->ReqQryInstrument(&query, 8), 0);
}

TEST_P(ParentsStartedObject, EveryMarketDataCallIsRefusedInTheChild)
{
	RUN_IN_FRESH_PROCESS();
	ASSERT_TRUE(StartFront());
	CQorvFtdcMduserApi *api = CQorvFtdcMduserApi::CreateFtdcMduserApi(m_Folder.FlowPath().c_str());
	CLoginCountingSpiOf<CQorvFtdcMduserSpi, CQorvFtdcMduserApi> spi(api);
	api->RegisterSpi(&spi);
	api->RegisterFront(m_Args.Front.c_str());
	api->SubscribeTopic(100, 2);
	api->Init();
	ASSERT_TRUE(WaitFor([&] { return spi.m_nLogins.load() >= 1; }, FORK_LOGIN_BOUND_MS)) << m_pFront->Output();
	ExpectEveryCallRefusedInAChild(api, MduserCalls(), m_Args);
	EXPECT_EQ(api->SubMarketData(m_Args.Instruments, 1), 0);
	api->Release();
}

INSTANTIATE_TEST_SUITE_P(ForkRefusal, ParentsStartedObject,
	::testing::Values(TRefusalCase{"Tcp", false}, TRefusalCase{"Tls", true}), CaseName());

namespace fork_test {

// A child forked while the parent's Init makes a thread: the thread that called Init
// waits in its thread creation while the forking thread forks.
class CForkAtThreadCreation
{
public:
	static constexpr int FORK_WAIT_MS = 300;
	static CForkAtThreadCreation *s_pCurrent;

	CForkAtThreadCreation(CQorvFtdcTraderApi *api, const CScratchFolder *outputs) : m_pApi(api), m_pOutputs(outputs)
	{
		m_Forker = std::thread([this] { Serve(); });
	}
	~CForkAtThreadCreation()
	{
		{
			std::lock_guard<std::mutex> guard(m_Lock);
			m_bStop = true;
		}
		m_Changed.notify_all();
		m_Forker.join();
	}

	// Init on this thread, with a fork at each of its thread creations.
	void Init()
	{
		m_InitThread = pthread_self();
		s_pCurrent = this;
		SetThreadCreateHook(&OnThreadCreation);
		m_pApi->Init();
		SetThreadCreateHook(nullptr);
		s_pCurrent = nullptr;
	}
	// The children and their outputs, once every fork asked for has been made.
	std::vector<std::pair<pid_t, std::string>> Children()
	{
		std::unique_lock<std::mutex> guard(m_Lock);
		m_Changed.wait_for(guard, std::chrono::milliseconds(FORK_CHILD_BOUND_MS),
			[&] { return m_Children.size() == m_nAsked; });
		return m_Children;
	}

private:
	static void OnThreadCreation(bool before)
	{
		CForkAtThreadCreation *self = s_pCurrent;
		if (before && self != nullptr && pthread_equal(pthread_self(), self->m_InitThread))
			self->ForkNow();
	}
	// Waits for the fork, unless the fork itself waits for this thread: one made while
	// a lock the fork handlers take is held here waits until the thread is made, as it
	// would without the hook.
	void ForkNow()
	{
		std::unique_lock<std::mutex> guard(m_Lock);
		size_t done = m_Children.size();
		m_nAsked++;
		m_Changed.notify_all();
		m_Changed.wait_for(guard, std::chrono::milliseconds(FORK_WAIT_MS), [&] { return m_Children.size() > done; });
	}
	void Serve()
	{
		std::unique_lock<std::mutex> guard(m_Lock);
		for (;;) {
			m_Changed.wait(guard, [&] { return m_Children.size() < m_nAsked || m_bStop; });
			if (m_bStop)
				return;
			std::string output = m_pOutputs->File("child" + std::to_string(m_Children.size()) + ".out");
			guard.unlock();
			pid_t child = ForkRunning([&] {
				SendOutputTo(output);
				m_pApi->Init();
				m_pApi->Release();
				fflush(stdout);
				return 0;
			});
			guard.lock();
			m_Children.emplace_back(child, output);
			m_Changed.notify_all();
		}
	}

	CQorvFtdcTraderApi *m_pApi;
	const CScratchFolder *m_pOutputs;
	pthread_t m_InitThread{};
	std::mutex m_Lock;
	std::condition_variable m_Changed;
	// Forks asked for by thread creations; each made in turn.
	size_t m_nAsked = 0;
	bool m_bStop = false;
	std::vector<std::pair<pid_t, std::string>> m_Children;
	std::thread m_Forker;
};

CForkAtThreadCreation *CForkAtThreadCreation::s_pCurrent = nullptr;

} // namespace fork_test

TEST_P(ParentsStartedObject, AChildForkedWhileInitMakesItsThreadsRefusesTheObject)
{
	RUN_IN_FRESH_PROCESS();
	ASSERT_TRUE(StartFront());
	CLoginObject parent(m_Folder.FlowPath(), m_Args.Front, false);
	CScratchFolder outputs;
	std::vector<std::pair<pid_t, std::string>> children;
	{
		CForkAtThreadCreation forks(parent.Api(), &outputs);
		forks.Init();
		children = forks.Children();
	}
	// The object's own thread, and the library's connect thread (its first object).
	EXPECT_GE(children.size(), 2u);
	for (const auto &child : children) {
		SCOPED_TRACE(child.second);
		ASSERT_GT(child.first, 0);
		EXPECT_EQ(ChildOutcome(child.first, REFUSED_CALL_BOUND_MS), "");
		// (A line a thread of the parent had printed and not yet flushed at the fork may
		// come first.)
		std::string text = ReadWholeFile(child.second, "");
		EXPECT_NE(text.find(RefusalLine("Init") + RefusalLine("Release")), std::string::npos) << text;
	}
	EXPECT_TRUE(parent.WaitLogins(1, FORK_LOGIN_BOUND_MS)) << m_pFront->Output();
}
