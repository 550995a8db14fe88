// No C++ exception leaves an exported function of the two shipped libraries. Every
// method the public headers declare on the exported classes (the list is read from the
// headers when the program is built: ExportedMethods.h), the static factories and
// GetVersion with them, is called with the calling thread's N-th allocation failing
// (std::bad_alloc from the program's operator new, AllocationFailure.h), for N = 1, 2, ...
// until a call runs without reaching its N-th allocation. No call may let the exception
// out, and the process stays sound (under ASan nothing is reported).
//
// The API classes' methods run on an object just made (callback object and front
// registered, not started), a new one for each failing allocation, and on one that is
// certified and logged in to a test front program. After the failed calls a logged-in
// object still answers, an object whose Init failed starts with the next Init, and every
// object is released: from another thread than the one whose call failed (so that a lock
// the call left held stops the release, instead of being taken again by its holder), and
// a release that has not returned within a minute fails the test and ends the program
// instead of waiting for ever. The deep-supervise methods run on an object just made and
// on one holding the built-in source key. Arguments are made by type (records
// zero-filled, a text, a number), with the values a method needs to get far (a front's
// address, certificate files, texts made by another object) given by the method's name.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <functional>
#include <future>
#include <link.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "AllocationFailure.h"
#include "DeepSuperviseUserApi.h"
#include "ExportedMethods.h"
#include "QorvFtdcMduserApi.h"
#include "QorvFtdcTraderApi.h"
#include "support/FrontProgram.h"
#include "support/RelayedTerminal.h"
#include "support/StdoutCapture.h"
#include "support/TestCertificates.h"
#include "support/TestFiles.h"
#include "support/WaitFor.h"

using namespace zelvo_deep_supervise;

namespace {

// More allocations than any one call makes.
const long MAX_ALLOCATIONS = 5000;
// The built-in test application the test front certifies.
const char *const APP_ID = "qorv_test_app";
const char *const AUTH_CODE = "QORVTESTAUTHCODE";
// The request id of the query that shows an object still answers.
const int PROBE_REQUEST = 424242;
const int TEXT_SIZE = 8192;
// A release takes well under a second, also under the sanitizers on a loaded machine;
// one that has not returned after this long waits for ever.
const int RELEASE_BOUND_SECONDS = 60;

// ---------------------------------------------------------------------------------------
// The calls

// The texts, numbers and set-up a method is called with, by the method's name; what a
// method does not find here is made from its parameter's type.
struct TContext
{
	std::map<std::string, std::vector<std::string>> Texts;   // its const char * arguments, in order
	std::map<std::string, std::vector<std::string>> Buffers; // what its char * arguments hold first
	std::map<std::string, std::vector<int>> Numbers;         // its int arguments, in order
	int DefaultNumber = 2;
	CQorvFtdcTraderSpi *TraderSpi = nullptr;
	CQorvFtdcMduserSpi *MduserSpi = nullptr;
};

template <class T>
struct Tag
{
};

// The arguments of one call, made before the allocation failure is armed and alive
// until the call returns.
class CArguments
{
public:
	CArguments(const TContext &context, const std::string &method) : m_Context(context), m_Method(method) {}

	const char *Make(Tag<const char *>)
	{
		auto found = m_Context.Texts.find(m_Method);
		if (found != m_Context.Texts.end() && m_nTexts < found->second.size())
			return Keep(found->second[m_nTexts++]);
		return "qorv";
	}
	// A text buffer, holding what the method is given to start with; an int * after it
	// points at that text's length.
	char *Make(Tag<char *>)
	{
		char *buffer = Buffer(TEXT_SIZE);
		auto found = m_Context.Buffers.find(m_Method);
		if (found != m_Context.Buffers.end() && m_nBuffers < found->second.size())
			snprintf(buffer, TEXT_SIZE, "%s", found->second[m_nBuffers++].c_str());
		m_nLastLength = static_cast<int>(strlen(buffer));
		return buffer;
	}
	char **Make(Tag<char **>)
	{
		char **ids = reinterpret_cast<char **>(Buffer(3 * sizeof(char *)));
		ids[0] = const_cast<char *>("IF2606");
		ids[1] = const_cast<char *>("IC2606");
		return ids;
	}
	int Make(Tag<int>)
	{
		auto found = m_Context.Numbers.find(m_Method);
		if (found != m_Context.Numbers.end() && m_nNumbers < found->second.size())
			return found->second[m_nNumbers++];
		return m_Context.DefaultNumber;
	}
	int *Make(Tag<int *>)
	{
		int *length = reinterpret_cast<int *>(Buffer(sizeof(int)));
		*length = m_nLastLength;
		return length;
	}
	int &Make(Tag<int &>) { return *reinterpret_cast<int *>(Buffer(sizeof(int))); }
	unsigned int Make(Tag<unsigned int>) { return 30; }
	bool Make(Tag<bool>) { return true; }
	DS_ENCRYPT_TYPE Make(Tag<DS_ENCRYPT_TYPE>) { return DS_ENCRYPT_RSA_PKCS1; }
	CQorvFtdcTraderSpi *Make(Tag<CQorvFtdcTraderSpi *>) { return m_Context.TraderSpi; }
	CQorvFtdcMduserSpi *Make(Tag<CQorvFtdcMduserSpi *>) { return m_Context.MduserSpi; }
	// Records: zero-filled (as their constructors leave them), a few with what gets them
	// past the first checks.
	CFTDQorvReqUserLoginField *Make(Tag<CFTDQorvReqUserLoginField *>)
	{
		CFTDQorvReqUserLoginField *login = Record<CFTDQorvReqUserLoginField>();
		snprintf(login->BrokerID, sizeof(login->BrokerID), "0001");
		snprintf(login->UserID, sizeof(login->UserID), "noexcept");
		return login;
	}
	CFTDQorvDSUserInfoField *Make(Tag<CFTDQorvDSUserInfoField *>)
	{
		CFTDQorvDSUserInfoField *info = Record<CFTDQorvDSUserInfoField>();
		snprintf(info->AppID, sizeof(info->AppID), "%s", APP_ID);
		snprintf(info->AuthCode, sizeof(info->AuthCode), "%s", AUTH_CODE);
		info->EncryptType = '1';
		return info;
	}
	CFTDQorvDSProxyUserCertInField *Make(Tag<CFTDQorvDSProxyUserCertInField *>)
	{
		CFTDQorvDSProxyUserCertInField *certIn = Record<CFTDQorvDSProxyUserCertInField>();
		snprintf(certIn->UserCertReqInfo, sizeof(certIn->UserCertReqInfo), "%s",
			m_Context.Texts.at("relayed request")[0].c_str());
		return certIn;
	}
	const DSUserInfo *Make(Tag<const DSUserInfo *>)
	{
		DSUserInfo *info = Record<DSUserInfo>();
		*info = RelayedTerminalInfo();
		return info;
	}
	template <class T>
	T *Make(Tag<T *>)
	{
		return Record<T>();
	}
	template <class T>
	const T *Make(Tag<const T *>)
	{
		return Record<T>();
	}

private:
	char *Buffer(size_t size)
	{
		m_Memory.emplace_back(new char[size]());
		return m_Memory.back().get();
	}
	const char *Keep(const std::string &text)
	{
		char *copy = Buffer(text.size() + 1);
		memcpy(copy, text.c_str(), text.size() + 1);
		return copy;
	}
	template <class T>
	T *Record()
	{
		return new (Buffer(sizeof(T) + alignof(T))) T();
	}

	const TContext &m_Context;
	std::string m_Method;
	std::vector<std::unique_ptr<char[]>> m_Memory;
	size_t m_nTexts = 0;
	size_t m_nBuffers = 0;
	size_t m_nNumbers = 0;
	int m_nLastLength = 0;
};

// One exported method: its name and how to call it on an object of its class (null for a
// static one) with arguments made now.
struct TMethod
{
	std::string Class;
	std::string Name;
	bool Virtual;
	std::function<std::function<void()>(void *object, const TContext &context)> Prepare;
};

template <class C, class R, class... P>
std::function<std::function<void()>(void *, const TContext &)> Caller(const char *name, R (C::*method)(P...))
{
	return [name, method](void *object, const TContext &context) -> std::function<void()> {
		auto arguments = std::make_shared<CArguments>(context, name);
		auto values = std::make_shared<std::tuple<P...>>(arguments->Make(Tag<P>())...);
		C *target = static_cast<C *>(object);
		return [arguments, values, method, target] {
			std::apply([&](auto &...value) { (target->*method)(value...); }, *values);
		};
	};
}

template <class R, class... P>
std::function<std::function<void()>(void *, const TContext &)> Caller(const char *name, R (*function)(P...))
{
	return [name, function](void *, const TContext &context) -> std::function<void()> {
		auto arguments = std::make_shared<CArguments>(context, name);
		auto values = std::make_shared<std::tuple<P...>>(arguments->Make(Tag<P>())...);
		return [arguments, values, function] {
			std::apply([&](auto &...value) { function(value...); }, *values);
		};
	};
}

// Every method the public headers declare on the exported classes, in their order.
std::vector<TMethod> ExportedMethods()
{
#define QORV_VIRTUAL_ROW(Class, Name) {#Class, #Name, true, Caller(#Name, &Class::Name)},
#define QORV_STATIC_ROW(Class, Name) {#Class, #Name, false, Caller(#Name, &Class::Name)},
	return {QORV_EXPORTED_METHODS(QORV_VIRTUAL_ROW, QORV_STATIC_ROW)};
#undef QORV_VIRTUAL_ROW
#undef QORV_STATIC_ROW
}

std::vector<TMethod> MethodsOf(const std::string &className)
{
	std::vector<TMethod> methods;
	for (TMethod &method : ExportedMethods()) {
		if (method.Class == className)
			methods.push_back(method);
	}
	return methods;
}

// Makes the call with the calling thread's n-th allocation failing: whether an exception
// came out of it; *fired says whether the failure happened.
bool EscapesWithAllocationFailing(const std::function<void()> &call, long n, bool *fired)
{
	allocation_failure::Arm(n);
	bool escaped = false;
	try {
		call();
	} catch (...) {
		escaped = true;
	}
	*fired = allocation_failure::Disarm();
	return escaped;
}

// Calls what prepare makes with the calling thread's n-th allocation failing, for n = 1,
// 2, ... until a call runs without the failure; no call may let an exception out.
// after() runs after each call whose failure happened. The number of allocations the
// last call made.
long CallWithEachAllocationFailing(const std::string &what, const std::function<std::function<void()>()> &prepare,
	const std::function<void()> &after = nullptr)
{
	for (long n = 1; n <= MAX_ALLOCATIONS; n++) {
		bool fired = false;
		bool escaped = EscapesWithAllocationFailing(prepare(), n, &fired);
		EXPECT_FALSE(escaped) << what << " let an exception out when its allocation " << n << " failed";
		if (!fired)
			return n - 1;
		if (after)
			after();
	}
	ADD_FAILURE() << what << " made more than " << MAX_ALLOCATIONS << " allocations";
	return MAX_ALLOCATIONS;
}

// The test front program while it runs: a release that ends the program stops it first,
// or it would outlive the program.
CFrontProgram *g_pRunningFront = nullptr;

// Runs a release on a thread of its own. One that does not return (a lock left held, a
// thread that never ends) would hold up the whole test run: it fails the test and ends
// the program.
void ReleaseOrEndTheProgram(const std::function<void()> &release)
{
	auto done = std::make_shared<std::promise<void>>();
	std::future<void> released = done->get_future();
	std::thread releaser([&release, done] {
		release();
		done->set_value();
	});
	if (released.wait_for(std::chrono::seconds(RELEASE_BOUND_SECONDS)) == std::future_status::ready) {
		releaser.join();
		return;
	}
	ADD_FAILURE() << "Release did not return within " << RELEASE_BOUND_SECONDS
				  << " s: the object's thread, or the release itself, waits for ever; the test program ends here";
	delete g_pRunningFront;
	fflush(stdout);
	fflush(stderr);
	_exit(1);
}

template <class Api>
void ReleaseOrEndTheProgram(Api *api)
{
	ReleaseOrEndTheProgram([api] { api->Release(); });
}

// ---------------------------------------------------------------------------------------
// The API objects

// Certifies and logs in on every connection; counts logins and the answers to the probe
// query.
template <class TSpiBase, class TApi>
class CObjectSpi : public TSpiBase
{
public:
	explicit CObjectSpi(bool certify) : m_bCertify(certify) {}
	void OnFrontConnected() override
	{
		if (m_bCertify && Certify())
			return;
		LogIn();
	}
	void OnRspDSUserCertification(CFTDQorvDSUserCertRspDataField *, CFTDQorvRspInfoField *info, int, bool bIsLast)
	{
		if (info != nullptr && info->ErrorID == 0)
			m_nCertified++;
		if (bIsLast)
			LogIn();
	}
	void OnRspUserLogin(CFTDQorvRspUserLoginField *, CFTDQorvRspInfoField *info, int, bool) override
	{
		if (info == nullptr || info->ErrorID == 0)
			m_nLogins++;
	}
	void OnRspError(CFTDQorvRspInfoField *, int nRequestID, bool) override { Answered(nRequestID); }

	TApi *Api = nullptr;
	std::atomic<int> m_nLogins{0};
	std::atomic<int> m_nCertified{0};
	std::atomic<int> m_nProbeAnswers{0};

protected:
	void Answered(int requestId)
	{
		if (requestId == PROBE_REQUEST)
			m_nProbeAnswers++;
	}

private:
	bool Certify();
	void LogIn()
	{
		CFTDQorvReqUserLoginField login;
		snprintf(login.BrokerID, sizeof(login.BrokerID), "0001");
		snprintf(login.UserID, sizeof(login.UserID), "noexcept");
		Api->ReqUserLogin(&login, 1);
	}
	bool m_bCertify;
};

template <>
bool CObjectSpi<CQorvFtdcTraderSpi, CQorvFtdcTraderApi>::Certify()
{
	CFTDQorvDSUserInfoField info;
	snprintf(info.AppID, sizeof(info.AppID), "%s", APP_ID);
	snprintf(info.AuthCode, sizeof(info.AuthCode), "%s", AUTH_CODE);
	info.EncryptType = '1';
	return Api->ReqDSUserCertification(&info, 2) == 0;
}
template <>
bool CObjectSpi<CQorvFtdcMduserSpi, CQorvFtdcMduserApi>::Certify()
{
	return false;
}

class CTraderSpi : public CObjectSpi<CQorvFtdcTraderSpi, CQorvFtdcTraderApi>
{
public:
	using CObjectSpi::CObjectSpi;
	void OnRspDSUserCertification(CFTDQorvDSUserCertRspDataField *data, CFTDQorvRspInfoField *info, int id,
		bool last) override
	{
		CObjectSpi::OnRspDSUserCertification(data, info, id, last);
	}
	void OnRspQrySystemTime(CFTDQorvRspQrySystemTimeField *, CFTDQorvRspInfoField *, int nRequestID, bool) override
	{
		Answered(nRequestID);
	}
};

class CMduserSpi : public CObjectSpi<CQorvFtdcMduserSpi, CQorvFtdcMduserApi>
{
public:
	using CObjectSpi::CObjectSpi;
	void OnRspUserLogout(CFTDQorvRspUserLogoutField *, CFTDQorvRspInfoField *, int nRequestID, bool) override
	{
		Answered(nRequestID);
	}
};

// What the API classes differ in, for the tests that run over both.
struct TTraderClass
{
	typedef CQorvFtdcTraderApi Api;
	typedef CTraderSpi Spi;
	static constexpr const char *NAME = "CQorvFtdcTraderApi";
	static Api *Create(const char *flowPath) { return Api::CreateFtdcTraderApi(flowPath); }
	static void SetSpi(TContext *context, Spi *spi) { context->TraderSpi = spi; }
	static bool Certifies() { return true; }
	static void BeforeCall(Api *, const std::string &) {}
	// A query whose answer, or refusal, comes back with the probe's request id.
	static int Probe(Api *api)
	{
		CFTDQorvReqQrySystemTimeField query;
		return api->ReqQrySystemTime(&query, PROBE_REQUEST);
	}
};

struct TMduserClass
{
	typedef CQorvFtdcMduserApi Api;
	typedef CMduserSpi Spi;
	static constexpr const char *NAME = "CQorvFtdcMduserApi";
	static Api *Create(const char *flowPath) { return Api::CreateFtdcMduserApi(flowPath); }
	static void SetSpi(TContext *context, Spi *spi) { context->MduserSpi = spi; }
	static bool Certifies() { return false; }
	// A multicast address is opened only with multicast on.
	static void BeforeCall(Api *api, const std::string &method)
	{
		if (method == "RegisterMulticastFront")
			api->EnableMulticast(true);
	}
	static int Probe(Api *api)
	{
		CFTDQorvReqUserLogoutField logout;
		return api->ReqUserLogout(&logout, PROBE_REQUEST);
	}
};

// A port free for a datagram socket on 127.0.0.1 now.
int FreeDatagramPort()
{
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_in address;
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(address);
	int port = 0;
	if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
		getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
		port = ntohs(address.sin_port);
	close(fd);
	return port;
}

// The texts and numbers of the API classes' methods.
TContext ApiContext(const CScratchFolder &folder, const CFrontProgram &front, const CTestCertificates &certificates)
{
	TContext context;
	std::string address = front.Address();
	context.Texts["RegisterFront"] = {address};
	context.Texts["RegisterNameServer"] = {address};
	context.Texts["RegisterMulticastFront"] = {"udp://127.0.0.1:" + std::to_string(FreeDatagramPort())};
	context.Texts["RegisterCertificateFile"] = {certificates.Path("client.pem"), certificates.Path("client.key"),
		certificates.Path("ca.pem"), CTestCertificates::KEY_PASSWORD};
	context.Texts["OpenRequestLog"] = {folder.File("requests.log")};
	context.Texts["OpenResponseLog"] = {folder.File("responses.log")};
	context.Texts["ReqMarketTopic"] = {"CFFEX"};
	context.Texts["ReqQryMarketData"] = {"CFFEX", "IF2606"};
	context.Numbers["SubscribeTopic"] = {100, 2};
	// A relayed terminal's certification request, for RegisterDSProxyUserCert.
	CDeepSuperviseUserApi *relayed = CDeepSuperviseUserApi::CreateDeepSuperviseUserApi();
	DSUserInfo info = RelayedTerminalInfo();
	char request[TEXT_SIZE] = {};
	int length = 0;
	EXPECT_EQ(relayed->PrepareUserCertificate(&info, request, sizeof(request), &length), 0);
	delete relayed;
	context.Texts["relayed request"] = {request};
	return context;
}

// An API object of the class in one of the two states, released at the end of its scope.
template <class TClass>
class CObject
{
public:
	typedef typename TClass::Api Api;

	CObject(const std::string &flowPath, const std::string &front, bool loggedIn)
		: m_Spi(TClass::Certifies()), m_pApi(TClass::Create(flowPath.c_str())), m_bLoggedIn(loggedIn)
	{
		if (m_pApi == nullptr)
			return;
		m_Spi.Api = m_pApi;
		m_pApi->RegisterSpi(&m_Spi);
		m_pApi->RegisterFront(front.c_str());
		if (loggedIn) {
			EXPECT_TRUE(StartAndLogIn()) << "no login";
		}
	}
	~CObject() { Release(); }

	// Init, then the object's certification and login.
	bool StartAndLogIn()
	{
		m_pApi->Init();
		m_bLoggedIn = WaitFor([&] { return m_Spi.m_nLogins.load() > 0; }, 30000);
		if (m_bLoggedIn && TClass::Certifies()) {
			EXPECT_GT(m_Spi.m_nCertified.load(), 0) << "not certified";
		}
		return m_bLoggedIn;
	}

	Api *Get() const { return m_pApi; }
	typename TClass::Spi *Spi() { return &m_Spi; }
	// A started object still sends a request and gets its answer.
	void ExpectAnswers(const std::string &what)
	{
		if (!m_bLoggedIn || m_pApi == nullptr)
			return;
		int answers = m_Spi.m_nProbeAnswers.load();
		bool answered = WaitFor(
			[&] {
				// Refused while its session is down (the object connects again by itself).
				if (TClass::Probe(m_pApi) != 0)
					return false;
				return WaitFor([&] { return m_Spi.m_nProbeAnswers.load() > answers; }, 2000);
			},
			30000);
		EXPECT_TRUE(answered) << what << ": the object answers no more";
	}
	void Release()
	{
		if (m_pApi != nullptr)
			ReleaseOrEndTheProgram(m_pApi);
		m_pApi = nullptr;
	}
	// For the object Release itself frees.
	void Forget() { m_pApi = nullptr; }

private:
	typename TClass::Spi m_Spi;
	Api *m_pApi;
	bool m_bLoggedIn;
};

class NoExceptionEscapes : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		s_pCertificates = new CTestCertificates();
		s_pFront = new CFrontProgram(false, s_pCertificates);
		g_pRunningFront = s_pFront;
		ASSERT_TRUE(s_pFront->Start()) << "the test front program did not start";
	}
	static void TearDownTestSuite()
	{
		g_pRunningFront = nullptr;
		delete s_pFront;
		delete s_pCertificates;
		s_pFront = nullptr;
		s_pCertificates = nullptr;
	}

	// Every method of the API class, on an object just made and on one logged in.
	template <class TClass>
	void CheckEveryMethodOfApiClass()
	{
		ASSERT_NE(s_pFront, nullptr);
		CScratchFolder folder;
		TContext context = ApiContext(folder, *s_pFront, *s_pCertificates);
		std::vector<TMethod> methods = MethodsOf(TClass::NAME);
		ASSERT_FALSE(methods.empty());
		int objects = 0;
		for (const TMethod &method : methods) {
			for (bool loggedIn : {false, true}) {
				std::string what = std::string(TClass::NAME) + "::" + method.Name +
					(loggedIn ? " on a logged-in object" : " on an object not started");
				SCOPED_TRACE(what);
				std::string flowPath = folder.FlowPath() + std::to_string(objects++) + "-";
				if (method.Name == "CreateFtdcTraderApi" || method.Name == "CreateFtdcMduserApi" ||
					method.Name == "GetVersion") {
					if (!loggedIn)
						CheckStatic<TClass>(method, context, flowPath, what);
					continue;
				}
				if (method.Name == "Release") {
					CheckRelease<TClass>(method, context, flowPath, loggedIn, what);
					continue;
				}
				// Join waits for the object's thread, which a logged-in object keeps.
				if (method.Name == "Join" && loggedIn)
					continue;
				long made = CallOnObjectsWithEachAllocationFailing<TClass>(method, &context, flowPath, loggedIn, what);
				printf("%s: %ld allocations\n", what.c_str(), made);
			}
		}
	}

	// The method with its n-th allocation failing, n = 1, 2, ... until a call runs without
	// it: no exception leaves it, and the object goes on and is released. An object not
	// started is a new one for each failing allocation, released after the call; an
	// Init that failed is called again, and the object logs in and answers. A logged-in
	// object (a login costs far more) serves all of the method's failing calls, and
	// still answers after the last before it is released: with its loop running, a call
	// waits for the events it sends instead of running them on its own thread, and
	// whatever a failed call leaves held or stopped stays so until that release. The
	// number of allocations the last call made.
	template <class TClass>
	long CallOnObjectsWithEachAllocationFailing(const TMethod &method, TContext *context, const std::string &flowPath,
		bool loggedIn, const std::string &what)
	{
		std::unique_ptr<CObject<TClass>> object;
		for (long n = 1; n <= MAX_ALLOCATIONS; n++) {
			SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
			if (object == nullptr) {
				// The front's lines of each session and login, read so that they never
				// fill its pipe and stop it.
				s_pFront->ReadOutput();
				object.reset(new CObject<TClass>(flowPath, s_pFront->Address(), loggedIn));
				if (object->Get() == nullptr) {
					ADD_FAILURE() << "no object";
					return n;
				}
				TClass::SetSpi(context, object->Spi());
				TClass::BeforeCall(object->Get(), method.Name);
			}
			bool fired = false;
			bool escaped = EscapesWithAllocationFailing(method.Prepare(object->Get(), *context), n, &fired);
			EXPECT_FALSE(escaped) << what << " let an exception out when its allocation " << n << " failed";
			if (fired && method.Name == "Init" && !loggedIn) {
				EXPECT_TRUE(object->StartAndLogIn())
					<< what << ": after its allocation " << n << " failed, the next Init did not log the object in";
			}
			if (!fired || !loggedIn) {
				object->ExpectAnswers(what + ", allocation " + std::to_string(n) + " failing");
				// Released here, so that a release that waits for ever is told with its call.
				object.reset();
			}
			if (!fired)
				return n - 1;
		}
		ADD_FAILURE() << what << " made more than " << MAX_ALLOCATIONS << " allocations";
		return MAX_ALLOCATIONS;
	}

	// A factory's failure gives null (or an object, released here); GetVersion's none.
	template <class TClass>
	void CheckStatic(const TMethod &method, const TContext &context, const std::string &flowPath,
		const std::string &what)
	{
		if (method.Name == "GetVersion") {
			CallWithEachAllocationFailing(what, [&] { return method.Prepare(nullptr, context); });
			return;
		}
		typename TClass::Api *made = nullptr;
		CallWithEachAllocationFailing(
			what,
			[&]() -> std::function<void()> {
				return [&] { made = TClass::Create(flowPath.c_str()); };
			},
			[&] {
				if (made != nullptr)
					ReleaseOrEndTheProgram(made);
				made = nullptr;
			});
		ASSERT_NE(made, nullptr) << "the factory made no object without a failure";
		ReleaseOrEndTheProgram(made);
	}

	// Release on a new object for each failing allocation (on a thread of its own, as
	// every release here). A Release that failed says so in its line and keeps the
	// object, which a Release without the failure then frees; one whose failure was
	// handled inside went whole.
	template <class TClass>
	void CheckRelease(const TMethod &method, const TContext &context, const std::string &flowPath, bool loggedIn,
		const std::string &what)
	{
		const std::string failed = std::string(TClass::NAME) + "::Release failed: std::bad_alloc";
		for (long n = 1; n <= MAX_ALLOCATIONS; n++) {
			CObject<TClass> object(flowPath + std::to_string(n), s_pFront->Address(), loggedIn);
			ASSERT_NE(object.Get(), nullptr);
			std::function<void()> call = method.Prepare(object.Get(), context);
			std::unique_ptr<CStdoutCapture> capture(new CStdoutCapture());
			bool fired = false;
			bool escaped = false;
			ReleaseOrEndTheProgram([&] { escaped = EscapesWithAllocationFailing(call, n, &fired); });
			std::string output = capture->Text();
			capture.reset();
			EXPECT_FALSE(escaped) << what << " let an exception out when its allocation " << n << " failed";
			if (escaped || output.find(failed) == std::string::npos)
				object.Forget(); // released whole
			if (!fired)
				return;
		}
		ADD_FAILURE() << what << " made more than " << MAX_ALLOCATIONS << " allocations";
	}

	static CTestCertificates *s_pCertificates;
	static CFrontProgram *s_pFront;
};

CTestCertificates *NoExceptionEscapes::s_pCertificates = nullptr;
CFrontProgram *NoExceptionEscapes::s_pFront = nullptr;

TEST_F(NoExceptionEscapes, EveryMethodOfTheTraderApi)
{
	CheckEveryMethodOfApiClass<TTraderClass>();
}

TEST_F(NoExceptionEscapes, EveryMethodOfTheMduserApi)
{
	CheckEveryMethodOfApiClass<TMduserClass>();
}

// ---------------------------------------------------------------------------------------
// The deep-supervise API

// The texts the deep-supervise methods are called with, made by objects of their own.
TContext DeepSuperviseContext()
{
	TContext context;
	context.DefaultNumber = TEXT_SIZE;
	// A terminal's information with the built-in key's trailer.
	CDeepSuperviseUserApi *terminal = CDeepSuperviseUserApi::CreateDeepSuperviseUserApi();
	char keyed[TEXT_SIZE] = {};
	int keyedLength = 0;
	char status = 0;
	EXPECT_EQ(terminal->GetUserLocalSystemInfoWithKeyInfo(keyed, sizeof(keyed), &keyedLength, &status), 0);
	// A relayed terminal's certification request, and the checking side's answer to it.
	CDeepSuperviseUserApi *relayed = CDeepSuperviseUserApi::CreateDeepSuperviseUserApi();
	DSUserInfo info = RelayedTerminalInfo();
	char request[TEXT_SIZE] = {};
	int length = 0;
	EXPECT_EQ(relayed->PrepareUserCertificate(&info, request, sizeof(request), &length), 0);
	char answer[TEXT_SIZE] = {};
	EXPECT_EQ(terminal->CheckProxyUserCertificate(&info, request, answer, sizeof(answer), &length), 0);
	delete relayed;
	delete terminal;

	context.Buffers["CheckAdditionalEncryptedInfo"] = {keyed};
	context.Texts["RegisterRspUserCertificate"] = {answer};
	context.Texts["CheckProxyUserCertificate"] = {request};
	context.Texts["CheckSourceEncryptCertificate"] = {request};
	context.Texts["SubmitInfoToStream"] = {"a field@with an at"};
	context.Numbers["SubmitInfoToStream"] = {TEXT_SIZE, 18};
	context.Texts["EncryptData"] = {std::string(600, 'd')};
	context.Numbers["EncryptData"] = {600, TEXT_SIZE};
	context.Texts["GetOfflineInfo"] = {"first text", "second text"};
	return context;
}

TEST_F(NoExceptionEscapes, EveryMethodOfTheDeepSuperviseApi)
{
	const std::string name = "CDeepSuperviseUserApi";
	TContext context = DeepSuperviseContext();
	std::vector<TMethod> methods = MethodsOf("zelvo_deep_supervise::" + name);
	ASSERT_FALSE(methods.empty());
	for (const TMethod &method : methods) {
		for (bool keyed : {false, true}) {
			std::string what = name + "::" + method.Name + (keyed ? " on an object holding a key" : " on a new object");
			SCOPED_TRACE(what);
			if (method.Name == "CreateDeepSuperviseUserApi") {
				if (keyed)
					continue;
				CDeepSuperviseUserApi *made = nullptr;
				CallWithEachAllocationFailing(
					what,
					[&]() -> std::function<void()> {
						return [&] { made = CDeepSuperviseUserApi::CreateDeepSuperviseUserApi(); };
					},
					[&] {
						delete made;
						made = nullptr;
					});
				ASSERT_NE(made, nullptr);
				delete made;
				continue;
			}
			std::unique_ptr<CDeepSuperviseUserApi> object(CDeepSuperviseUserApi::CreateDeepSuperviseUserApi());
			ASSERT_NE(object, nullptr);
			if (keyed) {
				char text[TEXT_SIZE];
				int length = 0;
				char status = 0;
				ASSERT_EQ(object->GetUserLocalSystemInfoWithKeyInfo(text, sizeof(text), &length, &status), 0);
			}
			long made = CallWithEachAllocationFailing(what, [&] { return method.Prepare(object.get(), context); });
			printf("%s: %ld allocations\n", what.c_str(), made);
			// The object still works.
			char text[TEXT_SIZE];
			int length = 0;
			EXPECT_EQ(object->SubmitInfoToStream(text, 0, "x", 1), -2) << what;
			memset(text, 0, sizeof(text));
			EXPECT_EQ(object->SubmitInfoToStream(text, sizeof(text), "x", 1), 0) << what;
			(void)length;
		}
	}
}

// The depth-market-data record's constructor, the records' one out-of-line constructor.
TEST_F(NoExceptionEscapes, TheRecordsOutOfLineConstructor)
{
	alignas(CFTDQorvDepthMarketDataField) char memory[sizeof(CFTDQorvDepthMarketDataField)];
	CallWithEachAllocationFailing("CFTDQorvDepthMarketDataField::CFTDQorvDepthMarketDataField",
		[&]() -> std::function<void()> { return [&] { new (memory) CFTDQorvDepthMarketDataField(); }; });
}

// ---------------------------------------------------------------------------------------
// The list itself

// The size of a symbol the loaded libraries define, from their dynamic symbol table.
size_t SymbolSize(const char *name)
{
	void *address = dlsym(RTLD_DEFAULT, name);
	if (address == nullptr)
		return 0;
	Dl_info info;
	void *entry = nullptr;
	if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr)
		return 0;
	return static_cast<const ElfW(Sym) *>(entry)->st_size;
}

// The list read from the headers holds every virtual method of each exported class: as
// many as the class's virtual table in the shipped library has slots (two for a virtual
// destructor), after the table's offset and typeinfo.
TEST(ExportedMethodList, HoldsEveryVirtualMethodOfTheShippedClasses)
{
	struct TClassCount
	{
		const char *Class;
		const char *VtableSymbol;
		int Methods;
		int Destructors;
	};
	const TClassCount classes[] = {
		{"CQorvFtdcTraderApi", "_ZTV18CQorvFtdcTraderApi", QORV_VIRTUAL_METHODS_CQorvFtdcTraderApi,
			QORV_VIRTUAL_DESTRUCTORS_CQorvFtdcTraderApi},
		{"CQorvFtdcMduserApi", "_ZTV18CQorvFtdcMduserApi", QORV_VIRTUAL_METHODS_CQorvFtdcMduserApi,
			QORV_VIRTUAL_DESTRUCTORS_CQorvFtdcMduserApi},
		{"zelvo_deep_supervise::CDeepSuperviseUserApi", "_ZTVN20zelvo_deep_supervise21CDeepSuperviseUserApiE",
			QORV_VIRTUAL_METHODS_CDeepSuperviseUserApi, QORV_VIRTUAL_DESTRUCTORS_CDeepSuperviseUserApi},
	};
	// Both libraries' API classes are in this process.
	CQorvFtdcTraderApi *trader = CQorvFtdcTraderApi::CreateFtdcTraderApi("");
	CQorvFtdcMduserApi *mduser = CQorvFtdcMduserApi::CreateFtdcMduserApi("");
	for (const TClassCount &c : classes) {
		SCOPED_TRACE(c.Class);
		int listed = 0;
		for (const TMethod &method : ExportedMethods()) {
			if (method.Class == c.Class && method.Virtual)
				listed++;
		}
		EXPECT_EQ(listed, c.Methods);
		size_t slots = SymbolSize(c.VtableSymbol) / sizeof(void *);
		ASSERT_GT(slots, 2u) << "no virtual table " << c.VtableSymbol << " in the loaded libraries";
		EXPECT_EQ(slots - 2, static_cast<size_t>(listed + 2 * c.Destructors));
	}
	trader->Release();
	mduser->Release();
}

} // namespace
