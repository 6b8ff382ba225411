#pragma once
// Host-parameter changes made by learned MIDI controllers, on their way from the audio thread
// to the message thread. A bounded queue on preallocated cells: producers (the audio thread, or
// any thread the engine reports from) claim a cell with one compare-and-swap and never block or
// allocate; one consumer drains it.

#include <array>
#include <atomic>
#include <cstdint>

namespace velmora
{
class LearnedParameterQueue
{
public:
    static constexpr int kCapacity = 4096; // a power of two
    static_assert((kCapacity & (kCapacity - 1)) == 0);

    struct Change
    {
        int parameterIndex = -1;
        float normalisedValue = 0.0f;
    };

    LearnedParameterQueue()
    {
        for (uint32_t i = 0; i < static_cast<uint32_t>(kCapacity); ++i)
            cells[i].sequence.store(i, std::memory_order_relaxed);
    }
    LearnedParameterQueue(const LearnedParameterQueue&) = delete;
    LearnedParameterQueue& operator=(const LearnedParameterQueue&) = delete;

    // Any thread. False when the queue is full (the change is dropped and counted).
    bool push(int parameterIndex, float normalisedValue)
    {
        uint32_t position = enqueuePosition.load(std::memory_order_relaxed);
        for (;;)
        {
            Cell& cell = cells[position & kMask];
            const uint32_t sequence = cell.sequence.load(std::memory_order_acquire);
            const auto difference = static_cast<int32_t>(sequence - position);
            if (difference == 0)
            {
                if (enqueuePosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                {
                    cell.change = { parameterIndex, normalisedValue };
                    cell.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (difference < 0)
            {
                dropped.fetch_add(1, std::memory_order_relaxed);
                return false;
            }
            else
            {
                position = enqueuePosition.load(std::memory_order_relaxed);
            }
        }
    }

    // The one consumer. False when nothing is queued.
    bool pop(Change& out)
    {
        Cell& cell = cells[dequeuePosition & kMask];
        const uint32_t sequence = cell.sequence.load(std::memory_order_acquire);
        if (static_cast<int32_t>(sequence - (dequeuePosition + 1)) < 0)
            return false;
        out = cell.change;
        cell.sequence.store(dequeuePosition + static_cast<uint32_t>(kCapacity), std::memory_order_release);
        ++dequeuePosition;
        return true;
    }

    // Changes dropped since the last call (consumer).
    uint32_t takeDroppedCount() { return dropped.exchange(0, std::memory_order_relaxed); }

private:
    static constexpr uint32_t kMask = static_cast<uint32_t>(kCapacity - 1);

    struct Cell
    {
        std::atomic<uint32_t> sequence { 0 };
        Change change;
    };

    std::array<Cell, kCapacity> cells;
    alignas(64) std::atomic<uint32_t> enqueuePosition { 0 };
    alignas(64) uint32_t dequeuePosition = 0;
    std::atomic<uint32_t> dropped { 0 };
};
} // namespace velmora
