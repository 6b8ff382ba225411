#pragma once
// A two-lane test feed for the effects' fast-path checks: bursts of two sines, one per side, so
// that lines fill, ring out and fall silent again; and a bit-for-bit comparison of two renders.

#include "engine/float4.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::test
{
// Frames frame .. frame + block - 1 of the feed at `rate` into in[0 .. block - 1].
inline void fillStereoBursts(std::vector<Float4>& in, int64_t frame, int block, double rate)
{
    for (int i = 0; i < block; ++i)
    {
        const double t = double(frame + i) / rate;
        const float burst = (frame + i) % 9000 < 2000 ? 1.0f : 0.0f;
        in[size_t(i)] = Float4(burst * float(0.5 * std::sin(2000.0 * t)), burst * float(0.4 * std::sin(3100.0 * t)),
                               0.0f, 0.0f);
    }
}

// Frames whose lane 0 or 1 differs in any bit (counted per lane); a and b have one size.
inline size_t stereoBitMismatches(const std::vector<Float4>& a, const std::vector<Float4>& b)
{
    size_t mismatches = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int lane : { 0, 1 })
            mismatches += std::bit_cast<uint32_t>(a[i][lane]) == std::bit_cast<uint32_t>(b[i][lane]) ? 0 : 1;
    return mismatches;
}
} // namespace velmora::test
