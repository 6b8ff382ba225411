#pragma once

#include <cstdint>

namespace velmora::platform
{
// Monotonic time in nanoseconds (CLOCK_MONOTONIC); used for engine timestamps.
uint64_t monotonicNanos();

// Monotonic time in seconds, as a double.
double monotonicSeconds();

// Wall-clock milliseconds since 1970, for times that cross processes or go into documents.
int64_t wallClockMillis();

// Monotonic milliseconds since an arbitrary origin (the tick count).
uint64_t tickMillis();
} // namespace velmora::platform
