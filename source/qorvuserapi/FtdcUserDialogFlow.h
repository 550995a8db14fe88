// A request flow of the user API object: the dialog or the query requests of one
// session, appended by the application's threads and read by the session on the
// reactor thread. Every operation that changes or reads records holds the flow's
// mutex; the count the reader polls is a snapshot taken under it.
//
// The observer (the reactor's wake-up) is told of an append only once the snapshot
// holds the new count: a reader woken by it always finds the new request. Told earlier,
// the reactor could wake, find the old count, and sleep a whole round with the request
// unsent.
//
// The flow holds at most 10000 requests that the session has not yet taken: each
// append first releases what the session has already read, and refuses (-1) only
// when 10000 requests are still waiting to be sent.
#ifndef QORV_FTDC_USER_DIALOG_FLOW_H
#define QORV_FTDC_USER_DIALOG_FLOW_H

#include <atomic>

#include "event/Mutex.h"
#include "flow/QueueCachedFlow.h"

// Requests a request flow holds unsent at most.
const int USER_DIALOG_FLOW_MAX_UNSENT = 10000;

class CFtdcUserDialogFlow : public zelvo_zrk::CQueueCachedFlow
{
public:
	CFtdcUserDialogFlow();
	~CFtdcUserDialogFlow() override;

	// The snapshot of the count, without the mutex.
	int GetCount() override;
	int Get(int id, const void **data) override;
	int Get(int id, void *buffer, int length) override;
	bool Truncate(int count) override;
	// The request's id, or -1 when 10000 requests are still unsent (or the record
	// cannot be stored).
	int Append(const void *data, int length) override;

	// Requests appended that the session has not read yet.
	int GetUnsentCount();

	// The observer is kept here, not by the cached flow, so that it is told after the
	// snapshot has the new count.
	void AttachObserver(zelvo_zrk::CFlowObserver *observer) override;
	void DetachObserver() override;

private:
	int UnsentCount() const;

	zelvo_zrk::CMutex m_Mutex;
	std::atomic<int> m_nCountSnapshot;
	zelvo_zrk::CFlowObserver *m_pAppendObserver;
};

#endif
