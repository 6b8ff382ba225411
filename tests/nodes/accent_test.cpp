// Accent gains measured through the re-weighted connections, and the envelope follower's
// level, window timing, stereo split, external levels and rate limits.

#include "nodes/accent.h"

#include "engine/graph.h"
#include "support/block_driver.h"
#include "support/measure.h"
#include "support/test_graph.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr int kBlock = 512;

// A constant 1.0 reaches twelve recorder inputs; the accent re-weights those connections.
struct AccentRig
{
    static constexpr int kAccentPort = 2;
    static constexpr int kTargets = 3;

    AccentRig() : graph({ .nodeIndexMax = 4, .portIndexMax = 15 })
    {
        graph.build = [&](TestGraph& t) {
            source = t.add("src", new SourceNode(&t, 0, 2, 1.0f)); // 0 signal, 1 accent
            std::array<int, 12> targets {};
            for (int k = 0; k < 12; ++k)
                targets[size_t(k)] = kTargets + k;
            accent = t.add("accent", new AccentNode(&t, "accent", kAccentPort, targets));
            sink = t.add("rec", new SinkNode(&t, kTargets, 12, 1.0f));
            t.getPort(kAccentPort)->connect(source->out(1));
            for (int k = 0; k < 12; ++k)
                sink->in(k)->connect(source->out(0));
        };
        {
            CaptureStdout quiet;
            graph.start();
        }
        source->setConstant(0, Float4(1.0f));
        driver = std::make_unique<BlockDriver>(graph, 44100.0, 128);
    }

    // Renders one block with the accent input at v; returns what each target received.
    std::array<float, 12> block(float v)
    {
        source->setConstant(1, Float4(v));
        driver->render(128, 128);
        std::array<float, 12> g {};
        for (int k = 0; k < 12; ++k)
            g[size_t(k)] = sink->lastRead(k)[kBlock - 1][0];
        return g;
    }

    TestGraph graph;
    SourceNode* source = nullptr;
    AccentNode* accent = nullptr;
    SinkNode* sink = nullptr;
    std::unique_ptr<BlockDriver> driver;
};

// Writes a signal straight into a port's block, as the CV link does with the follower's input.
class PortWriterNode : public Node
{
public:
    PortWriterNode(Graph* graph, int target) : Node(graph, "writer", -1), target(target) {}
    void process() override
    {
        Float4* block = getPort(target)->buffer;
        for (int i = 0; i < timing->blockFrames; ++i)
            block[i] = generator ? generator(frame + i) : constant;
        frame += timing->blockFrames;
    }
    int getNumPorts() const override { return 0; }

    int target;
    int64_t frame = 0;
    Float4 constant { 0.0f };
    std::function<Float4(int64_t)> generator;
};

struct FollowerRig
{
    static constexpr int kFirst = 0;

    explicit FollowerRig(double sampleRate = 44100.0) : graph({ .nodeIndexMax = 4, .portIndexMax = 2 })
    {
        graph.build = [&](TestGraph& t) {
            writer = t.add("writer", new PortWriterNode(&t, kFirst));
            node = t.add("env", new EnvFollowerNode(&t, kFirst));
        };
        {
            CaptureStdout quiet;
            graph.start();
        }
        driver = std::make_unique<BlockDriver>(graph, sampleRate, 128);
    }

    void sine(double hz, float amplitudeL, float amplitudeR)
    {
        const double w = 2.0 * std::numbers::pi * hz / double(graph.timing.oversampledRate);
        writer->generator = [=](int64_t frame) {
            const float s = float(std::sin(w * double(frame)));
            return Float4(amplitudeL * s, amplitudeR * s, 0.0f, 0.0f);
        };
    }
    void constant(Float4 v)
    {
        writer->generator = {};
        writer->constant = v;
    }
    void run(int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            driver->render(128, 128);
            levelsUsed += node->levelsUsed;
        }
    }
    const Float4* out() { return graph.getPort(kFirst + 1)->buffer; }

    TestGraph graph;
    PortWriterNode* writer = nullptr;
    EnvFollowerNode* node = nullptr;
    std::unique_ptr<BlockDriver> driver;
    int levelsUsed = 0;
};

void expectGains(const std::array<float, 12>& got, const std::array<float, 12>& want)
{
    for (size_t k = 0; k < 12; ++k)
        EXPECT_FLOAT_EQ(got[k], want[k]) << "target " << k + 1;
}
} // namespace

// ------------------------------------------------------------------ AccentNode

TEST(AccentNode, SwitchesTheTargetGainsOnChangesToExactlyZeroOrOne)
{
    ScopedFlushDenormals ftz;
    AccentRig r;
    const std::array<float, 12> impedance { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f };
    const std::array<float, 12> on { 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 0.5f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f };
    const std::array<float, 12> off { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };

    // An input of 0 at the start is no change: the connections keep their impedance divider.
    expectGains(r.block(0.0f), impedance);
    expectGains(r.block(1.0f), on);
    expectGains(r.block(0.5f), on); // neither 0 nor 1: ignored
    r.graph.getPort(AccentRig::kTargets)->setFixedGain(7.0f);
    EXPECT_FLOAT_EQ(r.block(1.0f)[0], 7.0f); // a repeated 1 sets nothing
    expectGains(r.block(0.0f), off);
    expectGains(r.block(std::nanf("")), off);
    expectGains(r.block(1.0f), on);
}

TEST(AccentNode, TargetsOutsideTheGraphAreSkipped)
{
    ScopedFlushDenormals ftz;
    TestGraph g({ .nodeIndexMax = 4, .portIndexMax = 4 });
    SourceNode* src = nullptr;
    g.build = [&](TestGraph& t) {
        src = t.add("src", new SourceNode(&t, 0, 1, 0.0f));
        t.add("accent", new AccentNode(&t, "accent", 1, { -1, 99999, 2, 3, -5, 4, 5, 6, 7, 8, 9, 10 }));
        t.getPort(1)->connect(src->out(0));
    };
    {
        CaptureStdout quiet;
        g.start();
    }
    src->setConstant(0, Float4(1.0f));
    BlockDriver driver(g, 44100.0, 128);
    driver.render(128, 128);
    EXPECT_EQ(g.getNullPort()->fixedGainOn, 0.0f);
    EXPECT_FLOAT_EQ(g.getPort(2)->fixedGain, 2.0f);
}

// ------------------------------------------------------------------ EnvFollowerNode

TEST(EnvFollowerNode, FullScaleSineReadsItsRms)
{
    ScopedFlushDenormals ftz;
    // 2484.5 Hz fits two cycles in a 142-frame window, so every window sees the exact RMS; at
    // 440 Hz the windows cut cycles and the level wobbles around it.
    for (const double hz : { 176400.0 / 71.0, 440.0 })
    {
        SCOPED_TRACE(hz);
        FollowerRig r;
        r.sine(hz, 1.0f, 0.0f);
        r.run(400); // about 20 time constants of the 0.0001 smoother
        const double tolerance = hz > 1000.0 ? 0.002 : 0.03;
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_NEAR(r.out()[kBlock - 1][lane], std::sqrt(0.5), tolerance);
        EXPECT_NEAR(r.node->displayLevel, std::sqrt(0.5), tolerance);
    }
}

TEST(EnvFollowerNode, SmootherSettlesAtItsTimeConstant)
{
    ScopedFlushDenormals ftz;
    FollowerRig r;
    r.sine(176400.0 / 71.0, 1.0f, 0.0f);
    // Coefficient 0.0001 at the reference rate: 63 % of the way after 10,000 frames.
    const int blocks = 10000 / kBlock;
    r.run(blocks);
    const double expected = std::sqrt(0.5) * (1.0 - std::exp(-double(blocks * kBlock) / 10000.0));
    EXPECT_NEAR(r.out()[kBlock - 1][0], expected, 0.02);
}

TEST(EnvFollowerNode, ALevelEvery142FramesAcrossBlockBoundaries)
{
    ScopedFlushDenormals ftz;
    FollowerRig r;
    r.sine(440.0, 1.0f, 0.0f);
    r.run(100);
    EXPECT_EQ(r.node->window, 141);
    EXPECT_NEAR(double(r.levelsUsed), 100.0 * kBlock / 142.0, 1.0);
}

TEST(EnvFollowerNode, StereoFollowsEachLaneAndMonoTheLouder)
{
    ScopedFlushDenormals ftz;
    for (const bool stereo : { false, true })
    {
        FollowerRig r;
        r.node->stereo = stereo;
        r.sine(176400.0 / 71.0, 0.5f, 1.0f);
        r.run(400);
        const Float4 f = r.out()[kBlock - 1];
        const double loud = std::sqrt(0.5), quiet = 0.5 * std::sqrt(0.5);
        EXPECT_NEAR(f[0], stereo ? quiet : loud, 0.002);
        EXPECT_NEAR(f[1], loud, 0.002);
        EXPECT_NEAR(f[2], stereo ? quiet : loud, 0.002);
        EXPECT_NEAR(f[3], loud, 0.002);
    }
}

TEST(EnvFollowerNode, ExternalLevelsReplaceTheAnalysis)
{
    ScopedFlushDenormals ftz;
    FollowerRig r;
    r.sine(176400.0 / 71.0, 1.0f, 0.0f);
    r.run(4);
    const float rising = r.out()[kBlock - 1][0];
    ASSERT_GT(rising, 0.05f);
    ASSERT_LT(rising, 0.5f);

    // An empty list: the smoother keeps heading for the last target.
    r.node->externalLevels = true;
    r.node->levelCount = 0;
    r.constant(Float4(0.0f));
    r.run(4);
    EXPECT_GT(r.out()[kBlock - 1][0], rising);
    EXPECT_EQ(r.node->levelsUsed, 0);

    // A published list: its levels become the targets, one per window.
    for (int k = 0; k < 5; ++k)
    {
        r.node->levelsL[k] = 0.1f;
        r.node->levelsR[k] = 0.2f;
    }
    r.node->levelCount = 5;
    r.run(1);
    EXPECT_GE(r.node->levelsUsed, 1);
    EXPECT_LE(r.node->levelsUsed, 5);
    EXPECT_FLOAT_EQ(r.node->levelA.target, 0.2f);
    r.node->levelCount = 100000; // more than the list holds
    r.run(2);
    EXPECT_LE(r.node->levelsUsed, EnvFollowerNode::maxLevels);
}

TEST(EnvFollowerNode, ResonantSmoothingSettlesAtItsFixedPoint)
{
    ScopedFlushDenormals ftz;
    FollowerRig r;
    r.node->mode = 1;
    r.constant(Float4(0.6f, 0.6f, 0.0f, 0.0f)); // RMS 0.6 on both lanes
    r.run(700);
    // Steady state of the two stages: y = s(L - 0.4 q y), s(u) = 2u / (1 + 0.32 u^2).
    const double R = 176400.0, g = 20.0 * std::numbers::pi / R, q = 0.5 * g / (400.0 * std::numbers::pi / R);
    double y = 0.0;
    for (int i = 0; i < 200; ++i)
    {
        const double u = 0.6 - 0.4 * q * y;
        y = 2.0 * u / (1.0 + 0.32 * u * u);
    }
    EXPECT_NEAR(r.out()[kBlock - 1][0], 5.0 * y, 5.0 * y * 0.01);
    EXPECT_TRUE(allFinite(reinterpret_cast<const float*>(r.out()), 4 * kBlock));
}

TEST(EnvFollowerNode, RatesBeyondTheWindowBufferAreSafe)
{
    ScopedFlushDenormals ftz;
    // 384 kHz would need 1,229-frame windows; 100 Hz would give 0-frame windows and 512 levels.
    for (const double rate : { 384000.0, 192000.0, 100.0 })
    {
        SCOPED_TRACE(rate);
        FollowerRig r(rate);
        r.sine(rate / 16.0, 1.0f, 1.0f);
        r.run(20);
        EXPECT_GE(r.node->window, 1);
        EXPECT_LT(r.node->window, EnvFollowerNode::windowBufferFrames);
        EXPECT_LE(r.node->levelCount, EnvFollowerNode::maxLevels);
        EXPECT_TRUE(allFinite(reinterpret_cast<const float*>(r.out()), 4 * kBlock));
    }
}
