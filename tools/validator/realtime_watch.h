#pragma once
// Watches what the audio thread does inside processBlock: heap allocations and frees (operator
// new/delete and the malloc family), waits on locks, condition variables and sleeps, and file or
// console I/O. The hooks count only on a thread that armed them, so the message thread, the
// plug-in's own threads and the harness between calls are never counted.

#include <cstdint>

namespace velmora::validate
{
struct RealtimeCounts
{
    uint64_t allocations = 0;   // malloc, calloc, realloc, aligned forms
    uint64_t newCalls = 0;      // operator new, all forms
    uint64_t frees = 0;         // free and operator delete of a non-null pointer
    uint64_t bytesAllocated = 0;
    uint64_t lockAcquisitions = 0; // pthread mutex and read-write lock acquisitions
    uint64_t contendedLocks = 0;   // acquisitions that had to wait for another thread
    uint64_t lockWaitNanos = 0;
    uint64_t longestLockWaitNanos = 0;
    uint64_t conditionWaits = 0;   // condition variable waits: always blocking
    uint64_t semaphoreWaits = 0;   // sem_wait calls that found the semaphore taken
    uint64_t sleeps = 0;           // nanosleep, usleep, clock_nanosleep
    uint64_t fileOrConsoleCalls = 0;

    void add(const RealtimeCounts& other);
    bool anyHeapActivity() const { return allocations + newCalls + frees > 0; }
    bool anyBlocking() const { return contendedLocks + conditionWaits + semaphoreWaits + sleeps > 0; }
};

// Arms the hooks on the calling thread until disarmed; counts accumulate per thread.
void armRealtimeWatch();
void disarmRealtimeWatch();
// The calling thread's counts since the last reset.
RealtimeCounts realtimeCounts();
void resetRealtimeCounts();

// True when the allocator is really intercepted in this build (the malloc override, or the
// sanitizer's allocation hooks in an AddressSanitizer build).
bool allocatorWatched();

// Bytes currently allocated through the intercepted allocator by every thread (0 when unknown).
int64_t liveHeapBytes();

// Where counted allocations happen: with tracing on, the call stacks of the first counted
// allocations of armed threads are kept, to print or to attribute to a module.
void setAllocationTracing(bool on);
struct AllocationTrace
{
    static constexpr int kMaxFrames = 40;
    void* frames[kMaxFrames];
    int depth;
};
// The traces kept since the last call (at most 64), and forgets them.
int takeAllocationTraces(AllocationTrace* destination, int capacity);

class ScopedRealtimeWatch
{
public:
    ScopedRealtimeWatch() { armRealtimeWatch(); }
    ~ScopedRealtimeWatch() { disarmRealtimeWatch(); }
    ScopedRealtimeWatch(const ScopedRealtimeWatch&) = delete;
    ScopedRealtimeWatch& operator=(const ScopedRealtimeWatch&) = delete;
};
} // namespace velmora::validate
