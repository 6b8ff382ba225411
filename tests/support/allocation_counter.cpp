// The replaced global operator new and delete behind allocationsDuring. Every form is replaced,
// the non-throwing ones too, so that no allocation and release ever come from two different
// allocators. The linker takes this file into a test program only when the counter is used.

#include "allocation_counter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace velmora::test::allocation_counter_detail
{
// Both atomics are constant-initialised, so they are ready for allocations made while other
// globals are still being constructed. While the flag is set, allocations by other threads count
// too.
std::atomic<bool> counting { false };
// A running total that is not reset: 7 before and 9 after means 2 allocations.
std::atomic<long> allocations { 0 };

namespace
{
// Returns null on failure and leaves the reaction to the caller. A request is counted before it is
// tried, so a failed one counts as well.
void* allocate(std::size_t n, std::size_t alignment) noexcept
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc may return null for zero bytes, which allocateOrThrow would take for a failure.
    if (n == 0)
        n = 1;
    // The size for aligned_alloc is rounded up to a multiple of the alignment: 100 bytes at 64
    // become 128. An alignment of 0, meaning none was asked for, goes to malloc and does not reach
    // the division.
    return alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, (n + alignment - 1) / alignment * alignment)
                                                 : std::malloc(n);
}

void* allocateOrThrow(std::size_t n, std::size_t alignment)
{
    void* p = allocate(n, alignment);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
} // namespace
} // namespace velmora::test::allocation_counter_detail

using velmora::test::allocation_counter_detail::allocate;
using velmora::test::allocation_counter_detail::allocateOrThrow;

void* operator new(std::size_t n) { return allocateOrThrow(n, 0); }
void* operator new[](std::size_t n) { return allocateOrThrow(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return allocateOrThrow(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocateOrThrow(n, static_cast<std::size_t>(a)); }
// The non-throwing forms bypass allocateOrThrow, since an exception leaving a noexcept function
// would end the program.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate(n, static_cast<std::size_t>(a));
}
// free takes blocks from both malloc and aligned_alloc and ignores null, so the forms below need
// neither size nor alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
// The language calls the non-throwing forms when a constructor throws inside a non-throwing new
// expression.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
