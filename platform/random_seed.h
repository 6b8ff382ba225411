#pragma once

#include <optional>

namespace velmora::platform
{
// The seed a graph's generator gets at start: the low 32 bits of the millisecond tick, unless a
// test or a render tool injected a fixed seed.
unsigned engineRandomSeed();

// Tests pin the seed with a value and restore the tick-based seed with std::nullopt.
void setInjectedRandomSeed(std::optional<unsigned> seed);
} // namespace velmora::platform
