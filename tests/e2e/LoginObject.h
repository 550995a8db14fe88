// A trader API object of the shipped library as a small application drives it: it logs
// in on every connection and counts what comes back. Public headers only.
#ifndef TESTS_E2E_LOGIN_OBJECT_H
#define TESTS_E2E_LOGIN_OBJECT_H

#include <atomic>
#include <cstring>
#include <string>

#include "QorvFtdcTraderApi.h"
#include "support/WaitFor.h"

// Logs in on every connection; counts connections, accepted logins and losses. For
// either library's callback and API classes.
template <class TSpiBase, class TApi>
class CLoginCountingSpiOf : public TSpiBase
{
public:
	explicit CLoginCountingSpiOf(TApi *api) : m_pApi(api) {}
	void OnFrontConnected() override
	{
		m_nConnected++;
		CFTDQorvReqUserLoginField login;
		strcpy(login.BrokerID, "0001");
		strcpy(login.UserID, "login-object");
		m_pApi->ReqUserLogin(&login, 1);
	}
	void OnFrontDisconnected(int) override { m_nDisconnects++; }
	void OnRspUserLogin(CFTDQorvRspUserLoginField *, CFTDQorvRspInfoField *info, int, bool) override
	{
		if (info == nullptr || info->ErrorID == 0)
			m_nLogins++;
	}

	std::atomic<int> m_nConnected{0};
	std::atomic<int> m_nLogins{0};
	std::atomic<int> m_nDisconnects{0};

private:
	TApi *m_pApi;
};

using CLoginCountingSpi = CLoginCountingSpiOf<CQorvFtdcTraderSpi, CQorvFtdcTraderApi>;

// Made and given its front at once; started by Init (at once unless told otherwise);
// released at the end of its scope.
class CLoginObject
{
public:
	CLoginObject(const std::string &flowPath, const std::string &front, bool init = true)
		: m_pApi(CQorvFtdcTraderApi::CreateFtdcTraderApi(flowPath.c_str())), m_Spi(m_pApi)
	{
		m_pApi->RegisterSpi(&m_Spi);
		m_pApi->RegisterFront(front.c_str());
		if (init)
			m_pApi->Init();
	}
	~CLoginObject() { Release(); }
	CLoginObject(const CLoginObject &) = delete;
	CLoginObject &operator=(const CLoginObject &) = delete;

	void Init() { m_pApi->Init(); }
	CQorvFtdcTraderApi *Api() const { return m_pApi; }
	bool WaitLogins(int count, int timeoutMs = 30000)
	{
		return WaitFor([&] { return m_Spi.m_nLogins.load() >= count; }, timeoutMs);
	}
	bool WaitDisconnects(int count, int timeoutMs = 30000)
	{
		return WaitFor([&] { return m_Spi.m_nDisconnects.load() >= count; }, timeoutMs);
	}
	void Release()
	{
		if (m_pApi != nullptr)
			m_pApi->Release();
		m_pApi = nullptr;
	}

private:
	CQorvFtdcTraderApi *m_pApi;
	CLoginCountingSpi m_Spi;
};

#endif
