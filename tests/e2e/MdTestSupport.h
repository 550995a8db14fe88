// What the end-to-end tests of the shipped libraries share: a scratch flow path
// (support/TestFiles.h), a market-data callback object that records what the library
// calls in order, and the text of a depth record for comparisons. The API objects are those of the shared
// libraries; the fronts run in the test program with its own copy of the framework.
#ifndef TESTS_E2E_MD_TEST_SUPPORT_H
#define TESTS_E2E_MD_TEST_SUPPORT_H

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "QorvFtdcMduserApi.h"
#include "ftdfield/FtdData.h"
#include "support/DumpText.h"
#include "support/TestFiles.h"
#include "support/WaitFor.h"

// The text of a depth record, member by member.
inline std::string DepthText(const CFTDQorvDepthMarketDataField &record)
{
	return Dump(&record, &zelvo_zrk::g_CFTDQorvDepthMarketDataFieldDescribe);
}

// One call of the market-data callback object.
struct TMdEvent
{
	std::string Kind; // "start", "end", "depth", "warning", "login", "connected", ...
	int Series = 0;
	int SequenceNo = 0;
	int Value = 0;
	// The answers: the instrument or exchange, the request id and the last flag (Value:
	// the topic of a topic answer, else the ErrorID or -1 without an RspInfo).
	std::string Text;
	int RequestId = 0;
	bool Last = false;
	CFTDQorvDepthMarketDataField Depth;

	std::string Describe() const
	{
		return Kind + "(" + std::to_string(Series) + "," + std::to_string(SequenceNo) + "," +
			   std::to_string(Value) + (Kind == "depth" ? std::string(",") + Depth.InstrumentID : "") + ")";
	}
};

// Records every call; logs in when connected (with login set), on the API object's
// thread.
class CRecordingMdSpi : public CQorvFtdcMduserSpi
{
public:
	explicit CRecordingMdSpi(CQorvFtdcMduserApi *api = nullptr, bool login = true) : m_pApi(api), m_bLogin(login) {}

	// When set, runs inside OnFrontConnected before the login.
	std::function<void()> BeforeLogin;

	void OnFrontConnected() override
	{
		Add("connected");
		if (BeforeLogin)
			BeforeLogin();
		if (m_bLogin && m_pApi != nullptr) {
			CFTDQorvReqUserLoginField login;
			strcpy(login.BrokerID, "0001");
			strcpy(login.UserID, "md_user");
			strcpy(login.Password, "secret");
			m_pApi->ReqUserLogin(&login, 1);
		}
	}
	void OnFrontDisconnected(int nReason) override { Add("disconnected", 0, 0, nReason); }
	void OnHeartBeatWarning(int nTimeLapse) override { Add("warning", 0, 0, nTimeLapse); }
	void OnPackageStart(int nTopicID, int nSequenceNo) override { Add("start", nTopicID, nSequenceNo); }
	void OnPackageEnd(int nTopicID, int nSequenceNo) override { Add("end", nTopicID, nSequenceNo); }
	void OnRspError(CFTDQorvRspInfoField *pRspInfo, int, bool) override
	{
		Add("error", 0, 0, pRspInfo != nullptr ? pRspInfo->ErrorID : -1);
	}
	void OnRspUserLogin(CFTDQorvRspUserLoginField *, CFTDQorvRspInfoField *pRspInfo, int, bool) override
	{
		Add("login", 0, 0, pRspInfo != nullptr ? pRspInfo->ErrorID : -1);
	}
	void OnRspUserLogout(CFTDQorvRspUserLogoutField *, CFTDQorvRspInfoField *, int, bool) override { Add("logout"); }
	void OnRtnDepthMarketData(CFTDQorvDepthMarketDataField *pDepthMarketData) override
	{
		TMdEvent event;
		event.Kind = "depth";
		if (pDepthMarketData != nullptr)
			event.Depth = *pDepthMarketData;
		else
			event.Value = -1;
		std::lock_guard<std::mutex> guard(m_Lock);
		m_Events.push_back(event);
	}
	void OnRspSubMarketData(CFTDQorvSpecificInstrumentField *pInstrument, CFTDQorvRspInfoField *pRspInfo,
		int nRequestID, bool bIsLast) override
	{
		AddAnswer("sub", pInstrument != nullptr ? pInstrument->InstrumentID : "<null>", Error(pRspInfo), nRequestID,
			bIsLast);
	}
	void OnRspUnSubMarketData(CFTDQorvSpecificInstrumentField *pInstrument, CFTDQorvRspInfoField *pRspInfo,
		int nRequestID, bool bIsLast) override
	{
		AddAnswer("unsub", pInstrument != nullptr ? pInstrument->InstrumentID : "<null>", Error(pRspInfo),
			nRequestID, bIsLast);
	}
	void OnRspGetMarketTopic(CFTDQorvRspMarketTopicField *pTopic, CFTDQorvRspInfoField *pRspInfo, int nRequestID,
		bool bIsLast) override
	{
		AddAnswer("topic", pTopic != nullptr ? pTopic->ExchangeID : "<null>",
			pTopic != nullptr ? pTopic->TopicID : Error(pRspInfo), nRequestID, bIsLast);
	}
	void OnRspGetMarketData(CFTDQorvRspDepthMarketDataField *pDepth, CFTDQorvRspInfoField *pRspInfo,
		int nRequestID, bool bIsLast) override
	{
		AddAnswer("snapshot", pDepth != nullptr ? pDepth->InstrumentID : "<null>",
			pDepth != nullptr ? static_cast<int>(pDepth->LastPrice) : Error(pRspInfo), nRequestID, bIsLast);
	}

	void SetApi(CQorvFtdcMduserApi *api) { m_pApi = api; }

	std::vector<TMdEvent> Events()
	{
		std::lock_guard<std::mutex> guard(m_Lock);
		return m_Events;
	}
	// The calls of one kind.
	std::vector<TMdEvent> Events(const std::string &kind)
	{
		std::vector<TMdEvent> events;
		std::lock_guard<std::mutex> guard(m_Lock);
		for (const TMdEvent &event : m_Events) {
			if (event.Kind == kind)
				events.push_back(event);
		}
		return events;
	}
	int Count(const std::string &kind) { return static_cast<int>(Events(kind).size()); }

	// The calls of one topic's packages, each package as start, what came between, end
	// (the records keep the series of their package's start).
	std::vector<TMdEvent> TopicEvents(int series)
	{
		std::vector<TMdEvent> events;
		std::lock_guard<std::mutex> guard(m_Lock);
		int current = -1;
		for (const TMdEvent &event : m_Events) {
			if (event.Kind == "start")
				current = event.Series;
			if (current == series && (event.Kind == "start" || event.Kind == "end" || event.Kind == "depth")) {
				events.push_back(event);
				events.back().Series = series;
			}
			if (event.Kind == "end")
				current = -1;
		}
		return events;
	}

private:
	static int Error(CFTDQorvRspInfoField *pRspInfo) { return pRspInfo != nullptr ? pRspInfo->ErrorID : -1; }
	void AddAnswer(const char *kind, const char *text, int value, int requestId, bool last)
	{
		TMdEvent event;
		event.Kind = kind;
		event.Value = value;
		event.Text = text;
		event.RequestId = requestId;
		event.Last = last;
		std::lock_guard<std::mutex> guard(m_Lock);
		m_Events.push_back(event);
	}
	void Add(const char *kind, int series = 0, int sequenceNo = 0, int value = 0)
	{
		TMdEvent event;
		event.Kind = kind;
		event.Series = series;
		event.SequenceNo = sequenceNo;
		event.Value = value;
		std::lock_guard<std::mutex> guard(m_Lock);
		m_Events.push_back(event);
	}

	CQorvFtdcMduserApi *m_pApi;
	bool m_bLogin;
	std::mutex m_Lock;
	std::vector<TMdEvent> m_Events;
};

// The API object of a library, made by its factory and released at the end of the scope
// (before the callback object it calls, when that is declared first).
template <class TApi, TApi *(*Create)(const char *)>
class CApiHolder
{
public:
	explicit CApiHolder(const std::string &flowPath) : m_pApi(Create(flowPath.c_str())) {}
	~CApiHolder() { Release(); }
	CApiHolder(const CApiHolder &) = delete;
	CApiHolder &operator=(const CApiHolder &) = delete;
	TApi *operator->() const { return m_pApi; }
	TApi *Get() const { return m_pApi; }
	void Release()
	{
		if (m_pApi != nullptr)
			m_pApi->Release();
		m_pApi = nullptr;
	}

private:
	TApi *m_pApi;
};

// The API object of the market-data library.
typedef CApiHolder<CQorvFtdcMduserApi, &CQorvFtdcMduserApi::CreateFtdcMduserApi> CMdApiHolder;

#endif
