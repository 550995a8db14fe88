/*
 * Counts the packages received on one series and gates the requests sent on the dialog and query
 * series. The constructor takes the limits for its series from the API profile and starts flow
 * control empty. Before each send, CheckFlowControl pushes the request's monotonic second onto
 * m_SendTimes, and HandleMessage pops the oldest entry when the last package of an answer arrives.
 * m_Mutex guards the ring, the per-second count and its second, which the reactor thread and the
 * application's threads share; the limits are atomics, so the getters read them without the mutex.
 */
#include "qorvuserapi/FtdcUserSubscriber.h"

#include "ftdprotocol/FTDCPackage.h"
#include "platform/Clock.h"
#include "qorvuserapi/FtdcUserApiImplBase.h"
#include "qorvuserapi/UserFlow.h"

using namespace zelvo_zrk;

namespace {

// Whole seconds by integer division: 1000 ms and 1999 ms both give second 1.
uint64_t MonotonicSecond()
{
	return GetClock()->MonotonicMilliseconds() / 1000;
}

} // namespace

CFtdcUserSubscriber::CFtdcUserSubscriber(CFtdcUserApiImplBase *api, CUserFlow *flow, uint16_t series)
	: m_pFlow(flow), m_nSeries(series), m_nReceivedCount(0), m_nCommPhaseNo(0), m_pApi(api),
	  m_nResumeType(RESUME_FROM_RECEIVED), m_nUnfinishedLimit(0), m_nPerSecondLimit(0), m_nUnfinishedTimeout(0),
	  m_nPerSecondCount(0), m_nCurrentSecond(0)
{
	const TUserApiProfile &profile = api->GetProfile();
	// Any other series keeps limits and timeout at 0, but HasFlowControl is false for it, so these
	// zeros are never checked.
	if (series == SERIES_DIALOG) {
		m_nUnfinishedLimit = profile.DialogUnfinishedLimit;
		m_nPerSecondLimit = profile.DialogPerSecondLimit;
	} else if (series == SERIES_QUERY) {
		m_nUnfinishedLimit = profile.QueryUnfinishedLimit;
		m_nPerSecondLimit = profile.QueryPerSecondLimit;
		m_nUnfinishedTimeout = profile.QueryUnfinishedTimeout;
	}
	if (HasFlowControl())
		ResetFlowControl();
}

CFtdcUserSubscriber::~CFtdcUserSubscriber()
{
}

bool CFtdcUserSubscriber::HasFlowControl() const
{
	return m_nSeries == SERIES_DIALOG || m_nSeries == SERIES_QUERY;
}

void CFtdcUserSubscriber::SetCommPhaseNo(uint16_t phase)
{
	if (m_pFlow != nullptr)
		m_pFlow->SetCommPhaseNo(phase);
	// Setting the same phase again keeps the own count; only a change zeros it. The flow gets the
	// phase either way.
	if (phase != m_nCommPhaseNo) {
		m_nReceivedCount.store(0);
		m_nCommPhaseNo = phase;
	}
}

uint16_t CFtdcUserSubscriber::GetSequenceSeries()
{
	return m_nSeries;
}

uint16_t CFtdcUserSubscriber::GetTopicId()
{
	return m_nSeries;
}

int CFtdcUserSubscriber::GetReceivedCount()
{
	return m_pFlow != nullptr ? m_pFlow->GetCount() : m_nReceivedCount.load();
}

void CFtdcUserSubscriber::SetReceivedCount(int count)
{
	if (m_pFlow != nullptr)
		m_pFlow->Truncate(count);
	m_nReceivedCount.store(count);
}

void CFtdcUserSubscriber::HandleMessage(CFTDCPackage *package)
{
	// Only the last package of a chain retires a request, so an answer of several packages frees
	// one entry. With the ring empty, for instance after ResetFlowControl, nothing is popped.
	if (HasFlowControl() && package->GetChain() == FTDC_CHAIN_LAST) {
		CLockGuard guard(&m_Mutex);
		if (!m_SendTimes.empty())
			m_SendTimes.pop_front();
	}
	// The package is dispatched before it is counted, so the count read during the dispatch does
	// not include it yet.
	m_pApi->DispatchPackage(package, m_nSeries);
	// The package arrives with its header in front; the counter flow only counts it.
	if (m_pFlow != nullptr)
		m_pFlow->Append(package->Address(), package->Length());
	m_nReceivedCount.fetch_add(1);
}

int CFtdcUserSubscriber::CheckFlowControl()
{
	if (!HasFlowControl())
		return 0;
	CLockGuard guard(&m_Mutex);
	uint64_t now = MonotonicSecond();
	// The comparison is unsigned, so a negative limit never blocks. A limit of 0 refuses every
	// dialog request, and a query at limit 0 must first give up an old entry. Example: limit 2,
	// timeout 30, entries at 100 and 105. At second 130, 130-100=30 <= 30 gives -2. At 131 the
	// entry from 100 is dropped and the query goes on to the per-second check.
	if (static_cast<unsigned>(m_SendTimes.size()) >= static_cast<unsigned>(m_nUnfinishedLimit.load())) {
		if (m_nSeries == SERIES_DIALOG)
			return -2;
		if (!m_SendTimes.empty()) {
			if (now - m_SendTimes.front() <= static_cast<uint64_t>(m_nUnfinishedTimeout))
				return -2;
			// Unanswered for longer than the timeout: given up.
			m_SendTimes.pop_front();
		}
	}
	// With a per-second limit of 3, requests at 100.1 s, 100.5 s and 100.9 s pass, one at 100.95 s
	// gets -3, and one at 101.0 s starts the count again at 1.
	if (now == m_nCurrentSecond) {
		if (static_cast<unsigned>(m_nPerSecondCount) >= static_cast<unsigned>(m_nPerSecondLimit.load()))
			return -3;
		m_nPerSecondCount++;
	} else {
		m_nPerSecondCount = 1;
		m_nCurrentSecond = now;
	}
	// Only a request that passes both checks is recorded. A query refused with -3 has still lost
	// any stale entry dropped above.
	m_SendTimes.push_back(now);
	return 0;
}

void CFtdcUserSubscriber::ResetFlowControl()
{
	CLockGuard guard(&m_Mutex);
	// The ring keeps the capacity it has grown to.
	m_SendTimes.clear();
	m_nPerSecondCount = 0;
	m_nCurrentSecond = 0;
}

void CFtdcUserSubscriber::SetLimits(int unfinishedLimit, int perSecondLimit)
{
	// The mutex keeps a change from landing in the middle of a CheckFlowControl. Requests already
	// counted in this second stay counted under the new limit.
	CLockGuard guard(&m_Mutex);
	m_nUnfinishedLimit.store(unfinishedLimit);
	m_nPerSecondLimit.store(perSecondLimit);
}

int CFtdcUserSubscriber::GetUnfinishedCount()
{
	CLockGuard guard(&m_Mutex);
	return static_cast<int>(m_SendTimes.size());
}
