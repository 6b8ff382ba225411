#pragma once

#include "engine/float4.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora
{
// Blocks for ports that need one only some of the time: a modulation output while a routing uses
// it, the nodes of a CV input while the link routes it. Such a port gives its own block up and is
// lent one from a pool while it needs it. The audio thread takes and gives blocks back without
// allocating or waiting: whoever asks for a change that needs blocks adds them first, on its own
// thread, and spare blocks are freed there once nothing waits for them.
class PortBlockPool
{
public:
    // `capacity`: the most blocks the pool holds at once; a block given back to a full pool is
    // kept until the pool is destroyed.
    explicit PortBlockPool(int capacity);
    ~PortBlockPool(); // frees every block it made, lent ones too: after the ports are gone

    PortBlockPool(const PortBlockPool&) = delete;
    PortBlockPool& operator=(const PortBlockPool&) = delete;

    // A new block of a port's size (zeroed), as Port makes its own.
    static std::unique_ptr<Float4[]> newBlock();

    // Off the audio thread: `count` more blocks in the pool.
    void add(int count);
    // Audio thread: a block, or null when the pool is empty. Its frames are as the last user left them.
    Float4* take();
    // Audio thread, or any thread while nothing renders: a block taken before, back.
    void give(Float4* block);
    // Off the audio thread, when no change waits for blocks already added: frees spare blocks
    // until `keep` are left.
    void trim(int keep);
    // Blocks in the pool now.
    int spare() const { return spareCount.load(std::memory_order_acquire); }
    int getCapacity() const { return capacity; }

private:
    bool put(Float4* block);

    int capacity;
    std::unique_ptr<std::atomic<Float4*>[]> slots;
    std::atomic<int> spareCount { 0 };
    // Every block the pool made and has not freed, for freeing: touched off the audio thread only.
    std::mutex madeLock;
    std::vector<std::unique_ptr<Float4[]>> made;
};
} // namespace velmora
