#pragma once
// Counts heap allocations made while a piece of code runs. The global operator new and delete
// are replaced (allocation_counter.cpp) in every test program that uses this counter.

#include <atomic>

namespace velmora::test
{
namespace allocation_counter_detail
{
extern std::atomic<bool> counting;
extern std::atomic<long> allocations;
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
