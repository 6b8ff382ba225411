/*
 * Stands between the process and the C library's allocation, lock, wait, sleep and file or console
 * calls, and counts those made by a thread that has armed the watch. The arming flag and the
 * counters are thread-local, so one thread arms itself, runs the code under test, disarms and
 * reads its own figures without any synchronisation. Calls from unarmed threads go through to the
 * library and leave those counters alone. Two things are shared by the process: the running total
 * of live heap bytes, and a fixed table of stack traces that counted allocations fill while
 * tracing is on. The way allocations are seen is chosen at build time, while the lock, sleep and
 * I/O hooks are built in every variant.
 */
#include "realtime_watch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <malloc.h>
#include <new>
#include <pthread.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

// The overrides below are exported from the executable (see the dynamic symbol list in the
// build), so the loaded plug-in's calls reach them exactly as its allocator and lock calls would
// reach the C library in any host.

// How allocations are seen: our own malloc and operator new over the C library's, or, where a
// sanitizer owns the allocator, its hooks (AddressSanitizer) or not at all (ThreadSanitizer).
#define VELMORA_WATCH_OVERRIDE 1
#define VELMORA_WATCH_SANITIZER 2
#define VELMORA_WATCH_NONE 3
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_WATCH_ALLOCATOR VELMORA_WATCH_SANITIZER
// The sanitizer runtime's allocator interface (GCC installs no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__SANITIZE_THREAD__)
// Here no allocation or live byte is recorded, so those figures stay at zero; allocatorWatched()
// returns false so that a caller can tell this apart from a thread that did not allocate.
#define VELMORA_WATCH_ALLOCATOR VELMORA_WATCH_NONE
#else
#define VELMORA_WATCH_ALLOCATOR VELMORA_WATCH_OVERRIDE
#endif

namespace velmora::validate
{
namespace
{
// Plain data, zero-initialised: reading it never runs a TLS constructor, which could allocate.
struct ThreadWatch
{
    bool armed;
    // Set while a hook does work of its own, such as unwinding or blocking in the real lock.
    bool inHook; // the hook itself calls the C library; never count that
    RealtimeCounts counts;
};

// With the initial-exec model the variable sits at a fixed offset from the thread pointer. The
// dynamic model may allocate a thread's block on first access, which inside malloc would call back
// into malloc.
__attribute__((tls_model("initial-exec"))) thread_local ThreadWatch tWatch;

// Heap bytes held by all threads, armed or not, in usable block sizes. It is only a total and
// orders no other data, so relaxed operations are enough.
std::atomic<int64_t> gLiveBytes { 0 };

inline bool counting() { return tWatch.armed && !tWatch.inHook; }

uint64_t nowNanos()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The monotonic clock does not jump when the wall clock is set, so the difference of two
    // readings is a true wait. For example, 3 s and 5 ns gives 3000000005.
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

void noteLockWait(uint64_t nanos)
{
    auto& c = tWatch.counts;
    ++c.contendedLocks;
    c.lockWaitNanos += nanos;
    if (nanos > c.longestLockWaitNanos)
        c.longestLockWaitNanos = nanos;
}

// The C library's definitions behind ours, looked up on first use. No function-local statics:
// their guards may wait, and a hook must never wait on itself.
template <typename Fn>
Fn resolved(std::atomic<void*>& slot, const char* name)
{
    // Acquire here pairs with the release below. Two threads that both find the slot empty each do
    // the lookup and store the same address, so no lock is needed.
    void* p = slot.load(std::memory_order_acquire);
    if (p == nullptr)
    {
        // RTLD_NEXT searches the objects after this one. An ordinary lookup could return the
        // override itself, which would then call itself without end.
        p = dlsym(RTLD_NEXT, name);
        slot.store(p, std::memory_order_release);
    }
    return reinterpret_cast<Fn>(p);
}

// One cached address for each library function. The atomics are constant-initialised, so a hook
// called before this file's dynamic initialisers have run still finds a valid null slot.
std::atomic<void*> next_clock_nanosleep { nullptr };
std::atomic<void*> next_fopen { nullptr };
std::atomic<void*> next_fopen64 { nullptr };
std::atomic<void*> next_fputs { nullptr };
std::atomic<void*> next_fwrite { nullptr };
std::atomic<void*> next_nanosleep { nullptr };
std::atomic<void*> next_open { nullptr };
std::atomic<void*> next_open64 { nullptr };
std::atomic<void*> next_openat { nullptr };
std::atomic<void*> next_pthread_cond_clockwait { nullptr };
std::atomic<void*> next_pthread_cond_timedwait { nullptr };
std::atomic<void*> next_pthread_cond_wait { nullptr };
std::atomic<void*> next_pthread_mutex_lock { nullptr };
std::atomic<void*> next_pthread_mutex_trylock { nullptr };
std::atomic<void*> next_pthread_rwlock_rdlock { nullptr };
std::atomic<void*> next_pthread_rwlock_tryrdlock { nullptr };
std::atomic<void*> next_pthread_rwlock_trywrlock { nullptr };
std::atomic<void*> next_pthread_rwlock_wrlock { nullptr };
std::atomic<void*> next_puts { nullptr };
std::atomic<void*> next_sem_clockwait { nullptr };
std::atomic<void*> next_sem_timedwait { nullptr };
std::atomic<void*> next_sem_trywait { nullptr };
std::atomic<void*> next_sem_wait { nullptr };
std::atomic<void*> next_usleep { nullptr };
std::atomic<void*> next_vfprintf { nullptr };
std::atomic<void*> next_write { nullptr };
// The checked forms a hardened build (_FORTIFY_SOURCE) calls instead of the plain ones.
std::atomic<void*> next_open_2 { nullptr };
std::atomic<void*> next_open64_2 { nullptr };
std::atomic<void*> next_openat_2 { nullptr };
std::atomic<void*> next_vfprintf_chk { nullptr };
} // namespace

// Joins the figures of two runs or threads. Totals are summed, but the longest wait is the larger
// of the two: waits of 300 ns and 500 ns give 800 ns in total and 500 ns as the longest.
void RealtimeCounts::add(const RealtimeCounts& o)
{
    allocations += o.allocations;
    newCalls += o.newCalls;
    frees += o.frees;
    bytesAllocated += o.bytesAllocated;
    lockAcquisitions += o.lockAcquisitions;
    contendedLocks += o.contendedLocks;
    lockWaitNanos += o.lockWaitNanos;
    if (o.longestLockWaitNanos > longestLockWaitNanos)
        longestLockWaitNanos = o.longestLockWaitNanos;
    conditionWaits += o.conditionWaits;
    semaphoreWaits += o.semaphoreWaits;
    sleeps += o.sleeps;
    fileOrConsoleCalls += o.fileOrConsoleCalls;
}

// Acts on the calling thread only, so it must be called on the thread to be watched. It does not
// clear earlier counts; resetRealtimeCounts() does that.
void armRealtimeWatch() { tWatch.armed = true; }
void disarmRealtimeWatch() { tWatch.armed = false; }
// Returns a copy of the calling thread's counters; on another thread it would give that thread's
// own. Disarming leaves them in place, so they can be read afterwards.
RealtimeCounts realtimeCounts() { return tWatch.counts; }
void resetRealtimeCounts() { tWatch.counts = RealtimeCounts {}; }
bool allocatorWatched() { return VELMORA_WATCH_ALLOCATOR != VELMORA_WATCH_NONE; }

#if VELMORA_WATCH_ALLOCATOR == VELMORA_WATCH_SANITIZER
// The sanitizer runtime keeps this total itself, so gLiveBytes is not maintained in this build.
int64_t liveHeapBytes() { return int64_t(__sanitizer_get_current_allocated_bytes()); }
#else
int64_t liveHeapBytes() { return gLiveBytes.load(std::memory_order_relaxed); }
#endif

namespace
{
constexpr int kMaxTraces = 64;
std::atomic<bool> gTracing { false };
// Static storage, so that recording a trace needs no heap memory of its own.
AllocationTrace gTraces[kMaxTraces];
std::atomic<int> gTraceCount { 0 };

// Called only while counting on an armed thread; the unwinder's own allocations are not counted.
void traceAllocation()
{
    if (!gTracing.load(std::memory_order_relaxed))
        return;
    // The atomic increment gives each thread a different slot, so no lock is needed. The counter
    // may run past the table: the 65th allocation gets slot 64 and is dropped, leaving the first
    // 64 traces.
    const int slot = gTraceCount.fetch_add(1);
    if (slot >= kMaxTraces)
        return;
    // Without this flag an allocation made by backtrace() would come back here through the
    // allocator hook and recurse. Callers have already checked counting(), so the flag was clear
    // and can simply be cleared again.
    tWatch.inHook = true;
    gTraces[slot].depth = backtrace(gTraces[slot].frames, AllocationTrace::kMaxFrames);
    tWatch.inHook = false;
}
} // namespace

void setAllocationTracing(bool on)
{
    if (on)
    {
        // The unwinder loads and allocates on its first use: before any thread is armed.
        void* warm[4];
        backtrace(warm, 4);
    }
    // Switching tracing on or off keeps the traces already recorded; takeAllocationTraces() is
    // what empties the table.
    gTracing.store(on);
}

// Copies out the traces and empties the table. A slot is claimed before its frames are written, so
// call this once the watched threads have stopped allocating.
int takeAllocationTraces(AllocationTrace* destination, int capacity)
{
    // The counter can exceed the table, so both limits apply: with 70 allocations counted and room
    // for 100, 64 are copied. With room for 10 only 10 are, and the reset below discards the rest.
    const int n = std::min({ gTraceCount.load(), kMaxTraces, capacity });
    for (int i = 0; i < n; ++i)
        destination[i] = gTraces[i];
    gTraceCount.store(0);
    return n;
}

namespace
{
// Two measures are kept on purpose. The thread's counter takes the size asked for, while the live
// total takes the usable size, the only size that can be found again at the free. If a request for
// 20 bytes yields a block of 24, bytesAllocated grows by 20 and the live total by 24, and the
// later free takes 24 off again.
[[maybe_unused]] void noteAllocation(void* p, size_t n)
{
    if (counting())
    {
        ++tWatch.counts.allocations;
        tWatch.counts.bytesAllocated += n;
        traceAllocation();
    }
#if VELMORA_WATCH_ALLOCATOR == VELMORA_WATCH_OVERRIDE
    if (p != nullptr)
        gLiveBytes.fetch_add(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
#endif
}

// Must run before the block is released, because its usable size is read from the block itself. A
// null pointer is ignored, as free and delete do with it.
[[maybe_unused]] void noteFree(void* p)
{
    if (p == nullptr)
        return;
    if (counting())
        ++tWatch.counts.frees;
#if VELMORA_WATCH_ALLOCATOR == VELMORA_WATCH_OVERRIDE
    gLiveBytes.fetch_sub(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
#endif
}
} // namespace
} // namespace velmora::validate

using namespace velmora::validate;

// ---- allocator ----
#if VELMORA_WATCH_ALLOCATOR == VELMORA_WATCH_SANITIZER

// The sanitizer owns malloc and operator new; its hooks report every allocation of the process.
namespace
{
// Under the sanitizer operator new is reported here as well, so it lands in allocations and
// newCalls stays at zero. Code that judges a run has to look at both counters.
void asanMallocHook(const volatile void* p, size_t n)
{
    if (counting())
    {
        ++tWatch.counts.allocations;
        tWatch.counts.bytesAllocated += n;
        traceAllocation();
    }
}
void asanFreeHook(const volatile void* p)
{
    if (p != nullptr && counting())
        ++tWatch.counts.frees;
}
// The variable exists only so that its initialiser installs the hooks during static
// initialisation, before main() can arm a thread.
[[maybe_unused]] const int asanHooksInstalled = __sanitizer_install_malloc_and_free_hooks(asanMallocHook, asanFreeHook);
} // namespace

#elif VELMORA_WATCH_ALLOCATOR == VELMORA_WATCH_OVERRIDE

extern "C"
{
// glibc's own entry points to its allocator. Calling them directly avoids a dlsym lookup, which
// may itself allocate and so re-enter malloc before the address is known.
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);

void* malloc(size_t n)
{
    void* p = __libc_malloc(n);
    noteAllocation(p, n);
    return p;
}

void free(void* p)
{
    noteFree(p);
    __libc_free(p);
}

void* calloc(size_t count, size_t n)
{
    void* p = __libc_calloc(count, n);
    noteAllocation(p, count * n);
    return p;
}

void* realloc(void* old, size_t n)
{
    // A resize to zero is treated as a free. Going through free() counts it once and takes the
    // block off the live total.
    if (old != nullptr && n == 0)
    {
        free(old);
        return nullptr;
    }
    // The old size has to be taken off now, since after the resize the old pointer may no longer
    // be valid. A resize that works on an armed thread therefore counts as one free and one
    // allocation, even if the block did not move.
    noteFree(old);
    void* p = __libc_realloc(old, n);
    if (p == nullptr && n != 0 && old != nullptr)
    {
        // The old block is still owned: put it back in the live count.
#if VELMORA_WATCH_ALLOCATOR == VELMORA_WATCH_OVERRIDE
        gLiveBytes.fetch_add(int64_t(malloc_usable_size(old)), std::memory_order_relaxed);
#endif
        return nullptr;
    }
    noteAllocation(p, n);
    return p;
}

// The multiplication is checked first, so a product too large for size_t fails with ENOMEM and
// leaves the old block untouched instead of shrinking it to the wrapped size. The counting is done
// in realloc.
void* reallocarray(void* old, size_t count, size_t n)
{
    size_t total;
    if (__builtin_mul_overflow(count, n, &total))
    {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(old, total);
}

void* memalign(size_t alignment, size_t n)
{
    void* p = __libc_memalign(alignment, n);
    noteAllocation(p, n);
    return p;
}

// Counted once, inside memalign.
void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }

int posix_memalign(void** result, size_t alignment, size_t n)
{
    // The alignment must be a power of two and at least the size of a pointer. A power of two
    // shares no bit with the number below it: 64 & 63 is 0, but 24 & 23 is 16, so 24 is refused.
    // Errors are returned as the result, and *result is written only on success.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign(alignment, n);
    if (p == nullptr)
        return ENOMEM;
    noteAllocation(p, n);
    *result = p;
    return 0;
}

void* valloc(size_t n)
{
    void* p = __libc_valloc(n);
    noteAllocation(p, n);
    return p;
}

void* pvalloc(size_t n)
{
    void* p = __libc_pvalloc(n);
    noteAllocation(p, n);
    return p;
}
} // extern "C"

namespace
{
// Serves every form of operator new. It calls the __libc_ functions rather than our malloc, so an
// armed thread's new of 40 bytes adds one to newCalls, 40 to bytesAllocated and nothing to
// allocations.
void* countedNew(size_t n, size_t alignment, bool nothrow)
{
    if (counting())
    {
        ++tWatch.counts.newCalls;
        traceAllocation();
    }
    // operator new has to return a non-null pointer even for zero bytes, while malloc(0) is
    // allowed to return null.
    if (n == 0)
        n = 1;
    // Plain malloc already meets the alignment of max_align_t, so only stricter requests need
    // memalign. The unaligned operators pass 0 and always take the malloc path.
    void* p = alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, n) : __libc_malloc(n);
    if (p == nullptr)
    {
        if (nothrow)
            return nullptr;
        throw std::bad_alloc();
    }
    // Counted as a new call only, not a second time as a malloc.
    gLiveBytes.fetch_add(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
    if (counting())
        tWatch.counts.bytesAllocated += n;
    return p;
}

// Blocks from both paths of countedNew can go to __libc_free, so the delete operators need neither
// size nor alignment. They share the frees counter with free(), which makes the counterpart of
// frees the sum of allocations and newCalls.
void countedDelete(void* p)
{
    if (p == nullptr)
        return;
    noteFree(p);
    __libc_free(p);
}
} // namespace

void* operator new(size_t n) { return countedNew(n, 0, false); }
void* operator new[](size_t n) { return countedNew(n, 0, false); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return countedNew(n, 0, true); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return countedNew(n, 0, true); }
void* operator new(size_t n, std::align_val_t a) { return countedNew(n, size_t(a), false); }
void* operator new[](size_t n, std::align_val_t a) { return countedNew(n, size_t(a), false); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return countedNew(n, size_t(a), true); }
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return countedNew(n, size_t(a), true); }

void operator delete(void* p) noexcept { countedDelete(p); }
void operator delete[](void* p) noexcept { countedDelete(p); }
void operator delete(void* p, size_t) noexcept { countedDelete(p); }
void operator delete[](void* p, size_t) noexcept { countedDelete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { countedDelete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { countedDelete(p); }
void operator delete(void* p, std::align_val_t) noexcept { countedDelete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { countedDelete(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { countedDelete(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { countedDelete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { countedDelete(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { countedDelete(p); }

#endif // allocator

// ---- locks, waits and sleeps ----
namespace
{
// Keeps the thread's hooks from counting until the scope ends. As a destructor clears the flag,
// the result of the real call can be returned directly while the guard is still active.
struct HookGuard
{
    HookGuard() { tWatch.inHook = true; }
    ~HookGuard() { tWatch.inHook = false; }
};

// A counted lock: an uncontended one costs a try; a contended one has its wait timed.
template <typename Lock>
int watchedLock(Lock* lock, int (*real)(Lock*), int (*tryLock)(Lock*))
{
    // Unwatched threads go straight to the real lock and skip both the extra try and the clock
    // readings.
    if (!counting())
        return real(lock);
    ++tWatch.counts.lockAcquisitions;
    // Zero means the try took the lock, so the caller already owns it and the real lock must not
    // be called as well. A recursive mutex this thread already holds also succeeds here and is not
    // counted as contended.
    if (tryLock(lock) == 0)
        return 0;
    // Any other result of the try, including an error, goes to the real function, whose return
    // value is what the caller sees. If another thread keeps the lock for 2000 ns more, this adds
    // one contended lock and roughly that time to the wait figures.
    HookGuard guard;
    const uint64_t start = nowNanos();
    const int result = real(lock);
    noteLockWait(nowNanos() - start);
    return result;
}
} // namespace

extern "C"
{
int pthread_mutex_lock(pthread_mutex_t* m)
{
    const auto real = resolved<int (*)(pthread_mutex_t*)>(next_pthread_mutex_lock, "pthread_mutex_lock");
    const auto tryLock = resolved<int (*)(pthread_mutex_t*)>(next_pthread_mutex_trylock, "pthread_mutex_trylock");
    return watchedLock(m, real, tryLock);
}

// Readers can share the lock, so a try that joins other readers normally succeeds and is counted
// as an acquisition without contention.
int pthread_rwlock_rdlock(pthread_rwlock_t* l)
{
    const auto real = resolved<int (*)(pthread_rwlock_t*)>(next_pthread_rwlock_rdlock, "pthread_rwlock_rdlock");
    const auto tryLock = resolved<int (*)(pthread_rwlock_t*)>(next_pthread_rwlock_tryrdlock, "pthread_rwlock_tryrdlock");
    return watchedLock(l, real, tryLock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* l)
{
    const auto real = resolved<int (*)(pthread_rwlock_t*)>(next_pthread_rwlock_wrlock, "pthread_rwlock_wrlock");
    const auto tryLock = resolved<int (*)(pthread_rwlock_t*)>(next_pthread_rwlock_trywrlock, "pthread_rwlock_trywrlock");
    return watchedLock(l, real, tryLock);
}

int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m)
{
    const auto real = resolved<int (*)(pthread_cond_t*, pthread_mutex_t*)>(next_pthread_cond_wait, "pthread_cond_wait");
    // Counted on every call, with no try first: a condition variable has no state to test, and
    // waiting on one gives up the mutex and blocks until a wake-up.
    if (counting())
        ++tWatch.counts.conditionWaits;
    // Set after the count, so that nothing done inside the library's wait, such as taking the
    // mutex back, is counted on top of it.
    HookGuard guard;
    return real(c, m);
}

int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t)
{
    const auto real = resolved<int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*)>(next_pthread_cond_timedwait, "pthread_cond_timedwait");
    if (counting())
        ++tWatch.counts.conditionWaits;
    HookGuard guard;
    return real(c, m, t);
}

// Timed waits of std::condition_variable on the steady clock can arrive here instead of at
// pthread_cond_timedwait, so this entry point needs its own count.
int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const timespec* t)
{
    const auto real = resolved<int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*)>(next_pthread_cond_clockwait, "pthread_cond_clockwait");
    if (counting())
        ++tWatch.counts.conditionWaits;
    HookGuard guard;
    return real(c, m, clock, t);
}

// On a watched thread only a wait that may block is counted. If a post is available the try
// consumes it and returns, and the real wait must then be skipped or it would consume a second
// one.
int sem_wait(sem_t* s)
{
    const auto real = resolved<int (*)(sem_t*)>(next_sem_wait, "sem_wait");
    const auto tryWait = resolved<int (*)(sem_t*)>(next_sem_trywait, "sem_trywait");
    if (!counting())
        return real(s);
    if (tryWait(s) == 0)
        return 0;
    ++tWatch.counts.semaphoreWaits;
    HookGuard guard;
    return real(s);
}

int sem_timedwait(sem_t* s, const timespec* t)
{
    const auto real = resolved<int (*)(sem_t*, const timespec*)>(next_sem_timedwait, "sem_timedwait");
    const auto tryWait = resolved<int (*)(sem_t*)>(next_sem_trywait, "sem_trywait");
    if (!counting())
        return real(s, t);
    if (tryWait(s) == 0)
        return 0;
    // Reached once the try has failed, so a wait whose deadline has already passed counts too,
    // even though the real call then returns at once with a timeout.
    ++tWatch.counts.semaphoreWaits;
    HookGuard guard;
    return real(s, t);
}

int sem_clockwait(sem_t* s, clockid_t clock, const timespec* t)
{
    const auto real = resolved<int (*)(sem_t*, clockid_t, const timespec*)>(next_sem_clockwait, "sem_clockwait");
    const auto tryWait = resolved<int (*)(sem_t*)>(next_sem_trywait, "sem_trywait");
    if (!counting())
        return real(s, clock, t);
    if (tryWait(s) == 0)
        return 0;
    ++tWatch.counts.semaphoreWaits;
    HookGuard guard;
    return real(s, clock, t);
}

int nanosleep(const timespec* t, timespec* rest)
{
    const auto real = resolved<int (*)(const timespec*, timespec*)>(next_nanosleep, "nanosleep");
    // Counted whatever the duration: a sleep of zero, or one cut short by a signal, is still one
    // sleep.
    if (counting())
        ++tWatch.counts.sleeps;
    return real(t, rest);
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* t, timespec* rest)
{
    const auto real = resolved<int (*)(clockid_t, int, const timespec*, timespec*)>(next_clock_nanosleep, "clock_nanosleep");
    if (counting())
        ++tWatch.counts.sleeps;
    return real(clock, flags, t, rest);
}

int usleep(useconds_t us)
{
    const auto real = resolved<int (*)(useconds_t)>(next_usleep, "usleep");
    if (counting())
        ++tWatch.counts.sleeps;
    return real(us);
}

// ---- file and console I/O ----
namespace
{
void noteIo()
{
    if (counting())
        ++tWatch.counts.fileOrConsoleCalls;
}
} // namespace

int open(const char* path, int flags, ...)
{
    const auto real = resolved<int (*)(const char*, int, ...)>(next_open, "open");
    noteIo();
    mode_t mode = 0;
    // The mode argument is present only when the call may create a file; reading it otherwise
    // would be undefined. O_TMPFILE contains the bits of O_DIRECTORY, so all its bits are
    // compared: a plain directory open must not match. Without either flag the zero passed on is
    // ignored.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
    {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    const auto real = resolved<int (*)(const char*, int, ...)>(next_open64, "open64");
    noteIo();
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
    {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...)
{
    const auto real = resolved<int (*)(int, const char*, int, ...)>(next_openat, "openat");
    noteIo();
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
    {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    // The mode can be passed every time, since openat looks at it only when the flags ask for a
    // file to be created.
    return real(dir, path, flags, mode);
}

FILE* fopen(const char* path, const char* mode)
{
    const auto real = resolved<FILE* (*)(const char*, const char*)>(next_fopen, "fopen");
    noteIo();
    return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode)
{
    const auto real = resolved<FILE* (*)(const char*, const char*)>(next_fopen64, "fopen64");
    noteIo();
    return real(path, mode);
}

// Writes to pipes and sockets (a framework waking its message thread) are not file I/O.
ssize_t write(int fd, const void* data, size_t n)
{
    const auto real = resolved<ssize_t (*)(int, const void*, size_t)>(next_write, "write");
    if (counting())
    {
        // Keeps the fstat inquiry from being counted. The guard's scope closes before the real
        // write below.
        HookGuard guard;
        struct stat st;
        // Standard output and error count whatever they are connected to, even a pipe. Any other
        // descriptor counts only if it is a regular file, so one byte written to a wake-up pipe
        // adds nothing.
        if (fd == STDOUT_FILENO || fd == STDERR_FILENO || (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)))
            ++tWatch.counts.fileOrConsoleCalls;
    }
    return real(fd, data, n);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* f)
{
    const auto real = resolved<size_t (*)(const void*, size_t, size_t, FILE*)>(next_fwrite, "fwrite");
    // Counts the call rather than the disk access: stdio may only copy the data into its buffer,
    // and that still goes down as one I/O call.
    noteIo();
    return real(data, size, count, f);
}

int fputs(const char* s, FILE* f)
{
    const auto real = resolved<int (*)(const char*, FILE*)>(next_fputs, "fputs");
    noteIo();
    return real(s, f);
}

int puts(const char* s)
{
    const auto real = resolved<int (*)(const char*)>(next_puts, "puts");
    noteIo();
    return real(s);
}

int vfprintf(FILE* f, const char* format, va_list args)
{
    const auto real = resolved<int (*)(FILE*, const char*, va_list)>(next_vfprintf, "vfprintf");
    noteIo();
    return real(f, format, args);
}

// A hardened plug-in (_FORTIFY_SOURCE) calls these instead of printf, fprintf and open: they are
// file and console I/O as much as the plain ones.
int __vfprintf_chk(FILE* f, int flag, const char* format, va_list args)
{
    const auto real = resolved<int (*)(FILE*, int, const char*, va_list)>(next_vfprintf_chk, "__vfprintf_chk");
    noteIo();
    return real(f, flag, format, args);
}

// Goes through our __vfprintf_chk, which does the counting, so no noteIo() belongs here. The two
// variadic forms below work the same way.
int __vprintf_chk(int flag, const char* format, va_list args)
{
    return __vfprintf_chk(stdout, flag, format, args);
}

int __printf_chk(int flag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = __vfprintf_chk(stdout, flag, format, args);
    va_end(args);
    return result;
}

int __fprintf_chk(FILE* f, int flag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = __vfprintf_chk(f, flag, format, args);
    va_end(args);
    return result;
}

// This form carries no mode argument; the fortified headers use it for calls whose flags do not
// create a file.
int __open_2(const char* path, int flags)
{
    const auto real = resolved<int (*)(const char*, int)>(next_open_2, "__open_2");
    noteIo();
    return real(path, flags);
}

int __open64_2(const char* path, int flags)
{
    const auto real = resolved<int (*)(const char*, int)>(next_open64_2, "__open64_2");
    noteIo();
    return real(path, flags);
}

int __openat_2(int dir, const char* path, int flags)
{
    const auto real = resolved<int (*)(int, const char*, int)>(next_openat_2, "__openat_2");
    noteIo();
    return real(dir, path, flags);
}

// Variadic arguments cannot be passed on to another variadic function, so they are packed into a
// va_list and handed to our vfprintf. The count is made there; adding one here would record each
// printf twice.
int printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = vfprintf(stdout, format, args);
    va_end(args);
    return result;
}

int fprintf(FILE* f, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = vfprintf(f, format, args);
    va_end(args);
    return result;
}
} // extern "C"
