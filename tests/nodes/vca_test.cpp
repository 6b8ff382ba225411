/*
 * Renders an amplifier node and a two-pair stereo mixer node on scripted inputs and compares the
 * recorded outputs with values worked out by hand. The rigs wire generators to a node's inputs and
 * a recorder to its outputs. A test sets the rig's fields, calls apply() to install the generator
 * callback, runs some frames and reads captured by output, frame and lane. The mixer tests also
 * read the peak and correlation meters from the node, in one case from a second thread during
 * rendering.
 */
#include "nodes/vca.h"

#include "filters_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <thread>

using namespace velmora;
using namespace velmora::test;

namespace
{
// Generators: 0 in0, 1 in1, 2 curve, 3 fixedcv, 4 gain. Recorder: 0 out_neg, 1 out_pos.
struct VcaRig : FilterRig<VCANode>
{
    // Passing false for connectIn1 puts -1 in the port list, which leaves in1 without a source.
    // The base is built before the fields below receive their defaults, so the callback is
    // installed in the constructor body and not earlier.
    explicit VcaRig(int mode = 0, bool connectIn1 = true)
        : FilterRig<VCANode>(7, { VCANode::in0, connectIn1 ? VCANode::in1 : -1, VCANode::curve, VCANode::fixedcv,
                                  VCANode::gain },
                             { VCANode::outNeg, VCANode::outPos },
                             [mode](Graph* g, int first) { return new VCANode(g, "vca", first, mode); })
    {
        apply();
    }
    void apply()
    {
        // The callback holds this and looks the fields up when it is called. It must not outlive
        // the rig, and a copied rig would go on reading the fields of the original.
        generate([this](int port, int64_t frame) {
            switch (port)
            {
            case 0: return in0;
            case 1: return in1;
            case 2: return Float4(curve);
            case 3: return fixedcv ? fixedcv(frame) : Float4(0.0f);
            default: return Float4(gain);
            }
        });
    }
    Float4 in0 { 1.0f }, in1 { 0.0f };
    float curve = 0.0f, gain = 0.0f;
    // While this is empty the fixedcv input is a constant 0; the test before the call is needed
    // because calling an empty std::function throws.
    std::function<Float4(int64_t)> fixedcv;
};
} // namespace

TEST(Vca, LinearAndFourthPowerGains)
{
    ScopedFlushDenormals ftz;
    // The expected factor is 3.4 x n, or 3.4 x n^4 when curve is 1, where n is (gain + 6 x
    // fixedcv) / 7.6 held to 0..1. A gain of 3.8 gives n = 0.5, hence 1.7 on the linear law and
    // 3.4 / 16 = 0.2125 on the other. A gain of 20 stops at 3.4 and -1 stops at 0. Curve 0.999
    // still yields 1.7, so the two laws are not blended.
    const struct
    {
        float gain, fixedcv, curve, expected;
    } cases[] = {
        { 7.6f, 0.0f, 0.0f, 3.4f },     { 20.0f, 0.0f, 0.0f, 3.4f }, { 3.8f, 0.0f, 0.0f, 1.7f },
        { 3.8f, 0.0f, 1.0f, 0.2125f },  { 3.8f, 0.0f, 0.999f, 1.7f }, { -1.0f, 0.0f, 0.0f, 0.0f },
        { 0.8f, 0.5f, 0.0f, 1.7f },     // fixedcv adds 6 x 0.5
        { 7.6f, 0.0f, 1.0f, 3.4f },     { 1.9f, 0.0f, 1.0f, 3.4f / 256.0f },
    };
    for (const auto& c : cases)
    {
        VcaRig rig;
        rig.gain = c.gain;
        rig.curve = c.curve;
        rig.fixedcv = [v = c.fixedcv](int64_t) { return Float4(v); };
        // The lanes differ in size and sign, so a result taken from the wrong lane shows up.
        rig.in0 = Float4(0.5f, -0.25f, 1.0f, 0.0f);
        rig.apply();
        rig.run(256);
        const Float4 pos = rig.sink->captured[1].back();
        const Float4 neg = rig.sink->captured[0].back();
        for (int lane = 0; lane < 4; ++lane)
        {
            EXPECT_NEAR(pos[lane], rig.in0[lane] * c.expected, 1e-6f) << c.gain << " " << c.curve << " lane " << lane;
            // The inverted output has to mirror the other one exactly. The lane fed with 0 passes
            // as well, because 0.0f and -0.0f compare equal.
            EXPECT_EQ(neg[lane], -pos[lane]);
        }
    }
}

TEST(Vca, AmplifiesTheDifferenceOfItsInputs)
{
    ScopedFlushDenormals ftz;
    // One source on both inputs (read in place as one block): silence.
    VcaRig same;
    // An input adds up the sources connected to it, so in1 gives up its own generator before it
    // takes the one that feeds in0.
    same.port(VCANode::in1)->disconnectAll();
    same.port(VCANode::in1)->connect(same.source->out(0));
    same.gain = 7.6f;
    same.in0 = Float4(0.8f, -0.3f, 0.1f, 0.5f);
    same.apply();
    same.run(256);
    // Exactly 0 is demanded on every recorded frame: x - x leaves no rounding error, whatever the
    // gain.
    for (const auto& frame : same.sink->captured[1])
        for (int lane = 0; lane < 4; ++lane)
            ASSERT_EQ(frame[lane], 0.0f);

    // in1 unconnected: in0 alone; connected: the difference.
    VcaRig alone(0, false);
    alone.gain = 3.8f;
    alone.apply();
    alone.run(128);
    EXPECT_FLOAT_EQ(alone.sink->captured[1].back()[0], 1.7f);

    VcaRig both;
    both.gain = 3.8f;
    both.in1 = Float4(0.25f);
    both.apply();
    both.run(128);
    // The difference is 1.0 - 0.25 = 0.75, and a gain of 3.8 multiplies it by 1.7.
    EXPECT_FLOAT_EQ(both.sink->captured[1].back()[0], 0.75f * 1.7f);
    EXPECT_FLOAT_EQ(both.sink->captured[0].back()[0], -0.75f * 1.7f);
}

TEST(Vca, OnlyTheFirstFixedcvValueOfABlockCounts)
{
    ScopedFlushDenormals ftz;
    VcaRig rig;
    // Frames 0, 512, 1024 and so on carry 0, the others 1. Had a later frame of a block been read,
    // the gain would be 3.8 + 6 = 9.8, held at 7.6, and the output 3.4 where 1.7 is expected.
    rig.fixedcv = [](int64_t f) { return Float4(f % 512 == 0 ? 0.0f : 1.0f); };
    rig.gain = 3.8f;
    rig.apply();
    rig.run(256);
    for (const auto& frame : rig.sink->captured[1])
        ASSERT_FLOAT_EQ(frame[0], 1.7f);
}

TEST(Vca, ModeOneClamps)
{
    ScopedFlushDenormals ftz;
    for (int mode : { 0, 1 })
    {
        VcaRig rig(mode);
        rig.gain = 7.6f;
        rig.in0 = Float4(5.0f, -5.0f, 1.0f, 0.0f);
        rig.apply();
        rig.run(128);
        const Float4 pos = rig.sink->captured[1].back();
        // Full gain turns 5 into 5 x 3.4 = 17, which mode 1 cuts to 6.72 and mode 0 passes. Lane 2
        // reaches 3.4, inside the limit, so it must come out the same in both modes.
        EXPECT_FLOAT_EQ(pos[0], mode == 1 ? 6.72f : 17.0f);
        EXPECT_FLOAT_EQ(pos[1], mode == 1 ? -6.72f : -17.0f);
        EXPECT_FLOAT_EQ(pos[2], 3.4f);
    }
}

// ------------------------------------------------------------------------------------ mixer

namespace
{
// Generators: 0 in0, 1 in1, 2 level0, 3 level1, 4 pan0, 5 pan1, 6 mute0, 7 mute1.
// Recorder: 0 out0 (left), 1 out1 (right).
struct MixerRig : FilterRig<StereoDownMixerNode>
{
    explicit MixerRig(int mode = 0, double sampleRate = 44100.0)
        : FilterRig<StereoDownMixerNode>(10, { 0, 1, 2, 3, 4, 5, 6, 7 }, { 8, 9 },
                                         [mode](Graph* g, int first) {
                                             return new StereoDownMixerNode(g, "mixer", first, mode);
                                         },
                                         sampleRate)
    {
        apply();
    }
    void apply()
    {
        generate([this](int port, int64_t frame) {
            switch (port)
            {
            // Lanes 0 and 2 hold the two sides of a pair, and the other two lanes stay 0. When
            // pairA is set it replaces a0 and b0; pair 1 has no such override.
            case 0: return pairA ? pairA(frame) : Float4(a0, 0.0f, b0, 0.0f);
            case 1: return Float4(a1, 0.0f, b1, 0.0f);
            case 2: return level0;
            case 3: return level1;
            case 4: return Float4(pan0);
            case 5: return Float4(pan1);
            case 6: return Float4(mute0);
            default: return Float4(mute1);
            }
        });
    }
    std::function<Float4(int64_t)> pairA;
    float a0 = 0.3f, b0 = 0.5f, a1 = 0.0f, b1 = 0.0f;
    Float4 level0 { 1.0f }, level1 { 1.0f };
    float pan0 = 0.5f, pan1 = 0.5f, mute0 = 0.0f, mute1 = 0.0f;
};
} // namespace

TEST(Mixer, BalanceLawOfAPair)
{
    ScopedFlushDenormals ftz;
    const float a = 0.3f, b = 0.5f;
    // The side that the balance moves away from keeps s = sin^2(pi x pan) of its signal and the
    // rest crosses over, so left + right stays a + b. At pan 0.25, s is 1/2: left is 0.3 + 0.25 =
    // 0.55 and right is 0.25. At 0.5, s is 1 and nothing crosses.
    const struct
    {
        float pan, left, right;
    } cases[] = {
        { 0.5f, a, b },
        { 0.0f, a + b, 0.0f },
        { 1.0f, 0.0f, a + b },
        { 0.25f, a + 0.5f * b, 0.5f * b }, // sin^2(pi / 4) = 1/2 of the far side stays
        { 0.75f, 0.5f * a, 0.5f * a + b },
        { -2.0f, a + b, 0.0f }, // clamped to 0..1
    };
    for (const auto& c : cases)
    {
        MixerRig rig;
        rig.pan0 = c.pan;
        rig.level0 = Float4(1.0f, 0.5f, 2.0f, -1.0f); // per lane; negative counts as 0
        rig.apply();
        rig.runSeconds(0.25); // the balance glides from hard left
        const Float4 l = rig.sink->captured[0].back();
        const Float4 r = rig.sink->captured[1].back();
        // An output carries the same mix in its four lanes, each scaled by the matching lane of
        // level0. Lane 2 therefore expects double the value and lane 3, with its negative level,
        // silence.
        const float scale[4] = { 1.0f, 0.5f, 2.0f, 0.0f };
        for (int lane = 0; lane < 4; ++lane)
        {
            EXPECT_NEAR(l[lane], c.left * scale[lane], 1e-4f) << "pan " << c.pan << " lane " << lane;
            EXPECT_NEAR(r[lane], c.right * scale[lane], 1e-4f) << "pan " << c.pan << " lane " << lane;
        }
    }
}

TEST(Mixer, CentredPairsSumAndBalanceStartsHardLeft)
{
    ScopedFlushDenormals ftz;
    MixerRig rig;
    rig.a1 = -0.1f;
    rig.b1 = 0.2f;
    rig.apply();
    rig.run(128);
    // First frame: both balances still at 0, so everything is on the left.
    EXPECT_NEAR(rig.sink->captured[0][0][0], 0.3f + 0.5f - 0.1f + 0.2f, 1e-3f);
    // The whole sum of 0.9 sits on the left at this point, which leaves the right empty.
    EXPECT_NEAR(rig.sink->captured[1][0][0], 0.0f, 1e-3f);
    rig.runSeconds(0.25);
    // Once the glide has settled the sides are apart: 0.3 - 0.1 = 0.2 on the left and 0.5 + 0.2 =
    // 0.7 on the right.
    EXPECT_NEAR(rig.sink->captured[0].back()[2], 0.3f - 0.1f, 1e-5f);
    EXPECT_NEAR(rig.sink->captured[1].back()[2], 0.5f + 0.2f, 1e-5f);
}

TEST(Mixer, MutedPairAddsNothingNotEvenToThePeaks)
{
    ScopedFlushDenormals ftz;
    MixerRig rig;
    rig.a1 = 0.05f;
    rig.b1 = -0.05f;
    rig.mute0 = 1.0f;
    rig.apply();
    rig.runSeconds(0.25);
    EXPECT_NEAR(rig.sink->captured[0].back()[0], 0.05f, 1e-5f);
    EXPECT_NEAR(rig.sink->captured[1].back()[0], -0.05f, 1e-5f);
    EXPECT_NEAR(rig.node->getPeakLeft(), 0.05f, 1e-5f);
    // Peaks are magnitudes, so the -0.05 that pair 1 puts on the right reads as +0.05.
    EXPECT_NEAR(rig.node->getPeakRight(), 0.05f, 1e-5f);
}

TEST(Mixer, PeaksFollowTheCrest)
{
    ScopedFlushDenormals ftz;
    MixerRig rig;
    const double osr = rig.rate();
    rig.pairA = [osr](int64_t f) { return Float4(sineAt(0.4, 100.0, f, osr), 0.0f, sineAt(0.2, 100.0, f, osr), 0.0f); };
    rig.apply();
    rig.runSeconds(0.5);
    // The meter sags between crests, hence a range and not an exact value. Crests of a 100 Hz sine
    // are 5 ms apart and the fall has a time constant of about 28 ms, so 0.4 drops to no less than
    // about 0.33 before the next one. The meter takes sample magnitudes, so it cannot pass the
    // amplitude.
    EXPECT_GT(rig.node->getPeakLeft(), 0.3f);
    EXPECT_LE(rig.node->getPeakLeft(), 0.4f);
    EXPECT_GT(rig.node->getPeakRight(), 0.15f);
    EXPECT_LE(rig.node->getPeakRight(), 0.2f);
}

// The peak meter, frame by frame: a level above the value is taken at once, otherwise the
// value falls by the meter smoother's step. At 48 kHz the smoother's coefficient is first
// brought to the running rate, so that path is followed too.
TEST(Mixer, PeakMeterFallsExactlyAsItsSmootherSteps)
{
    ScopedFlushDenormals ftz;
    MixerRig rig(0, 48000.0);
    const double osr = rig.rate();
    rig.pairA = [osr](int64_t f) {
        // After 3000 frames the input is silent, so the later blocks test the fall alone.
        return f < 3000 ? Float4(sineAt(0.4, 300.0, f, osr), 0.0f, sineAt(-0.3, 200.0, f, osr), 0.0f) : Float4(0.0f);
    };
    rig.apply();

    ParamSmoother left, right;
    for (ParamSmoother* s : { &left, &right })
    {
        s->init(&rig.graph.timing, 0.0f, 0.0002f);
        s->current = s->target = 0.0f;
        // This is the rate that 0.0002 belongs to. The rig runs at 48 kHz, so the first step finds
        // a different rate and converts the coefficient; with the running rate here, no conversion
        // would take place and the values would drift from the node's.
        s->lastRate = static_cast<float>(rig.graph.timing.oversampling) * 44100.0f;
        s->coefficient = 0.0002f;
    }
    // The comparison is strict, so a level equal to the current value still takes a falling step.
    // Counting steps the same way as the node matters, because the results are compared bit for
    // bit as floats.
    const auto follow = [](ParamSmoother& s, float level) {
        if (level > s.current)
            s.current = s.target = level;
        else
        {
            s.target = 0.0f;
            s.step();
        }
    };
    int64_t frame = 0;
    for (int block = 0; block < 40; ++block)
    {
        rig.run(256);
        // The frame counter carries on from block to block, so the followers take in the rendered
        // frames once and in order.
        for (; frame < static_cast<int64_t>(rig.frames()); ++frame)
        {
            const Float4 in = rig.pairA(frame);
            // The meters are expected to follow the sum of the pairs before the balance: the
            // output starts hard left, yet the left meter tracks in[0] alone. Pair 1 is at 0,
            // which is the added 0.0f.
            follow(left, std::fabs(in[0] + 0.0f));
            follow(right, std::fabs(in[2] + 0.0f));
        }
        ASSERT_EQ(rig.node->getPeakLeft(), left.current) << "block " << block;
        ASSERT_EQ(rig.node->getPeakRight(), right.current) << "block " << block;
    }
    EXPECT_GT(left.current, 0.0f); // still falling: the meter was compared on its way down
    EXPECT_LT(left.current, 0.4f);
}

TEST(Mixer, CorrelationOfSameOppositeAndSilentChannels)
{
    ScopedFlushDenormals ftz;
    // Silence is expected to read 1, a case where the usual correlation quotient would be 0 / 0.
    // With one smoother step per 512-frame block, three seconds give about 1,030 steps to settle.
    const struct
    {
        float sign;
        double amplitude;
        float expected;
    } cases[] = { { 1.0f, 0.5, 1.0f }, { -1.0f, 0.5, -1.0f }, { 1.0f, 0.0, 1.0f } };
    for (const auto& c : cases)
    {
        MixerRig rig;
        const double osr = rig.rate();
        rig.pairA = [&, osr](int64_t f) {
            const float x = sineAt(c.amplitude, 440.0, f, osr);
            return Float4(x, 0.0f, c.sign * x, 0.0f);
        };
        rig.apply();
        rig.runSeconds(3.0); // the correlation smoother steps once per block
        EXPECT_NEAR(rig.node->getCorrelation(), c.expected, 1e-3f) << c.sign << " " << c.amplitude;
    }
}

TEST(Mixer, ModeOneClampsAfterMeasuring)
{
    ScopedFlushDenormals ftz;
    for (int mode : { 0, 1 })
    {
        MixerRig rig(mode);
        rig.a0 = 10.0f;
        rig.b0 = -10.0f;
        rig.level0 = Float4(2.0f);
        rig.apply();
        rig.runSeconds(3.0);
        // The level doubles 10 to 20, and mode 1 then holds the output at 13.44. The sides are
        // exact opposites, so the correlation is -1 in both modes.
        EXPECT_FLOAT_EQ(rig.sink->captured[0].back()[0], mode == 1 ? 13.44f : 20.0f);
        EXPECT_FLOAT_EQ(rig.sink->captured[1].back()[0], mode == 1 ? -13.44f : -20.0f);
        EXPECT_NEAR(rig.node->getCorrelation(), -1.0f, 1e-3f);
    }
}

TEST(Mixer, EditorReadsMetersWhileTheAudioThreadRenders)
{
    ScopedFlushDenormals ftz;
    MixerRig rig;
    const double osr = rig.rate();
    rig.pairA = [osr](int64_t f) { return Float4(sineAt(0.4, 100.0, f, osr), 0.0f, sineAt(0.4, 100.0, f, osr), 0.0f); };
    rig.apply();
    std::atomic<bool> stop { false };
    // A plain float is enough: the editor thread alone writes it, and this thread reads it after
    // join(), which orders the two accesses.
    float highest = 0.0f;
    std::thread editor([&] {
        while (!stop.load())
            highest = std::max({ highest, rig.node->getPeakLeft(), rig.node->getPeakRight(),
                                 rig.node->getCorrelation() });
    });
    rig.runSeconds(0.5);
    stop.store(true);
    editor.join();
    // The limit of 1 comes from the correlation of two equal channels; the peaks stay at or below
    // 0.4.
    EXPECT_LE(highest, 1.0f);
    EXPECT_GT(rig.node->getPeakLeft(), 0.3f);
}

TEST(Vca, AnInputAddingTwoSourcesGivesTheBitsOfTheirSum)
{
    ScopedFlushDenormals ftz;
    const Float4 in0(0.5f, -0.25f, 1.0f, 0.125f);
    const float v = 0.3f;
    // in0 adds its own generator and fixedcv's. Without fixedcv, or with fixedcv reading that
    // very block (which the amplifier scales in place), the outputs are those of one source
    // carrying the sum.
    for (const bool fixedcvShares : { false, true })
    {
        VcaRig added(0, false), summed(0, false);
        // Output 3 is the fixedcv generator, so in0 now receives in0 + 0.3 from two sources, while
        // in1 has none and subtracts nothing.
        added.port(VCANode::in0)->connect(added.source->out(3));
        if (!fixedcvShares)
            added.port(VCANode::fixedcv)->disconnectAll();
        for (VcaRig* rig : { &added, &summed })
        {
            rig->gain = 3.8f;
            rig->in0 = rig == &added ? in0 : in0 + Float4(v);
            rig->fixedcv = [&](int64_t) { return Float4(v); };
            rig->apply();
        }
        // Both rigs must run at the same gain: 3.8 without fixedcv, 3.8 + 6 x 0.3 = 5.6 with it.
        if (!fixedcvShares)
            summed.port(VCANode::fixedcv)->disconnectAll();
        added.run(300);
        summed.run(300);
        for (int o : { 0, 1 })
        {
            ASSERT_EQ(added.sink->captured[o].size(), summed.sink->captured[o].size());
            // Comparing bit patterns is stricter than comparing floats, since it also tells 0.0f
            // from -0.0f.
            for (size_t i = 0; i < added.sink->captured[o].size(); ++i)
                for (int lane = 0; lane < 4; ++lane)
                    ASSERT_EQ(std::bit_cast<uint32_t>(added.sink->captured[o][i][lane]),
                              std::bit_cast<uint32_t>(summed.sink->captured[o][i][lane]))
                        << "fixedcv shares " << fixedcvShares << " output " << o << " frame " << i << " lane " << lane;
        }
    }
}
