// The deep-supervise requests and the certification answer: the request text in pieces
// of 800 characters, the answer joined, bounded, verified and reported once, the
// local-certification flag that the proxy requests depend on, the whole exchange with
// the test front's certification desk, and the two threads that call the deep-supervise
// object at once.
#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qorvuserapi/RequestTestSupport.h"
#include "support/RelayedTerminal.h"
#include "support/StdoutCapture.h"
#include "testfront/CertificationAnswers.h"

using namespace zelvo_zrk;
using qorv_testfront::TFrontRequest;

namespace {

// "Local certification failed", GBK.
const char LOCAL_FAILED[] = "\xB1\xBE\xB5\xD8\xC8\xCF\xD6\xA4\xCA\xA7\xB0\xDC";

CFTDQorvDSUserInfoField UserInfo(const char *appID, const char *authCode, char type = '1')
{
	CFTDQorvDSUserInfoField info;
	snprintf(info.AppID, sizeof(info.AppID), "%s", appID);
	snprintf(info.AuthCode, sizeof(info.AuthCode), "%s", authCode);
	info.EncryptType = type;
	return info;
}

// One piece of a certification answer as a front sends it.
class AnswerPiece : public CTestPackage
{
public:
	AnswerPiece(const std::string &text, int current, int total, const CFTDQorvRspInfoField *rspInfo,
		int requestId = 4)
		: CTestPackage(0x5091, current == total ? FTDC_CHAIN_LAST : FTDC_CHAIN_CONTINUE, 1, 0)
	{
		SetRequestId(static_cast<uint32_t>(requestId));
		if (rspInfo != nullptr)
			Add(*rspInfo);
		CFTDQorvDSUserCertRspDataField piece;
		snprintf(piece.AppID, sizeof(piece.AppID), "app");
		memcpy(piece.UserCertRspData, text.data(), std::min(text.size(), sizeof(piece.UserCertRspData)));
		piece.TotalNum = total;
		piece.CurrentNum = current;
		Add(piece);
	}
};

CFTDQorvRspInfoField Ok()
{
	return CFTDQorvRspInfoField();
}

class CertificationRequestTest : public CConnectedApiTest
{
};

// The answer handler on a started object (no front) with the fixed reactor clock, a
// fake deep-supervise object and a response log.
class CertificationAnswerTest : public CStartedApiTest
{
protected:
	void SetUp() override
	{
		m_Fake = new CFakeDeepSupervise;
		Start(m_Fake);
	}

	void Dispatch(CTestPackage &package) { Api()->DispatchPackage(&package, 1); }
	void Dispatch(CTestPackage &&package) { Api()->DispatchPackage(&package, 1); }
	size_t LogLineCount()
	{
		std::string log = Log();
		return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
	}
	// A one-piece answer that verifies: the object is certified afterwards.
	void Certify()
	{
		CFTDQorvRspInfoField ok = Ok();
		Dispatch(AnswerPiece("good", 1, 1, &ok));
		ASSERT_TRUE(Api()->IsLocalCertified());
	}

	CFakeDeepSupervise *m_Fake;
};

} // namespace

TEST_F(CertificationRequestTest, TheRequestTextGoesInPiecesOf800)
{
	CFakeDeepSupervise *fake = new CFakeDeepSupervise;
	Connect(OPEN_PROFILE, true, fake);
	struct TCase
	{
		size_t length;
		std::vector<std::string> pieces;
	};
	const TCase cases[] = {
		{0, {}},
		{800, {std::string(800, 'a')}},
		{1601, {std::string(800, 'a'), std::string(800, 'b'), "c"}},
	};
	for (const TCase &c : cases) {
		SCOPED_TRACE(c.length);
		std::string text;
		for (const std::string &piece : c.pieces)
			text += piece;
		{
			std::lock_guard<std::mutex> guard(fake->m_Lock);
			fake->m_RequestText = text;
		}
		size_t before = m_Front.GetRequests(0x5090).size();
		std::string logBefore = RequestLog();
		// An AppID that fills its member is read within it.
		CFTDQorvDSUserInfoField info = UserInfo("", "auth-code", '1');
		memset(info.AppID, 'A', sizeof(info.AppID));
		ASSERT_EQ(Api()->ReqDSUserCertification(&info, 8), 0);
		EXPECT_EQ(std::string(fake->m_PreparedFor.AppID), std::string(30, 'A'));
		EXPECT_STREQ(fake->m_PreparedFor.AuthCode, "auth-code");
		EXPECT_EQ(fake->m_PreparedFor.EncryptType, '1');
		SendMarker();
		std::vector<TFrontRequest> packages = m_Front.GetRequests(0x5090);
		ASSERT_EQ(packages.size() - before, c.pieces.size());
		for (size_t i = 0; i < c.pieces.size(); i++) {
			const TFrontRequest &package = packages[before + i];
			EXPECT_EQ(package.Chain, i + 1 == c.pieces.size() ? 'L' : 'C');
			EXPECT_EQ(package.RequestId, 8u);
			EXPECT_EQ(package.Series, 1);
			std::vector<TWireField> fields = WireFields(package.Bytes);
			ASSERT_EQ(fields.size(), 1u);
			EXPECT_EQ(fields[0].FieldID, 0x3431);
			// AppID (31), UserCertReqData (801), TotalNum, CurrentNum.
			CPackedBody body(840);
			body.Text(0, std::string(30, 'A')).Text(31, c.pieces[i]);
			body.Int(832, static_cast<int>(c.pieces.size())).Int(836, static_cast<int>(i + 1));
			EXPECT_EQ(fields[0].Body, body.Bytes());
		}
		// One request-log line per piece; the authorisation code is never written.
		std::string log = RequestLog().substr(logBefore.size());
		EXPECT_EQ(static_cast<size_t>(std::count(log.begin(), log.end(), '\n')), c.pieces.size() + 1);
		if (!c.pieces.empty()) {
			EXPECT_EQ(log.substr(17, 27), ",ReqDSUserCertStreamInfo,0,");
		}
		EXPECT_EQ(log.find("auth-code"), std::string::npos);
	}
}

TEST_F(CertificationRequestTest, ARequestThatCannotBePreparedOrSent)
{
	CFakeDeepSupervise *fake = new CFakeDeepSupervise;
	fake->m_nPrepareResult = -1;
	Connect(OPEN_PROFILE, true, fake);
	CFTDQorvDSUserInfoField info = UserInfo("app", "code");
	{
		CStdoutCapture capture;
		EXPECT_EQ(Api()->ReqDSUserCertification(&info, 1), -3);
		EXPECT_EQ(capture.FinishWithoutThreadLines(), "UserApiImpl, call DS::PrepareUserCertificate failed. retVal[-1]\n");
	}
	// Without the user information nothing can be prepared.
	EXPECT_EQ(Api()->ReqDSUserCertification(nullptr, 1), -3);
	SendMarker();
	EXPECT_TRUE(m_Front.GetRequests(0x5090).empty());

	// Without a session the first piece fails: its result, its line, no later piece.
	CUserApiHolder idle(m_Folder.FlowPath() + "idle-", OPEN_PROFILE);
	CFakeDeepSupervise *idleFake = new CFakeDeepSupervise;
	idleFake->m_RequestText = std::string(1601, 'x');
	idle->SetDeepSuperviseForTesting(idleFake);
	ASSERT_EQ(idle->OpenRequestLog(m_Folder.File("idle.log").c_str()), 0);
	CStdoutCapture capture;
	EXPECT_EQ(idle->ReqDSUserCertification(&info, 2), -1);
	EXPECT_EQ(capture.FinishWithoutThreadLines(), "UserApiImpl::ReqDSUserCertification,  SendToDiaglogFlow failed. Total Split[3], "
								"current split[1]. retVal[-1]\n");
	std::string log = ReadWholeFile(m_Folder.File("idle.log"));
	EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
	EXPECT_EQ(log.substr(17, 28), ",ReqDSUserCertStreamInfo,-1,");
}

TEST_F(CertificationAnswerTest, PiecesAreJoinedVerifiedOnceAndReportedOnce)
{
	CFTDQorvRspInfoField ok = Ok();
	Certify();
	m_Spi.Clear();
	size_t lines = LogLineCount();
	// Three pieces: the flag drops at the first, one callback after the third.
	Dispatch(AnswerPiece("one-", 1, 3, &ok));
	EXPECT_FALSE(Api()->IsLocalCertified());
	Dispatch(AnswerPiece("two-", 2, 3, &ok));
	EXPECT_TRUE(m_Spi.Calls().empty());
	Dispatch(AnswerPiece("three", 3, 3, &ok));
	EXPECT_EQ(m_Fake->Answers().back(), "one-two-three");
	EXPECT_TRUE(Api()->IsLocalCertified());
	std::vector<std::string> calls = m_Spi.Calls();
	ASSERT_EQ(calls.size(), 1u);
	CFTDQorvDSUserCertRspDataField last;
	snprintf(last.AppID, sizeof(last.AppID), "app");
	snprintf(last.UserCertRspData, sizeof(last.UserCertRspData), "three");
	last.TotalNum = 3;
	last.CurrentNum = 3;
	EXPECT_EQ(calls[0], "OnRspDSUserCertification(" + DumpText(last) + ",0:,4,last)");
	// One log line per package, with its RspInfo part.
	EXPECT_EQ(LogLineCount(), lines + 3);
	std::string log = Log();
	EXPECT_NE(log.find(std::string(CFixedReactorTime::Text()) + ",OnRspDSUserCertification,0,," + DumpText(last) +
					   "\n"),
		std::string::npos);

	// A new first piece discards an unfinished join.
	Dispatch(AnswerPiece("stale-", 1, 3, &ok));
	Dispatch(AnswerPiece("fresh-", 1, 2, &ok));
	Dispatch(AnswerPiece("end", 2, 2, &ok));
	EXPECT_EQ(m_Fake->Answers().back(), "fresh-end");
	// A piece that fills its 801 characters adds exactly 801; two certification fields
	// in a package: the first counts.
	AnswerPiece twoFields(std::string(801, 'z'), 1, 1, &ok);
	CFTDQorvDSUserCertRspDataField ignored;
	snprintf(ignored.UserCertRspData, sizeof(ignored.UserCertRspData), "ignored");
	ignored.TotalNum = 1;
	ignored.CurrentNum = 1;
	twoFields.Add(ignored);
	Dispatch(twoFields);
	EXPECT_EQ(m_Fake->Answers().back(), std::string(801, 'z'));
}

TEST_F(CertificationAnswerTest, ErrorsFailuresAndMissingFields)
{
	CFTDQorvRspInfoField ok = Ok();
	CFTDQorvRspInfoField refused = RspInfo(5, "refused");
	Certify();
	m_Spi.Clear();
	// An error answer goes on at once with its record; the pieces joined so far stay.
	Dispatch(AnswerPiece("kept-", 1, 2, &ok));
	Dispatch(AnswerPiece("x", 2, 2, &refused));
	ASSERT_EQ(m_Spi.Calls().size(), 1u);
	EXPECT_NE(m_Spi.Calls()[0].find(",5:refused,4,last)"), std::string::npos);
	EXPECT_FALSE(Api()->IsLocalCertified());
	Dispatch(AnswerPiece("end", 2, 2, &ok));
	EXPECT_EQ(m_Fake->Answers().back(), "kept-end");
	EXPECT_TRUE(Api()->IsLocalCertified());

	// A failed verification: ErrorID -1 with the GBK text, in place of the received
	// ErrorID 0; a later first piece starts afresh.
	m_Fake->m_nRegisterResult = -1;
	m_Spi.Clear();
	Dispatch(AnswerPiece("bad", 1, 1, &ok));
	ASSERT_EQ(m_Spi.Calls().size(), 1u);
	EXPECT_NE(m_Spi.Calls()[0].find(std::string(",-1:") + LOCAL_FAILED + ",4,last)"), std::string::npos);
	EXPECT_FALSE(Api()->IsLocalCertified());
	m_Fake->m_nRegisterResult = 0;
	Dispatch(AnswerPiece("new", 1, 1, nullptr));
	EXPECT_EQ(m_Fake->Answers().back(), "new");
	EXPECT_TRUE(Api()->IsLocalCertified());
	// Without an RspInfo the accepted answer reports none.
	EXPECT_NE(m_Spi.Calls().back().find(",null,4,last)"), std::string::npos);

	// No certification field: a null record with the RspInfo, no line, not certified.
	m_Spi.Clear();
	size_t lines = LogLineCount();
	CTestPackage empty(0x5091);
	empty.SetRequestId(6);
	empty.Add(refused);
	Dispatch(empty);
	EXPECT_EQ(m_Spi.Calls(), (std::vector<std::string>{"OnRspDSUserCertification(null,5:refused,6,last)"}));
	EXPECT_EQ(LogLineCount(), lines);
	EXPECT_FALSE(Api()->IsLocalCertified());
}

TEST_F(CertificationAnswerTest, AJoinBeyondItsBoundFailsLikeAVerification)
{
	CFTDQorvRspInfoField ok = Ok();
	size_t registered = m_Fake->Answers().size();
	// 13 full pieces: 10413 characters, more than the 10240 a join holds.
	for (int i = 1; i <= 13; i++)
		Dispatch(AnswerPiece(std::string(801, 'k'), i, 13, &ok));
	EXPECT_EQ(m_Fake->Answers().size(), registered);
	ASSERT_EQ(m_Spi.Calls().size(), 1u);
	EXPECT_NE(m_Spi.Calls()[0].find(std::string(",-1:") + LOCAL_FAILED + ",4,last)"), std::string::npos);
	EXPECT_FALSE(Api()->IsLocalCertified());
	// Pieces after the bound but before a first piece stay refused; a new answer works.
	Dispatch(AnswerPiece("late", 13, 13, &ok));
	EXPECT_FALSE(Api()->IsLocalCertified());
	// 12 full pieces and a short one fit exactly: 12 * 801 + 628 = 10240.
	for (int i = 1; i <= 12; i++)
		Dispatch(AnswerPiece(std::string(801, 'k'), i, 13, &ok));
	Dispatch(AnswerPiece(std::string(628, 'k'), 13, 13, &ok));
	ASSERT_EQ(m_Fake->Answers().size(), registered + 1);
	EXPECT_EQ(m_Fake->Answers().back().size(), 10240u);
	EXPECT_TRUE(Api()->IsLocalCertified());
}

TEST_F(CertificationAnswerTest, WithoutACallbackObjectTheAnswerStillCertifies)
{
	Api()->RegisterSpi(nullptr);
	CFTDQorvRspInfoField ok = Ok();
	Dispatch(AnswerPiece("a", 1, 2, &ok));
	Dispatch(AnswerPiece("b", 2, 2, &ok));
	EXPECT_EQ(m_Fake->Answers().back(), "ab");
	EXPECT_TRUE(Api()->IsLocalCertified());
	EXPECT_TRUE(m_Spi.Calls().empty());
}

TEST_F(CertificationAnswerTest, ProxyRequestsNeedTheCertificationAndTheirArguments)
{
	CFTDQorvDSUserInfoField info = UserInfo("relay", "code");
	CFTDQorvDSProxyUserCertInField certIn;
	CFTDQorvDSProxyUserCertOutField certOut;
	CFTDQorvDSProxySubmitDataField submit;
	struct TCase
	{
		const char *name;
		std::function<int()> call;
		const char *line;
	};
	const TCase cases[] = {
		{"RegisterDSProxyUserCert", [&] { return Api()->RegisterDSProxyUserCert(&info, &certIn, &certOut); },
			"CFtdcUserApiImpl::RegisterDSProxyUserCert, local Api not certficate.\n"},
		{"ReqDSProxySubmitInfo", [&] { return Api()->ReqDSProxySubmitInfo(&submit, 1); },
			"CFtdcUserApiImpl::ReqDSProxySubmitInfo, local Api not certficate.\n"},
	};
	// Not certified: -3 and a line, nothing checked or sent.
	for (const TCase &c : cases) {
		SCOPED_TRACE(c.name);
		CStdoutCapture capture;
		EXPECT_EQ(c.call(), -3);
		EXPECT_EQ(capture.FinishWithoutThreadLines(), c.line);
	}
	// Certified: null arguments are refused with -3 as well, without a line.
	Certify();
	CStdoutCapture capture;
	EXPECT_EQ(Api()->RegisterDSProxyUserCert(nullptr, &certIn, &certOut), -3);
	EXPECT_EQ(Api()->RegisterDSProxyUserCert(&info, nullptr, &certOut), -3);
	EXPECT_EQ(Api()->RegisterDSProxyUserCert(&info, &certIn, nullptr), -3);
	EXPECT_EQ(Api()->ReqDSProxySubmitInfo(nullptr, 1), -3);
	EXPECT_EQ(capture.FinishWithoutThreadLines(), "");
	// A relayed request text that fills its member without a NUL is read within it
	// (the fake refuses every check).
	memset(certIn.UserCertReqInfo, 'q', sizeof(certIn.UserCertReqInfo));
	EXPECT_EQ(Api()->RegisterDSProxyUserCert(&info, &certIn, &certOut), -1);
	// Not connected: the common path's -1 with its line.
	CStdoutCapture notSent;
	EXPECT_EQ(Api()->ReqDSProxySubmitInfo(&submit, 1), -1);
	EXPECT_EQ(notSent.FinishWithoutThreadLines(), "UserApiImpl::ReqDSProxySubmitInfo,  SendToDiaglogFlow failed. retVal[-1]\n");
}

TEST_F(CertificationRequestTest, TheWholeExchangeWithTheFront)
{
	Connect(OPEN_TRADER_PROFILE);
	qorv_testfront::CCertificationDesk *desk = m_Front.GetCertificationDesk();
	desk->SetAnswerPieceLength(300);
	CFTDQorvDSUserInfoField info =
		UserInfo(qorv_testfront::FRONT_DEFAULT_APP_ID, qorv_testfront::FRONT_DEFAULT_AUTH_CODE);
	ASSERT_EQ(Api()->ReqDSUserCertification(&info, 31), 0);
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("OnRspDSUserCertification") == 1; }));
	EXPECT_TRUE(Api()->IsLocalCertified());
	std::vector<std::string> calls = m_Spi.Calls("OnRspDSUserCertification");
	EXPECT_NE(calls[0].find(",0:,31,last)"), std::string::npos) << calls[0];
	EXPECT_NE(calls[0].find("TotalNum,3,CurrentNum,3]"), std::string::npos) << calls[0];
	EXPECT_EQ(desk->GetCertifiedCount(), 1);

	// A relayed terminal's certification request passes the proxy check, and the
	// terminal can register the answer.
	std::unique_ptr<zelvo_deep_supervise::CDeepSuperviseUserApi> relayed(
		zelvo_deep_supervise::CDeepSuperviseUserApi::CreateDeepSuperviseUserApi());
	CFTDQorvDSProxyUserCertInField certIn;
	ASSERT_EQ(PrepareRelayedRequest(relayed.get(), &certIn), 0);
	CFTDQorvDSProxyUserCertOutField certOut;
	CFTDQorvDSUserInfoField relayedRecord = UserInfo("relayed-app", "relayed-code");
	ASSERT_EQ(Api()->RegisterDSProxyUserCert(&relayedRecord, &certIn, &certOut), 0);
	EXPECT_EQ(certOut.UserCertRspInfoLen, static_cast<int>(strlen(certOut.UserCertRspInfo)));
	EXPECT_EQ(relayed->RegisterRspUserCertificate(certOut.UserCertRspInfo), 0);
	// A wrong authorisation code does not pass.
	CFTDQorvDSUserInfoField wrong = UserInfo("relayed-app", "other-code");
	CStdoutCapture quiet;
	EXPECT_EQ(Api()->RegisterDSProxyUserCert(&wrong, &certIn, &certOut), -3);
	quiet.Finish();

	// The proxy submission is sent and answered.
	CFTDQorvDSProxySubmitDataField submit;
	snprintf(submit.AppID, sizeof(submit.AppID), "relayed-app");
	ASSERT_EQ(Api()->ReqDSProxySubmitInfo(&submit, 32), 0);
	ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("OnRspDSProxySubmitInfo") == 1; }));
	EXPECT_EQ(m_Spi.Calls("OnRspDSProxySubmitInfo")[0], "OnRspDSProxySubmitInfo(0:,32,last)");

	// Certified, the trader login's terminal information is collected and sent: the
	// encrypted, tagged text with the certified AppID, ahead of the login.
	CStdoutCapture login;
	LogIn(33);
	EXPECT_EQ(login.FinishWithoutThreadLines(), "");
	std::vector<TFrontRequest> submitted = m_Front.GetRequests(0x5092);
	ASSERT_EQ(submitted.size(), 1u);
	std::vector<CFTDQorvDSLocalSystemDataField> records = submitted[0].Records<CFTDQorvDSLocalSystemDataField>();
	ASSERT_EQ(records.size(), 1u);
	EXPECT_STREQ(records[0].AppID, qorv_testfront::FRONT_DEFAULT_APP_ID);
	EXPECT_TRUE(records[0].ExceptionFlag == '0' || records[0].ExceptionFlag == '3');
	EXPECT_GT(strlen(records[0].LocalSystemData), 16u);
	EXPECT_LE(strlen(records[0].LocalSystemData), 800u);
	EXPECT_EQ(submitted[0].RequestId, 33u);
}

TEST_F(CertificationRequestTest, RefusedAndUnverifiableAnswersFromTheFront)
{
	Connect();
	qorv_testfront::CCertificationDesk *desk = m_Front.GetCertificationDesk();
	desk->SetApplication("other-app", "other-code");
	struct TCase
	{
		const char *name;
		std::function<void()> script;
		CFTDQorvDSUserInfoField info;
		std::string rspInfo;
	};
	const TCase cases[] = {
		{"an error the front was told to give", [&] { m_Front.ScriptError(0x5090, 9, "app blocked"); },
			UserInfo("other-app", "other-code"), "9:app blocked"},
		{"a wrong authorisation code", [] {}, UserInfo("other-app", "wrong-code"), "7:certification refused [-3]"},
		{"an unknown application", [] {}, UserInfo("unknown-app", "code"), "7:certification refused [-1]"},
		{"an answer that does not verify", [&] { desk->CorruptAnswers(true); }, UserInfo("other-app", "other-code"),
			std::string("-1:") + LOCAL_FAILED},
	};
	int requestId = 40;
	for (const TCase &c : cases) {
		SCOPED_TRACE(c.name);
		c.script();
		m_Spi.Clear();
		CFTDQorvDSUserInfoField info = c.info;
		CStdoutCapture quiet;
		ASSERT_EQ(Api()->ReqDSUserCertification(&info, ++requestId), 0);
		ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("OnRspDSUserCertification") == 1; }));
		quiet.Finish();
		std::string call = m_Spi.Calls("OnRspDSUserCertification")[0];
		EXPECT_NE(call.find("," + c.rspInfo + "," + std::to_string(requestId) + ",last)"), std::string::npos)
			<< call;
		EXPECT_FALSE(Api()->IsLocalCertified());
	}
}

// The four padding codes a certification may ask for, and what the test front answers:
// its answer carries the 245-byte pieces of its key encrypted with the padding asked
// for, which OAEP (at most 214 bytes in a 2048-bit block) and no padding (exactly 256)
// cannot hold. A code outside '1' to '4' is refused before anything is sent.
TEST_F(CertificationRequestTest, EachEncryptTypeAgainstTheFront)
{
	Connect();
	struct TCase
	{
		char type;
		int returned;
		std::string rspInfo; // empty: nothing sent
		bool certified;
	};
	const TCase cases[] = {
		{0, -3, "", false},
		{'5', -3, "", false},
		{'1', 0, "0:", true},
		{'2', 0, "7:certification refused [-1]", false},
		{'3', 0, "0:", true},
		{'4', 0, "7:certification refused [-1]", false},
	};
	int requestId = 60;
	for (const TCase &c : cases) {
		SCOPED_TRACE(testing::Message() << "EncryptType " << static_cast<int>(c.type));
		m_Spi.Clear();
		CFTDQorvDSUserInfoField info =
			UserInfo(qorv_testfront::FRONT_DEFAULT_APP_ID, qorv_testfront::FRONT_DEFAULT_AUTH_CODE, c.type);
		CStdoutCapture output;
		ASSERT_EQ(Api()->ReqDSUserCertification(&info, ++requestId), c.returned);
		if (c.rspInfo.empty()) {
			std::string printed = output.Finish();
			EXPECT_NE(printed.find("Encryptype [" + std::to_string(c.type) + "] not support !"), std::string::npos)
				<< printed;
			EXPECT_EQ(m_Spi.Count("OnRspDSUserCertification"), 0);
			continue;
		}
		ASSERT_TRUE(WaitFor([&] { return m_Spi.Count("OnRspDSUserCertification") == 1; }));
		output.Finish();
		std::string call = m_Spi.Calls("OnRspDSUserCertification")[0];
		EXPECT_NE(call.find("," + c.rspInfo + "," + std::to_string(requestId) + ",last)"), std::string::npos)
			<< call;
		EXPECT_EQ(Api()->IsLocalCertified(), c.certified);
	}
}

TEST(CertificationThreadsTest, RequestsAndAnswersCallTheDeepSuperviseObjectAtOnce)
{
	// The request path (application thread, API mutex) and the answer path (reactor
	// thread, no API mutex) reach the same deep-supervise object; its own lock keeps
	// their calls apart, and the certified flag is read while it is written.
	CScratchFolder folder;
	CUserApiHolder api(folder.FlowPath(), OPEN_PROFILE);
	std::atomic<bool> done(false);
	std::atomic<int> certifiedSeen(0);
	CStdoutCapture quiet;
	std::thread answers([&] {
		CFTDQorvRspInfoField ok;
		while (!done.load()) {
			AnswerPiece first("QUJD", 1, 2, &ok);
			AnswerPiece second("RA==", 2, 2, &ok);
			api->DispatchPackage(&first, 1);
			api->DispatchPackage(&second, 1);
		}
	});
	std::thread readers([&] {
		while (!done.load())
			certifiedSeen += api->IsLocalCertified() ? 1 : 0;
	});
	CFTDQorvDSUserInfoField info = UserInfo("app", "code");
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(api->ReqDSUserCertification(&info, i), -1);
	done = true;
	answers.join();
	readers.join();
	quiet.Finish();
	// Garbage never verifies.
	EXPECT_EQ(certifiedSeen.load(), 0);
	EXPECT_FALSE(api->IsLocalCertified());
}
