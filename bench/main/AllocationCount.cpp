// The program's global operator new and delete: malloc and free, each new counted for the
// calling thread. Linked into a benchmark program once, as a replacement must be.
#include "AllocationCount.h"

#include <cstdlib>
#include <new>

namespace {
thread_local long t_Allocations = 0;
}

namespace bench {

long ThreadAllocations()
{
	return t_Allocations;
}

} // namespace bench

// Out of line, so the compiler does not pair an inlined free with a new it cannot see
// is ours.
#define QORV_BENCH_ALLOC __attribute__((noinline))

QORV_BENCH_ALLOC void *operator new(std::size_t size)
{
	t_Allocations++;
	if (void *p = std::malloc(size != 0 ? size : 1))
		return p;
	throw std::bad_alloc();
}

QORV_BENCH_ALLOC void *operator new[](std::size_t size)
{
	return operator new(size);
}

QORV_BENCH_ALLOC void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
	t_Allocations++;
	return std::malloc(size != 0 ? size : 1);
}

QORV_BENCH_ALLOC void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept
{
	return operator new(size, tag);
}

QORV_BENCH_ALLOC void operator delete(void *p) noexcept
{
	std::free(p);
}

QORV_BENCH_ALLOC void operator delete[](void *p) noexcept
{
	std::free(p);
}

QORV_BENCH_ALLOC void operator delete(void *p, std::size_t) noexcept
{
	std::free(p);
}

QORV_BENCH_ALLOC void operator delete[](void *p, std::size_t) noexcept
{
	std::free(p);
}
