// The two logins against the test front: what they fill in (version, protocol, the
// session's addresses, the executable's size, the "GM" password), what they keep of the
// caller's record, the terminal-information package ahead of the trader login, and the
// lines printed when a fill-in cannot be made.
#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "qorvuserapi/RequestTestSupport.h"
#include "support/GmPassword.h"
#include "support/RefuseSockets.h"
#include "support/StdoutCapture.h"

using qorv_testfront::TFrontRequest;

namespace {

long long OwnExecutableSize()
{
	struct stat info;
	return stat("/proc/self/exe", &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

class LoginRequestTest : public CConnectedApiTest
{
protected:
	// The login record the front received last, of a TID.
	CFTDQorvReqUserLoginField Received(uint32_t tid)
	{
		std::vector<TFrontRequest> requests = m_Front.GetRequests(tid);
		EXPECT_FALSE(requests.empty());
		std::vector<CFTDQorvReqUserLoginField> records =
			requests.empty() ? std::vector<CFTDQorvReqUserLoginField>() : requests.back().Records<CFTDQorvReqUserLoginField>();
		EXPECT_EQ(records.size(), 1u);
		return records.empty() ? CFTDQorvReqUserLoginField() : records[0];
	}

	// Sends a login (or query login) and waits for the front to have it.
	CFTDQorvReqUserLoginField SendAndReceive(CFTDQorvReqUserLoginField login, bool query = false)
	{
		uint32_t tid = query ? 0x503f : 0x5001;
		size_t before = m_Front.GetRequests(tid).size();
		EXPECT_EQ(query ? Api()->ReqQueryUserLogin(&login, 5) : Api()->ReqUserLogin(&login, 5), 0);
		EXPECT_TRUE(WaitFor([&] { return m_Front.GetRequests(tid).size() == before + 1; }));
		return Received(tid);
	}
};

} // namespace

TEST_F(LoginRequestTest, TheLoginFillsInTheLibrarysAndTheSessionsValuesAndKeepsTheRest)
{
	Connect();
	CFTDQorvReqUserLoginField login = TestLogin("u1", "secret");
	snprintf(login.TradingDay, sizeof(login.TradingDay), "20990101");
	snprintf(login.InterfaceProductInfo, sizeof(login.InterfaceProductInfo), "caller's interface");
	snprintf(login.ProtocolInfo, sizeof(login.ProtocolInfo), "caller's protocol");
	snprintf(login.IPAddress, sizeof(login.IPAddress), "10.9.8.7");
	snprintf(login.MacAddress, sizeof(login.MacAddress), "caller-mac");
	login.DataCenterID = 9;
	login.UserProductFileSize = 12345;
	login.Authenticate2Type = 'T';
	snprintf(login.Authenticate2Password, sizeof(login.Authenticate2Password), "otp");
	snprintf(login.TerminalCode, sizeof(login.TerminalCode), "terminal");
	const CFTDQorvReqUserLoginField original = login;

	for (bool query : {false, true}) {
		SCOPED_TRACE(query ? "query login" : "login");
		CFTDQorvReqUserLoginField sent = SendAndReceive(login, query);
		EXPECT_STREQ(sent.InterfaceProductInfo, "Win32 Zavel_Brevant_3.04 Q731");
		EXPECT_STREQ(sent.ProtocolInfo, "FTDC 10");
		// The session leaves from 127.0.0.1; loopback has no hardware address, so the
		// caller's MAC text stays.
		EXPECT_STREQ(sent.IPAddress, "127.0.0.1");
		EXPECT_STREQ(sent.MacAddress, "caller-mac");
		// The size of the running program's file (the query login sends the caller's).
		EXPECT_EQ(sent.UserProductFileSize, query ? 12345 : static_cast<int>(OwnExecutableSize()));
		// No topic subscribed: the caller's day and data center.
		EXPECT_STREQ(sent.TradingDay, "20990101");
		EXPECT_EQ(sent.DataCenterID, 9);
		EXPECT_STREQ(sent.Password, "secret");
		EXPECT_STREQ(sent.UserID, "u1");
		EXPECT_STREQ(sent.BrokerID, "0001");
		EXPECT_STREQ(sent.UserProductInfo, "test app");
		EXPECT_EQ(sent.Authenticate2Type, 'T');
		EXPECT_STREQ(sent.Authenticate2Password, "otp");
		EXPECT_STREQ(sent.TerminalCode, "terminal");
	}
	// The caller's record is not changed, and no login is ever logged.
	EXPECT_EQ(memcmp(&login, &original, sizeof(login)), 0);
	EXPECT_EQ(RequestLog(), "");
	// The MAC of a loopback session: none matched; without a session: -1.
	char mac[50] = {};
	EXPECT_EQ(Api()->GetLocalMacAddress(mac), 0);
	EXPECT_STREQ(mac, "");
	CUserApiHolder idle(m_Folder.FlowPath() + "idle-", OPEN_PROFILE);
	EXPECT_EQ(idle->GetLocalMacAddress(mac), -1);
}

TEST_F(LoginRequestTest, TheGmPasswordFormIsTheDigestOfUserAndPassword)
{
	Connect();
	struct TCase
	{
		const char *name;
		std::string encrypt; // the 3 bytes of PasswordEncrypt
		bool digest;
	};
	const TCase cases[] = {
		{"GM", std::string("GM\0", 3), true},
		{"gm", std::string("gm\0", 3), false},
		{"G", std::string("G\0\0", 3), false},
		{"GMX fills the member", std::string("GMX", 3), false},
		{"empty", std::string("\0\0\0", 3), false},
	};
	for (const TCase &c : cases) {
		SCOPED_TRACE(c.name);
		CFTDQorvReqUserLoginField login = TestLogin("u1", "secret");
		memcpy(login.PasswordEncrypt, c.encrypt.data(), 3);
		CFTDQorvReqUserLoginField sent = SendAndReceive(login);
		if (c.digest) {
			EXPECT_EQ(strlen(sent.Password), 32u);
			EXPECT_EQ(std::string(sent.Password), GmPassword("u1", "secret"));
		} else {
			EXPECT_STREQ(sent.Password, "secret");
		}
		EXPECT_EQ(std::string(sent.PasswordEncrypt, 3), c.encrypt);
	}
	// The digest depends on both the user and the password.
	CFTDQorvReqUserLoginField other = TestLogin("u2", "secret");
	memcpy(other.PasswordEncrypt, "GM", 3);
	EXPECT_EQ(std::string(SendAndReceive(other).Password), GmPassword("u2", "secret"));
	other = TestLogin("u1", "secreT");
	memcpy(other.PasswordEncrypt, "GM", 3);
	EXPECT_EQ(std::string(SendAndReceive(other).Password), GmPassword("u1", "secreT"));
	EXPECT_NE(GmPassword("u1", "secret"), GmPassword("u2", "secret"));
	// Texts that fill their members without a NUL are read within them.
	CFTDQorvReqUserLoginField full = TestLogin();
	memset(full.UserID, 'u', sizeof(full.UserID));
	memset(full.Password, 'p', sizeof(full.Password));
	memcpy(full.PasswordEncrypt, "GM", 3);
	EXPECT_EQ(std::string(SendAndReceive(full).Password), GmPassword(std::string(16, 'u'), std::string(41, 'p')));
	// The query login sends the password as it is.
	CFTDQorvReqUserLoginField query = TestLogin("u1", "secret");
	memcpy(query.PasswordEncrypt, "GM", 3);
	EXPECT_STREQ(SendAndReceive(query, true).Password, "secret");
}

TEST_F(LoginRequestTest, ADisseminationListTooLongForThePackageIsCutAndTheLoginStillGoes)
{
	// 700 topics and the dialog and query series: the login package (4000 bytes) holds
	// the login record and 304 resume points (12 bytes each with the field's header), the
	// list package of SubMarketData 333. Those that fit go, in series order; one line
	// says how many were left out.
	const int TOPICS = 700;
	Connect(OPEN_PROFILE, false, nullptr, [&](CFtdcUserApiImplBase *api) {
		for (int i = 0; i < TOPICS; i++)
			api->SubscribeTopic(0x100 + i, RESUME_NEW_ONLY);
	});
	for (bool query : {false, true}) {
		SCOPED_TRACE(query ? "query login" : "login");
		CStdoutCapture capture;
		SendAndReceive(TestLogin(), query);
		std::string printed = capture.FinishWithoutThreadLines();
		std::vector<TFrontRequest> requests = m_Front.GetRequests(query ? 0x503f : 0x5001);
		ASSERT_FALSE(requests.empty());
		std::vector<TWireField> fields = WireFields(requests.back().Bytes);
		ASSERT_GT(fields.size(), 300u);
		ASSERT_LT(fields.size(), static_cast<size_t>(TOPICS));
		// The header, then at most the package's 4000 bytes of fields.
		EXPECT_LE(requests.back().Bytes.size(), 32u + 4000u);
		std::vector<CFTDQorvDisseminationField> points = requests.back().Records<CFTDQorvDisseminationField>();
		ASSERT_EQ(points.size(), fields.size() - 1);
		EXPECT_EQ(points[0].SequenceSeries, 1);
		EXPECT_EQ(points[1].SequenceSeries, 4);
		for (size_t i = 2; i < points.size(); i++) {
			EXPECT_EQ(points[i].SequenceSeries, static_cast<int>(0x100 + i - 2));
			EXPECT_EQ(points[i].SequenceNo, -1);
		}
		EXPECT_EQ(points.size(), 304u);
		int leftOut = TOPICS + 2 - static_cast<int>(points.size());
		EXPECT_EQ(printed, "CFtdcUserApiImplBase::" + std::string(query ? "ReqQueryUserLogin" : "ReqUserLogin") +
							   ", " + std::to_string(leftOut) + " of " + std::to_string(TOPICS + 2) +
							   " subscribed series left out of the dissemination list: the package has no room "
							   "for them\n");
	}
	// SubMarketData's resume points go in a package of their own, after the ids.
	CStdoutCapture capture;
	ASSERT_EQ(Api()->SubMarketData(nullptr, 0), 0);
	ASSERT_TRUE(WaitFor([&] { return m_Front.GetRequests(0x5072).size() == 2; }));
	std::string printed = capture.FinishWithoutThreadLines();
	std::vector<CFTDQorvDisseminationField> points =
		m_Front.GetRequests(0x5072).back().Records<CFTDQorvDisseminationField>();
	EXPECT_EQ(points.size(), 333u);
	EXPECT_EQ(printed, "CFtdcUserApiImplBase::SubMarketData, " + std::to_string(TOPICS + 2 - 333) + " of " +
						   std::to_string(TOPICS + 2) +
						   " subscribed series left out of the dissemination list: the package has no room for them\n");
}

TEST_F(LoginRequestTest, TheTraderLoginSubmitsTheTerminalsInformationFirst)
{
	CFakeDeepSupervise *fake = new CFakeDeepSupervise;
	fake->m_TerminalText = std::string(800, 'T');
	fake->m_chStatus = '3';
	Connect(OPEN_TRADER_PROFILE, true, fake);
	// The AppID of the last certification request goes with it (here: none yet, then
	// the one a request named; that request's own send is not at issue).
	fake->m_RequestText = "";
	CFTDQorvDSUserInfoField user;
	snprintf(user.AppID, sizeof(user.AppID), "app-1");
	CStdoutCapture quiet;
	ASSERT_EQ(Api()->ReqDSUserCertification(&user, 1), 0);
	CFTDQorvReqUserLoginField login = TestLogin();
	ASSERT_EQ(Api()->ReqUserLogin(&login, 21), 0);
	ASSERT_TRUE(WaitForRequests(2));
	EXPECT_EQ(quiet.FinishWithoutThreadLines(), "");

	std::vector<TFrontRequest> requests = m_Front.GetRequests();
	ASSERT_EQ(requests.size(), 2u);
	// The terminal information first, with the login's request id, on the dialog flow.
	EXPECT_EQ(requests[0].TID, 0x5092u);
	EXPECT_EQ(requests[0].Series, 1);
	EXPECT_EQ(requests[0].SequenceNo, 1u);
	EXPECT_EQ(requests[0].RequestId, 21u);
	EXPECT_EQ(requests[0].Chain, 'L');
	std::vector<TWireField> fields = WireFields(requests[0].Bytes);
	ASSERT_EQ(fields.size(), 1u);
	EXPECT_EQ(fields[0].FieldID, 0x3433);
	// AppID (31), ExceptionFlag, LocalSystemData (801): a text of exactly 800 goes whole.
	CPackedBody body(833);
	body.Text(0, "app-1").Char(31, '3').Text(32, std::string(800, 'T'));
	EXPECT_EQ(fields[0].Body, body.Bytes());
	EXPECT_EQ(requests[1].TID, 0x5001u);
	EXPECT_EQ(requests[1].SequenceNo, 2u);
	// The step writes its request-log line; the login none.
	std::string log = RequestLog();
	ASSERT_GT(log.size(), 17u);
	const std::string expected =
		",ReqDSSubmitLocalSystemInfo,0,[CFTDQorvDSLocalSystemDataField,AppID,app-1,ExceptionFlag,3,LocalSystemData," +
		std::string(800, 'T') + "]\n";
	EXPECT_EQ(log.substr(17), expected);
	EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(LoginRequestTest, AFailedTerminalStepPrintsTwoLinesAndTheLoginGoesOn)
{
	CFakeDeepSupervise *fake = new CFakeDeepSupervise;
	Connect(OPEN_TRADER_PROFILE, false, fake);
	const std::string method = "CFtdcUserApiImplBase::ReqDSSubmitLocalSystemInfo";
	struct TCase
	{
		const char *name;
		int collect;
		size_t length;
		std::string line;
	};
	// The GBK texts: the information could not be collected (return value), and it is
	// too long (length).
	const TCase cases[] = {
		{"collection failed", -3, 10,
			method + ", \xBF\xB4\xB4\xA9\xBC\xE0\xB9\xDC\xD0\xC5\xCF\xA2\xB2\xC9\xBC\xAF\xCA\xA7\xB0\xDC. "
					 "\xB7\xB5\xBB\xD8\xD6\xB5 -3\n"},
		{"801 characters", 0, 801,
			method + ", \xBF\xB4\xB4\xA9\xBC\xE0\xB9\xDC\xB2\xC9\xBC\xAF\xD0\xC5\xCF\xA2\xB9\xFD\xB4\xF3\xA1\xA3"
					 "\xB3\xA4\xB6\xC8 801\n"},
	};
	for (const TCase &c : cases) {
		SCOPED_TRACE(c.name);
		{
			std::lock_guard<std::mutex> guard(fake->m_Lock);
			fake->m_nCollectResult = c.collect;
			fake->m_TerminalText = std::string(c.length, 'T');
		}
		size_t before = m_Front.GetRequests().size();
		CStdoutCapture capture;
		CFTDQorvReqUserLoginField login = TestLogin();
		ASSERT_EQ(Api()->ReqUserLogin(&login, 3), 0);
		EXPECT_EQ(capture.FinishWithoutThreadLines(), c.line + "Error: ReqDSSubmitLocalSystemInfo failed. \n");
		ASSERT_TRUE(WaitForRequests(before + 1));
		SendMarker();
		// The login alone, then the marker.
		std::vector<TFrontRequest> requests = m_Front.GetRequests();
		ASSERT_EQ(requests.size(), before + 2);
		EXPECT_EQ(requests[before].TID, 0x5001u);
	}
	EXPECT_TRUE(m_Front.GetRequests(0x5092).empty());
}

TEST_F(LoginRequestTest, WithoutTheTerminalStepOnlyTheLoginGoes)
{
	// The market-data library's profile: no terminal information, nothing printed.
	CFakeDeepSupervise *fake = new CFakeDeepSupervise;
	fake->m_TerminalText = "info";
	Connect(OPEN_PROFILE, false, fake);
	CStdoutCapture capture;
	CFTDQorvReqUserLoginField login = TestLogin();
	ASSERT_EQ(Api()->ReqUserLogin(&login, 3), 0);
	EXPECT_EQ(capture.FinishWithoutThreadLines(), "");
	SendMarker();
	std::vector<TFrontRequest> requests = m_Front.GetRequests();
	ASSERT_EQ(requests.size(), 2u);
	EXPECT_EQ(requests[0].TID, 0x5001u);
}

TEST_F(LoginRequestTest, ATraderLoginWithoutACertifiedSourceKeyStillGoes)
{
	// The real deep-supervise object holds no source key before a certification: its
	// collection fails with -3 and the login is sent alone.
	Connect(OPEN_TRADER_PROFILE, false);
	CStdoutCapture capture;
	CFTDQorvReqUserLoginField login = TestLogin();
	ASSERT_EQ(Api()->ReqUserLogin(&login, 3), 0);
	std::string printed = capture.Finish();
	EXPECT_NE(printed.find("\xB7\xB5\xBB\xD8\xD6\xB5 -3\n"), std::string::npos) << printed;
	EXPECT_NE(printed.find("Error: ReqDSSubmitLocalSystemInfo failed. \n"), std::string::npos);
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("OnRspUserLogin") == 1; }));
	EXPECT_TRUE(m_Front.GetRequests(0x5092).empty());
}

namespace {

class LoginRequestDeathTest : public LoginRequestTest
{
};

} // namespace

TEST_F(LoginRequestDeathTest, AdaptersThatCannotBeListedMatchNone)
{
	// The adapter list cannot be read (no socket for it): no adapter is examined, so
	// none matched (0), as over loopback; -1 stays for "no session".
	if (!CanRefuseSockets())
		GTEST_SKIP() << "seccomp filters are not available here";
	Connect();
	EXPECT_EXIT(
		{
			if (!RefuseSocketsFromNowOn())
				_exit(2);
			char mac[50] = {};
			int result = Api()->GetLocalMacAddress(mac);
			_exit(result == 0 && mac[0] == '\0' ? 0 : 3 + result);
		},
		::testing::ExitedWithCode(0), "");
}

TEST(ExecutableFileSizeTest, TheSizeOrALineSayingWhatCouldNotBeRead)
{
	CScratchFolder folder;
	std::string missing = folder.File("missing-program");
	std::string dangling = folder.File("dangling");
	ASSERT_EQ(symlink(missing.c_str(), dangling.c_str()), 0);
	struct TCase
	{
		const char *name;
		std::string link;
		int size;
		std::string line;
	};
	const TCase cases[] = {
		{"the running program", "/proc/self/exe", static_cast<int>(OwnExecutableSize()), ""},
		{"no link: the error number", folder.File("no-link"), 0, "GetModuleFileName:[2]\n"},
		{"not a link: the error number", folder.File(""), 0, "GetModuleFileName:[22]\n"},
		{"a link to no file: its path", dangling, 0, "FindFirstFile:[" + missing + "]\n"},
	};
	for (const TCase &c : cases) {
		SCOPED_TRACE(c.name);
		CStdoutCapture capture;
		EXPECT_EQ(ExecutableFileSize(c.link.c_str()), c.size);
		EXPECT_EQ(capture.FinishWithoutThreadLines(), c.line);
	}
}
