// DynamicNoiseNode (colour law, filter modes, on-demand and idle behaviour) and CVNode.

#include "nodes/noise.h"

#include "support/block_driver.h"
#include "support/measure.h"
#include "support/test_graph.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr double kHostRate = 44100.0;
constexpr double kRate = 4.0 * kHostRate;
constexpr int kBlock = 512;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using enum DynamicNoiseNode::PortOffset;

void fill(Port* port, Float4 value)
{
    for (Float4& frame : port->block())
        frame = value;
}

// One noise node with a fixed seed; its output is copied after every control block.
struct NoiseRig
{
    explicit NoiseRig(unsigned seed = 1234, double hostRate = kHostRate, bool withSink = false)
        : graph(TestGraph::Config { 8, 16, -1 })
    {
        graph.build = [&](TestGraph& g) {
            g.getTiming().seeds.seed(seed); // the node takes its seed from the graph's generator
            noise = g.add("noise", new DynamicNoiseNode(&g, 0));
            if (withSink)
                sink = g.add("sink", new SinkNode(&g, 8, 1, 0.0f));
        };
        {
            CaptureStdout quiet;
            graph.start();
        }
        driver = std::make_unique<BlockDriver>(graph, hostRate, 128);
        rate = 4.0 * hostRate;
    }

    void set(int port, Float4 value) { fill(graph.getPort(port), value); }
    void run(int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            driver->render(kBlock / 4, kBlock / 4);
            const Float4* out = graph.getPort(output)->buffer;
            captured.insert(captured.end(), out, out + kBlock);
        }
    }
    std::vector<float> lane(int l) const
    {
        std::vector<float> x;
        for (const Float4& f : captured)
            x.push_back(f[l]);
        return x;
    }

    TestGraph graph;
    DynamicNoiseNode* noise = nullptr;
    SinkNode* sink = nullptr;
    std::unique_ptr<BlockDriver> driver;
    std::vector<Float4> captured;
    double rate = kRate;
};

// Gain of a filter at f: the ratio of the output's and the unfiltered signal's components over
// a few neighbouring frequencies (the same seed gives both the same noise).
double gainAt(const std::vector<float>& filtered, const std::vector<float>& plain, double f)
{
    double num = 0.0, den = 0.0;
    for (int j = -2; j <= 2; ++j)
    {
        const double fj = f * (1.0 + 0.01 * j);
        num += std::pow(toneAmplitude(filtered, fj, kRate), 2.0);
        den += std::pow(toneAmplitude(plain, fj, kRate), 2.0);
    }
    return std::sqrt(num / den);
}

std::vector<float> render(float colorValue, float filterValue, float toneValue, int blocks, unsigned seed = 1234)
{
    NoiseRig rig(seed);
    rig.set(color, Float4(colorValue));
    rig.set(filter, Float4(filterValue));
    rig.set(tone, Float4(toneValue));
    rig.run(blocks);
    return rig.lane(0);
}
} // namespace

// At colour 0.5 without a filter the output is half of white noise uniform in [-1, 1],
// the same in all four lanes.
TEST(DynamicNoiseNode, ColourHalfIsHalfWhiteNoise)
{
    ScopedFlushDenormals ftz;
    NoiseRig rig;
    rig.set(color, Float4(0.5f));
    rig.run(64);
    const std::vector<float> x = rig.lane(0);
    EXPECT_NEAR(rms(x), 0.5 / std::sqrt(3.0), 0.01);
    EXPECT_LE(peak(x), 0.5);
    double sum = 0.0;
    for (float v : x)
        sum += v;
    EXPECT_NEAR(sum / double(x.size()), 0.0, 0.005);
    for (const Float4& f : rig.captured)
        ASSERT_TRUE(f[0] == f[1] && f[1] == f[2] && f[2] == f[3]);
    // White: as much power above a quarter of the rate as below it.
    const std::vector<float> part(x.begin(), x.begin() + 4096);
    EXPECT_NEAR(energyAbove(part.data(), part.size(), kRate, kRate / 4.0), 0.5, 0.05);
}

// The colour law at its ends, from the statistics of uniform noise (variance 1/3) through a
// one-pole of coefficient a: colour 0 is 3 x low-passed noise (a = 200 / host rate), colour 1 is
// 2 x the residue of a one-pole with a = 20000 / host rate.
TEST(DynamicNoiseNode, ColourEndsAreLowAndHighPassedNoise)
{
    ScopedFlushDenormals ftz;
    const double variance = 1.0 / 3.0;
    const double aLow = 200.0 / kHostRate, aHigh = 20000.0 / kHostRate;
    const double lowRms = 3.0 * std::sqrt(aLow / (2.0 - aLow) * variance);
    const double highRms = 2.0 * std::sqrt((1.0 + aHigh / (2.0 - aHigh) - 2.0 * aHigh) * variance);

    const std::vector<float> low = render(0.0f, 0.0f, 0.0f, 200);
    EXPECT_NEAR(rms(low), lowRms, 0.1 * lowRms);
    const std::vector<float> lowPart(low.begin(), low.begin() + 8192);
    EXPECT_LT(energyAbove(lowPart.data(), lowPart.size(), kRate, 2000.0), 0.05);

    const std::vector<float> high = render(1.0f, 0.0f, 0.0f, 40);
    EXPECT_NEAR(rms(high), highRms, 0.03 * highRms);
    const std::vector<float> highPart(high.begin(), high.begin() + 4096);
    EXPECT_GT(energyAbove(highPart.data(), highPart.size(), kRate, 2000.0), 0.97);

    // Colours beyond the ends (and a NaN colour) behave as the ends.
    EXPECT_EQ(render(-1.0f, 0.0f, 0.0f, 4), render(0.0f, 0.0f, 0.0f, 4));
    EXPECT_EQ(render(kNaN, 0.0f, 0.0f, 4), render(0.0f, 0.0f, 0.0f, 4));
    EXPECT_EQ(render(3.0f, 0.0f, 0.0f, 4), render(1.0f, 0.0f, 0.0f, 4));
}

// The selector is truncated: 2.9 is band-pass; 5, -1 and NaN select no filter.
TEST(DynamicNoiseNode, FilterSelector)
{
    ScopedFlushDenormals ftz;
    EXPECT_EQ(render(0.5f, 2.9f, 0.3f, 4), render(0.5f, 2.0f, 0.3f, 4));
    const std::vector<float> plain = render(0.5f, 0.0f, 0.3f, 4);
    for (const float mode : { 5.0f, -1.0f, kNaN, 1e12f })
        EXPECT_EQ(render(0.5f, mode, 0.3f, 4), plain) << "filter " << mode;
    EXPECT_NE(render(0.5f, 1.0f, 0.3f, 4), plain);
}

// The filter sees half the unfiltered signal: pass bands have gain 0.5. Tone 0.5 puts the
// corner at 6,100 Hz (g = pi fc / rate, so the response corner lies at rate / pi x atan(g)).
TEST(DynamicNoiseNode, FilterModesShapeTheNoise)
{
    ScopedFlushDenormals ftz;
    const int blocks = 64;
    const std::vector<float> plain = render(0.5f, 0.0f, 0.5f, blocks);
    const double fc = kRate / std::numbers::pi * std::atan(std::numbers::pi * 6100.0 / kRate);
    struct Case
    {
        int mode;
        double f;
        double gain;
        double tolerance;
    };
    const Case cases[] = {
        { 1, 300.0, 0.5, 0.02 },   { 1, 60000.0, 0.0, 0.02 }, // low-pass
        { 2, fc, 0.25, 0.02 },     { 2, 300.0, 0.0, 0.03 },   { 2, 80000.0, 0.0, 0.03 }, // band-pass, k = 2
        { 3, fc, 0.0, 0.02 },      { 3, 300.0, 0.5, 0.02 },   { 3, 80000.0, 0.5, 0.02 }, // notch
        { 4, 300.0, 0.0, 0.02 },   { 4, 60000.0, 0.5, 0.02 }, // high-pass
    };
    for (const Case& c : cases)
    {
        const std::vector<float> filtered = render(0.5f, float(c.mode), 0.5f, blocks);
        EXPECT_NEAR(gainAt(filtered, plain, c.f), c.gain, c.tolerance) << "mode " << c.mode << " at " << c.f << " Hz";
    }
}

// A cutoff below 0 Hz would make the filter grow without bound, a NaN would stick in its
// states; both are held at 0 Hz.
TEST(DynamicNoiseNode, BadToneKeepsTheFilterStable)
{
    ScopedFlushDenormals ftz;
    for (const float toneValue : { -1.0f, -100.0f, kNaN })
    {
        NoiseRig rig;
        rig.set(color, Float4(0.5f));
        rig.set(filter, Float4(1.0f));
        rig.set(tone, Float4(toneValue));
        rig.run(100);
        const std::vector<float> x = rig.lane(0);
        EXPECT_TRUE(allFinite(x)) << "tone " << toneValue;
        EXPECT_LT(peak(x), 1.0) << "tone " << toneValue;
        // Back to a real cutoff, it filters again.
        rig.set(tone, Float4(0.5f));
        rig.captured.clear();
        rig.run(8);
        EXPECT_GT(rms(rig.lane(0)), 0.02) << "tone " << toneValue;
    }
}

// Host rates below 20 kHz push the high colour's coefficient above 1: it overshoots, but stays
// stable.
TEST(DynamicNoiseNode, LowHostRateStaysStable)
{
    ScopedFlushDenormals ftz;
    NoiseRig rig(99, 16000.0);
    rig.set(color, Float4(1.0f));
    rig.run(100);
    const std::vector<float> x = rig.lane(0);
    EXPECT_TRUE(allFinite(x));
    EXPECT_LT(peak(x), 6.0); // |2 x (A - y)| with |y| <= 1.25 / 0.75 of the input bound
}

// An on-demand node that nothing reads leaves its output as it is and does not advance its
// generator; once read, it continues where a fresh node with the same seed starts.
TEST(DynamicNoiseNode, OnDemandAndIdleSkip)
{
    ScopedFlushDenormals ftz;
    NoiseRig rig(7, kHostRate, true);
    rig.noise->onDemand = 1;
    rig.set(color, Float4(0.5f));
    Float4* out = rig.graph.getPort(output)->buffer;
    out[3] = Float4(42.0f);
    rig.run(3);
    EXPECT_EQ(out[3][0], 42.0f);
    EXPECT_EQ(out[100][0], 0.0f);

    rig.sink->in()->connect(rig.graph.getPort(output));
    rig.captured.clear();
    rig.run(1);
    NoiseRig fresh(7);
    fresh.set(color, Float4(0.5f));
    fresh.run(1);
    EXPECT_EQ(rig.lane(0), fresh.lane(0));

    // An ordinary node clears its unread output while idle skipping is active.
    NoiseRig idle(7);
    idle.set(color, Float4(0.5f));
    idle.run(1);
    EXPECT_GT(rms(idle.lane(0)), 0.1);
    idle.graph.requestIdleSkip();
    idle.captured.clear();
    idle.run(1);
    EXPECT_EQ(peak(idle.lane(0)), 0.0);
}

// ---------------------------------------------------------------- CVNode

TEST(CVNode, PassesOrClampsAt1344)
{
    ScopedFlushDenormals ftz;
    struct Case
    {
        int clampMode;
        Float4 in;
        Float4 expected;
    };
    const Case cases[] = {
        { 0, Float4(20.0f, -20.0f, 1.5f, -13.44f), Float4(20.0f, -20.0f, 1.5f, -13.44f) },
        { 1, Float4(20.0f, -20.0f, 1.5f, 13.44f), Float4(13.44f, -13.44f, 1.5f, 13.44f) },
        { 2, Float4(20.0f, -20.0f, 1.5f, 0.0f), Float4(20.0f, -20.0f, 1.5f, 0.0f) },
    };
    for (const Case& c : cases)
    {
        TestGraph graph(TestGraph::Config { 4, 8, -1 });
        graph.build = [&](TestGraph& g) { g.add("cv", new CVNode(&g, "cv", 0, c.clampMode)); };
        {
            CaptureStdout quiet;
            graph.start();
        }
        BlockDriver driver(graph, kHostRate, 128);
        fill(graph.getPort(0), c.in);
        driver.render(128, 128);
        for (int i = 0; i < kBlock; i += 51)
            for (int lane = 0; lane < 4; ++lane)
                ASSERT_EQ(graph.getPort(2)->buffer[i][lane], c.expected[lane]) << "clamp " << c.clampMode;
    }
    // A NaN passes the clamp unchanged.
    TestGraph graph(TestGraph::Config { 4, 8, -1 });
    graph.build = [&](TestGraph& g) { g.add("cv", new CVNode(&g, "cv", 0, 1)); };
    {
        CaptureStdout quiet;
        graph.start();
    }
    BlockDriver driver(graph, kHostRate, 128);
    fill(graph.getPort(0), Float4(kNaN));
    driver.render(128, 128);
    EXPECT_TRUE(std::isnan(graph.getPort(2)->buffer[0][0]));
}

// An input without sources is copied once and then kept while nothing writes it; a writer that
// says it changed the block (as the CV link does), a source, or a clear gets through at once.
TEST(CVNode, KeepsTheCopyOfAnUnwrittenInputUntilItsWriterChangesIt)
{
    ScopedFlushDenormals ftz;
    TestGraph graph(TestGraph::Config { 4, 8, -1 });
    SourceNode* source = nullptr;
    graph.build = [&](TestGraph& g) {
        source = g.add("src", new SourceNode(&g, 4));
        g.add("cv", new CVNode(&g, "cv", 0, 0));
    };
    {
        CaptureStdout quiet;
        graph.start();
    }
    source->setConstant(0, Float4(5.0f));
    BlockDriver driver(graph, kHostRate, 128);
    Port* in = graph.getPort(0);
    const Float4* out = graph.getPort(2)->buffer;
    const auto outputHolds = [&](Float4 value, int frames) {
        for (int i = 0; i < frames; ++i)
            if (!sameBits(out[i], value))
                return false;
        return true;
    };

    fill(in, Float4(2.0f, -1.0f, 0.5f, 7.0f));
    driver.render(128, 128);
    EXPECT_TRUE(outputHolds(Float4(2.0f, -1.0f, 0.5f, 7.0f), kBlock));
    driver.render(128, 128);
    EXPECT_TRUE(outputHolds(Float4(2.0f, -1.0f, 0.5f, 7.0f), kBlock));

    // A short block, then a full one: the frames the short copy did not reach are copied too.
    fill(in, Float4(3.0f));
    in->unchanged = false;
    driver.render(12, 12);
    driver.render(128, 128);
    EXPECT_TRUE(outputHolds(Float4(3.0f), kBlock));

    in->connect(source->out());
    driver.render(128, 128);
    EXPECT_TRUE(outputHolds(Float4(5.0f), kBlock));
    in->disconnect(source->out());
    driver.render(128, 128);
    EXPECT_TRUE(outputHolds(Float4(0.0f), kBlock));
}

// While its lanes agree the node computes one lane and draws four generator steps at a time; the
// samples are those of the lane-by-lane arithmetic, which a generator whose last lane differs
// still runs. Colour and tone move every frame, across both colour laws, in every filter mode.
TEST(DynamicNoiseNode, OneLaneRenderMatchesTheLaneByLaneRender)
{
    ScopedFlushDenormals ftz;
    const auto bits = [](float x) { return std::bit_cast<uint32_t>(x); };
    for (int mode = 0; mode <= 4; ++mode)
    {
        NoiseRig agreeing(77), differing(77);
        const int32_t seed = agreeing.noise->noiseState[0];
        differing.noise->noiseState = Int4(seed, seed, seed, seed ^ 1);
        for (NoiseRig* rig : { &agreeing, &differing })
        {
            rig->set(filter, Float4(float(mode)));
            Float4* colour = rig->graph.getPort(color)->buffer;
            Float4* toneBlock = rig->graph.getPort(tone)->buffer;
            for (int i = 0; i < maxBlockFrames; ++i)
            {
                colour[i] = Float4(float(i % 101) / 100.0f);
                toneBlock[i] = Float4(float(i % 37) / 36.0f);
            }
            rig->run(6);
        }
        int mismatches = 0;
        for (size_t i = 0; i < agreeing.captured.size(); ++i)
            for (int lane = 0; lane < 4; ++lane)
                mismatches += bits(agreeing.captured[i][lane]) != bits(differing.captured[i][lane < 3 ? lane : 0]);
        EXPECT_EQ(mismatches, 0) << "filter mode " << mode;
        EXPECT_NE(bits(agreeing.captured.back()[0]), bits(differing.captured.back()[3])) << "filter mode " << mode;
    }
}

// A colour that a parameter holds still is read as one value for the block, and its law is
// worked out once: the samples are those of the same colour written frame by frame, on either
// side of white, at the ends, unfiltered and filtered.
TEST(DynamicNoiseNode, SteadyColourRendersAsFrameByFrame)
{
    ScopedFlushDenormals ftz;
    for (const float colour : { 0.0f, 0.3f, 0.5f, 0.75f, 1.0f })
        for (const float mode : { 0.0f, 2.0f })
        {
            std::vector<Float4> rendered[2];
            for (const bool fromParam : { false, true })
            {
                TestGraph graph(TestGraph::Config { 8, 16, -1 });
                graph.build = [&](TestGraph& g) {
                    g.getTiming().seeds.seed(99);
                    g.add("noise", new DynamicNoiseNode(&g, 0));
                    if (fromParam)
                    {
                        g.addParam("colour", 5, 10, 0.0f, 1.0f, colour, 0, {});
                        g.getPort(color)->connect(g.getPort(10));
                    }
                };
                {
                    CaptureStdout quiet;
                    graph.start();
                }
                BlockDriver driver(graph, kHostRate, 128);
                if (!fromParam)
                    fill(graph.getPort(color), Float4(colour));
                fill(graph.getPort(filter), Float4(mode));
                fill(graph.getPort(tone), Float4(0.4f));
                for (int block = 0; block < 4; ++block)
                {
                    driver.render(kBlock / 4, kBlock / 4);
                    const Float4* out = graph.getPort(output)->buffer;
                    rendered[fromParam].insert(rendered[fromParam].end(), out, out + kBlock);
                }
                if (fromParam)
                {
                    ASSERT_EQ(graph.getPort(color)->readFrames().stride, 0);
                }
            }
            int mismatches = 0;
            for (size_t i = 0; i < rendered[0].size(); ++i)
                mismatches += !sameBits(rendered[0][i], rendered[1][i]);
            EXPECT_EQ(mismatches, 0) << "colour " << colour << " filter " << mode;
        }
}
