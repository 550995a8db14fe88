// A thread that runs an event loop: one I/O round, the clock, due timers, then every
// queued event. Other threads post events to it or send them and wait for the result.
#ifndef ZRK_EVENT_DISPATCHER_H
#define ZRK_EVENT_DISPATCHER_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "event/EventQueue.h"
#include "event/Mutex.h"
#include "event/Thread.h"
#include "event/TimerHeap.h"

namespace zelvo_zrk {

class CEventHandler;

class CEventDispatcher : public CThread
{
public:
	CEventDispatcher();
	~CEventDispatcher() override;

	void Run() override;
	// The dispatcher's own events; 0 unless called on the dispatcher's thread.
	virtual int HandleEvent(int id, uint32_t dwParam, void *pParam);
	// One wait-for-I/O round.
	virtual void DispatchIOEvents() = 0;

	// False when the ring is full: the event is not queued (and this is reported).
	bool PostEvent(CEventHandler *handler, int id, uint32_t dwParam, void *pParam);
	// Runs the event on the dispatcher's thread and returns the handler's result; runs it
	// at once on the caller's thread when that is the dispatcher's or the loop is not running.
	int SendEvent(CEventHandler *handler, int id, uint32_t dwParam, void *pParam);
	// Has the handler deleted, never waiting for the dispatcher's thread and whatever its
	// queue holds. For a handler with no timer and no socket, that nobody posts to any
	// more and whose events no other thread runs; the handler deletes itself when it
	// handles deleteEventId. On the dispatcher's thread, at once. Elsewhere, at once on
	// the caller's thread unless the loop is inside (or about to enter) one of the
	// handler's events: the events still queued for it are dropped and it leaves the
	// reactor first. While the loop holds one of its events, the delete event is posted
	// to follow it; with the ring full, the handler is parked instead and the loop
	// deletes it after the event it is running, with a line saying so.
	void DeleteHandler(CEventHandler *handler, int deleteEventId);
	// Replaces the handler's timer of that id by a periodic one; the interval must be positive.
	void SetTimer(CEventHandler *handler, int id, int interval);
	// Id 0 removes all of the handler's timers.
	void KillTimer(CEventHandler *handler, int id);
	// Ends the loop once it has run every event queued before it ends; from another
	// thread, returns once the loop has stopped running.
	void Stop(int code = 0);

	// Calendar seconds (the low 32 bits), for texts and per-second limits.
	uint32_t GetTime() const { return m_nCurrTime.load(std::memory_order_relaxed); }
	// Seconds of the monotonic clock, for intervals: never moves back when the system
	// clock is set.
	uint32_t GetMonotonicTime() const { return m_nCurrMonotonicTime.load(std::memory_order_relaxed); }
	uint32_t GetMilliTime() const { return m_nCurrMilliTime.load(std::memory_order_relaxed); }
	bool IsRunning() const { return m_bRunning.load(std::memory_order_acquire); }
	bool IsStopping() const { return m_bStopping.load(std::memory_order_acquire); }

	CTimerQueue *GetTimerQueue() { return m_pTimerQueue; }
	CEventQueue *GetEventQueue() { return &m_queue; }

protected:
	// Refreshes the cached clock: calendar seconds and monotonic milliseconds.
	void SyncTime();
	// Loop's thread, between two events: deletes the parked handlers.
	void DeleteParkedHandlers();

	CEventQueue m_queue;

private:
	int HandleDispatcherEvent(int id, void *pParam);
	void PostTimerRequest(int id, CEventHandler *handler, int timerId, int interval);
	// Adds the event to the ring; false, without a word, when the ring is full.
	bool QueueEvent(CEventHandler *handler, int id, uint32_t dwParam, void *pParam);

	CMutex m_lock;
	std::atomic<uint32_t> m_nCurrTime;
	std::atomic<uint32_t> m_nCurrMilliTime;
	std::atomic<uint32_t> m_nCurrMonotonicTime;
	std::atomic<bool> m_bRunning;
	std::atomic<bool> m_bStopping;
	// The stop event has been run: the loop ends once the queue is empty.
	std::atomic<bool> m_bStopRequested;
	std::atomic<bool> m_bQueueFull;
	// A handler was parked in the present run of a full ring (one line per run).
	std::atomic<bool> m_bParkReported;
	CTimerQueue *m_pTimerQueue;
	// Handlers to delete at the loop's next turn (DeleteHandler on a full ring).
	std::mutex m_parkLock;
	std::vector<CEventHandler *> m_parked;
	std::atomic<bool> m_bHasParked;
};

} // namespace zelvo_zrk

#endif
