#pragma once

#include <optional>

namespace velmora::platform
{
// The seed the engine gives the C library's rand at start: the low 32 bits of the
// millisecond tick, unless a test injected a fixed seed.
unsigned engineRandomSeed();

// Seeds the C library's generator with engineRandomSeed().
void seedCRandom();

// Tests pin the seed with a value and restore the tick-based seed with std::nullopt.
void setInjectedRandomSeed(std::optional<unsigned> seed);
} // namespace velmora::platform
