/*
 * Drives the saturation node and a four-level meter node with generated frames and compares the
 * results with formulas in double precision, or bit for bit with a second render. A rig wires a
 * generator to the node's inputs and a recorder to its outputs; a test sets the rig's fields, runs
 * some frames, then reads the port buffers, which hold the latest block, or the recorder, which
 * gathers frames across runs. Lengths passed to run are host frames, while buffers and generator
 * frame numbers are oversampled, so 128 host frames fill one block of 512.
 */
#include "nodes/saturation.h"

#include "filters_rig.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace velmora;
using namespace velmora::test;

namespace
{
// Generators: 0 in, 1 type, 2 drive. Recorder: 0 out.
struct SaturationRig : FilterRig<SaturationNode>
{
    // The base and the field initialisers are complete before the body runs, so apply can already
    // use rate() and the default type 1 and drive 0.
    SaturationRig()
        : FilterRig<SaturationNode>(4, { 0, 1, 2 }, { 3 },
                                    [](Graph* g, int first) { return new SaturationNode(g, "sat", first); })
    {
        apply();
    }
    // The generator keeps a pointer to the rig and reads the fields as each frame is made, so a
    // field changed later acts on the frames generated after it; only the rate is copied here. The
    // rig must therefore not move or die while its generator is in use.
    void apply()
    {
        const double osr = rate();
        generate([this, osr](int port, int64_t frame) {
            if (port == 0)
                return Float4(sineAt(amplitude, 440.0, frame, osr), sineAt(0.5 * amplitude, 440.0, frame, osr),
                              -0.3f, 0.9f);
            return Float4(port == 1 ? type : drive);
        });
    }
    double amplitude = 0.8;
    float type = 1.0f, drive = 0.0f;
};

// The curves in double precision.
double reference(int type, double x, double drive)
{
    // A type without a case, such as 4 or -1, must give silence and not a copy of the input.
    switch (type)
    {
    case 0: return x;
    case 1:
    {
        const double g = 1.0 + 2.0 * drive;
        // The added constant is tanh(0.25 / 0.707), which cancels the bias inside the tanh so that
        // zero in gives zero out. The gain enters squared: drive 1 makes g 3 and multiplies x by
        // 9. The output then lies between about -0.660 and 1.340.
        return std::tanh((g * g * x - 0.25) / 0.707) + 0.33957034;
    }
    case 2: return std::tanh((1.0 + 20.0 * drive) * x);
    case 3: return std::clamp((1.0 + 15.0 * drive) * x, -0.5, 0.5);
    default: return 0.0;
    }
}
} // namespace

TEST(Saturation, CurvesFollowTheirFormulas)
{
    ScopedFlushDenormals ftz;
    // 1.7 must act as curve 1, since the type is truncated; 4, -1 and NaN have no curve and must
    // give silence.
    for (float type : { 0.0f, 1.0f, 1.7f, 2.0f, 3.0f, 4.0f, -1.0f, std::numeric_limits<float>::quiet_NaN() })
        for (float drive : { 0.0f, 0.3f, 1.0f })
        {
            SaturationRig rig;
            rig.type = type;
            rig.drive = drive;
            rig.apply();
            rig.run(512); // the first block may crossfade from curve 1
            // Converting NaN to int is undefined in C++, so it is mapped by hand to -1, which
            // reference answers with 0.
            const int curve = std::isnan(type) ? -1 : static_cast<int>(type);
            const auto& in = rig.source->out(0)->buffer;
            const auto& out = rig.port(3)->buffer;
            for (int i = 0; i < 512; ++i)
                for (int lane = 0; lane < 4; ++lane)
                    ASSERT_NEAR(out[i][lane], reference(curve, in[i][lane], drive), 2e-6)
                        << "type " << type << " drive " << drive << " frame " << i << " lane " << lane;
        }
}

TEST(Saturation, CurveOnePassesThroughZeroAndTypeThreeClipsAtHalf)
{
    EXPECT_NEAR(SaturationNode::shape(1, Float4(0.0f), Float4(1.0f))[0], 0.0f, 1e-7f);
    // By the reference formula drive 100 gives a gain of 1501, so 0.2 becomes about 300 and -0.01
    // about -15: both lie far past the clip points and must land exactly on 0.5 and -0.5.
    const Float4 g = SaturationNode::driveGain(3, Float4(100.0f));
    EXPECT_EQ(SaturationNode::shape(3, Float4(0.2f), g)[0], 0.5f);
    EXPECT_EQ(SaturationNode::shape(3, Float4(-0.01f), g)[0], -0.5f);
}

TEST(Saturation, TypeZeroIsABitExactCopyWithASilentMeter)
{
    ScopedFlushDenormals ftz;
    SaturationRig rig;
    rig.type = 2.0f;
    rig.drive = 1.0f;
    rig.apply();
    rig.run(256);
    // The meter has to be well above zero first, or the zero expected at the end would prove
    // nothing about type 0 clearing it.
    EXPECT_GT(rig.node->getMeter(), 0.1f);
    rig.type = 0.0f;
    rig.apply();
    rig.run(256); // the change block crossfades, the next copies
    rig.clearCapture();
    rig.run(256);
    const auto& in = rig.source->out(0)->buffer;
    const auto& out = rig.port(3)->buffer;
    for (int i = 0; i < 512; ++i)
        for (int lane = 0; lane < 4; ++lane)
            ASSERT_EQ(out[i][lane], in[i][lane]);
    EXPECT_EQ(rig.node->getMeter(), 0.0f);
}

TEST(Saturation, ChangeCrossfadesOverOneBlockAndTheMeterDecays)
{
    ScopedFlushDenormals ftz;
    SaturationRig rig;
    rig.type = 2.0f;
    rig.drive = 0.5f;
    rig.apply();
    rig.run(128); // one block of 512
    rig.type = 3.0f;
    rig.apply();
    rig.run(128);
    const auto& in = rig.source->out(0)->buffer;
    const auto& out = rig.port(3)->buffer;
    for (int i = 0; i < 512; ++i)
    {
        const double x = in[i][0];
        // The new curve's weight starts at 0 on frame 0 and reaches 511/512 on the last, so it
        // becomes 1 only with the next block. At drive 0.5 the shared gain is 8.5, although type 2
        // alone would use 11. For x = 0.1 halfway through, tanh gives 0.691, the clip gives 0.5,
        // and the output is their mean, 0.596.
        const double up = i / 512.0;
        // Both curves at the new type's gain (1 + 15 drive).
        const double expected = std::tanh(8.5 * x) * (1.0 - up) + std::clamp(8.5 * x, -0.5, 0.5) * up;
        ASSERT_NEAR(out[i][0], expected, 2e-6) << i;
    }

    // A type whose departure stays below the meter lets it decay by 0.9 per block.
    rig.amplitude = 0.0;
    rig.apply();
    // One whole block at zero amplitude passes before m0 is read, so the block after it differs
    // from m0 by a single decay step: a meter at 0.4 would fall to 0.36.
    rig.run(128);
    const float m0 = rig.node->getMeter();
    rig.run(128);
    EXPECT_NEAR(rig.node->getMeter(), 0.9f * m0, 1e-6f);
}

TEST(Saturation, RampsOutlastTheirBlockSize)
{
    // Made while the engine ran blocks of 128 frames; a later crossfade over 512 frames must end
    // on the new curve, never on silence.
    TestGraph g;
    g.timing.hostBlockSize = 32;
    g.timing.rateChanged = 1;
    g.timing.update();
    // 32 host frames at four times oversampling. The ramp length follows this value, so the
    // midpoint checks at index 64 depend on it.
    ASSERT_EQ(g.timing.blockFrames, 128);
    SaturationNode node(&g, "sat", 0);
    EXPECT_FLOAT_EQ(node.fadeIn[64][0], 0.5f);
    EXPECT_FLOAT_EQ(node.fadeOut[64][0], 0.5f);
    // The first index after the ramp, one in the middle of the tail and the last that a 512-frame
    // block reads: all must hold the ramps' end values.
    for (int i : { 128, 300, 511 })
    {
        EXPECT_EQ(node.fadeIn[i][0], 1.0f);
        EXPECT_EQ(node.fadeOut[i][0], 0.0f);
    }
}

// ---------------------------------------------------------------------------------- KSystem

namespace
{
struct MeterRig : FilterRig<KSystemNode>
{
    // Two ports, a generator on the first and no recorder: the tests read the meter through
    // getLevel alone.
    MeterRig()
        : FilterRig<KSystemNode>(2, { 0 }, {}, [](Graph* g, int first) { return new KSystemNode(g, first); })
    {
        const double osr = rate();
        generate([this, osr](int, int64_t frame) {
            // Whole cycles per 512-frame block, so every block has the same RMS and crest.
            // Lanes 2 and 3 are not metered.
            return Float4(sineAt(left, 2.0 * osr / 512.0, frame, osr), sineAt(right, 4.0 * osr / 512.0, frame, osr),
                          100.0f, -100.0f);
        });
    }
    // Read by the generator for every frame, so assigning them is enough to change the signal; no
    // second generate call is needed.
    double left = 0.5, right = 0.25;
};
} // namespace

TEST(KSystem, SmoothedRmsAndPeakHold)
{
    ScopedFlushDenormals ftz;
    MeterRig rig;
    EXPECT_NEAR(rig.node->smoothing, 0.029983f, 1e-5f);
    EXPECT_NEAR(rig.node->peakDecay, 0.992024f, 1e-6f);
    // Each block leaves 1 - 0.029983 of the distance to the target, so after 400 blocks about 5e-6
    // of it remains, well inside the 1e-4 tolerance.
    rig.run(128 * 400); // 400 full blocks
    EXPECT_NEAR(rig.node->getLevel(0), 0.5 / std::sqrt(2.0), 1e-4);
    EXPECT_NEAR(rig.node->getLevel(1), 0.25 / std::sqrt(2.0), 1e-4);
    // An equal peak does not exceed the hold, so the hold alternates between the crest and one decay step.
    EXPECT_GE(rig.node->getLevel(2), 0.5 * rig.node->peakDecay - 1e-4);
    EXPECT_LE(rig.node->getLevel(2), 0.5 + 1e-4);
    // Levels 2 and 3 are the held peaks of lanes 0 and 1. For an amplitude of 0.25 the hold may
    // lie between 0.248006, one decay step down, and 0.25.
    EXPECT_GE(rig.node->getLevel(3), 0.25 * rig.node->peakDecay - 1e-4);
    EXPECT_LE(rig.node->getLevel(3), 0.25 + 1e-4);
}

TEST(KSystem, SilenceDecaysByTheBlockFactors)
{
    ScopedFlushDenormals ftz;
    MeterRig rig;
    rig.runSeconds(0.5);
    rig.left = rig.right = 0.0;
    // The readings are taken after a full silent block, so the next block brings nothing but the
    // decay.
    rig.run(128);
    const float rms = rig.node->getLevel(0);
    const float peakHold = rig.node->getLevel(2);
    rig.run(128);
    EXPECT_NEAR(rig.node->getLevel(0), rms * (1.0f - rig.node->smoothing), 1e-6f);
    EXPECT_NEAR(rig.node->getLevel(2), peakHold * rig.node->peakDecay, 1e-6f);
    // At a factor of 0.992024 per block, a peak of 0.5 needs about 10,800 blocks to come down to
    // the floor, the smallest normal float. The smoothed RMS has no such floor in this check and
    // only has to become tiny.
    rig.runSeconds(60.0);
    EXPECT_EQ(rig.node->getLevel(2), 1.1754944e-38f); // the peak floor
    EXPECT_LT(rig.node->getLevel(0), 1e-30f);
}

TEST(KSystem, NonFiniteInputNeverSticks)
{
    ScopedFlushDenormals ftz;
    MeterRig rig;
    const double osr = rig.rate();
    rig.generate([osr](int, int64_t frame) {
        // Frames 700 and 900 both fall in the second block, 512 to 1023. An infinity or NaN let
        // into a recursive average would stay there, since multiplying it by a decay factor does
        // not remove it; the blocks that follow must bring the levels back to those of the plain
        // sine.
        const float x = frame == 700 ? std::numeric_limits<float>::infinity()
                                     : (frame == 900 ? std::numeric_limits<float>::quiet_NaN()
                                                     : sineAt(0.5, 2.0 * osr / 512.0, frame, osr));
        return Float4(x, x, 0.0f, 0.0f);
    });
    rig.run(128 * 400);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(std::isfinite(rig.node->getLevel(i))) << i;
    EXPECT_NEAR(rig.node->getLevel(0), 0.5 / std::sqrt(2.0), 1e-4);
    EXPECT_LE(rig.node->getLevel(2), 0.5 + 1e-4);
}

TEST(Saturation, PairOnlyGivesLanesZeroAndTwoBitForBit)
{
    // Every curve, a change between curves, a drive that moves every frame and lanes of their
    // own: the pair path must give the full path's lanes 0 and 2 exactly.
    ScopedFlushDenormals ftz;
    SaturationRig full, pair;
    pair.node->setPairOnly(true);
    // This replaces the generator set by the constructor. It reads type through the rig pointer,
    // so the loop below only assigns the field and never calls apply, which would put the
    // constructor's generator back.
    for (SaturationRig* rig : { &full, &pair })
        rig->generate([rig](int port, int64_t frame) {
            const double osr = rig->rate();
            if (port == 0)
                return Float4(sineAt(0.9, 440.0, frame, osr), sineAt(0.4, 300.0, frame, osr),
                              sineAt(0.7, 523.0, frame, osr), 0.9f);
            if (port == 1)
                return Float4(rig->type);
            return Float4(0.5f + float(sineAt(0.5, 3.0, frame, osr)), 0.2f, 0.7f + float(sineAt(0.3, 5.0, frame, osr)),
                          1.0f);
        });
    // Each step changes the type, so each begins with a crossfade, including those into and out of
    // the plain copy (0) and a type without a curve (7).
    for (float type : { 1.0f, 2.0f, 3.0f, 0.0f, 2.0f, 7.0f, 1.0f })
    {
        full.type = pair.type = type;
        full.run(300, 75); // host blocks of 75: blocks of an odd frame count too
        pair.run(300, 75);
        EXPECT_EQ(full.node->getMeter(), pair.node->getMeter()) << type;
    }
    const auto& a = full.sink->captured[0];
    const auto& b = pair.sink->captured[0];
    ASSERT_EQ(a.size(), b.size());
    // Comparing the bits also tells +0 from -0, which == would accept. Lanes 1 and 3 are left out
    // because the pair path makes no promise about them.
    for (size_t i = 0; i < a.size(); ++i)
        for (int lane : { 0, 2 })
            ASSERT_EQ(std::bit_cast<uint32_t>(a[i][lane]), std::bit_cast<uint32_t>(b[i][lane]))
                << "frame " << i << " lane " << lane;
}

// A drive that a parameter holds still is turned into a gain once a block: the samples are
// those of the same drive written frame by frame, for each curve, on the pair path and the full
// one, with inputs that reach both ends of every curve.
TEST(Saturation, SteadyDriveRendersAsFrameByFrame)
{
    ScopedFlushDenormals ftz;
    constexpr int kSatIn = SaturationNode::in, kSatType = SaturationNode::type, kSatDrive = SaturationNode::drive;
    for (const float type : { 1.0f, 2.0f, 3.0f })
        for (const bool pairOnly : { false, true })
        {
            // Indexed by fromParam: 0 holds the run whose drive is written into each frame, 1 the
            // run whose drive comes from a parameter.
            std::vector<Float4> rendered[2];
            for (const bool fromParam : { false, true })
            {
                TestGraph graph(TestGraph::Config { 8, 16, -1 });
                SaturationNode* node = nullptr;
                // The callback captures locals by reference, so start has to run while they are
                // alive. The node takes ports 0 to 3, which lets the enumerators serve directly as
                // port numbers, and the parameter sits clear of them at 10.
                graph.build = [&](TestGraph& g) {
                    node = new SaturationNode(&g, "sat", 0);
                    node->setPairOnly(pairOnly);
                    g.add("sat", node);
                    if (fromParam)
                    {
                        g.addParam("drive", 5, 10, 0.0f, 1.0f, 0.37f, 0, {});
                        g.getPort(kSatDrive)->connect(g.getPort(10));
                    }
                };
                {
                    CaptureStdout quiet;
                    graph.start();
                }
                BlockDriver driver(graph, 44100.0, 64);
                // Nothing is connected to this port, so the block is filled once and must keep its
                // value through all six renders; the hand-written drive below relies on the same.
                for (Float4& frame : graph.getPort(kSatType)->block())
                    frame = Float4(type);
                if (!fromParam)
                    for (Float4& frame : graph.getPort(kSatDrive)->block())
                        frame = Float4(0.37f);
                const int frames = 64 * graph.timing.oversampling;
                for (int block = 0; block < 6; ++block)
                {
                    Float4* in = graph.getPort(kSatIn)->buffer;
                    for (int i = 0; i < frames; ++i)
                    {
                        // A ramp from -1.5 to almost 1.5 that shifts by 0.01 each block, so no two
                        // blocks are alike. At drive 0.37 the gain of type 3 is 6.55 and clipping
                        // starts at |x| of about 0.076, so both ends are reached.
                        const float x = -1.5f + 3.0f * float(i) / float(frames) + 0.01f * float(block);
                        in[i] = Float4(x, -x, 0.5f * x, 2.0f * x);
                    }
                    driver.render(64, 64);
                    const Float4* out = graph.getPort(SaturationNode::out)->buffer;
                    rendered[fromParam].insert(rendered[fromParam].end(), out, out + frames);
                }
                if (fromParam)
                {
                    // A stride of 0 means the whole block reads one frame. Without this check the
                    // two runs could agree simply because the steady path was never taken.
                    ASSERT_EQ(graph.getPort(kSatDrive)->readFrames().stride, 0);
                }
            }
            int mismatches = 0;
            // All four lanes are compared, on the pair path as well. Counting the differences
            // gives one message per case instead of stopping at the first frame.
            for (size_t i = 0; i < rendered[0].size(); ++i)
                mismatches += !sameBits(rendered[0][i], rendered[1][i]);
            EXPECT_EQ(mismatches, 0) << "type " << type << " pair " << pairOnly;
        }
}
