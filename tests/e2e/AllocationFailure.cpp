#include "AllocationFailure.h"

#include <cstdlib>
#include <new>

namespace {

// Allocations left before the failure (0: disarmed), and whether it happened.
thread_local long t_nLeft = 0;
thread_local bool t_bFired = false;

// Whether the armed failure is due now (it is counted as happened).
bool FailsNow()
{
	if (t_nLeft == 0 || --t_nLeft != 0)
		return false;
	t_bFired = true;
	return true;
}

void *Allocate(std::size_t size, std::size_t alignment)
{
	if (size == 0)
		size = 1;
	if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__)
		return malloc(size);
	void *memory = nullptr;
	return posix_memalign(&memory, alignment, size) == 0 ? memory : nullptr;
}

void *AllocateOrThrow(std::size_t size, std::size_t alignment)
{
	if (FailsNow())
		throw std::bad_alloc();
	void *memory = Allocate(size, alignment);
	if (memory == nullptr)
		throw std::bad_alloc();
	return memory;
}

void *AllocateOrNull(std::size_t size, std::size_t alignment) noexcept
{
	return FailsNow() ? nullptr : Allocate(size, alignment);
}

} // namespace

namespace allocation_failure {

void Arm(long n)
{
	t_bFired = false;
	t_nLeft = n > 0 ? n : 1;
}

bool Disarm()
{
	t_nLeft = 0;
	bool fired = t_bFired;
	t_bFired = false;
	return fired;
}

} // namespace allocation_failure

const std::size_t PLAIN = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

void *operator new(std::size_t size)
{
	return AllocateOrThrow(size, PLAIN);
}
void *operator new[](std::size_t size)
{
	return AllocateOrThrow(size, PLAIN);
}
void *operator new(std::size_t size, std::align_val_t alignment)
{
	return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void *operator new[](std::size_t size, std::align_val_t alignment)
{
	return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
	return AllocateOrNull(size, PLAIN);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
	return AllocateOrNull(size, PLAIN);
}
void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
	return AllocateOrNull(size, static_cast<std::size_t>(alignment));
}
void *operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
	return AllocateOrNull(size, static_cast<std::size_t>(alignment));
}

void operator delete(void *memory) noexcept
{
	free(memory);
}
void operator delete[](void *memory) noexcept
{
	free(memory);
}
void operator delete(void *memory, std::size_t) noexcept
{
	free(memory);
}
void operator delete[](void *memory, std::size_t) noexcept
{
	free(memory);
}
void operator delete(void *memory, std::align_val_t) noexcept
{
	free(memory);
}
void operator delete[](void *memory, std::align_val_t) noexcept
{
	free(memory);
}
void operator delete(void *memory, std::size_t, std::align_val_t) noexcept
{
	free(memory);
}
void operator delete[](void *memory, std::size_t, std::align_val_t) noexcept
{
	free(memory);
}
void operator delete(void *memory, const std::nothrow_t &) noexcept
{
	free(memory);
}
void operator delete[](void *memory, const std::nothrow_t &) noexcept
{
	free(memory);
}
void operator delete(void *memory, std::align_val_t, const std::nothrow_t &) noexcept
{
	free(memory);
}
void operator delete[](void *memory, std::align_val_t, const std::nothrow_t &) noexcept
{
	free(memory);
}
