/*
 * Pins the numeric rules behind parameters: the knob curve and its inverse, decibel and tuning
 * conversions, the fields a descriptor keeps, and lookup in a table of modulation endpoints.
 * Several tests put input and expected result side by side in small tables. Edge values such as
 * NaN, zero, negative and huge input must give a defined result.
 */
#include "engine/param_descriptors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmora;

TEST(ValueCurves, KnobCurveAndInverse)
{
    struct Row
    {
        float x;
        float y;
        // At x = 0.01 the straight segment gives 0.000109645807 and the power formula
        // 0.00010964782. The tolerance of 1e-11 in that row tells them apart, so 0.01 itself has
        // to belong to the segment.
        float tolerance;
    };
    // 10^(4x) * 1e-4 above the knee, the straight segment x * 0.0109645807 below it.
    const Row rows[] = {
        { 0.0f, 0.0f, 0.0f },
        { -0.5f, 0.0f, 0.0f },
        { 0.01f, 0.00010964581f, 1e-11f },
        { 0.5f, 0.01f, 1e-8f },
        { 0.75f, 0.1f, 1e-7f },
        { 1.0f, 1.0f, 1e-6f },
    };
    for (const Row& r : rows)
        EXPECT_NEAR(knobCurve(r.x), r.y, r.tolerance) << r.x;
    EXPECT_EQ(knobCurve(std::numeric_limits<float>::quiet_NaN()), 0.0f);

    // Round trip on both sides of the knee. The allowance is 2e-6 up to x = 0.1 and then grows
    // with x, to 2e-5 at x = 1.
    for (float x : { 0.001f, 0.0100002f, 0.0101f, 0.02f, 0.25f, 0.5f, 0.9f, 1.0f })
        EXPECT_NEAR(knobCurveInverse(knobCurve(x)), x, 2e-6f * std::max(1.0f, x * 10.0f)) << x;
    EXPECT_EQ(knobCurveInverse(-0.1f), 0.0f);
    EXPECT_EQ(knobCurveInverse(0.0f), 0.0f);
}

TEST(ValueCurves, DecibelsAndTuningNote)
{
    EXPECT_EQ(dbToGain(0.0f), 1.0f);
    EXPECT_NEAR(dbToGain(-6.0f), 0.50118726f, 1e-7f);
    EXPECT_NEAR(dbToGain(20.0f), 10.0f, 1e-5f);

    struct Row
    {
        float hz;
        float note;
    };
    // 12 * log2(440 / f) + 69: an octave up is twelve lower; held to 0..127.
    const Row rows[] = { { 440.0f, 69.0f }, { 880.0f, 57.0f }, { 220.0f, 81.0f },
                         { 1.0f, 127.0f },  { 100000.0f, 0.0f } };
    // At 1 Hz the formula gives about 174.4 and at 100000 Hz about -24.9, so the last two rows
    // test the limits.
    for (const Row& r : rows)
        EXPECT_NEAR(tuningNote(r.hz), r.note, 1e-4f) << r.hz;
    EXPECT_EQ(tuningNote(123.0f, 440.0f), 69.0f); // the first argument is ignored
    EXPECT_EQ(tuningNote(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(tuningNote(0.0f), 127.0f);
}

TEST(ParamDescriptors, KindsKeepTheirFields)
{
    FloatParamDescriptor f(
        "synth1LowPassCutoff", "Synth 1 Low Pass Cutoff", 40, 41, 42, 0.0f, 1.0f, 0.5f,
        [](float v, int) { return std::to_string(v); }, [](const std::string& s) { return std::stof(s); },
        [](Sugar*, float v) { return v * 2.0f; });
    EXPECT_EQ(f.kind, ParamDescriptorKind::Float);
    EXPECT_EQ(f.id, "synth1LowPassCutoff");
    EXPECT_EQ(f.displayName, "Synth 1 Low Pass Cutoff");
    EXPECT_EQ(f.nodeIndex, 40);
    EXPECT_EQ(f.outputPort, 41);
    EXPECT_EQ(f.destinationPort, 42);
    EXPECT_EQ(f.mapping(nullptr, 0.25f), 0.5f);

    SteppedParamDescriptor s("mode", "Mode", 1, 2, 3, 0.0f, 4.0f, 1.0f, 5, [](int v, int) { return std::to_string(v); },
                             [](const std::string& t) { return std::stoi(t); });
    EXPECT_EQ(s.kind, ParamDescriptorKind::Stepped);
    EXPECT_EQ(s.stepCount, 5);
}

TEST(ParamDescriptors, ToggleParserTruncatesTowardZero)
{
    // The parser below returns this variable and ignores its text, so one descriptor serves every
    // row.
    float parsed = 0.0f;
    ToggleParamDescriptor t("hold", "Hold", 1, 2, 3, true, [](int v, int) { return v ? "On" : "Off"; },
                            [&](const std::string&) { return parsed; });
    EXPECT_EQ(t.kind, ParamDescriptorKind::Toggle);
    EXPECT_TRUE(t.defaultOn);
    struct Row
    {
        float parsed;
        int value;
    };
    // A plain cast of NaN or 1e20 to int is undefined in C++; the descriptor must give 0 for NaN
    // and the nearest int limit beyond the range. The result is not reduced to 0 or 1.
    const Row rows[] = {
        { 0.9f, 0 },
        { -0.9f, 0 },
        { 1.0f, 1 },
        { 1.7f, 1 },
        { std::numeric_limits<float>::quiet_NaN(), 0 },
        { 1e20f, std::numeric_limits<int32_t>::max() },
        { -1e20f, std::numeric_limits<int32_t>::min() },
    };
    for (const Row& r : rows)
    {
        parsed = r.parsed;
        EXPECT_EQ(t.textToValue("x"), r.value) << r.parsed;
    }
}

TEST(ModEndpoints, EntryByIndex)
{
    const ModEndpoint table[] = { ModEndpoint("Global", "Velocity", 7, kModSourceGlobal, 1.0f, 0, 1),
                                  ModEndpoint("CV", "Constant", kModConstantPort, kModSourceCv, 1.0f, 0, 0),
                                  ModEndpoint() };
    EXPECT_EQ(endpointAt(table, 3, 0)->name, "Velocity");
    EXPECT_EQ(endpointAt(table, 3, 1)->port, kModConstantPort);
    // An empty entry inside the table is a real pointer with isEmpty() true; nullptr is kept for
    // an index outside 0..2.
    EXPECT_TRUE(endpointAt(table, 3, 2)->isEmpty());
    EXPECT_EQ(endpointAt(table, 3, 2)->port, kModEmptyPort);
    EXPECT_EQ(endpointAt(table, 3, 3), nullptr);
    EXPECT_EQ(endpointAt(table, 3, -1), nullptr);
    EXPECT_EQ(endpointAt(nullptr, 0, 0), nullptr);
}
