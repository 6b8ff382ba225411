/*
 * Runs the measuring helpers over generated sines whose level, pitch and energy split are known by
 * arithmetic, and allows each a small tolerance.
 */
#include <gtest/gtest.h>

#include "support/measure.h"

using namespace velmora::test;

namespace
{
// The phase starts at zero and is computed in double from the sample index, so no error builds up
// along the signal.
std::vector<float> sine(double freq, double rate, size_t n, double amp = 1.0)
{
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = float(amp * std::sin(2.0 * std::numbers::pi * freq * double(i) / rate));
    return x;
}
} // namespace

// The measuring tools themselves must be right before any DSP test trusts them.
TEST(Measure, SineLevelAndPitch)
{
    // 9600 samples at 48 kHz last 0.2 s, exactly 88 periods of 440 Hz and 176 of 880 Hz, so no
    // partial period disturbs the level or leaks into the other tone.
    const auto x = sine(440.0, 48000.0, 9600, 0.5);
    EXPECT_NEAR(rms(x), 0.5 / std::sqrt(2.0), 1e-3);
    EXPECT_NEAR(peak(x), 0.5, 1e-3);
    EXPECT_NEAR(toneAmplitude(x, 440.0, 48000.0), 0.5, 5e-3);
    EXPECT_LT(toneAmplitude(x, 880.0, 48000.0), 1e-3);
    EXPECT_NEAR(peakFrequency(x, 48000.0, 100.0, 2000.0), 440.0, 0.5);
    EXPECT_NEAR(zeroCrossingFrequency(x, 48000.0), 440.0, 0.1);
    EXPECT_NEAR(centsBetween(880.0, 440.0), 1200.0, 1e-9);
}

TEST(Measure, EnergyAboveSplitsTwoTones)
{
    // Both tones have amplitude 1 and fill whole periods in 0.1 s, 50 and 300 of them, so half the
    // energy lies above 1000 Hz.
    auto x = sine(500.0, 8000.0, 800);
    const auto y = sine(3000.0, 8000.0, 800);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += y[i];
    EXPECT_NEAR(energyAbove(x.data(), x.size(), 8000.0, 1000.0), 0.5, 0.01);
}
