/*
 * Checks a node that brings oversampled frames down to interleaved stereo at the host rate. Each
 * signal test feeds a generated input through a rig, runs a number of host frames and compares the
 * output with a closed-form value. At the usual factor that covers the interpolation weights,
 * settling, gain, latency and clamping. Factors 1, 2 and 8 are then forced to cover the paths that
 * do not interpolate with the four-phase table.
 */
#include "nodes/downsample.h"

#include "filters_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmora;
using namespace velmora::test;

namespace
{
// Switches the graph to another oversampling factor, as a changed engine would run it.
void setOversampling(Graph& g, int factor)
{
    g.timing.oversampling = factor;
    g.timing.blockFrames = 0; // forces the block sizes to be recomputed
    g.timing.rateChanged = 1;
    g.timing.update();
}

// Generator 0 feeds "in"; the graph's output is "out" (host rate).
struct DownSampleRig : FilterRig<DownSampleNode>
{
    DownSampleRig()
        : FilterRig<DownSampleNode>(2, { 0 }, {}, [](Graph* g, int first) { return new DownSampleNode(g, first); })
    {
        setOutputPort(1);
    }
};

std::vector<float> leftOf(const std::vector<float>& interleaved)
{
    std::vector<float> v;
    for (size_t i = 0; i < interleaved.size(); i += 2)
        v.push_back(interleaved[i]);
    return v;
}
} // namespace

TEST(DownSample, CatmullRomWeightsForFactorFour)
{
    TestGraph g;
    DownSampleNode node(&g, 0);
    const auto& table = node.getTable();
    ASSERT_EQ(table.phaseCount, 4);
    // Row j - 1 holds phase j; phase 0 is not checked. The weights are the Catmull-Rom cubic at t
    // = j / 4: for t = 0.25, w0 = -0.5t^3 + t^2 - 0.5t = -0.0703125. Row three mirrors row one
    // because t and 1 - t swap the taps' roles.
    const float expected[3][4] = {
        { -0.0703125f, 0.8671875f, 0.2265625f, -0.0234375f },
        { -0.0625f, 0.5625f, 0.5625f, -0.0625f },
        { -0.0234375f, 0.2265625f, 0.8671875f, -0.0703125f },
    };
    for (int j = 1; j < 4; ++j)
    {
        const auto& p = table.phases[j];
        EXPECT_FLOAT_EQ(p.w0, expected[j - 1][0]);
        EXPECT_FLOAT_EQ(p.w1, expected[j - 1][1]);
        EXPECT_FLOAT_EQ(p.w2, expected[j - 1][2]);
        EXPECT_FLOAT_EQ(p.w3, expected[j - 1][3]);
        // A sum of one is what lets a constant input pass at unity gain.
        EXPECT_FLOAT_EQ(p.w0 + p.w1 + p.w2 + p.w3, 1.0f);
        EXPECT_FLOAT_EQ(p.fraction, j / 4.0f);
    }
}

TEST(DownSample, ConstantSettlesFromTheFourthHostFrame)
{
    ScopedFlushDenormals ftz;
    DownSampleRig rig;
    rig.generate([](int, int64_t) { return Float4(0.4f); });
    const auto out = leftOf(rig.run(64));
    for (size_t i = 3; i < out.size(); ++i)
        ASSERT_NEAR(out[i], 0.4f, 1e-6f) << "host frame " << i;
    EXPECT_LT(out[0], 0.39f); // the histories start empty
}

TEST(DownSample, UnityGainAndOneHostFrameLatencyAtLowFrequency)
{
    ScopedFlushDenormals ftz;
    DownSampleRig rig;
    const double osr = rig.rate();
    for (double hz : { 50.0, 440.0, 2000.0 })
    {
        // A fresh rig gives each frequency empty histories; the outer rig only supplies the
        // oversampled rate.
        DownSampleRig r;
        r.generate([&](int, int64_t f) { return Float4(sineAt(0.5, hz, f, osr)); });
        const auto out = leftOf(r.run(8192));
        const double host = r.graph.timing.sampleRate;
        double maxErr = 0.0;
        for (size_t i = 16; i < out.size(); ++i)
        {
            // Host frame i carries the input at the start of the previous group.
            const double expected = 0.5 * std::sin(2.0 * std::numbers::pi * hz * (double(i) - 1.0) / host);
            maxErr = std::max(maxErr, std::fabs(out[i] - expected));
        }
        // The bound grows with frequency: about 2.2e-4 at 50 Hz, 4e-4 at 440 Hz and 1.1e-3 at 2000
        // Hz.
        EXPECT_LT(maxErr, 2e-4 * (hz / 440.0 + 1.0)) << hz << " Hz";
        EXPECT_NEAR(toneAmplitude(std::vector<float>(out.begin() + 16, out.end()), hz, host), 0.5, 0.005) << hz;
    }
}

TEST(DownSample, ClampsToUnitRangeAndNaNToMinusOne)
{
    ScopedFlushDenormals ftz;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        float in;
        float out;
    } cases[] = { { 3.0f, 1.0f }, { -3.0f, -1.0f }, { nan, -1.0f }, { 0.25f, 0.25f }, { -1.0f, -1.0f } };
    for (const auto& c : cases)
    {
        DownSampleRig rig;
        rig.generate([&](int, int64_t) { return Float4(c.in); });
        const auto out = rig.run(32);
        // The values are interleaved, so index 8 is host frame 4, past the start-up frames. Both
        // channels are checked.
        for (size_t i = 8; i < out.size(); ++i)
            ASSERT_EQ(out[i], c.out) << "input " << c.in << " value " << i;
    }
}

TEST(DownSample, FactorOneCopiesWithoutClamping)
{
    ScopedFlushDenormals ftz;
    DownSampleRig rig;
    setOversampling(rig.graph, 1);
    // Both driven lanes lie outside -1 to 1, so a clamp would show. The left one cycles through 3
    // to 9, which also exposes a dropped, repeated or delayed frame.
    rig.generate([](int, int64_t f) { return Float4(3.0f + static_cast<float>(f % 7), -2.0f, 0.0f, 0.0f); });
    const auto out = rig.run(300);
    int64_t frame = 0;
    for (size_t i = 0; i < out.size(); i += 2, ++frame)
    {
        ASSERT_EQ(out[i], 3.0f + static_cast<float>(frame % 7));
        ASSERT_EQ(out[i + 1], -2.0f);
    }
}

TEST(DownSample, FactorOtherThanThePhaseCountStaysInsideTheBlock)
{
    ScopedFlushDenormals ftz;
    for (int factor : { 2, 8 })
    {
        DownSampleRig rig;
        setOversampling(rig.graph, factor);
        rig.generate([](int, int64_t) { return Float4(0.3f); });
        const auto out = rig.run(512);
        // Unlike at factor four, the constant must be there from frame 0, with no settling.
        for (size_t i = 0; i < out.size(); i += 2)
            ASSERT_NEAR(out[i], 0.3f, 1e-6f) << "factor " << factor << " frame " << i / 2;
    }
}
