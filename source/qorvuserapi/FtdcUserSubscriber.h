// One series the user API object takes from the server: the dialog series 1 and the
// query series 4 from construction, and each subscribed topic. It remembers how many
// packages of its series were received (in the topic's counter flow when it has one),
// hands each in-sequence package to the object's dispatch, and on the dialog and query
// series keeps the client-side flow control: at most so many unanswered requests, at
// most so many requests in one second.
//
// Flow control counts whole seconds of the monotonic clock (GetClock), so setting the
// system clock never blocks or frees requests; within one such second at most the
// per-second limit of requests pass. An unanswered query older than the unfinished
// timeout is given up when a new query needs its place. A last package ('L') on the
// series retires the oldest unanswered request.
#ifndef QORV_FTDC_USER_SUBSCRIBER_H
#define QORV_FTDC_USER_SUBSCRIBER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "event/Mutex.h"
#include "ftdprotocol/FTDCSubscriber.h"

class CFtdcUserApiImplBase;
class CUserFlow;

// The send seconds of the unanswered requests, oldest first: a ring that grows only when
// it is full, so a request and its answer allocate nothing once it holds as many
// requests as are ever unanswered at once.
class CSendTimeQueue
{
public:
	explicit CSendTimeQueue(size_t capacity = 256) : m_Ring(capacity), m_nHead(0), m_nCount(0) {}
	bool empty() const { return m_nCount == 0; }
	size_t size() const { return m_nCount; }
	uint64_t front() const { return m_Ring[m_nHead]; }
	void pop_front()
	{
		m_nHead = (m_nHead + 1) % m_Ring.size();
		m_nCount--;
	}
	void push_back(uint64_t value)
	{
		if (m_nCount == m_Ring.size()) {
			// Laid out afresh, oldest first, in a ring twice the size.
			std::vector<uint64_t> grown(m_Ring.size() * 2);
			for (size_t i = 0; i < m_nCount; i++)
				grown[i] = m_Ring[(m_nHead + i) % m_Ring.size()];
			m_Ring.swap(grown);
			m_nHead = 0;
		}
		m_Ring[(m_nHead + m_nCount) % m_Ring.size()] = value;
		m_nCount++;
	}
	void clear()
	{
		m_nHead = 0;
		m_nCount = 0;
	}

private:
	std::vector<uint64_t> m_Ring;
	size_t m_nHead;
	size_t m_nCount;
};

class CFtdcUserSubscriber : public zelvo_zrk::CFTDCSubscriber
{
public:
	// A subscriber of the series for the API object, counting in the flow (not owned)
	// when there is one. The dialog and query series take their flow-control defaults
	// from the object's library profile.
	CFtdcUserSubscriber(CFtdcUserApiImplBase *api, CUserFlow *flow, uint16_t series);
	~CFtdcUserSubscriber() override;

	// The phase goes to the counter flow; a phase other than the own one starts the own
	// count again at 0.
	void SetCommPhaseNo(uint16_t phase) override;
	uint16_t GetSequenceSeries() override;
	// The counter flow's count when there is one, else the own count.
	int GetReceivedCount() override;
	// Reactor thread: a last package retires the oldest unanswered request, then the
	// package is dispatched and counted.
	void HandleMessage(zelvo_zrk::CFTDCPackage *package) override;
	virtual uint16_t GetTopicId();

	// Application's threads, under the API mutex: 0 when the request may go (it is
	// recorded as unanswered), -2 with too many unanswered requests, -3 with too many in
	// this second. Always 0 on a topic's series.
	int CheckFlowControl();
	// No unanswered requests, no requests counted in any second.
	void ResetFlowControl();
	// The count the server gave (dissemination notice), or 0 for a new session's
	// dialog and query series: the counter flow is set too.
	void SetReceivedCount(int count);

	// The limits: unfinished-request limit and per-second limit; negative values never
	// block (they are compared as unsigned numbers).
	void SetLimits(int unfinishedLimit, int perSecondLimit);
	int GetUnfinishedLimit() const { return m_nUnfinishedLimit.load(); }
	int GetPerSecondLimit() const { return m_nPerSecondLimit.load(); }
	int GetUnfinishedTimeout() const { return m_nUnfinishedTimeout; }
	// Requests sent and not yet answered.
	int GetUnfinishedCount();

	int GetResumeType() const { return m_nResumeType.load(); }
	// Any value is kept as it is.
	void SetResumeType(int resumeType) { m_nResumeType.store(resumeType); }
	CUserFlow *GetFlow() const { return m_pFlow; }
	uint16_t GetOwnCommPhaseNo() const { return m_nCommPhaseNo; }

private:
	bool HasFlowControl() const;

	CUserFlow *m_pFlow;
	uint16_t m_nSeries;
	std::atomic<int> m_nReceivedCount;
	uint16_t m_nCommPhaseNo;
	CFtdcUserApiImplBase *m_pApi;
	std::atomic<int> m_nResumeType;
	std::atomic<int> m_nUnfinishedLimit;
	std::atomic<int> m_nPerSecondLimit;
	int m_nUnfinishedTimeout;
	// The monotonic second of each unanswered request, oldest first.
	CSendTimeQueue m_SendTimes;
	int m_nPerSecondCount;
	uint64_t m_nCurrentSecond;
	zelvo_zrk::CMutex m_Mutex;
};

#endif
