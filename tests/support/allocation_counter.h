#pragma once
// Counts heap allocations made while a piece of code runs, by replacing the global operator
// new and delete. The replacements are definitions: include this header in exactly one source
// file of a test program.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace velmora::test
{
namespace allocation_counter_detail
{
inline std::atomic<bool> counting { false };
inline std::atomic<long> allocations { 0 };

inline void* allocate(std::size_t n, std::size_t alignment)
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    if (n == 0)
        n = 1;
    void* p = alignment > alignof(std::max_align_t)
                  ? std::aligned_alloc(alignment, (n + alignment - 1) / alignment * alignment)
                  : std::malloc(n);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
} // namespace allocation_counter_detail

// Allocations made while f runs.
template <typename F>
long allocationsDuring(F&& f)
{
    using namespace allocation_counter_detail;
    const long before = allocations.load();
    counting.store(true);
    f();
    counting.store(false);
    return allocations.load() - before;
}
} // namespace velmora::test

void* operator new(std::size_t n) { return velmora::test::allocation_counter_detail::allocate(n, 0); }
void* operator new[](std::size_t n) { return velmora::test::allocation_counter_detail::allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a)
{
    return velmora::test::allocation_counter_detail::allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a)
{
    return velmora::test::allocation_counter_detail::allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
