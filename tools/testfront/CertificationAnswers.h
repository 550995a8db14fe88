// The test front's certification desk: the server side of the look-through
// supervision requests.
//
//   - A certification request (0x5090) comes in pieces: a piece numbered 1 starts a
//     session's join, each piece adds its text, and the piece whose number is the total
//     completes it. The joined text is checked against the application the desk knows
//     by the request's AppID (its AuthCode, SetApplication) with the deep-supervise
//     module's checking side, which holds the source public key of the build (the
//     public half of the test key pair in deepsupervise/keys/ unless a deployment set
//     another). The answer text (0x5091) goes back on the dialog series cut into pieces
//     of SetAnswerPieceLength characters, each package with an RspInfo of ErrorID 0, in
//     chained packages ('C' ... 'L').
//   - A request that does not check (unknown AppID, wrong AuthCode, unreadable text, a
//     join longer than the client's request buffer) is answered with one package whose
//     RspInfo carries FRONT_ERROR_CERTIFICATION and the check's result in its text; a
//     scripted error (CTestFront::ScriptError for TID 0x5090) the same way with the
//     scripted RspInfo.
//   - CorruptAnswers makes the desk answer with a text that the client cannot verify.
//   - A proxy submission (0x5093) and offline information (0x5096) are accepted with
//     an RspInfo alone (0x5094, 0x5097), or refused with a scripted error.
#ifndef QORV_TEST_FRONT_CERTIFICATION_ANSWERS_H
#define QORV_TEST_FRONT_CERTIFICATION_ANSWERS_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "QorvFtdcUserApiStruct.h"
#include "ftdprotocol/FTDCPackage.h"

namespace zelvo_deep_supervise {
class CDeepSuperviseUserApi;
}

namespace qorv_testfront {

class CTestFront;
class CFrontSession;

// The application the desk knows unless told otherwise.
extern const char *const FRONT_DEFAULT_APP_ID;
extern const char *const FRONT_DEFAULT_AUTH_CODE;
// The ErrorID of a request that does not check.
const int FRONT_ERROR_CERTIFICATION = 7;
// The longest request text the desk joins (the client's request buffer).
const size_t FRONT_CERT_REQUEST_MAX = 10240;

class CCertificationDesk
{
public:
	explicit CCertificationDesk(CTestFront *front);
	~CCertificationDesk();
	CCertificationDesk(const CCertificationDesk &) = delete;
	CCertificationDesk &operator=(const CCertificationDesk &) = delete;

	// Puts the desk's answers into the front's table.
	void Install();
	// Writes the application a new desk knows, for users of the testfront program.
	static void Describe(FILE *out);

	// Settings (any thread). An application the desk accepts (added to those it knows).
	void SetApplication(const char *appId, const char *authCode);
	// Characters of answer text per package (at least 1, at most 800).
	void SetAnswerPieceLength(int length);
	void CorruptAnswers(bool corrupt);

	// Requests the desk answered with a certification, and the requests' joined texts
	// seen last (any thread).
	int GetCertifiedCount();
	std::string GetLastRequestText();

private:
	void Certification(CFrontSession *session, zelvo_zrk::CFTDCPackage *request);
	void AnswerError(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, const char *appId,
		const CFTDQorvRspInfoField &error);
	void RspInfoOnly(CFrontSession *session, zelvo_zrk::CFTDCPackage *request, uint32_t responseTid);

	CTestFront *m_pFront;
	zelvo_deep_supervise::CDeepSuperviseUserApi *m_pChecker;
	std::map<std::string, std::string> m_Applications;
	// The join of each session, by session id.
	std::map<uint32_t, std::string> m_Joins;
	int m_nPieceLength;
	bool m_bCorrupt;
	int m_nCertified;
	std::string m_LastRequestText;
};

} // namespace qorv_testfront

#endif
