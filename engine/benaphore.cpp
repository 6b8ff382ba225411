/*
 * Takes a free lock with one atomic increment and no semaphore call; a competing thread sleeps
 * until the holder's last unlock posts.
 */
#include "engine/benaphore.h"

namespace velmora
{
void Benaphore::lock()
{
    const uint32_t self = platform::currentThreadId();
    const int32_t requests = count.fetch_add(1, std::memory_order_acquire) + 1;
    if (requests > 1 && owner.load(std::memory_order_relaxed) != self)
        semaphore.wait();
    owner.store(self, std::memory_order_relaxed);
    recursion += 1;
}

void Benaphore::unlock()
{
    if (owner.load(std::memory_order_relaxed) != platform::currentThreadId())
        return;
    recursion -= 1;
    // Owner and depth are settled before the count drops, because from then on another thread can
    // take the lock and write both.
    if (recursion == 0)
        owner.store(0, std::memory_order_relaxed);
    const bool outermost = recursion == 0;
    // A waiter is woken only by the outermost unlock.
    const int32_t previous = count.fetch_sub(1, std::memory_order_release);
    if (previous != 1 && outermost)
        semaphore.post();
}

bool Benaphore::isHeldByCurrentThread() const
{
    return owner.load(std::memory_order_relaxed) == platform::currentThreadId();
}
} // namespace velmora
