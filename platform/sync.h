#pragma once

#include <cstdint>
#include <semaphore.h>

namespace velmora::platform
{
// Kernel thread id of the calling thread (never 0).
uint32_t currentThreadId();

// Counting semaphore with a ceiling, on a POSIX sem_t.
class Semaphore
{
public:
    Semaphore(unsigned initialCount, unsigned maximumCount);
    ~Semaphore();

    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Blocks until the count is positive, then takes one; interrupted waits are resumed.
    void wait();
    // Returns one to the count unless it is already at the maximum.
    void post();
    bool isValid() const { return valid; }

private:
    sem_t sem {};
    unsigned maximum = 1;
    bool valid = false;
};
} // namespace velmora::platform
