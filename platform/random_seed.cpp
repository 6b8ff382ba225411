/*
 * Holds the seed override as two atomics, a flag and a value, which the getter checks before
 * falling back to the clock.
 */
#include "platform/random_seed.h"

#include "platform/clock.h"

#include <atomic>

namespace velmora::platform
{
namespace
{
std::atomic<bool> seedInjected { false };
std::atomic<unsigned> injectedSeed { 0 };
} // namespace

unsigned engineRandomSeed()
{
    if (seedInjected.load())
        return injectedSeed.load();
    return static_cast<unsigned>(tickMillis());
}

void setInjectedRandomSeed(std::optional<unsigned> seed)
{
    if (seed)
    {
        // Value before flag: a reader that sees the flag set must not load the initial 0.
        injectedSeed.store(*seed);
        seedInjected.store(true);
    }
    else
    {
        seedInjected.store(false);
    }
}
} // namespace velmora::platform
