// What the request, login, certification and dispatch tests share: a user API object
// logged in to the test front, the fields of a request as the front received it, a
// fixed reactor clock for the log lines, and a deep-supervise object whose answers a
// test chooses.
#ifndef TESTS_QORVUSERAPI_REQUEST_TEST_SUPPORT_H
#define TESTS_QORVUSERAPI_REQUEST_TEST_SUPPORT_H

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DeepSuperviseUserApi.h"
#include "channelprotocol/SessionFactory.h"
#include "event/Reactor.h"
#include "platform/Clock.h"
#include "qorvuserapi/CallRecorder.h"
#include "qorvuserapi/UserApiTestSupport.h"
#include "support/WaitFor.h"
#include "support/WireBytes.h"
#include "testfront/TestFront.h"

// Profiles without practical request limits, with and without the terminal-information
// step of the trader library's login.
const TUserApiProfile OPEN_PROFILE = {INT_MAX, INT_MAX, INT_MAX, INT_MAX, 30, false};
const TUserApiProfile OPEN_TRADER_PROFILE = {INT_MAX, INT_MAX, INT_MAX, INT_MAX, 30, true};

// One field of a package as it lies on the wire.
struct TWireField
{
	uint16_t FieldID;
	std::string Body;
};

inline std::vector<TWireField> WireFields(const std::string &package)
{
	std::vector<TWireField> fields;
	size_t pos = 32;
	while (package.size() >= pos + 4) {
		TWireField field;
		field.FieldID = static_cast<uint16_t>(GetBE(package, pos, 2));
		size_t length = GetBE(package, pos + 2, 2);
		if (package.size() - pos - 4 < length)
			break;
		field.Body = package.substr(pos + 4, length);
		fields.push_back(field);
		pos += 4 + length;
	}
	return fields;
}

// A packed body built by hand: texts at their offsets, numbers big-endian.
class CPackedBody
{
public:
	explicit CPackedBody(size_t size) : m_Bytes(size, '\0') {}
	CPackedBody &Text(size_t offset, const std::string &text)
	{
		m_Bytes.replace(offset, text.size(), text);
		return *this;
	}
	CPackedBody &Char(size_t offset, char c)
	{
		m_Bytes[offset] = c;
		return *this;
	}
	CPackedBody &Int(size_t offset, int32_t value)
	{
		for (int i = 0; i < 4; i++)
			m_Bytes[offset + i] = static_cast<char>(static_cast<uint32_t>(value) >> (24 - 8 * i));
		return *this;
	}
	CPackedBody &Double(size_t offset, double value)
	{
		uint64_t bits;
		memcpy(&bits, &value, sizeof(bits));
		for (int i = 0; i < 8; i++)
			m_Bytes[offset + i] = static_cast<char>(bits >> (56 - 8 * i));
		return *this;
	}
	const std::string &Bytes() const { return m_Bytes; }

private:
	std::string m_Bytes;
};

// The reactor clock at a fixed second, in UTC: installed before the object's reactor
// runs and removed once the object is gone; the library's connect thread may still read
// it then, so it is never freed.
class CFixedReactorTime
{
public:
	// 14 December 2026 09:30:05 UTC, written "20261214 09:30:05".
	static time_t Seconds()
	{
		struct tm fixed;
		memset(&fixed, 0, sizeof(fixed));
		fixed.tm_year = 2026 - 1900;
		fixed.tm_mon = 11;
		fixed.tm_mday = 14;
		fixed.tm_hour = 9;
		fixed.tm_min = 30;
		fixed.tm_sec = 5;
		return timegm(&fixed);
	}
	static const char *Text() { return "20261214 09:30:05"; }

	static void Install()
	{
		setenv("TZ", "UTC", 1);
		tzset();
		static zelvo_zrk::CManualClock *clock = [] {
			zelvo_zrk::CManualClock *made = new zelvo_zrk::CManualClock;
			made->SetRealTime(Seconds());
			return made;
		}();
		zelvo_zrk::SetClockForTesting(clock);
	}
	// The system clock again (for the tests that follow in the same process).
	static void Remove() { zelvo_zrk::SetClockForTesting(nullptr); }
};

// A deep-supervise object whose results and texts the test sets; it writes down what
// it is given.
class CFakeDeepSupervise : public zelvo_deep_supervise::CDeepSuperviseUserApi
{
public:
	int PrepareUserCertificate(const zelvo_deep_supervise::DSUserInfo *userInfo, char *out, int outLength,
		int *textLength) override
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		m_PreparedFor = *userInfo;
		if (m_nPrepareResult != 0)
			return m_nPrepareResult;
		size_t length = m_RequestText.size() < static_cast<size_t>(outLength) ? m_RequestText.size() : 0;
		memcpy(out, m_RequestText.data(), length);
		*textLength = static_cast<int>(length);
		return 0;
	}
	int RegisterRspUserCertificate(const char *answerText) override
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		m_Answers.push_back(answerText);
		return m_nRegisterResult;
	}
	int GetUserLocalSystemInfo(char *out, int outLength, int *textLength, char *status) override
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		*status = m_chStatus;
		if (m_nCollectResult != 0)
			return m_nCollectResult;
		size_t length = m_TerminalText.size() < static_cast<size_t>(outLength) ? m_TerminalText.size() : 0;
		memcpy(out, m_TerminalText.data(), length);
		*textLength = static_cast<int>(length);
		return 0;
	}
	int GetOfflineInfo(char *, int, int *, const char *, const char *) override { return -1; }
	int GetUserLocalSystemInfoWithKeyInfo(char *, int, int *, char *) override { return -1; }
	int EncryptAdditionalInfo(const zelvo_deep_supervise::DSAdditionalInfo *, char *, int, int *) override
	{
		return -1;
	}
	int EncryptOfflineInfo(const zelvo_deep_supervise::DSOfflineRecord *, char *, int, int *) override { return -1; }
	int SubmitInfoToStream(char *, int, const char *, int) override { return -1; }
	bool CheckAdditionalEncryptedInfo(char *, int *, zelvo_deep_supervise::DSAdditionalKeyInfo *) override
	{
		return false;
	}
	int CheckProxyUserCertificate(const zelvo_deep_supervise::DSUserInfo *, const char *, char *, int, int *) override
	{
		return -1;
	}
	int CheckSourceEncryptCertificate(const zelvo_deep_supervise::DSUserInfo *, const char *, char *, int,
		int *) override
	{
		return -1;
	}
	int RegisterSourcePubKey(const zelvo_deep_supervise::DSSourcePubKey *) override { return -1; }
	int Reserved() override { return 0; }

	std::vector<std::string> Answers()
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		return m_Answers;
	}

	std::mutex m_Lock;
	int m_nPrepareResult = 0;
	std::string m_RequestText;
	zelvo_deep_supervise::DSUserInfo m_PreparedFor{};
	int m_nRegisterResult = 0;
	std::vector<std::string> m_Answers;
	int m_nCollectResult = 0;
	char m_chStatus = '0';
	std::string m_TerminalText;
};

// A login record as a test application fills it.
inline CFTDQorvReqUserLoginField TestLogin(const char *userID = "u1", const char *password = "secret")
{
	CFTDQorvReqUserLoginField login;
	snprintf(login.BrokerID, sizeof(login.BrokerID), "0001");
	snprintf(login.UserID, sizeof(login.UserID), "%s", userID);
	snprintf(login.Password, sizeof(login.Password), "%s", password);
	snprintf(login.UserProductInfo, sizeof(login.UserProductInfo), "test app");
	return login;
}

// An RspInfo with that error.
inline CFTDQorvRspInfoField RspInfo(int errorID, const char *errorMsg)
{
	CFTDQorvRspInfoField rspInfo;
	rspInfo.ErrorID = errorID;
	snprintf(rspInfo.ErrorMsg, sizeof(rspInfo.ErrorMsg), "%s", errorMsg);
	return rspInfo;
}

// A started user API object (no front) whose reactor clock stands at the fixed second,
// with the recorder as its callback object and a response log.
class CStartedApiTest : public ::testing::Test
{
protected:
	void SetUp() override { Start(); }
	void TearDown() override
	{
		m_Api.reset();
		CFixedReactorTime::Remove();
	}

	// Makes and starts the object (with a deep-supervise object of the test, set before
	// it starts).
	void Start(zelvo_deep_supervise::CDeepSuperviseUserApi *deepSupervise = nullptr)
	{
		CFixedReactorTime::Install();
		m_Api.reset(new CUserApiHolder(m_Folder.FlowPath(), OPEN_PROFILE));
		if (deepSupervise != nullptr)
			Api()->SetDeepSuperviseForTesting(deepSupervise);
		Api()->RegisterSpi(&m_Spi);
		ASSERT_EQ(Api()->OpenResponseLog(LogPath().c_str()), 0);
		Api()->Init(1);
		ASSERT_TRUE(WaitFor([&] {
			return Api()->GetReactor()->GetTime() == static_cast<uint32_t>(CFixedReactorTime::Seconds());
		}));
	}

	CFtdcUserApiImplBase *Api() { return m_Api->Get(); }
	std::string LogPath() { return m_Folder.File("response.log"); }
	std::string Log() { return ReadWholeFile(LogPath()); }

	CScratchFolder m_Folder;
	CCallRecorder m_Spi;
	std::unique_ptr<CUserApiHolder> m_Api;
};

// A user API object with the recorder as its callback object, connected to a test front
// (which sends no request limits, so the profile's hold) and logged in.
class CConnectedApiTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		zelvo_zrk::CSessionFactory::SetRetryIntervalForTesting(20);
		m_Front.SetRequestLimits(nullptr);
		ASSERT_TRUE(m_Front.Start()) << m_Front.GetError();
	}
	void TearDown() override
	{
		m_Api.reset();
		m_Front.Stop();
		zelvo_zrk::CSessionFactory::SetRetryIntervalForTesting(0);
	}

	// Makes the object (before it starts: the request log, a deep-supervise object of
	// the test), starts it and waits for the connection.
	void Connect(const TUserApiProfile &profile = OPEN_PROFILE, bool requestLog = true,
		zelvo_deep_supervise::CDeepSuperviseUserApi *deepSupervise = nullptr,
		std::function<void(CFtdcUserApiImplBase *)> beforeInit = nullptr)
	{
		m_Api.reset(new CUserApiHolder(m_Folder.FlowPath(), profile));
		if (requestLog) {
			ASSERT_EQ((*m_Api)->OpenRequestLog(m_Folder.File("request.log").c_str()), 0);
		}
		if (deepSupervise != nullptr)
			(*m_Api)->SetDeepSuperviseForTesting(deepSupervise);
		if (beforeInit)
			beforeInit(m_Api->Get());
		(*m_Api)->RegisterSpi(&m_Spi);
		(*m_Api)->RegisterFront(m_Front.GetAddress().c_str());
		(*m_Api)->Init(1);
		ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("OnFrontConnected") == 1; }));
	}

	// A login and its answer.
	void LogIn(int requestId = 1)
	{
		size_t before = m_Spi.Count("OnRspUserLogin");
		CFTDQorvReqUserLoginField login = TestLogin();
		ASSERT_EQ(Api()->ReqUserLogin(&login, requestId), 0);
		ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("OnRspUserLogin") == before + 1; }));
	}

	// Waits until the front has received that many requests in all.
	bool WaitForRequests(size_t count)
	{
		return WaitFor([&] { return m_Front.GetRequests().size() >= count; });
	}

	// A logout as a marker: once the front has it, every request made before it has
	// arrived too.
	void SendMarker()
	{
		size_t before = m_Front.GetRequests(zelvo_zrk::TID_ReqUserLogout).size();
		CFTDQorvReqUserLogoutField logout;
		ASSERT_EQ(Api()->ReqUserLogout(&logout, 999), 0);
		ASSERT_TRUE(WaitFor([&] { return m_Front.GetRequests(zelvo_zrk::TID_ReqUserLogout).size() == before + 1; }));
	}

	std::string RequestLog() { return ReadWholeFile(m_Folder.File("request.log")); }

	CFtdcUserApiImplBase *Api() { return m_Api->Get(); }

	CScratchFolder m_Folder;
	qorv_testfront::CTestFront m_Front;
	CCallRecorder m_Spi;
	std::unique_ptr<CUserApiHolder> m_Api;
};

#endif
