/*
 * Reads the system clocks afresh on each call and converts seconds plus nanoseconds to the unit
 * asked for.
 */
#include "platform/clock.h"

#include <time.h>

namespace velmora::platform
{
uint64_t monotonicNanos()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds and nanoseconds are combined separately, so no intermediate product overflows.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

double monotonicSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int64_t wallClockMillis()
{
    timespec ts {};
    // This clock can be set backwards, so differences between two readings are not reliable
    // durations.
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + static_cast<int64_t>(ts.tv_nsec / 1000000);
}

uint64_t tickMillis()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The division drops part milliseconds: 1 s and 999,999,999 ns gives 1999.
    return static_cast<uint64_t>(ts.tv_sec) * 1000ull + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}
} // namespace velmora::platform
