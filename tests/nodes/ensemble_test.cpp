#include "nodes/ensemble.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "support/measure.h"

using namespace velmora;

namespace
{
struct Built
{
    EnsembleSettings settings;
    EnsembleModel model;
    explicit Built(float fs0 = 44100.0f) { model.build(settings, fs0); }
};

// Frame index of the centre of mass of |x| (the delay of a smeared impulse).
double energyCentre(const std::vector<float>& x)
{
    double sum = 0.0, weighted = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        sum += x[i] * x[i];
        weighted += double(i) * x[i] * x[i];
    }
    return weighted / sum;
}
} // namespace

TEST(Ensemble, BuildValuesAt44k1)
{
    Built b;
    const EnsembleModel& m = b.model;
    EXPECT_NEAR(m.centerDelay, 0.00528 * 44100, 0.01);                 // 232.85 frames
    EXPECT_NEAR(m.delaySwing, (0.00912 - 0.00528) * 44100, 0.01);     // 169.34 frames
    EXPECT_NEAR(m.inputCoefficient, 0.672f, 1e-5f);
    EXPECT_NEAR(m.positionCoefficient, 0.028132f, 1e-5f);
    EXPECT_EQ(m.lineA.length(), 530u);
    EXPECT_EQ(m.lineB.length(), 530u);
    EXPECT_EQ(m.lineA.config().appliedKind, kInterpolateHermite);
    EXPECT_EQ(m.lfoPhase, 0.0f);
    // The high-rate branch of the input coefficient.
    Built fast(96000.0f);
    EXPECT_NEAR(fast.model.inputCoefficient, 33290.0f / 96000.0f + 0.029f, 1e-6f);
    EXPECT_EQ(fast.model.lineA.length(), 1153u);  // lround(1152) + 1
}

TEST(Ensemble, UpdateSetsBlendGainsAndKeepsTimesForUnknownModes)
{
    Built b;
    b.settings.width = 0.5f;
    b.settings.rate = 3.0f;
    b.model.update(b.settings);
    EXPECT_FLOAT_EQ(b.model.weightDirect, 0.75f);
    EXPECT_FLOAT_EQ(b.model.weightCross, 0.25f);
    EXPECT_FLOAT_EQ(b.model.widthGain, 1.5f);
    EXPECT_FLOAT_EQ(b.model.mainGain, 1.2f);
    EXPECT_FLOAT_EQ(b.model.bleedGain, 0.2f);
    EXPECT_FLOAT_EQ(b.model.lfoIncrement, 3.0f / (2.0f * 44100.0f));

    b.settings.mode = 0;
    b.settings.variant = 4;
    b.model.update(b.settings);
    EXPECT_NEAR(b.model.centerDelay, 0.00408 * 44100, 0.01);
    for (int mode : { 2, -1 })
    {
        b.settings.mode = mode;
        b.settings.variant = 1;
        b.model.update(b.settings);
        EXPECT_NEAR(b.model.centerDelay, 0.00408 * 44100, 0.01) << mode;
    }
    b.settings.mode = 1;
    b.settings.variant = 57;  // outside the table: keeps the times too
    b.model.update(b.settings);
    EXPECT_NEAR(b.model.centerDelay, 0.00408 * 44100, 0.01);
}

TEST(Ensemble, DcGainThroughConditioningCrossFeedAndShelves)
{
    // DC: the conditioning doubles it, the low shelf gives 1.259 x 0.5, the high shelf 1.
    struct Case
    {
        float width, xA, xB, outA, outB;
    };
    const float shelf = 2.0f * 1.259f * 0.5f * 0.4f;  // per unit read-out, level 0.4
    for (Case c : { Case { 1.0f, 1.0f, 1.0f, shelf * 1.0f, shelf * 1.0f },
                    Case { 1.0f, 1.0f, 0.0f, shelf * 1.2f, shelf * -0.2f },
                    Case { 0.0f, 1.0f, 0.0f, shelf * 1.0f, shelf * 1.0f } })
    {
        Built b;
        b.settings.width = c.width;
        b.model.update(b.settings);
        EnsembleModel::Output out {};
        for (int i = 0; i < 60000; ++i)
            out = b.model.processFrame(c.xA, c.xB);
        EXPECT_NEAR(out.a, c.outA, 2e-3f) << c.width << " " << c.xB;
        EXPECT_NEAR(out.b, c.outB, 2e-3f) << c.width << " " << c.xB;
    }
}

TEST(Ensemble, StillLfoGivesCounterPhaseFixedDelays)
{
    Built b;
    b.settings.rate = 0.0f;
    b.model.update(b.settings);
    for (int i = 0; i < 2000; ++i)
        b.model.processFrame(0.0f, 0.0f);
    // Phase 0: side A sits at the shortest delay, side B at the longest.
    EXPECT_NEAR(b.model.positionA, b.model.centerDelay, 1e-3);
    EXPECT_NEAR(b.model.positionB, b.model.centerDelay + b.model.delaySwing, 1e-3);

    // An impulse into one side comes out of that side after its line's delay (kind 2 reads
    // the position behind the newest sample, which is the previous frame's input) plus a
    // few frames of smear from the input conditioning.
    EnsembleModel onlyA = b.model, onlyB = b.model;
    std::vector<float> a(1000), bOut(1000);
    for (size_t i = 0; i < a.size(); ++i)
    {
        a[i] = onlyA.processFrame(i == 0 ? 1.0f : 0.0f, 0.0f).a;
        bOut[i] = onlyB.processFrame(0.0f, i == 0 ? 1.0f : 0.0f).b;
    }
    EXPECT_GT(energyCentre(a), 233.85);
    EXPECT_LT(energyCentre(a), 245.0);
    EXPECT_GT(energyCentre(bOut), 403.19);
    EXPECT_LT(energyCentre(bOut), 415.0);
}

TEST(Ensemble, LevelZeroIsSilentAndFastRatesStayBounded)
{
    Built b;
    b.settings.level = 0.0f;
    b.model.update(b.settings);
    for (int i = 0; i < 3000; ++i)
    {
        const auto out = b.model.processFrame(std::sin(i * 0.05f), std::cos(i * 0.03f));
        ASSERT_EQ(out.a, 0.0f);
        ASSERT_EQ(out.b, 0.0f);
    }
    for (float rate : { 1e7f, INFINITY, std::nanf(""), -5.0f })
    {
        Built fast;
        fast.settings.rate = rate;
        fast.model.update(fast.settings);
        for (int i = 0; i < 3000; ++i)
        {
            const auto out = fast.model.processFrame(std::sin(i * 0.05f), 0.5f);
            ASSERT_TRUE(std::isfinite(out.a) && std::isfinite(out.b)) << rate;
            ASSERT_LE(std::fabs(fast.model.lfoPhase), 1.0f) << rate;
        }
    }
}

// The block path runs both sides in one vector, and reads pairs of frames together where it
// can; frame by frame is the reference. Cases reach the line's wrap, reads clamped to either
// end of the line, reads that sweep across the newest samples (where a pair must read frame by
// frame), sides with their own shelf coefficients, and odd block lengths.
TEST(Ensemble, BlockGivesTheFrameByFrameBitsAndState)
{
    struct Case
    {
        float fs0, width, level, rate;
        bool moveCenter;
        float centerDelay;  // frames, when moveCenter
        bool ownShelfB;
    };
    const Case cases[] = {
        { 44100.0f, 1.0f, 0.4f, 1.0f, false, 0.0f, false },     // as built
        { 96000.0f, 0.3f, 1.0f, 7.5f, false, 0.0f, true },      // sides with their own coefficients
        { 44100.0f, 0.0f, 0.8f, 400.0f, true, 600.0f, false },  // reads past the line clamp to its end
        { 48000.0f, 0.7f, 0.5f, 3.0f, true, -300.0f, false },   // and before it to the newest sample
        { 48000.0f, 0.6f, 0.9f, 5.0f, true, 0.5f, false },      // one side sweeps out from the newest samples
    };
    const int blocks[] = { 1, 7, 128, 37, 512, 3, 256, 1101 };  // the last one longer than a block
    for (const Case& c : cases)
    {
        Built frame(c.fs0), block(c.fs0);
        for (Built* b : { &frame, &block })
        {
            b->settings.width = c.width;
            b->settings.level = c.level;
            b->settings.rate = c.rate;
            b->model.update(b->settings);
            if (c.moveCenter)
                b->model.centerDelay = c.centerDelay;
            if (c.ownShelfB)
            {
                b->model.lowShelfB.b0 *= 0.75f;
                b->model.highShelfB.a1 *= 0.5f;
            }
        }
        std::vector<Float4> in(1101), wet(1101);
        int64_t t = 0;
        for (int round = 0; round < 6; ++round)
            for (int frames : blocks)
            {
                for (int i = 0; i < frames; ++i, ++t)
                    in[size_t(i)] = Float4(std::sin(0.031f * float(t)) * 3.0f, std::cos(0.017f * float(t)), 5.0f, -7.0f);
                block.model.processBlock(in.data(), wet.data(), frames);
                for (int i = 0; i < frames; ++i)
                {
                    const auto y = frame.model.processFrame(in[size_t(i)][0], in[size_t(i)][1]);
                    ASSERT_TRUE(sameBits(wet[size_t(i)], Float4(y.a, y.b, 0.0f, 0.0f)))
                        << "fs " << c.fs0 << " frame " << t - frames + i;
                }
            }
        const EnsembleModel &a = frame.model, &b = block.model;
        EXPECT_EQ(std::memcmp(&a.lfoPhase, &b.lfoPhase, sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(a.inputStagesA, b.inputStagesA, sizeof(a.inputStagesA)), 0);
        EXPECT_EQ(std::memcmp(a.inputStagesB, b.inputStagesB, sizeof(a.inputStagesB)), 0);
        EXPECT_EQ(a.positionA, b.positionA);
        EXPECT_EQ(a.positionB, b.positionB);
        EXPECT_EQ(a.lowShelfB.w1, b.lowShelfB.w1);
        EXPECT_EQ(a.highShelfA.w2, b.highShelfA.w2);
        EXPECT_EQ(a.lineA.writePos, b.lineA.writePos);
        EXPECT_EQ(a.lineA.data, b.lineA.data);
        EXPECT_EQ(a.lineB.data, b.lineB.data);
    }
}
