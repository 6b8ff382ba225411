#include "nodes/ladder.h"

#include "filters_rig.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr float kLadderLo = 17.623684f; // the instrument's bounds: 22.6 Hz .. 28.3 kHz
constexpr float kLadderHi = 141.07623f;

// Generators: 0 in1, 1 in2, 2 freq1, 3 freq2, 4 regen1, 5 regen2, 6 control1, 7 control2.
// Recorder: 0 out1, 1 out2.
struct LadderRig : FilterRig<VCFDualNode>
{
    explicit LadderRig(int mode, float lo = kLadderLo, float hi = kLadderHi, double hostRate = 44100.0)
        : FilterRig<VCFDualNode>(11,
                                 { VCFDualNode::in1, VCFDualNode::in2, VCFDualNode::freq1, VCFDualNode::freq2,
                                   VCFDualNode::regen1, VCFDualNode::regen2, VCFDualNode::control1,
                                   VCFDualNode::control2 },
                                 { VCFDualNode::out1, VCFDualNode::out2 },
                                 [=](Graph* g, int first) { return new VCFDualNode(g, first, lo, hi, mode); },
                                 hostRate)
    {
        set(values);
    }

    // Constant settings per generator; audio generators take precedence where set.
    void set(std::array<float, 8> v)
    {
        values = v;
        const double osr = rate();
        generate([this, osr](int port, int64_t frame) {
            if (port == 0 && hz1 > 0.0)
                return Float4(sineAt(amplitude, hz1, frame, osr), 0.0f, sineAt(amplitude, hz1, frame, osr), 0.0f);
            if (port == 1 && hz2 > 0.0)
                return Float4(sineAt(amplitude, hz2, frame, osr), 0.0f, 0.0f, 0.0f);
            return Float4(values[static_cast<size_t>(port)]);
        });
    }

    std::array<float, 8> values {};
    double hz1 = 0.0, hz2 = 0.0, amplitude = 0.1;
};

float positionForCutoff(double hz)
{
    const double note = std::log(hz / noteZeroFrequency) / semitoneLogStep;
    return static_cast<float>((note + 6.0 - kLadderLo) / (kLadderHi - kLadderLo));
}

// One trapezoidal one-pole at cutoff fc (g = pi fc / osr, no pre-warping), at frequency f.
double onePoleMagnitude(double f, double fc, double osr)
{
    const double ratio = std::tan(std::numbers::pi * f / osr) / (std::numbers::pi * fc / osr);
    return 1.0 / std::sqrt(1.0 + ratio * ratio);
}

// Both DC blockers (input and output) are trapezoidal one-pole high-passes at 18.78 Hz.
double dcBlockers(double f, double osr)
{
    const double low = onePoleMagnitude(f, 18.783055, osr);
    return 1.0 - low * low;
}

double gainAt(LadderRig& rig, double hz, int lane = 0, int output = 0)
{
    const size_t settle = static_cast<size_t>(0.1 * rig.rate());
    const auto y = rig.lane(output, lane, settle);
    return toneAmplitude(y, hz, rig.rate()) / rig.amplitude;
}
} // namespace

TEST(Ladder, LowPassIsTwoPolesAtTheCutoff)
{
    ScopedFlushDenormals ftz;
    const double fc = 1000.0;
    for (double f : { 250.0, 1000.0, 2000.0, 4000.0, 8000.0 })
    {
        LadderRig rig(0);
        rig.hz1 = f;
        rig.set({ 0, 0, positionForCutoff(fc), 0, 0, 0, 0, 0 });
        rig.runSeconds(0.2);
        // The drift moves the cutoff by a few hertz at most; the output tap is the second stage.
        const double expected = std::pow(onePoleMagnitude(f, fc + 1.0, rig.rate()), 2.0) * dcBlockers(f, rig.rate());
        EXPECT_NEAR(toDb(gainAt(rig, f)), toDb(expected), 0.1) << f << " Hz";
    }
}

TEST(Ladder, HighPassAsComputed)
{
    // The first stage takes its difference from the unsaturated input: with the saturator's small-
    // signal gain of 2 that stage is an all-pass, the second a one-pole high-pass, and the half-
    // level input stage leaves a pass band at -6 dB.
    ScopedFlushDenormals ftz;
    const double fc = 1000.0;
    for (double f : { 125.0, 500.0, 1000.0, 2000.0, 8000.0 })
    {
        LadderRig rig(1);
        rig.hz1 = f;
        rig.set({ 0, 0, positionForCutoff(fc), 0, 0, 0, 0, 0 });
        rig.runSeconds(0.2);
        const double low = onePoleMagnitude(f, fc + 1.0, rig.rate());
        const double expected = 0.5 * std::sqrt(1.0 - low * low) * dcBlockers(f, rig.rate());
        EXPECT_NEAR(toDb(gainAt(rig, f)), toDb(expected), 0.1) << f << " Hz";
    }
}

TEST(Ladder, SelfOscillationSetsInBetweenRegenSevenTenthsAndThreeQuarters)
{
    ScopedFlushDenormals ftz;
    const double fc = 1000.0;
    // Small-signal loop gain is 2 x 0.9 regen^2 (saturator gain 2, four stages at -45 degrees
    // each giving 1/4): it passes 1 at regen 0.745. Just above, the saturators hold a small tone.
    const struct
    {
        int mode;
        float regen;
        bool oscillates;
        double minPeak;
    } cases[] = {
        { 0, 0.5f, false, 0.0 }, { 0, 0.7f, false, 0.0 }, { 0, 0.75f, true, 0.05 }, { 0, 0.8f, true, 0.5 },
        { 0, 1.0f, true, 0.5 },  { 0, 4.0f, true, 0.5 }, // above the ceiling acts as 1.0
        { 1, 0.74f, false, 0.0 }, { 1, 4.0f, false, 0.0 }, // high-pass ceiling
    };
    for (const auto& c : cases)
    {
        LadderRig rig(c.mode);
        rig.set({ 0, 0, positionForCutoff(fc), 0, c.regen, 0, 0, 0 });
        rig.runSeconds(2.0);
        const auto tail = rig.lane(0, 0, rig.frames() - static_cast<size_t>(0.1 * rig.rate()));
        ASSERT_TRUE(allFinite(tail));
        if (c.oscillates)
        {
            // Started by the injected noise alone, held by the saturators.
            EXPECT_GT(peak(tail), c.minPeak) << "regen " << c.regen;
            EXPECT_LT(peak(tail), 0.9) << "regen " << c.regen;
            EXPECT_NEAR(zeroCrossingFrequency(tail, rig.rate()), fc, 0.1 * fc) << "regen " << c.regen;
        }
        else
        {
            EXPECT_LT(rms(tail), 1e-3) << "mode " << c.mode << " regen " << c.regen;
        }
    }
}

TEST(Ladder, TwoFiltersShareTheLanesWithoutCrosstalk)
{
    ScopedFlushDenormals ftz;
    LadderRig rig(0);
    rig.hz1 = 300.0; // filter 1 only, in lanes 0 and 2
    rig.set({ 0, 0, positionForCutoff(2000.0), positionForCutoff(2000.0), 0, 0, 0, 0 });
    rig.runSeconds(0.2);
    const size_t settle = static_cast<size_t>(0.05 * rig.rate());
    for (int lane : { 1, 3 })
    {
        EXPECT_EQ(peak(rig.lane(0, lane)), 0.0) << "out1 lane " << lane;
        EXPECT_EQ(peak(rig.lane(1, lane)), 0.0) << "out2 lane " << lane;
    }
    EXPECT_NEAR(gainAt(rig, 300.0, 0), 1.0, 0.05);
    EXPECT_NEAR(gainAt(rig, 300.0, 2), 1.0, 0.05);
    // Filter 2 hears only the injected noise: near silence, but not exactly zero.
    const auto quiet = rig.lane(1, 0, settle);
    EXPECT_LT(peak(quiet), 1e-3);
    EXPECT_GT(peak(quiet), 0.0);

    LadderRig second(0);
    second.hz2 = 300.0; // filter 2 only, lane 0 of in2
    second.set({ 0, 0, positionForCutoff(2000.0), positionForCutoff(2000.0), 0, 0, 0, 0 });
    second.runSeconds(0.2);
    EXPECT_NEAR(gainAt(second, 300.0, 0, 1), 1.0, 0.05);
    EXPECT_LT(peak(second.lane(0, 0, settle)), 1e-3);
}

TEST(Ladder, CutoffNoteFromPositionBoundsAndControl)
{
    ScopedFlushDenormals ftz;
    const struct
    {
        float position;
        float control;
        float note;
    } cases[] = {
        { 0.0f, 0.0f, kLadderLo - 6.0f },
        { 1.0f, 0.0f, kLadderHi - 6.0f },
        { -3.0f, 0.0f, kLadderLo - 6.0f },        // clamped before the control offset
        { 2.0f, 1.0f, kLadderHi + 15.0f - 6.0f }, // the control moves past the bound
        { 0.5f, -1.0f, kLadderLo + 0.5f * (kLadderHi - kLadderLo) - 15.0f - 6.0f },
    };
    for (const auto& c : cases)
    {
        LadderRig rig(0);
        rig.set({ 0, 0, c.position, 0, 0, 0, c.control, 0 });
        rig.run(128);
        EXPECT_NEAR(rig.node->cachedNote[0], c.note, 1e-4f) << c.position << ", " << c.control;
        EXPECT_NEAR(rig.node->cachedCutoffHz[0], noteZeroFrequency * std::exp(semitoneLogStep * c.note),
                    1e-4 * rig.node->cachedCutoffHz[0]);
    }
}

TEST(Ladder, RangeSelectorWhenABoundIsZero)
{
    ScopedFlushDenormals ftz;
    const struct
    {
        float range;
        float lo;
    } cases[] = { { 0.0f, -36.376316f }, { 1.0f, -12.376317f }, { 2.0f, 11.623683f } };
    for (const auto& c : cases)
    {
        LadderRig rig(0, 0.0f, 0.0f);
        rig.port(VCFDualNode::range)->connect(rig.source->out(6)); // control1's generator feeds "range"
        rig.port(VCFDualNode::control1)->disconnectAll();
        rig.set({ 0, 0, 0, 0, 0, 0, c.range, 0 });
        rig.run(128);
        EXPECT_FLOAT_EQ(rig.node->cachedNote[0], c.lo - 6.0f) << "range " << c.range;
    }

    // Any other range leaves out1 with its previous samples; the lane unpacking still runs.
    LadderRig rig(0, 0.0f, 0.0f);
    rig.port(VCFDualNode::range)->connect(rig.source->out(6));
    rig.port(VCFDualNode::control1)->disconnectAll();
    rig.hz1 = 500.0;
    rig.set({ 0, 0, 0.5f, 0.5f, 0, 0, 1.0f, 0 });
    rig.run(128);
    const Float4 last = rig.port(VCFDualNode::out1)->buffer[100];
    rig.values[6] = 3.0f;
    rig.set(rig.values);
    rig.run(128);
    const Float4 held = rig.port(VCFDualNode::out1)->buffer[100];
    EXPECT_EQ(held[0], last[0]);
    EXPECT_EQ(held[2], last[2]);
    EXPECT_EQ(rig.port(VCFDualNode::out2)->buffer[100][0], 0.0f);
}

TEST(Ladder, NaNControlRecoversOnceValid)
{
    ScopedFlushDenormals ftz;
    LadderRig rig(0);
    rig.hz1 = 300.0;
    rig.set({ 0, 0, positionForCutoff(2000.0), 0, 0, 0, std::numeric_limits<float>::quiet_NaN(), 0 });
    rig.run(256);
    EXPECT_TRUE(allFinite(rig.lane(0, 0)));
    rig.clearCapture();
    rig.values[6] = 0.0f;
    rig.set(rig.values);
    rig.runSeconds(0.2);
    EXPECT_NEAR(gainAt(rig, 300.0), 1.0, 0.05);
}

TEST(Ladder, StaysFiniteAndBoundedUnderExtremeModulation)
{
    ScopedFlushDenormals ftz;
    // Lowest and highest host rates: at 8 kHz the top cutoff lies far above the oversampled Nyquist.
    for (double hostRate : { 8000.0, 44100.0, 384000.0 })
    for (int mode : { 0, 1 })
    {
        SCOPED_TRACE(hostRate);
        LadderRig rig(mode, kLadderLo, kLadderHi, hostRate);
        std::mt19937 rng(11 + mode);
        std::uniform_real_distribution<float> wide(-4.0f, 4.0f);
        const double osr = rig.rate();
        rig.generate([&](int port, int64_t frame) {
            switch (port)
            {
            case 0:
            case 1: return Float4(frame % 300 < 150 ? 8.0f : -8.0f, sineAt(20.0, 3000.0, frame, osr), 0.0f, 1.0f);
            case 4:
            case 5: return Float4(wide(rng), 1.0f, wide(rng), 0.9f); // regen
            default: return Float4(wide(rng), wide(rng), wide(rng), wide(rng)); // positions and controls
            }
        });
        rig.runSeconds(hostRate > 100000.0 ? 0.25 : 1.0);
        for (int output : { 0, 1 })
            for (int lane : { 0, 2 })
            {
                const auto y = rig.lane(output, lane);
                ASSERT_TRUE(allFinite(y)) << "mode " << mode;
                // The output shaper peaks at 0.884; the DC blocker can at most double a step.
                EXPECT_LT(peak(y), 1.8) << "mode " << mode << " output " << output << " lane " << lane;
            }
    }
}

namespace
{
bool ladderSameDrift(const DriftGenerator& a, const DriftGenerator& b)
{
    return sameBits(a.phase, b.phase) && sameBits(a.target, b.target) && sameBits(a.value, b.value);
}
} // namespace

// The frame loop takes shortcuts with the cutoff wander and the noise (draws counted and skipped,
// one noise lane stepped for four). Over many wraps, the states must stay those of the plain steps.
TEST(Ladder, WanderAndNoiseKeepThePlainStepsStates)
{
    struct Case
    {
        const char* name;
        bool mixedNoiseLanes;
    };
    for (const Case& c : { Case { "noise lanes alike", false }, Case { "noise lanes apart", true } })
    {
        SCOPED_TRACE(c.name);
        LadderRig rig(0);
        rig.hz1 = 300.0;
        rig.set({ 0.0f, 0.0f, 0.5f, 0.4f, 0.6f, 0.7f, 0.1f, 0.2f });
        VCFDualNode& node = *rig.node;
        if (c.mixedNoiseLanes)
            node.noiseSeed = Int4(11, -7, 123456789, 5);

        const EngineTiming& timing = rig.graph.timing;
        DriftGenerator slow = node.cutoffDrift1, fast = node.cutoffDrift2;
        Int4 random = node.driftRandom.load();
        Int4 noise = node.noiseSeed;

        rig.run(11025); // a quarter second: dozens of wraps of the fast wander
        const int frames = static_cast<int>(rig.frames());
        ASSERT_GT(frames, 40000);

        const float hostRate = timing.sampleRate;
        slow.rate = Float4(1.0f);
        slow.coefficient = std::exp(-1.0f / (0.9999f * hostRate));
        fast.rate = Float4(90.0f);
        fast.coefficient = std::exp(-1.0f / (0.07874f * hostRate));
        int wraps = 0;
        for (int i = 0; i < frames; ++i)
        {
            const Float4 before = fast.phase;
            stepDriftPair(fast, slow, timing.oversampledRateInverse, random);
            wraps += anyLane(fast.phase < before) ? 1 : 0; // a wrap takes 2 off the phase
            lcgNext(noise);
        }
        EXPECT_GT(wraps, 10);
        EXPECT_TRUE(ladderSameDrift(node.cutoffDrift1, slow));
        EXPECT_TRUE(ladderSameDrift(node.cutoffDrift2, fast));
        EXPECT_TRUE(sameBits(asFloat4(node.driftRandom.load()), asFloat4(random)));
        EXPECT_TRUE(sameBits(asFloat4(node.noiseSeed), asFloat4(noise)));
    }
}
