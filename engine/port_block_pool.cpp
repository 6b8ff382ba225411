/*
 * A fixed array of atomic slots hands spare blocks between threads without a lock, while a
 * separate list, made, owns the memory. A block enters made once and then travels as a raw pointer
 * through put and take, so an empty slot says nothing about whether its block is still alive. Only
 * add and trim touch made, under its mutex.
 */
#include "engine/port_block_pool.h"

#include "engine/port.h"

#include <algorithm>

namespace velmora
{
PortBlockPool::PortBlockPool(int slotCount)
    : capacity(std::max(slotCount, 1)), slots(new std::atomic<Float4*>[static_cast<size_t>(capacity)])
{
    for (int i = 0; i < capacity; ++i)
        slots[i].store(nullptr, std::memory_order_relaxed);
    made.reserve(static_cast<size_t>(capacity));
}

PortBlockPool::~PortBlockPool() = default;

std::unique_ptr<Float4[]> PortBlockPool::newBlock()
{
    return std::unique_ptr<Float4[]>(new Float4[Port::blockAllocationFrames]());
}

void PortBlockPool::add(int count)
{
    for (int i = 0; i < count; ++i)
    {
        std::unique_ptr<Float4[]> block = newBlock();
        Float4* raw = block.get();
        {
            const std::lock_guard<std::mutex> lock(madeLock);
            made.push_back(std::move(block));
        }
        put(raw); // a full pool keeps it in `made` only
    }
}

// The plain load skips filled slots cheaply; the compare-exchange then claims an empty one, and
// fails if another thread filled it in between, so the scan moves on.
bool PortBlockPool::put(Float4* block)
{
    for (int i = 0; i < capacity; ++i)
    {
        Float4* expected = nullptr;
        if (slots[i].load(std::memory_order_relaxed) == nullptr
            && slots[i].compare_exchange_strong(expected, block, std::memory_order_acq_rel))
        {
            spareCount.fetch_add(1, std::memory_order_acq_rel);
            return true;
        }
    }
    return false;
}

Float4* PortBlockPool::take()
{
    if (spareCount.load(std::memory_order_acquire) <= 0)
        return nullptr;
    for (int i = 0; i < capacity; ++i)
    {
        if (slots[i].load(std::memory_order_relaxed) == nullptr)
            continue;
        // Another taker may have emptied the slot since the load; the exchange then yields null
        // and the search continues.
        if (Float4* block = slots[i].exchange(nullptr, std::memory_order_acq_rel))
        {
            spareCount.fetch_sub(1, std::memory_order_acq_rel);
            return block;
        }
    }
    return nullptr;
}

void PortBlockPool::give(Float4* block)
{
    if (block != nullptr)
        put(block);
}

// Blocks leave the slots before they are freed, so no taker can still receive one. With 5 spare
// and keep 2, three are taken and erased from made.
void PortBlockPool::trim(int keep)
{
    std::vector<Float4*> freed;
    while (spare() > keep)
    {
        Float4* block = take();
        if (block == nullptr)
            break;
        freed.push_back(block);
    }
    if (freed.empty())
        return;
    const std::lock_guard<std::mutex> lock(madeLock);
    made.erase(std::remove_if(made.begin(), made.end(),
                              [&](const std::unique_ptr<Float4[]>& b) {
                                  return std::find(freed.begin(), freed.end(), b.get()) != freed.end();
                              }),
               made.end());
}
} // namespace velmora
