/*
 * Exercises the per-voice expression state that four lanes share in one group: trigger and release
 * flags, velocities, and smoothers for pitch, key tracking, pressure and the third dimension.
 * Calls on a voice set flags and smoother targets for its lane; stepping the smoothers then moves
 * the current values, one step per oversampled frame. The group reads its rate through a pointer
 * to a timing object, which therefore has to exist first and outlive the stepping. Expected values
 * follow from the one-pole rule that a step of coefficient c leaves 1 - c of the remaining
 * distance.
 */
#include "nodes/voice_expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace velmora;

namespace
{
struct Timing
{
    explicit Timing(float sampleRate = 44100.0f)
    {
        t.sampleRate = sampleRate;
        t.hostBlockSize = 128;
        // The fields have to be in place before update(), since the tests read the derived
        // oversampledRate afterwards.
        t.rateChanged = 1;
        t.update();
    }
    EngineTiming t;
};

// Steps every smoother once, as SynthNode does per frame.
void stepAll(ModularVoiceExpressionGroup& g)
{
    g.keyTrackingPitchSmoother.step();
    g.pitchSmoother.step();
    g.auxPitchSmoother.step();
    g.pressureSmoother.step();
    g.thirdDimensionSmoother.step();
}
} // namespace

TEST(VoiceExpression, FlagsWithinOneBlock)
{
    using Op = std::function<void(VoiceExpression&)>;
    const Op on = [](VoiceExpression& v) { v.noteOn(0, 60.0f, 0.5f, 0.0f, 0.0f, 0.0f, false); };
    const Op rel = [](VoiceExpression& v) { v.release(0.2f); };
    const Op leg = [](VoiceExpression& v) { v.legato(62.0f, 0.5f, 0.0f, 0.0f, 0.0f); };
    const Op off = [](VoiceExpression& v) { v.noteOff(0.2f); };
    struct Case
    {
        const char* name;
        std::vector<Op> ops;
        bool triggered, released;
    };
    // A release withdraws a trigger that has not been taken yet, but a noteOn keeps a pending
    // release, so the order of the two calls matters. Legato raises no flag of its own and leaves
    // a pending trigger alone. noteOff, unlike release, raises nothing.
    const Case cases[] = {
        { "noteOn", { on }, true, false },
        { "noteOn then release", { on, rel }, false, true },
        { "release then noteOn", { rel, on }, true, true },
        { "release", { rel }, false, true },
        { "legato", { leg }, false, false },
        { "noteOn then legato", { on, leg }, true, false },
        { "noteOff", { off }, false, false },
    };
    for (const Case& c : cases)
    {
        Timing timing;
        ModularVoiceExpressionGroup group(&timing.t, 48.0f);
        for (const Op& op : c.ops)
            op(group.voice(2));
        EXPECT_EQ(group.takeTriggered(2), c.triggered) << c.name;
        EXPECT_EQ(group.takeReleased(2), c.released) << c.name;
        EXPECT_FALSE(group.takeTriggered(2)) << "taking clears";
        EXPECT_FALSE(group.takeReleased(2));
        // The calls went to voice 2, so a flag on another lane would mean that state leaks between
        // voices.
        for (int lane : { 0, 1, 3 })
            EXPECT_FALSE(group.takeTriggered(lane) || group.takeReleased(lane)) << c.name;
    }
}

TEST(VoiceExpression, JumpMovesOnlyThatLanesMainAndAuxPitch)
{
    Timing timing;
    ModularVoiceExpressionGroup group(&timing.t, 48.0f);
    group.voice(1).noteOn(3, 60.0f, 1.0f, 0.0f, 0.0f, 0.0f, true);
    EXPECT_EQ(group.pitchSmoother.current[1], 60.0f);
    EXPECT_EQ(group.auxPitchSmoother.current[1], 60.0f);
    // The last argument of noteOn asks for the jump. Key tracking ignores it and glides at 0.05
    // per step, so the first step below takes it from 48 to 48 + 12 x 0.05 = 48.6.
    EXPECT_EQ(group.keyTrackingPitchSmoother.current[1], 48.0f) << "key tracking never jumps";
    stepAll(group);
    EXPECT_NEAR(group.keyTrackingPitchSmoother.current[1], 48.0f + 12.0f * 0.05f, 1e-4f);
    EXPECT_EQ(group.pitchSmoother.current[0], 48.0f) << "other lanes keep their pitch";
    EXPECT_EQ(group.pitchSmoother.target[0], 48.0f);
}

TEST(VoiceExpression, WithoutJumpTheGlideCoefficientDecides)
{
    for (float c : { 1.0f, 0.01f })
    {
        Timing timing;
        ModularVoiceExpressionGroup group(&timing.t, 48.0f);
        group.voice(0).noteOn(0, 60.0f, 1.0f, 0.0f, 0.0f, 0.0f, false);
        for (int i = 0; i < 100; ++i)
        {
            group.setPitchCoefficient(c);
            stepAll(group);
        }
        // After 100 steps, (1 - c)^100 of the 12-semitone leap is left. With c = 1 the pitch is at
        // 60 from the first step; with 0.01 about 4.4 remain, giving roughly 55.6.
        const float expected = 60.0f - 12.0f * std::pow(1.0f - c, 100.0f);
        EXPECT_NEAR(group.pitchSmoother.current[0], expected, 1e-3f) << c;
    }
}

// The glide ports carry the per-frame factor for the running rate (the glide curve computes it
// there): it is used as it is, not converted a second time, so a glide of time constant tau
// covers 1 - 1/e of its leap in tau at every rate; a later change of rate converts it.
TEST(VoiceExpression, GlideCoefficientAtTheRunningRateTakesItsTimeAtEveryRate)
{
    const double tau = 0.01;
    for (const float rate : { 22050.0f, 44100.0f, 96000.0f, 192000.0f })
    {
        SCOPED_TRACE(rate);
        Timing timing(rate);
        ModularVoiceExpressionGroup group(&timing.t, 48.0f);
        group.voice(0).noteOn(0, 60.0f, 1.0f, 0.0f, 0.0f, 0.0f, false);
        const double oversampled = timing.t.oversampledRate;
        const float c = float(1.0 - std::exp(-1.0 / (tau * oversampled)));
        // One time constant expressed in frames: at 44.1 kHz the oversampled rate is 176,400, so
        // 0.01 s is 1764 frames and c is about 0.00057.
        const int frames = int(std::lround(tau * oversampled));
        for (int i = 0; i < frames; ++i)
        {
            group.setPitchCoefficient(c);
            stepAll(group);
        }
        // The leap has 12 / e = 4.41 left, so the pitch should be near 55.59. The tolerance is 5
        // percent of that remainder, about 0.22.
        EXPECT_NEAR(group.pitchSmoother.current[0], 60.0 - 12.0 * std::exp(-1.0), 0.05 * 12.0 * std::exp(-1.0));

        // The host changes the rate: the glide under way keeps its time constant.
        Timing doubled(rate * 2.0f);
        // From here on setPitchCoefficient() is not called, because it would declare the factor
        // valid for the new rate. The plain steps must convert it themselves, and at double the
        // rate one time constant takes 2 x frames steps.
        group.pitchSmoother.timing = &doubled.t;
        const float before = group.pitchSmoother.current[0];
        for (int i = 0; i < 2 * frames; ++i)
            group.pitchSmoother.step();
        EXPECT_NEAR(group.pitchSmoother.current[0], 60.0 - (60.0 - before) * std::exp(-1.0),
                    0.05 * (60.0 - before) * std::exp(-1.0));
    }
}

TEST(VoiceExpression, ApplyRefusesIndicesThatAreNotVoices)
{
    Timing timing;
    ModularVoiceExpressionGroup group(&timing.t, 48.0f);
    int calls = 0;
    const auto count = [&](int, VoiceExpression*) { ++calls; };
    EXPECT_FALSE(group.apply(4, count));
    EXPECT_FALSE(group.apply(-1, count));
    // Index 0 is a valid voice, so here the refusal is due to the empty function alone.
    EXPECT_FALSE(group.apply(0, VoiceFunction()));
    EXPECT_EQ(calls, 0);
    int seen = -1;
    EXPECT_TRUE(group.apply(3, [&](int i, VoiceExpression* v) {
        seen = i;
        v->setVelocity(0.9f);
    }));
    EXPECT_EQ(seen, 3);
    EXPECT_FLOAT_EQ(group.velocity[3], 0.9f);
}

TEST(VoiceExpression, ReleaseAllLetsPressureAndThirdDimensionFallSmoothly)
{
    Timing timing;
    ModularVoiceExpressionGroup group(&timing.t, 48.0f);
    for (int i = 0; i < 4; ++i)
        group.voice(i).noteOn(i, 60.0f, 0.8f, 0.6f, 0.4f, 0.0f, false);
    // At 0.0005 per step, 40,000 steps are twenty time constants, which brings pressure and the
    // third dimension to their targets before the release.
    for (int i = 0; i < 40000; ++i)
        stepAll(group);
    group.releaseAll();
    for (int lane = 0; lane < 4; ++lane)
    {
        EXPECT_TRUE(group.takeReleased(lane));
        // The triggers of the four noteOn calls were never taken; the release has to clear them.
        EXPECT_FALSE(group.takeTriggered(lane));
        // The velocities are not smoothed and drop to 0 at once.
        EXPECT_EQ(group.velocity[lane], 0.0f);
        EXPECT_EQ(group.releaseVelocity[lane], 0.0f);
    }
    stepAll(group);
    // One step of 0.0005 at the reference rate: a glide, not a jump.
    EXPECT_NEAR(group.pressureSmoother.current[0], 0.6f * (1.0f - 0.0005f), 1e-5f);
    EXPECT_NEAR(group.thirdDimensionSmoother.current[3], 0.4f * (1.0f - 0.0005f), 1e-5f);
}

// 0.0005 per frame at 176.4 kHz is a time constant of 1 / (0.0005 x 176,400)
// = 11.3 ms; at 192 kHz the coefficient is converted to keep that time.
TEST(VoiceExpression, SmootherTimeConstantHoldsAtEveryRate)
{
    for (float rate : { 44100.0f, 48000.0f, 96000.0f })
    {
        Timing timing(rate);
        ModularVoiceExpressionGroup group(&timing.t, 48.0f);
        group.voice(0).setPressure(1.0f);
        const double tau = 1.0 / (0.0005 * 176400.0);
        // This is 2000 frames at 44.1 kHz and 2177 at 48 kHz. An unconverted 0.0005 would get too
        // far in the longer run.
        const int frames = static_cast<int>(std::lround(tau * timing.t.oversampledRate));
        for (int i = 0; i < frames; ++i)
            group.pressureSmoother.step();
        EXPECT_NEAR(group.pressureSmoother.current[0], 1.0 - std::exp(-1.0), 2e-3) << rate;
    }
}

TEST(VoiceExpression, GlideCoefficientIsKeptInsideTheStableRange)
{
    struct Case
    {
        float given, used;
    };
    // A step multiplies the remaining distance by 1 - c. With 3 that is -2 and with -0.5 it is
    // 1.5, so the value would run away from its target. NaN would stay in the value for good; it
    // becomes 1, which reaches the target in one step. Despite its name, timeConstant holds the
    // coefficient.
    const Case cases[] = { { std::numeric_limits<float>::quiet_NaN(), 1.0f }, { 3.0f, 1.0f }, { -0.5f, 0.0f },
                           { 0.25f, 0.25f } };
    for (const Case& c : cases)
    {
        Timing timing;
        VoiceSmoother s;
        s.init(&timing.t, Float4(0.0f), 0.05f);
        s.setCoefficient(c.given);
        EXPECT_EQ(s.timeConstant, c.used) << c.given;
    }
}
