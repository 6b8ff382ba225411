/*
 * Tests biquad design and a fractional delay line through measured output: gains computed from
 * coefficients, tones run through a filter, and known signals read back from the line. Single-shot
 * filter checks build fresh settings, design once and evaluate the transfer function. The glide
 * and bad-input tests instead pass the same settings and filter to repeated designFilter calls,
 * because the settings carry the smoothing state between calls. Delay tests configure a line, push
 * a signal whose past values are known, and compare reads with the exact answer.
 */
#include "nodes/filter_design.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "support/measure.h"

using namespace velmora;

namespace
{
constexpr double kFs = 44100.0;

// Evaluates the transfer function on the unit circle, where z1 is a delay of one sample at hz. The
// leading denominator term is 1, so the coefficients must already be normalised, with a1 and a2 on
// the denominator's side with a plus sign. At 0 Hz z1 is 1 and at fs / 2 it is -1, which makes
// both ends easy to check by hand.
double magnitudeAt(const Biquad& f, double hz, double fs = kFs)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / fs);
    const std::complex<double> z2 = z1 * z1;
    const auto num = double(f.b0) + double(f.b1) * z1 + double(f.b2) * z2;
    const auto den = 1.0 + double(f.a1) * z1 + double(f.a2) * z2;
    return std::abs(num / den);
}

// Starts from new settings on each call, so the single designFilter call lands directly on the
// requested values with no glide from an earlier design.
Biquad designed(uint8_t type, float hz, float gain = 1.0f, float q = 0.70710678f, float out = 1.0f)
{
    FilterSettings s(type, float(kFs), hz, gain, q, out);
    Biquad b;
    designFilter(b, s);
    return b;
}

InterpolatingDelayLine makeLine(uint64_t length, uint8_t kind)
{
    InterpolatingDelayLine line;
    InterpolatingDelayLine::Config c;
    c.lengthTarget = length;
    c.kind = kind;
    line.configure(c);
    return line;
}
} // namespace

TEST(FilterDesign, CookbookResponsesAtTheirDefiningFrequencies)
{
    // A two-pole low-pass or high-pass has gain Q at its cutoff, and the default Q of 0.7071 is
    // this half-power value. One-pole filters reach it at cutoff without any Q.
    const double halfPower = std::sqrt(0.5);
    EXPECT_NEAR(magnitudeAt(designed(kLowPass, 1000.0f), 1000.0), halfPower, 1e-3);
    EXPECT_NEAR(magnitudeAt(designed(kLowPass, 1000.0f), 10.0), 1.0, 1e-3);
    EXPECT_LT(magnitudeAt(designed(kLowPass, 1000.0f), 10000.0), 0.012);  // 12 dB/octave
    EXPECT_NEAR(magnitudeAt(designed(kHighPass, 1000.0f), 1000.0), halfPower, 1e-3);
    EXPECT_NEAR(magnitudeAt(designed(kHighPass, 1000.0f), 20000.0), 1.0, 1e-2);
    // The band-pass peaks at 1 whatever its Q, so the Q of 2 must not show up as gain at the
    // centre.
    EXPECT_NEAR(magnitudeAt(designed(kBandPass, 2000.0f, 1.0f, 2.0f), 2000.0), 1.0, 1e-3);
    EXPECT_LT(magnitudeAt(designed(kNotch, 2000.0f, 1.0f, 2.0f), 2000.0), 1e-3);
    EXPECT_NEAR(magnitudeAt(designed(kPeaking, 3000.0f, 2.0f, 1.0f), 3000.0), 2.0, 1e-3);
    // An all-pass alters only phase, so the gain is checked below, at and far above its corner.
    for (double hz : { 50.0, 1000.0, 15000.0 })
        EXPECT_NEAR(magnitudeAt(designed(kAllPass, 1000.0f, 1.0f, 1.0f), hz), 1.0, 1e-4) << hz;
    EXPECT_NEAR(magnitudeAt(designed(kOnePoleLowPass, 1000.0f), 1000.0), halfPower, 1e-3);
    EXPECT_NEAR(magnitudeAt(designed(kOnePoleLowPass, 1000.0f), 0.0), 1.0, 1e-5);
    EXPECT_NEAR(magnitudeAt(designed(kOnePoleHighPass, 1000.0f), 1000.0), halfPower, 1e-3);
    EXPECT_NEAR(magnitudeAt(designed(kOnePoleHighPass, 1000.0f), kFs / 2), 1.0, 1e-5);
    // A tolerance of 0.0 makes this an exact comparison.
    EXPECT_NEAR(magnitudeAt(designed(kPassThrough, 1000.0f), 5000.0), 1.0, 0.0);
    EXPECT_EQ(magnitudeAt(designed(kMute, 1000.0f), 5000.0), 0.0);
    // Types outside 1..12 are low-passes.
    EXPECT_NEAR(magnitudeAt(designed(200, 1000.0f), 1000.0), halfPower, 1e-3);
}

TEST(FilterDesign, NyquistMatchedLowPassMatchesTheAnalogPrototype)
{
    for (float q : { 0.5f, 0.70710678f, 3.0f })
    {
        const float fc = 5000.0f;
        const Biquad b = designed(kNyquistMatchedLowPass, fc, 1.0f, q);
        // Nyquist as a multiple of the cutoff: 22050 / 5000 = 4.41. With Q 0.7071 the analog gain
        // there is about 0.051, whereas a plain bilinear low-pass would have a zero at Nyquist.
        const double omega = (kFs / 2) / fc;
        const double analog = 1.0 / std::sqrt(std::pow(1.0 - omega * omega, 2) + std::pow(omega / q, 2));
        EXPECT_NEAR(magnitudeAt(b, kFs / 2), analog, 1e-4) << q;
        EXPECT_NEAR(magnitudeAt(b, 0.0), 1.0, 1e-4) << q;
        // The tolerance widens to ten percent here because the tight match is demanded only at 0
        // Hz and Nyquist.
        EXPECT_NEAR(magnitudeAt(b, fc), q, 0.1 * q) << q;  // the prototype's gain at cutoff is Q
    }
}

TEST(FilterDesign, ShelvesWithUnityGainAreFlatTimesOutputGain)
{
    for (uint8_t type : { kLowShelf, kHighShelf })
    {
        const Biquad b = designed(type, 700.0f, 1.0f, 0.7f, 0.5f);
        // At unity gain a shelf's numerator equals its denominator, so each b coefficient is the
        // matching denominator coefficient (1, a1, a2) times the output gain.
        EXPECT_NEAR(b.b0, 0.5f, 1e-6f);
        EXPECT_NEAR(b.b1, 0.5f * b.a1, 1e-6f);
        EXPECT_NEAR(b.b2, 0.5f * b.a2, 1e-6f);
        for (double hz : { 20.0, 700.0, 18000.0 })
            EXPECT_NEAR(magnitudeAt(b, hz), 0.5, 1e-5) << int(type) << " " << hz;
    }
    // Shelving gains: the low shelf lifts the bass by the linear gain, the high shelf the treble.
    EXPECT_NEAR(magnitudeAt(designed(kLowShelf, 100.0f, 1.259f, 0.7f), 5.0), 1.259, 2e-3);
    EXPECT_NEAR(magnitudeAt(designed(kLowShelf, 100.0f, 1.259f, 0.7f), 10000.0), 1.0, 2e-3);
    // Gains are linear amplitudes: 1.778 is about 5 dB, and 1.259 above is about 2 dB.
    EXPECT_NEAR(magnitudeAt(designed(kHighShelf, 5000.0f, 1.778f, 0.7f), 21000.0), 1.778, 1e-2);
    EXPECT_NEAR(magnitudeAt(designed(kHighShelf, 5000.0f, 1.778f, 0.7f), 50.0), 1.0, 2e-3);
}

TEST(FilterDesign, ProcessingASineFollowsTheDesignedMagnitude)
{
    const Biquad design = designed(kLowPass, 1000.0f);
    for (double hz : { 200.0, 1000.0, 4000.0 })
    {
        // Each tone gets its own copy, so no filter state left by the previous tone leaks into the
        // measurement.
        Biquad b = design;
        std::vector<float> y(8192);
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = b.process(float(std::sin(2.0 * std::numbers::pi * hz * double(i) / kFs)));
        // The first 4096 samples hold the start-up transient and are dropped, leaving only the
        // steady tone to measure.
        const std::vector<float> tail(y.begin() + 4096, y.end());
        EXPECT_NEAR(test::toneAmplitude(tail, hz, kFs), magnitudeAt(design, hz), 5e-3) << hz;
    }
}

TEST(FilterDesign, NewFrequencyGlidesAndLandsOnTheNthDesign)
{
    FilterSettings s(kLowPass, float(kFs), 1000.0f, 1.0f, 0.70710678f, 1.0f);
    Biquad b;
    designFilter(b, s);
    ASSERT_EQ(s.smoothing.steps, 5513u);  // ceil(44100 / 8)
    // Share of the remaining distance covered per call, about 0.00114. From 1000 towards 2000 the
    // first call reaches about 1001.14 and the second about 1002.28.
    const double factor = 1.0 - std::exp(-2.0 * std::numbers::pi / 5513.0);

    s.setFrequency(2000.0f);
    designFilter(b, s);
    EXPECT_NEAR(s.frequency.current, 1000.0 + 1000.0 * factor, 1e-3);
    designFilter(b, s);
    EXPECT_NEAR(s.frequency.current, 2000.0 - 1000.0 * (1 - factor) * (1 - factor), 1e-3);
    // Two calls are already done, so these 5510 bring the total to 5512, one short of the end. The
    // exponential alone would still be about 1.9 Hz below the target, so the last call has to set
    // the target exactly.
    for (int i = 3; i < 5513; ++i)
        designFilter(b, s);
    EXPECT_LT(s.frequency.current, 2000.0f);
    EXPECT_TRUE(s.frequency.active);
    designFilter(b, s);
    EXPECT_EQ(s.frequency.current, 2000.0f);
    EXPECT_FALSE(s.frequency.active);
    EXPECT_NEAR(magnitudeAt(b, 2000.0), std::sqrt(0.5), 1e-3);

    // Nothing pending: the coefficients stay as they are.
    const float a1 = b.a1;
    // A planted value that any recomputation would overwrite, which shows that an idle call leaves
    // the coefficients alone.
    b.a1 = 123.0f;
    designFilter(b, s);
    EXPECT_EQ(b.a1, 123.0f);
    b.a1 = a1;
}

TEST(FilterDesign, BadSettingsKeepTheLastGoodDesign)
{
    FilterSettings s(kLowShelf, float(kFs), 100.0f, 1.259f, 0.7f, 1.0f);
    Biquad b;
    designFilter(b, s);
    const Biquad good = b;
    s.setQ(0.0f);
    designFilter(b, s);
    s.setQ(std::nanf(""));
    designFilter(b, s);
    s.setQ(0.7f);
    s.setGain(std::nanf(""));
    // 6000 calls outlast the 5513 steps of a glide at this sample rate, so a NaN gain that entered
    // the smoothing would have time to reach the coefficients.
    for (int i = 0; i < 6000; ++i)
        designFilter(b, s);
    s.setGain(-1.0f);
    designFilter(b, s);
    EXPECT_EQ(b.b0, good.b0);
    EXPECT_EQ(b.a1, good.a1);
    // A cutoff beyond Nyquist designs at the edge instead of producing NaN.
    const Biquad edge = designed(kLowPass, 30000.0f);
    EXPECT_TRUE(std::isfinite(edge.b0) && std::isfinite(edge.a1) && std::isfinite(edge.a2));
}

TEST(InterpolatingDelayLine, ConstantReadsBackForEveryKindAndFraction)
{
    for (uint8_t kind = 0; kind <= 4; ++kind)
    {
        InterpolatingDelayLine line = makeLine(64, kind);
        // 100 pushes overfill the 64-sample line, so no initial zero can mix into a read. A
        // constant then comes back unchanged only if the interpolation weights sum to one.
        for (int i = 0; i < 100; ++i)
            line.push(0.75f);
        for (float d : { 0.0f, 0.25f, 3.5f, 10.999f, 40.0f })
            EXPECT_NEAR(line.read(d), 0.75f, 1e-6f) << int(kind) << " " << d;
    }
}

TEST(InterpolatingDelayLine, RampsReproduceExactlyWithEachKindsAlignment)
{
    // Reads come before the frame's write, so L(1) of a whole delay n is the sample n frames
    // behind the newest. Every kind is exact on a straight line: kinds 2 and 3 read d frames
    // behind the newest, kinds 0, 1 and 4 one frame nearer (between L(0) and L(1)).
    struct Case
    {
        uint8_t kind;
        float nearer;
        // False for a kind that drops the fraction of the delay and returns a whole sample.
        bool fractional;
    };
    for (Case c : { Case { 1, 1.0f, true }, Case { 4, 1.0f, true }, Case { 2, 0.0f, true }, Case { 3, 0.0f, true },
                    Case { 0, 1.0f, false } })
    {
        InterpolatingDelayLine line = makeLine(128, c.kind);
        // Each sample's value is its own index, so a read shows directly which position it came
        // from.
        for (int i = 0; i < 300; ++i)
            line.push(float(i));
        const float newest = 299.0f;
        // Delays of at least 2 keep every kind's taps on written samples.
        for (float d : { 2.0f, 2.5f, 3.25f, 17.75f, 100.0f })
        {
            // For d = 2.5, kinds 1 and 4 expect 299 + 1 - 2.5 = 297.5, kinds 2 and 3 expect 296.5,
            // and kind 0 expects 300 - 2 = 298.
            const float expected = newest + c.nearer - (c.fractional ? d : std::floor(d));
            EXPECT_NEAR(line.read(d), expected, 2e-3f) << int(c.kind) << " " << d;
        }
    }
    // Exact taps at zero fraction.
    InterpolatingDelayLine hermite = makeLine(16, kInterpolateHermite);
    InterpolatingDelayLine lagrange = makeLine(16, kInterpolateLagrange);
    // These values do not lie on a line, so even a small weight on a neighbouring tap would break
    // the exact comparisons below.
    for (float x : { 3.0f, -1.0f, 7.0f, 2.0f, 5.0f })
    {
        hermite.push(x);
        lagrange.push(x);
    }
    EXPECT_EQ(hermite.read(1.0f), 2.0f);   // L(1): one behind the newest
    EXPECT_EQ(lagrange.read(1.0f), 5.0f);  // L(0): the newest
}

TEST(InterpolatingDelayLine, FractionalDelayOfASineMatchesTheTrueDelay)
{
    InterpolatingDelayLine line = makeLine(530, kInterpolateHermite);
    const double hz = 440.0, delay = 232.85;
    double worst = 0.0;
    for (int i = 0; i < 4000; ++i)
    {
        // The read must stay ahead of the push. Swapping them would shift the tone by a whole
        // sample, about 0.063 radians at 440 Hz, far beyond the 1e-4 limit.
        const float y = line.read(float(delay));
        line.push(float(std::sin(2.0 * std::numbers::pi * hz * i / kFs)));
        if (i > 600)  // y is read before this frame's write: the newest sample is i - 1
        {
            const double want = std::sin(2.0 * std::numbers::pi * hz * (double(i) - 1.0 - delay) / kFs);
            worst = std::max(worst, std::fabs(y - want));
        }
    }
    EXPECT_LT(worst, 1e-4);
}

TEST(InterpolatingDelayLine, ReadsStayInsideTheLineWhateverTheDelay)
{
    for (uint8_t kind = 0; kind <= 4; ++kind)
    {
        InterpolatingDelayLine line = makeLine(8, kind);
        for (int i = 0; i < 20; ++i)
            line.push(1.0f);
        // Converting NaN or a huge float to an integer is undefined in C++, so such delays must be
        // bounded before they become an index. The test asks only for a finite result and leaves
        // open which sample an out-of-range delay returns.
        for (float d : { -3.0f, std::nanf(""), 1e30f, INFINITY, 7.9f, 8.0f, 100.0f })
            EXPECT_TRUE(std::isfinite(line.read(d))) << int(kind) << " " << d;
    }
}

TEST(InterpolatingDelayLine, ConfigureResizesClearsAndSwitchesKind)
{
    InterpolatingDelayLine line = makeLine(10, kInterpolateLinear);
    for (int i = 0; i < 5; ++i)
        line.push(1.0f);
    // Starting from the line's current configuration keeps the length at 10, so the first
    // configure call changes nothing but the kind.
    InterpolatingDelayLine::Config c = line.config();
    c.kind = kInterpolateHermite;
    line.configure(c);  // kind only: the content stays
    EXPECT_EQ(line.length(), 10u);
    EXPECT_EQ(line.read(0.0f), 1.0f);
    c.lengthTarget = 20;
    line.configure(c);
    EXPECT_EQ(line.length(), 20u);
    // A new length starts the line over, with the write position at the beginning and the whole
    // storage silent, so no sample from the old layout is heard at a wrong delay.
    EXPECT_EQ(line.writePos, 0u);
    for (float x : line.data)
        EXPECT_EQ(x, 0.0f);
}
