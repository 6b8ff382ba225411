#pragma once

#include "platform/sync.h"

#include <atomic>
#include <cstdint>

namespace velmora
{
// Recursive lock: an atomic request counter, a semaphore that only a contended lock touches,
// and the holder's thread id. The holder may lock again; it must unlock as often.
class Benaphore
{
public:
    Benaphore() = default;
    ~Benaphore() = default;

    Benaphore(const Benaphore&) = delete;
    Benaphore& operator=(const Benaphore&) = delete;

    void lock();
    // Does nothing when the calling thread is not the holder.
    void unlock();

    bool isHeldByCurrentThread() const;
    int recursionDepth() const { return recursion; }

private:
    std::atomic<int32_t> count { 0 };
    std::atomic<uint32_t> owner { 0 };
    int32_t recursion = 0;
    platform::Semaphore semaphore { 0, 1 };
};

class BenaphoreLock
{
public:
    explicit BenaphoreLock(Benaphore& b) : lock(b) { lock.lock(); }
    ~BenaphoreLock() { lock.unlock(); }
    BenaphoreLock(const BenaphoreLock&) = delete;
    BenaphoreLock& operator=(const BenaphoreLock&) = delete;

private:
    Benaphore& lock;
};
} // namespace velmora
