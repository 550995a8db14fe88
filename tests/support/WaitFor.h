// Polls a condition until it holds or a generous deadline passes (a safety net
// against hangs, never a timing assertion).
#ifndef TESTS_SUPPORT_WAIT_FOR_H
#define TESTS_SUPPORT_WAIT_FOR_H

#include <chrono>
#include <thread>

template <class Predicate>
bool WaitFor(Predicate condition, int timeoutMs = 10000)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
	while (!condition()) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

#endif
