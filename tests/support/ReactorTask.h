// Runs a piece of test code on a reactor's thread and waits for it (through a synchronous
// event), so tests can build and inspect handlers where they live.
#ifndef TESTS_SUPPORT_REACTOR_TASK_H
#define TESTS_SUPPORT_REACTOR_TASK_H

#include <functional>

#include "event/EventHandler.h"

class CReactorTask : public zelvo_zrk::CEventHandler
{
public:
	static const int TASK_EVENT = 0x7E570001;

	explicit CReactorTask(zelvo_zrk::CReactor *reactor) : CEventHandler(reactor) {}

	void Run(const std::function<void()> &task)
	{
		SendEvent(TASK_EVENT, 0, const_cast<std::function<void()> *>(&task));
	}
	// One pass of the reactor's loop has ended when this returns.
	void Sync()
	{
		Run([] {});
	}

	int HandleEvent(int id, uint32_t, void *pParam) override
	{
		if (id == TASK_EVENT)
			(*static_cast<std::function<void()> *>(pParam))();
		return 0;
	}
};

#endif
