/*
 * Pins the curves that turn a 0 to 1 control position into a gain, frequency, rate, time or glide
 * coefficient, and the inverses that turn such values back into positions. Expected values are
 * written out or computed independently in the test. Exact comparisons mark clamped ends and
 * special inputs; tolerances cover rounding and interpolation elsewhere.
 */
#include <gtest/gtest.h>

#include "instrument/curves.h"

#include <cmath>

using namespace velmora;

TEST(Curves, MappingCurves)
{
    EXPECT_FLOAT_EQ(levelCurve(0.5f), 0.25f);
    EXPECT_NEAR(levelCurve(0.707f), 0.4998f, 1e-4f);
    EXPECT_FLOAT_EQ(effectHpfCurve(0.25f), 0.5f);

    // Glide: one-pole coefficient for 1 ms and 1 s at 4 x 44.1 kHz.
    const float rate = 4.0f * 44100.0f;
    EXPECT_NEAR(glideCoefficient(0.0f, rate), 1.0 - std::exp(-1.0 / (0.001 * 176400.0)), 1e-6);
    // The coefficient here is only about 5.7e-6, so the 1e-6 tolerance of the line above would let
    // an error of some 18 % pass.
    EXPECT_NEAR(glideCoefficient(1.0f, rate), 1.0 - std::exp(-1.0 / 176400.0), 1e-8);
    EXPECT_NEAR(glideCoefficient(0.0f, 4.0f * 48000.0f), 0.0052f, 1e-4f);

    // A zero tolerance demands exact silence, which therefore reaches slightly above position 0.
    const struct { float x, gain, tol; } volume[] = {
        { 0.0f, 0.0f, 0.0f }, { 0.000009f, 0.0f, 0.0f }, { 0.25f, 0.0353f, 5e-4f },
        { 0.5f, 0.1332f, 5e-4f }, { 0.75f, 0.5f, 1e-6f }, { 1.0f, 2.0f, 1e-6f },
    };
    for (const auto& c : volume)
        EXPECT_NEAR(masterVolumeCurve(c.x), c.gain, c.tol) << c.x;
    EXPECT_NEAR(masterVolumeCurve(0.7499f), 0.5f, 1e-3f); // continuous at the joint
    EXPECT_EQ(masterVolumeCurve(NAN), 0.0f);
}

TEST(Curves, FrequencyCurves)
{
    EXPECT_NEAR(noteRangeToHertz(0.0f, kCutoffRange), 16.0f, 0.01f);
    // Equal steps are equal frequency ratios, so the middle is the geometric mean: sqrt(16 *
    // 20000) = 565.7.
    EXPECT_NEAR(noteRangeToHertz(0.5f, kCutoffRange), 565.7f, 0.5f);
    EXPECT_NEAR(noteRangeToHertz(1.0f, kCutoffRange), 20000.0f, 20.0f);
    EXPECT_NEAR(hertzToNoteRange(440.0f, kCutoffRange), 0.4648f, 1e-3f);
    // This inverse does not clamp: 5 Hz lies below the 16 Hz bottom and gives a negative position,
    // and 0 Hz below gives a non-finite one, so callers must bound the result themselves.
    EXPECT_LT(hertzToNoteRange(5.0f, kCutoffRange), 0.0f);
    EXPECT_NEAR(noteRangeToHertz(1.0f, kSubCutoffRange), 8000.0f, 10.0f);
    EXPECT_NEAR(noteRangeToHertz(0.0f, kEffectHpfRange), 40.0f, 0.05f);
    EXPECT_NEAR(noteRangeToHertz(1.0f, kEffectHpfRange), 2000.0f, 3.0f);
    EXPECT_FALSE(std::isfinite(hertzToNoteRange(0.0f, kCutoffRange)));
    // Round trip across the range.
    for (float x = 0.05f; x < 1.0f; x += 0.1f)
        EXPECT_NEAR(hertzToNoteRange(noteRangeToHertz(x, kCutoffRange), kCutoffRange), x, 1e-4f);
}

TEST(Curves, RateCurve)
{
    EXPECT_FLOAT_EQ(rateToHertz(0.0f), 0.05f);
    EXPECT_NEAR(rateToHertz(1.0f), 49.945905f, 1e-4f);
    EXPECT_NEAR(hertzToRate(1.0f), 0.5314f, 1e-3f);
    // Unlike hertzToNoteRange, this inverse clamps to 0 and 1, even for 0 Hz.
    EXPECT_EQ(hertzToRate(0.05f), 0.0f);
    EXPECT_EQ(hertzToRate(0.0f), 0.0f);
    EXPECT_EQ(hertzToRate(100.0f), 1.0f);
}

TEST(Curves, TimeCurves)
{
    EXPECT_NEAR(attackTime(0.3f), 0.175f, 1e-6f);
    EXPECT_NEAR(attackTimeInverse(0.175f), 0.3f, 1e-6f);
    EXPECT_NEAR(attackTimeInverse(0.05f), 0.1f, 1e-6f);
    EXPECT_EQ(attackTimeInverse(20.0f), 1.0f);
    EXPECT_NEAR(decayTime(0.0f), 0.01f, 1e-7f);
    EXPECT_NEAR(decayTime(0.77f), 30.0f, 1e-3f);
    EXPECT_NEAR(decayTimeInverse(0.1f), 0.154f, 1e-6f);
    EXPECT_EQ(decayTimeInverse(0.005f), 0.0f);
    // Decay tops out at position 0.77 (30 s), so longer times return 0.77 rather than 1.
    EXPECT_NEAR(decayTimeInverse(60.0f), 0.77f, 1e-7f);
    EXPECT_EQ(timeTableLookup(-1.0f, kAttackTimeTable), 0.0f); // never indexes before the table
    EXPECT_EQ(timeTableLookup(NAN, kAttackTimeTable), 0.0f);

    EXPECT_NEAR(compAttackTime(0.0f), 0.01f, 1e-7f);
    EXPECT_NEAR(compAttackTime(1.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(compAttackTime(0.5f), 0.185f, 1e-3f);
    EXPECT_EQ(compAttackTimeInverse(0.01f), 0.0f);

    // The displayed level is separate from the applied gain: at 0.5 masterVolumeCurve gives
    // 0.1332, about -17.5 dB. Both readings here fit 20 * log10(4 * x^4).
    EXPECT_NEAR(masterVolumeDisplayDb(0.5f), -12.04f, 0.01f);
    EXPECT_NEAR(masterVolumeDisplayInverse(masterVolumeDisplayDb(0.5f)), 0.5f, 1e-5f);
    EXPECT_NEAR(masterVolumeDisplayDb(0.7071f), 0.0f, 0.01f);
}
