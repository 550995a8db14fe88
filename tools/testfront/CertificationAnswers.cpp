/*
 * Answers the test front's certification requests. It joins each session's request pieces and
 * checks the joined text with a deep-supervise checker against the AppID's known AuthCode. It then
 * replies either with the answer text cut into pieces or with a single error package. Install puts
 * the handlers into the front's table. The settings and counters are read and written inside
 * m_pFront->Run, as the handlers' state is.
 */
#include "testfront/CertificationAnswers.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "DeepSuperviseUserApi.h"
#include "deepsupervise/DeepSuperviseSettings.h"
#include "ftdfield/FtdData.h"
#include "testfront/FrontHelpers.h"
#include "testfront/TestFront.h"

using namespace zelvo_zrk;
using namespace zelvo_deep_supervise;

namespace qorv_testfront {

const char *const FRONT_DEFAULT_APP_ID = "qorv_test_app";
const char *const FRONT_DEFAULT_AUTH_CODE = "QORVTESTAUTHCODE";

namespace {

// Room for an answer text: a 2048-bit key's answer is well under 1000 characters.
const int ANSWER_TEXT_BUFFER = 8192;

} // namespace

// Starts with the single built-in application and pieces of 800 characters. If the checker could
// not be created, every check below ends refused with -1.
CCertificationDesk::CCertificationDesk(CTestFront *front)
	: m_pFront(front), m_pChecker(CDeepSuperviseUserApi::CreateDeepSuperviseUserApi()), m_nPieceLength(800),
	  m_bCorrupt(false), m_nCertified(0)
{
	m_Applications[FRONT_DEFAULT_APP_ID] = FRONT_DEFAULT_AUTH_CODE;
	// The source key the desk hands out: the build's, with type '1' and version "1".
	DSSourcePubKey key;
	// Zeroed first, so the text members are zero past what snprintf writes.
	memset(&key, 0, sizeof(key));
	snprintf(key.PubKey, sizeof(key.PubKey), "%s", DS_DEFAULT_SOURCE_PUBLIC_KEY);
	key.EncryptType = DS_ENCRYPT_RSA_PKCS1;
	snprintf(key.KeyVersion, sizeof(key.KeyVersion), "%s", "1");
	if (m_pChecker != nullptr)
		m_pChecker->RegisterSourcePubKey(&key);
}

CCertificationDesk::~CCertificationDesk()
{
	delete m_pChecker;
}

void CCertificationDesk::Install()
{
	// Proxy submissions and offline information get only an RspInfo; certification goes through
	// the full check.
	m_pFront->SetAnswer(TID_ReqDSUserCertification,
		[this](CFrontSession *session, CFTDCPackage *request) { Certification(session, request); });
	m_pFront->SetAnswer(TID_ReqDSProxySubmitInfo, [this](CFrontSession *session, CFTDCPackage *request) {
		RspInfoOnly(session, request, TID_RspDSProxySubmitInfo);
	});
	m_pFront->SetAnswer(TID_ReqDSOfflineInfo, [this](CFrontSession *session, CFTDCPackage *request) {
		RspInfoOnly(session, request, TID_RspDSOfflineInfo);
	});
}

void CCertificationDesk::Describe(FILE *out)
{
	fprintf(out,
		"Certification (look-through supervision: the application proves which program it is\n"
		"before its login reports the terminal's information): the built-in application is\n"
		"AppID %s with AuthCode %s (--app adds others). A request of an\n"
		"unknown AppID, with a wrong AuthCode or a text that does not check is refused with\n"
		"ErrorID %d, ErrorMsg \"certification refused [N]\" (N: the check's result).\n",
		FRONT_DEFAULT_APP_ID, FRONT_DEFAULT_AUTH_CODE, FRONT_ERROR_CERTIFICATION);
}

void CCertificationDesk::SetApplication(const char *appId, const char *authCode)
{
	// A null AppID or AuthCode is stored as an empty string, and an existing AppID's code is
	// replaced.
	m_pFront->Run([&] { m_Applications[appId != nullptr ? appId : ""] = authCode != nullptr ? authCode : ""; });
}

void CCertificationDesk::SetAnswerPieceLength(int length)
{
	// Clamped to 1 to 800: 0 becomes 1, and 1000 becomes 800.
	m_pFront->Run([&] { m_nPieceLength = length < 1 ? 1 : (length > 800 ? 800 : length); });
}

void CCertificationDesk::CorruptAnswers(bool corrupt)
{
	m_pFront->Run([&] { m_bCorrupt = corrupt; });
}

int CCertificationDesk::GetCertifiedCount()
{
	int count = 0;
	m_pFront->Run([&] { count = m_nCertified; });
	return count;
}

std::string CCertificationDesk::GetLastRequestText()
{
	std::string text;
	m_pFront->Run([&] { text = m_LastRequestText; });
	return text;
}

void CCertificationDesk::RspInfoOnly(CFrontSession *session, CFTDCPackage *request, uint32_t responseTid)
{
	CFTDQorvRspInfoField rspInfo;
	// rspInfo stays as constructed unless a scripted error for this TID is waiting; either way it
	// is sent back.
	m_pFront->TakeScriptedError(request->GetTID(), &rspInfo);
	session->Reply(request, responseTid, &g_CFTDQorvRspInfoFieldDescribe, {}, &rspInfo);
}

void CCertificationDesk::AnswerError(CFrontSession *session, CFTDCPackage *request, const char *appId,
	const CFTDQorvRspInfoField &error)
{
	// A single piece, numbered 1 of 1, that carries only the AppID and type, with the given
	// RspInfo and no answer text.
	CFTDQorvDSUserCertRspDataField answer;
	Text(answer.AppID, appId);
	answer.AppIDType = '1';
	answer.TotalNum = 1;
	answer.CurrentNum = 1;
	session->Reply(request, TID_RspDSUserCertification, &g_CFTDQorvDSUserCertRspDataFieldDescribe, {&answer},
		&error);
}

void CCertificationDesk::Certification(CFrontSession *session, CFTDCPackage *request)
{
	CFTDQorvDSUserCertReqDataField piece;
	// A request without the piece record gets no reply.
	if (request->GetSingleField(&g_CFTDQorvDSUserCertReqDataFieldDescribe, &piece) <= 0)
		return;
	// operator[] creates an empty join on a session's first piece.
	std::string &join = m_Joins[session->GetSessionID()];
	// Piece 1 restarts the join, dropping any earlier join that was never completed.
	if (piece.CurrentNum == 1)
		join.clear();
	// Text is appended only while the join is within the limit, so it can pass the limit by at
	// most one piece. A join that passed the limit is then refused below.
	if (join.size() <= FRONT_CERT_REQUEST_MAX)
		join.append(piece.UserCertReqData, strnlen(piece.UserCertReqData, sizeof(piece.UserCertReqData)));
	// There is no reply until the piece whose number equals the total arrives.
	if (piece.CurrentNum != piece.TotalNum)
		return;
	std::string text;
	// Swapping the text out and then erasing the entry leaves the session with no join, so its
	// next request starts fresh.
	text.swap(join);
	m_Joins.erase(session->GetSessionID());
	m_LastRequestText = text;
	std::string appId = Str(piece.AppID);

	CFTDQorvRspInfoField error;
	// A scripted error comes before the check and is used up by this reply.
	if (m_pFront->TakeScriptedError(request->GetTID(), &error)) {
		AnswerError(session, request, appId.c_str(), error);
		return;
	}
	int result = -1;
	std::vector<char> answerText(ANSWER_TEXT_BUFFER, '\0');
	int length = 0;
	auto application = m_Applications.find(appId);
	// An unknown AppID, an over-long text or a missing checker leaves result at -1 without a
	// check.
	if (application != m_Applications.end() && text.size() <= FRONT_CERT_REQUEST_MAX && m_pChecker != nullptr) {
		DSUserInfo info;
		memset(&info, 0, sizeof(info));
		Text(info.AppID, appId);
		Text(info.AuthCode, application->second);
		info.EncryptType = DS_ENCRYPT_RSA_PKCS1;
		result = m_pChecker->CheckProxyUserCertificate(&info, text.c_str(), answerText.data(),
			static_cast<int>(answerText.size()), &length);
	}
	// Any nonzero result, from the checker or the -1 above, goes into the message, for example
	// "certification refused [-1]".
	if (result != 0) {
		error.ErrorID = FRONT_ERROR_CERTIFICATION;
		snprintf(error.ErrorMsg, sizeof(error.ErrorMsg), "certification refused [%d]", result);
		AnswerError(session, request, appId.c_str(), error);
		return;
	}
	// Only answers longer than 40 characters are altered: the middle character becomes 'B' if it
	// was 'A', and 'A' otherwise.
	if (m_bCorrupt && length > 40) {
		// A character of the encoded data changed: the text no longer verifies.
		char &c = answerText[static_cast<size_t>(length) / 2];
		c = c == 'A' ? 'B' : 'A';
	}
	m_nCertified++;
	std::vector<CFTDQorvDSUserCertRspDataField> pieces;
	// Rounds up: a 1700-character answer with pieces of 800 goes as 3 pieces of 800, 800 and 100.
	// An empty answer gives no pieces.
	int total = (length + m_nPieceLength - 1) / m_nPieceLength;
	for (int i = 0; i < total; i++) {
		CFTDQorvDSUserCertRspDataField answer;
		Text(answer.AppID, appId);
		answer.AppIDType = '1';
		int offset = i * m_nPieceLength;
		int count = length - offset < m_nPieceLength ? length - offset : m_nPieceLength;
		memcpy(answer.UserCertRspData, answerText.data() + offset, static_cast<size_t>(count));
		answer.TotalNum = total;
		answer.CurrentNum = i + 1;
		pieces.push_back(answer);
	}
	// pieces is complete before any address is taken, so the vector does not reallocate under the
	// pointers in records.
	std::vector<const void *> records;
	for (const CFTDQorvDSUserCertRspDataField &answer : pieces)
		records.push_back(&answer);
	CFTDQorvRspInfoField accepted;
	session->Reply(request, TID_RspDSUserCertification, &g_CFTDQorvDSUserCertRspDataFieldDescribe, records,
		&accepted, 1);
}

} // namespace qorv_testfront
