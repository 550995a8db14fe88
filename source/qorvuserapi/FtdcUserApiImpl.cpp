// The requests of CFtdcUserApiImpl that differ from the common path: the two logins with
// their dissemination list, and the market-data and deep-supervise requests.
#include "qorvuserapi/FtdcUserApiImpl.h"

#include "ftdfield/FtdData.h"

using namespace zelvo_zrk;

int CFtdcUserApiImpl::SubMarketData(char *[], int)
{
	// Sends the instrument ids in a chained package and then the dissemination list;
	// comes with the market-data requests.
	return 0;
}

int CFtdcUserApiImpl::UnSubMarketData(char *[], int)
{
	// Sends the instrument ids in one package; comes with the market-data requests.
	return 0;
}

int CFtdcUserApiImpl::ReqMarketTopic(const char *)
{
	// Asks for the market-data topic of an exchange; comes with the market-data requests.
	return 0;
}

int CFtdcUserApiImpl::ReqQryMarketData(const char *, const char *)
{
	// Asks for one instrument's depth market data; comes with the market-data requests.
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
	return SendLogin(TID_ReqUserLogin, pReqUserLogin, nRequestID, SERIES_DIALOG);
}

int CFtdcUserApiImpl::ReqQueryUserLogin(CFTDQorvReqUserLoginField *pReqUserLogin, int nRequestID)
{
	if (pReqUserLogin == nullptr)
		return -1;
	CLockGuard guard(&m_ApiMutex);
	return SendLogin(TID_ReqQueryUserLogin, pReqUserLogin, nRequestID, SERIES_QUERY);
}

int CFtdcUserApiImpl::RegisterDSProxyUserCert(CFTDQorvDSUserInfoField *, CFTDQorvDSProxyUserCertInField *,
	CFTDQorvDSProxyUserCertOutField *)
{
	// Checks a relayed terminal's certification request once this API is certified;
	// comes with the deep-supervise requests.
	return -1;
}

int CFtdcUserApiImpl::ReqDSUserCertification(CFTDQorvDSUserInfoField *, int)
{
	// Sends the certification request text in pieces; comes with the deep-supervise
	// requests.
	return -1;
}

int CFtdcUserApiImpl::ReqDSProxySubmitInfo(CFTDQorvDSProxySubmitDataField *, int)
{
	// Sends a relayed terminal's information once this API is certified; comes with the
	// deep-supervise requests.
	return -1;
}

bool CFtdcUserApiImpl::ReqDSSubmitLocalSystemInfo(int)
{
	// Sends the terminal's encrypted information ahead of the login; comes with the
	// deep-supervise requests. Until then the step reports failure and the login goes on.
	return false;
}
