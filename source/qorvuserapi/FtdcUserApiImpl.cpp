// The requests of CFtdcUserApiImpl that differ from the common path: the instrument
// subscriptions and the market-data requests without a request id, the two logins with
// their fill-ins and dissemination list, the terminal-information step, and the
// deep-supervise requests.
#include "qorvuserapi/FtdcUserApiImpl.h"

#include <cstdio>
#include <cstring>
#include <openssl/crypto.h>

#include "DeepSuperviseUserApi.h"
#include "ftdfield/FtdData.h"

using namespace zelvo_zrk;

namespace {

// At most maxLength characters of a text (a null text is empty) into a member, the
// rest zero.
template <size_t N>
void CopyText(char (&to)[N], const char *from, size_t maxLength)
{
	memset(to, 0, N);
	if (from == nullptr)
		return;
	if (maxLength > N - 1)
		maxLength = N - 1;
	memcpy(to, from, strnlen(from, maxLength));
}

// The deep-supervise user information from the request's record, its texts read within
// their members.
zelvo_deep_supervise::DSUserInfo UserInfoOf(const CFTDQorvDSUserInfoField *record)
{
	zelvo_deep_supervise::DSUserInfo info;
	memset(&info, 0, sizeof(info));
	CopyText(info.AppID, record->AppID, sizeof(info.AppID) - 1);
	CopyText(info.AuthCode, record->AuthCode, sizeof(info.AuthCode) - 1);
	info.EncryptType = record->EncryptType;
	return info;
}

void PrintNotCertified(const char *method)
{
	printf("%s, local Api not certficate.\n", method);
	fflush(stdout);
}

// The two lines of a failed terminal-information step, in GBK: collecting the
// supervision information failed (with the return value), and the collected information
// is too long (with its length).
const char COLLECT_FAILED_FORMAT[] = "%s, \xBF\xB4\xB4\xA9\xBC\xE0\xB9\xDC\xD0\xC5\xCF\xA2\xB2\xC9\xBC\xAF"
									 "\xCA\xA7\xB0\xDC. \xB7\xB5\xBB\xD8\xD6\xB5 %d\n";
const char COLLECT_TOO_LONG_FORMAT[] = "%s, \xBF\xB4\xB4\xA9\xBC\xE0\xB9\xDC\xB2\xC9\xBC\xAF\xD0\xC5\xCF\xA2"
									   "\xB9\xFD\xB4\xF3\xA1\xA3\xB3\xA4\xB6\xC8 %d\n";

} // namespace

int CFtdcUserApiImpl::SubMarketData(char *ppInstrumentID[], int nCount)
{
	// Ids announced without their array send nothing; a negative count is taken as 0.
	if (nCount > 0 && ppInstrumentID == nullptr)
		return 0;
	CLockGuard guard(&m_ApiMutex);
	// The ids in a 'C' package, then where every subscribed series resumes, in an 'L'
	// package; each passes the flow control alone and a refused one goes unnoticed.
	AppendInstruments(TID_ReqSubMarketData, ppInstrumentID, nCount, m_MaxSubInstruments);
	SendToDialogFlow();
	m_Package.PreparePackage(TID_ReqSubMarketData, FTDC_CHAIN_LAST);
	AppendDisseminationList("SubMarketData");
	SendToDialogFlow();
	return 0;
}

int CFtdcUserApiImpl::UnSubMarketData(char *ppInstrumentID[], int nCount)
{
	if (nCount > 0 && ppInstrumentID == nullptr)
		return 0;
	CLockGuard guard(&m_ApiMutex);
	AppendInstruments(TID_ReqUnSubMarketData, ppInstrumentID, nCount, m_MaxUnSubInstruments);
	m_Package.SetChain(FTDC_CHAIN_LAST);
	SendToDialogFlow();
	return 0;
}

int CFtdcUserApiImpl::ReqMarketTopic(const char *pszExchangeID)
{
	CLockGuard guard(&m_ApiMutex);
	CFTDQorvReqMarketTopicField field;
	CopyText(field.ExchangeID, pszExchangeID, 10);
	// No request id: the header's stays 0.
	m_Package.PreparePackage(TID_ReqGetMarketTopic, FTDC_CHAIN_LAST);
	m_Package.AddField(&g_CFTDQorvReqMarketTopicFieldDescribe, &field);
	SendToDialogFlow();
	return 0;
}

int CFtdcUserApiImpl::ReqQryMarketData(const char *pszExchangeID, const char *pszInstrumentID)
{
	CLockGuard guard(&m_ApiMutex);
	CFTDQorvReqQryMarketDataField field;
	CopyText(field.ExchangeID, pszExchangeID, 10);
	CopyText(field.InstrumentID, pszInstrumentID, 30);
	m_Package.PreparePackage(TID_ReqGetMarketData, FTDC_CHAIN_LAST);
	m_Package.AddField(&g_CFTDQorvReqQryMarketDataFieldDescribe, &field);
	SendToDialogFlow();
	return 0;
}

int CFtdcUserApiImpl::ReqUserLogin(CFTDQorvReqUserLoginField *pReqUserLogin, int nRequestID)
{
	if (pReqUserLogin == nullptr)
		return -1;
	CLockGuard guard(&m_ApiMutex);
	if (m_Profile.SubmitTerminalInfo && !ReqDSSubmitLocalSystemInfo(nRequestID)) {
		// The login goes on without the terminal's information.
		printf("Error: ReqDSSubmitLocalSystemInfo failed. \n");
		fflush(stdout);
	}
	return SendLogin(TID_ReqUserLogin, pReqUserLogin, nRequestID, SERIES_DIALOG, true);
}

int CFtdcUserApiImpl::ReqQueryUserLogin(CFTDQorvReqUserLoginField *pReqUserLogin, int nRequestID)
{
	if (pReqUserLogin == nullptr)
		return -1;
	CLockGuard guard(&m_ApiMutex);
	return SendLogin(TID_ReqQueryUserLogin, pReqUserLogin, nRequestID, SERIES_QUERY, false);
}

bool CFtdcUserApiImpl::ReqDSSubmitLocalSystemInfo(int nRequestID)
{
	// Runs inside the login, which holds the API mutex.
	static const char *const METHOD = "CFtdcUserApiImplBase::ReqDSSubmitLocalSystemInfo";
	char buffer[TERMINAL_INFO_BUFFER_SIZE];
	memset(buffer, 0, sizeof(buffer));
	char status = '0';
	int length = 0;
	int result = m_DeepSupervise != nullptr
		? m_DeepSupervise->GetUserLocalSystemInfo(buffer, sizeof(buffer), &length, &status)
		: -1;
	if (result != 0) {
		printf(COLLECT_FAILED_FORMAT, METHOD, result);
		fflush(stdout);
		return false;
	}
	if (length > TERMINAL_INFO_MAX_LENGTH) {
		printf(COLLECT_TOO_LONG_FORMAT, METHOD, length);
		fflush(stdout);
		return false;
	}
	CFTDQorvDSLocalSystemDataField field;
	CopyText(field.AppID, m_CertAppID, 30);
	field.ExceptionFlag = status;
	CopyText(field.LocalSystemData, buffer, TERMINAL_INFO_MAX_LENGTH);
	m_Package.PreparePackage(TID_ReqDSSubmitLocalSystemInfo, FTDC_CHAIN_LAST);
	m_Package.SetRequestId(static_cast<uint32_t>(nRequestID));
	int sent = m_Package.AddField(&g_CFTDQorvDSLocalSystemDataFieldDescribe, &field) ? SendToDialogFlow() : -1;
	if (m_RequestLog.IsOpen())
		WriteRequestLog("ReqDSSubmitLocalSystemInfo", sent, &g_CFTDQorvDSLocalSystemDataFieldDescribe, &field);
	if (sent == 0)
		return true;
	printf("Error: RequestToDialogFlow failed. retVal [%d]\n", sent);
	fflush(stdout);
	return false;
}

int CFtdcUserApiImpl::ReqDSUserCertification(CFTDQorvDSUserInfoField *pDSUserInfo, int nRequestID)
{
	// Without the user information no request text can be prepared.
	if (pDSUserInfo == nullptr)
		return -3;
	CLockGuard guard(&m_ApiMutex);
	zelvo_deep_supervise::DSUserInfo info = UserInfoOf(pDSUserInfo);
	CopyText(m_CertAppID, info.AppID, sizeof(info.AppID) - 1);
	char text[USER_CERT_REQUEST_BUFFER_SIZE];
	memset(text, 0, sizeof(text));
	int length = 0;
	int result = m_DeepSupervise != nullptr
		? m_DeepSupervise->PrepareUserCertificate(&info, text, sizeof(text), &length)
		: -1;
	OPENSSL_cleanse(info.AuthCode, sizeof(info.AuthCode));
	if (result != 0) {
		printf("UserApiImpl, call DS::PrepareUserCertificate failed. retVal[%d]\n", result);
		fflush(stdout);
		return -3;
	}
	// The text is within its buffer whatever length says.
	int available = static_cast<int>(strnlen(text, sizeof(text)));
	if (length < 0 || length > available)
		length = available;
	int pieces = length / USER_CERT_PIECE_LENGTH + (length % USER_CERT_PIECE_LENGTH != 0 ? 1 : 0);
	for (int i = 1; i <= pieces; i++) {
		CFTDQorvDSUserCertReqDataField field;
		CopyText(field.AppID, info.AppID, sizeof(info.AppID) - 1);
		int offset = (i - 1) * USER_CERT_PIECE_LENGTH;
		int count = length - offset < USER_CERT_PIECE_LENGTH ? length - offset : USER_CERT_PIECE_LENGTH;
		memcpy(field.UserCertReqData, text + offset, static_cast<size_t>(count));
		field.TotalNum = pieces;
		field.CurrentNum = i;
		m_Package.PreparePackage(TID_ReqDSUserCertification, i == pieces ? FTDC_CHAIN_LAST : FTDC_CHAIN_CONTINUE);
		m_Package.SetRequestId(static_cast<uint32_t>(nRequestID));
		int sent = m_Package.AddField(&g_CFTDQorvDSUserCertReqDataFieldDescribe, &field) ? SendToDialogFlow() : -1;
		if (m_RequestLog.IsOpen())
			WriteRequestLog("ReqDSUserCertStreamInfo", sent, &g_CFTDQorvDSUserCertReqDataFieldDescribe, &field);
		if (sent != 0) {
			// The pieces sent stay sent; the later ones are not sent.
			printf("UserApiImpl::ReqDSUserCertification,  SendToDiaglogFlow failed. Total Split[%d], current "
				   "split[%d]. retVal[%d]\n",
				pieces, i, sent);
			fflush(stdout);
			return sent;
		}
	}
	return 0;
}

int CFtdcUserApiImpl::RegisterDSProxyUserCert(CFTDQorvDSUserInfoField *pDSUserInfo,
	CFTDQorvDSProxyUserCertInField *pDSProxyUserCertIn, CFTDQorvDSProxyUserCertOutField *pDSProxyUserCertOut)
{
	static const char *const METHOD = "CFtdcUserApiImpl::RegisterDSProxyUserCert";
	if (!m_LocalCertified.load(std::memory_order_acquire)) {
		PrintNotCertified(METHOD);
		return -3;
	}
	// Nothing to check or nowhere to answer: refused like an uncertified call.
	if (pDSUserInfo == nullptr || pDSProxyUserCertIn == nullptr || pDSProxyUserCertOut == nullptr)
		return -3;
	CLockGuard guard(&m_ApiMutex);
	zelvo_deep_supervise::DSUserInfo info = UserInfoOf(pDSUserInfo);
	// The relayed request text, terminated within its member.
	static_assert(sizeof(pDSProxyUserCertIn->UserCertReqInfo) == PROXY_CERT_ANSWER_BUFFER_SIZE,
		"the relayed request and its answer share one size");
	char request[sizeof(pDSProxyUserCertIn->UserCertReqInfo) + 1];
	memcpy(request, pDSProxyUserCertIn->UserCertReqInfo, sizeof(pDSProxyUserCertIn->UserCertReqInfo));
	request[sizeof(request) - 1] = '\0';
	int result = m_DeepSupervise != nullptr
		? m_DeepSupervise->CheckProxyUserCertificate(&info, request, pDSProxyUserCertOut->UserCertRspInfo,
			  PROXY_CERT_ANSWER_BUFFER_SIZE, &pDSProxyUserCertOut->UserCertRspInfoLen)
		: -1;
	OPENSSL_cleanse(info.AuthCode, sizeof(info.AuthCode));
	return result;
}

int CFtdcUserApiImpl::ReqDSProxySubmitInfo(CFTDQorvDSProxySubmitDataField *pDSProxySubmitData, int nRequestID)
{
	static const char *const METHOD = "CFtdcUserApiImpl::ReqDSProxySubmitInfo";
	if (!m_LocalCertified.load(std::memory_order_acquire)) {
		PrintNotCertified(METHOD);
		return -3;
	}
	if (pDSProxySubmitData == nullptr)
		return -3;
	CLockGuard guard(&m_ApiMutex);
	int result = SendRequestLocked(TID_ReqDSProxySubmitInfo, &g_CFTDQorvDSProxySubmitDataFieldDescribe,
		pDSProxySubmitData, nRequestID, SERIES_DIALOG, "ReqDSProxySubmitInfo");
	if (result != 0) {
		printf("UserApiImpl::ReqDSProxySubmitInfo,  SendToDiaglogFlow failed. retVal[%d]\n", result);
		fflush(stdout);
	}
	return result;
}
