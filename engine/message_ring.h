#pragma once

#include "platform/mirrored_memory.h"

#include <atomic>
#include <cstdint>

namespace velmora
{
// Lock-free ring of fixed-size records on double-mapped memory: a record that starts near the
// end is written and read as one contiguous piece. One consumer (the audio thread); producers
// serialise on a short spin lock held only over the copy, which the consumer never takes.
// The only state shared by the two sides is `fill`.
class MirroredRingBuffer
{
public:
    // Fixed whatever the page size: 2,730 records of 24 bytes.
    static constexpr int defaultCapacity = 65536;

    MirroredRingBuffer() = default;
    ~MirroredRingBuffer() { release(); }

    MirroredRingBuffer(const MirroredRingBuffer&) = delete;
    MirroredRingBuffer& operator=(const MirroredRingBuffer&) = delete;

    // Builds the double mapping. Returns false (and the ring accepts and delivers nothing) when
    // the memory could not be created.
    bool init(int capacity = defaultCapacity);
    void release();

    bool isCreated() const { return base != nullptr; }
    int getCapacity() const { return capacity; }
    int getFill() const { return fill.load(std::memory_order_acquire); }

    // Producer side: copies one record of `size` bytes under the producer lock. False when the
    // ring is uncreated or has fewer than `size` free bytes (the record is dropped).
    bool write(const void* record, int size);

    // Low-level producer side; the caller holds the producer lock (ProducerLock) from beginWrite
    // to commitWrite. beginWrite returns null when the ring is full or uncreated.
    uint8_t* beginWrite(int& freeBytes);
    void commitWrite(int size);

    // Consumer side (one thread only). beginRead returns null when nothing is queued. Inline:
    // the graph looks for messages before every node it runs.
    const uint8_t* beginRead(int& queuedBytes)
    {
        if (base == nullptr)
        {
            queuedBytes = 0;
            return nullptr;
        }
        queuedBytes = fill.load(std::memory_order_acquire);
        return queuedBytes == 0 ? nullptr : base + readOffset;
    }
    void commitRead(int size);

    // Consumer: hands each record queued when the call starts to fn(const uint8_t*) and consumes
    // it, while keepGoing() is true. Returns the number delivered.
    template <typename Fn, typename KeepGoing>
    int drain(int size, Fn&& fn, KeepGoing&& keepGoing)
    {
        int queued = 0;
        const uint8_t* p = beginRead(queued);
        int delivered = 0;
        while (p != nullptr && queued >= size && keepGoing())
        {
            fn(p);
            commitRead(size);
            queued -= size;
            ++delivered;
            int now = 0;
            p = beginRead(now);
        }
        return delivered;
    }

    class ProducerLock
    {
    public:
        explicit ProducerLock(MirroredRingBuffer& ring);
        ~ProducerLock();
        ProducerLock(const ProducerLock&) = delete;
        ProducerLock& operator=(const ProducerLock&) = delete;

    private:
        MirroredRingBuffer& ring;
    };

private:
    platform::MirroredMemory memory;
    uint8_t* base = nullptr;
    uint8_t* secondView = nullptr;
    int capacity = 0;
    int readOffset = 0;  // consumer only
    int writeOffset = 0; // producers, under producerLock
    std::atomic<int32_t> fill { 0 };
    std::atomic<bool> producerLock { false };
};
} // namespace velmora
