/*
 * Keeps the ring's byte accounting: producers advance writeOffset and add to fill, the consumer
 * advances readOffset and subtracts from it. init and release reset all of this without taking the
 * producer lock, so neither side may be using the ring meanwhile.
 */
#include "engine/message_ring.h"

#include <cstring>
#include <emmintrin.h>

namespace velmora
{
bool MirroredRingBuffer::init(int requestedCapacity)
{
    release();
    if (requestedCapacity <= 0 || !memory.create(static_cast<size_t>(requestedCapacity)))
        return false;
    base = memory.base();
    secondView = memory.secondView();
    capacity = requestedCapacity;
    readOffset = 0;
    writeOffset = 0;
    fill.store(0);
    return true;
}

void MirroredRingBuffer::release()
{
    memory.release();
    base = nullptr;
    secondView = nullptr;
    capacity = 0;
    readOffset = 0;
    writeOffset = 0;
    fill.store(0);
}

MirroredRingBuffer::ProducerLock::ProducerLock(MirroredRingBuffer& r) : ring(r)
{
    // Held only over a bounds check and one small copy, so spinning is cheaper than sleeping.
    while (ring.producerLock.exchange(true, std::memory_order_acquire))
    {
        // Waiting on a plain load keeps the cache line shared until the lock looks free; only then
        // is the exchange tried again.
        while (ring.producerLock.load(std::memory_order_relaxed))
            _mm_pause();
    }
}

MirroredRingBuffer::ProducerLock::~ProducerLock() { ring.producerLock.store(false, std::memory_order_release); }

bool MirroredRingBuffer::write(const void* record, int size)
{
    if (base == nullptr || size <= 0 || size > capacity)
        return false;
    ProducerLock guard(*this);
    const int freeBytes = capacity - fill.load(std::memory_order_acquire);
    if (freeBytes == 0 || freeBytes < size)
        return false;
    std::memcpy(base + writeOffset, record, static_cast<size_t>(size));
    // With capacity 65536 and writeOffset 65520, a 24-byte record runs 8 bytes into the second
    // view and the offset becomes 8.
    writeOffset = (writeOffset + size) % capacity;
    // Publishes the record: the reader sees it only after this add.
    fill.fetch_add(size, std::memory_order_release);
    return true;
}

uint8_t* MirroredRingBuffer::beginWrite(int& freeBytes)
{
    if (base == nullptr)
    {
        freeBytes = 0;
        return nullptr;
    }
    freeBytes = capacity - fill.load(std::memory_order_acquire);
    return freeBytes == 0 ? nullptr : base + writeOffset;
}

void MirroredRingBuffer::commitWrite(int size)
{
    if (base == nullptr)
        return;
    writeOffset = (writeOffset + size) % capacity;
    fill.fetch_add(size, std::memory_order_release);
}

void MirroredRingBuffer::commitRead(int size)
{
    if (base == nullptr)
        return;
    readOffset = (readOffset + size) % capacity;
    // Release order: the record has been fully read before a producer can see its bytes as free
    // and overwrite them.
    fill.fetch_sub(size, std::memory_order_release);
}
} // namespace velmora
