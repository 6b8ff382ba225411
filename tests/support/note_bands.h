#pragma once
// Measurements of a played note that do not hang on the phase its free-running oscillators
// chose: the levels of octave bands of its partials, and the peak of a stretch.

#include "support/measure.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace velmora::test
{
// Levels in dB of octave bands of the partials of `hz` (1, 2-3, 4-7, 8-15, 16-31) over `n`
// samples from `x`: a band's level does not hang on the filter drift the way a single partial's does.
inline std::vector<double> octaveBandLevels(const float* x, size_t n, double hz, double sampleRate)
{
    std::vector<double> levels;
    for (int low = 1; low < 32; low *= 2)
    {
        double power = 0.0;
        for (int k = low; k < 2 * low; ++k)
        {
            const double a = toneAmplitude(x, n, hz * k, sampleRate);
            power += a * a;
        }
        levels.push_back(10.0 * std::log10(std::max(power, 1e-30)));
    }
    return levels;
}

// The largest magnitude of n samples, every `stride`-th from x.
inline double peakOf(const float* x, size_t n, size_t stride = 1)
{
    double p = 0.0;
    for (size_t i = 0; i < n; ++i)
        p = std::max(p, double(std::fabs(x[i * stride])));
    return p;
}
} // namespace velmora::test
