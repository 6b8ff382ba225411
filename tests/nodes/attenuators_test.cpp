// Attenuator laws measured on the outputs, input normalling, phase gating, and the junction.

#include "nodes/attenuators.h"

#include "engine/graph.h"
#include "support/block_driver.h"
#include "support/measure.h"
#include "support/test_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr int kAttenuatorsBlock = 512;

// A source whose output also carries a phase stream.
class PhaseSourceNode : public Node
{
public:
    PhaseSourceNode(Graph* graph, int port) : Node(graph, "phases", -1), port(port)
    {
        initPort(port, "out", portOutput, 0.0f);
    }
    void process() override
    {
        Port* p = getPort(port);
        for (int i = 0; i < timing->blockFrames; ++i)
        {
            p->buffer[i] = Float4(1.0f);
            p->phase[i] = Float4(float(i) / 512.0f);
        }
    }
    int getNumPorts() const override { return 1; }
    int port;
};

// Source outputs 0..2 feed in0..in2 when listed in `connected`; 3..5 feed level0..level2.
struct AttenuatorRig
{
    static constexpr int kFirst = 8;

    AttenuatorRig(int law, std::vector<int> connected) : graph({ .nodeIndexMax = 4, .portIndexMax = 17 })
    {
        graph.build = [&, law, connected](TestGraph& t) {
            source = t.add("src", new SourceNode(&t, 0, 6, 0.0f));
            node = t.add("att", new AttenuatorNode(&t, "VcoAmp", kFirst, law));
            for (int i : connected)
                t.getPort(kFirst + i)->connect(source->out(i));
            for (int k = 0; k < 3; ++k)
                t.getPort(kFirst + AttenuatorNode::level0 + k)->connect(source->out(3 + k));
        };
        {
            CaptureStdout quiet;
            graph.start();
        }
        driver = std::make_unique<BlockDriver>(graph, 44100.0, 128);
    }

    void run() { driver->render(128, 128); }
    const Float4* out(int k) { return graph.getPort(kFirst + AttenuatorNode::out0 + k)->buffer; }

    TestGraph graph;
    SourceNode* source = nullptr;
    AttenuatorNode* node = nullptr;
    std::unique_ptr<BlockDriver> driver;
};

double bipolarLaw(double l)
{
    const double a = std::min(std::fabs(l), double(1.99999f));
    return (l > 0.0 ? 1.0 : -1.0) * a / (2.0 - a);
}
} // namespace

TEST(AttenuatorNode, LevelLawsScaleTheSignal)
{
    ScopedFlushDenormals ftz;
    const float levels[4] = { 1.0f, 0.5f, -0.5f, 1.5f };
    const float more[4] = { 0.0f, -1.0f, 2.5f, -3.0f };
    for (const int law : { 0, 1, 2 })
    {
        SCOPED_TRACE(law);
        for (const float* set : { levels, more })
        {
            AttenuatorRig r(law, { 0 });
            r.source->setConstant(0, Float4(0.8f));
            const Float4 l(set[0], set[1], set[2], set[3]);
            r.source->setConstant(3, l);
            r.run();
            for (int lane = 0; lane < 4; ++lane)
            {
                const double level = set[lane];
                const double gain = law == 0 ? bipolarLaw(level) : law == 1 ? level : std::max(level, 0.0);
                // 1.99999 in single precision is off by up to 6e-8, which moves the limit gain
                // by 0.6 %; elsewhere the refined reciprocal is good to a few parts in 1e7.
                const double tolerance = std::fabs(gain) > 1000.0 ? std::fabs(gain) * 0.01 : 1e-5;
                EXPECT_NEAR(r.out(0)[kAttenuatorsBlock - 1][lane], 0.8 * gain, tolerance) << "level " << level;
            }
        }
    }
    // The documented points of the bipolar law.
    const Float4 g = AttenuatorNode::gainOf(Float4(1.0f, 0.5f, -0.5f, 1.5f), AttenuatorNode::bipolar);
    EXPECT_NEAR(g[0], 1.0f, 1e-6f);
    EXPECT_NEAR(g[1], 0.33333334f, 1e-6f);
    EXPECT_NEAR(g[2], -0.33333334f, 1e-6f);
    EXPECT_NEAR(g[3], 3.0f, 1e-5f);
    EXPECT_TRUE(std::signbit(AttenuatorNode::gainOf(Float4(0.0f), AttenuatorNode::bipolar)[0]));
    for (const int law : { 0, 1, 2 })
        EXPECT_TRUE(std::isnan(AttenuatorNode::gainOf(Float4(std::nanf("")), law)[0])) << law;
}

TEST(AttenuatorNode, UnconnectedInputsAreNormalledDownTheRow)
{
    ScopedFlushDenormals ftz;
    struct Case
    {
        std::vector<int> connected;
        float expected[3]; // input value seen by each channel
    };
    // Inputs carry 1, 2 and 3; levels 1 everywhere under the linear law.
    for (const Case& c : { Case { { 0 }, { 1.0f, 1.0f, 1.0f } }, Case { { 0, 2 }, { 1.0f, 1.0f, 3.0f } },
                           Case { { 1 }, { 0.0f, 2.0f, 2.0f } }, Case { { 0, 1, 2 }, { 1.0f, 2.0f, 3.0f } },
                           Case { {}, { 0.0f, 0.0f, 0.0f } } })
    {
        AttenuatorRig r(AttenuatorNode::linear, c.connected);
        for (int k = 0; k < 3; ++k)
        {
            r.source->setConstant(k, Float4(float(k + 1)));
            r.source->setConstant(3 + k, Float4(1.0f));
        }
        r.run();
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(r.out(k)[100][0], c.expected[k]) << "channel " << k;
    }
}

TEST(AttenuatorNode, LawIsAppliedWithoutTouchingTheLevelSource)
{
    ScopedFlushDenormals ftz;
    AttenuatorRig r(AttenuatorNode::bipolar, { 0 });
    r.source->setConstant(0, Float4(1.0f));
    r.source->setConstant(3, Float4(0.5f));
    r.run();
    EXPECT_EQ(r.source->out(3)->buffer[10][0], 0.5f);
    EXPECT_NEAR(r.out(0)[10][0], 1.0f / 3.0f, 1e-6f);
}

TEST(AttenuatorNode, PhaseStreamIsSilencedWhereTheLevelIsOff)
{
    ScopedFlushDenormals ftz;
    TestGraph g({ .nodeIndexMax = 4, .portIndexMax = 17 });
    SourceNode* levels = nullptr;
    g.build = [&](TestGraph& t) {
        PhaseSourceNode* phases = t.add("phases", new PhaseSourceNode(&t, 0));
        levels = t.add("levels", new SourceNode(&t, 1, 3, 0.0f));
        t.add("att", new AttenuatorNode(&t, "LowpassEGAtten", 4, AttenuatorNode::linear));
        t.getPort(4)->connect(phases->getPort(0));
        for (int k = 0; k < 3; ++k)
            t.getPort(7 + k)->connect(levels->out(k));
    };
    {
        CaptureStdout quiet;
        g.start();
    }
    levels->setConstant(0, Float4(1.0f, 0.0f, 1e-6f, std::nanf("")));
    levels->setConstant(1, Float4(-1.0f, 0.00001f, 0.5f, 0.0f));
    BlockDriver driver(g, 44100.0, 128);
    driver.render(128, 128);
    const bool passes[2][4] = { { true, false, false, true }, { false, true, true, false } };
    for (int k = 0; k < 2; ++k)
    {
        const Float4* phase = g.getPort(10 + k)->phase;
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(phase[300][lane], passes[k][lane] ? 300.0f / 512.0f : 0.0f) << k << " lane " << lane;
    }
    // Channel 2 is normalled to channel 1 and carries its phase too; its level is 0.
    EXPECT_EQ(g.getPort(12)->phase[300][0], 0.0f);
}

TEST(PassthroughNode, CopiesItsInputAndClearsWhenIdle)
{
    ScopedFlushDenormals ftz;
    TestGraph g({ .nodeIndexMax = 4, .portIndexMax = 5 });
    SourceNode* src = nullptr;
    PassthroughNode* junction = nullptr;
    PassthroughNode* loose = nullptr;
    g.build = [&](TestGraph& t) {
        src = t.add("src", new SourceNode(&t, 0, 1, 0.0f));
        junction = t.add("Splitter", new PassthroughNode(&t, "Splitter", 1));
        loose = t.add("loose", new PassthroughNode(&t, "loose", 3));
        t.getPort(1)->connect(src->out(0));
    };
    {
        CaptureStdout quiet;
        g.start();
    }
    src->setGenerator([](int, int64_t frame) { return Float4(float(frame), 1.0f, -2.0f, 3.0f); });
    BlockDriver driver(g, 44100.0, 128);
    driver.render(128, 128);
    for (int i = 0; i < kAttenuatorsBlock; i += 97)
    {
        const Float4 f = g.getPort(2)->buffer[i];
        EXPECT_EQ(f[0], float(i));
        EXPECT_EQ(f[3], 3.0f);
    }
    EXPECT_EQ(g.getPort(4)->buffer[5][0], 0.0f); // nothing connected: zeros

    // Idle skip with nothing reading the output: cleared.
    g.getPort(4)->buffer[5] = Float4(9.0f);
    g.requestIdleSkip();
    driver.render(128, 128);
    EXPECT_EQ(g.getPort(4)->buffer[5][0], 0.0f);
    EXPECT_EQ(g.getPort(2)->buffer[5][0], 0.0f); // no destination either
    (void)loose;
    (void)junction;
}

// A junction fed by a parameter holding still gives its value in every frame of every block:
// through value changes, a glide, longer blocks after shorter ones, a clear, and a reader that
// wrote into the junction's block after reading it.
TEST(PassthroughNode, SteadyParameterFillsEveryFrameWhateverHappenedToTheBlock)
{
    // Reads the junction's output in place and keeps its blocks; when asked, negates them there.
    class InPlaceReader : public Node
    {
    public:
        InPlaceReader(Graph* graph, int port) : Node(graph, "reader", -1), port(port)
        {
            initPort(port, "in", portInput, 0.0f);
        }
        void process() override
        {
            Float4* block = getPort(port)->read();
            seen.insert(seen.end(), block, block + timing->blockFrames);
            if (negate)
                for (int i = 0; i < timing->blockFrames; ++i)
                    block[i] = Float4(0.0f) - block[i];
        }
        int getNumPorts() const override { return 1; }
        int port;
        bool negate = false;
        std::vector<Float4> seen;
    };

    ScopedFlushDenormals ftz;
    TestGraph g({ .nodeIndexMax = 4, .portIndexMax = 4 });
    PassthroughNode* junction = nullptr;
    InPlaceReader* reader = nullptr;
    Param* param = nullptr;
    g.build = [&](TestGraph& t) {
        junction = t.add("Splitter", new PassthroughNode(&t, "Splitter", 0));
        reader = t.add("reader", new InPlaceReader(&t, 2));
        param = static_cast<Param*>(t.addParam("value", t.allocateNodeIndex(), 3, -2.0f, 2.0f, 0.3f, 0, {}));
        t.getPort(0)->connect(t.getPort(3));
        t.getPort(2)->connect(t.getPort(1));
    };
    {
        CaptureStdout quiet;
        g.start();
    }
    BlockDriver driver(g, 44100.0, 128);
    Port* out = g.getPort(1);
    int step = 0;
    // Renders a block and checks that the reader saw the parameter's value in every frame.
    const auto expectSteady = [&](int hostFrames, float value) {
        SCOPED_TRACE("step " + std::to_string(step++) + ", host frames " + std::to_string(hostFrames));
        reader->seen.clear();
        driver.render(hostFrames, hostFrames);
        ASSERT_EQ(reader->seen.size(), static_cast<size_t>(hostFrames * 4));
        for (size_t i = 0; i < reader->seen.size(); ++i)
            ASSERT_TRUE(sameBits(reader->seen[i], Float4(value))) << "frame " << i << ": " << reader->seen[i][0];
    };
    const int sizes[] = { 37, 5, 128, 1, 100 };
    for (int n : sizes)
        expectSteady(n, 0.3f);

    // A new value that jumps (the graph suspended), then one that glides and arrives.
    g.startPresetChange();
    param->setValue(-1.25f);
    g.finishPresetChange();
    for (int n : sizes)
        expectSteady(n, -1.25f);
    param->setValue(0.0f);
    while (param->isRamping())
        driver.render(128, 128);
    driver.render(128, 128);
    for (int n : sizes)
        expectSteady(n, 0.0f);

    // A clear, then a reader that writes the negated block where it read it.
    g.startPresetChange();
    param->setValue(0.75f);
    g.finishPresetChange();
    expectSteady(64, 0.75f);
    out->clear();
    expectSteady(64, 0.75f);
    reader->negate = true;
    for (int n : sizes)
        expectSteady(n, 0.75f);
}

// Without phase streams a channel that nothing reads is skipped; once a reader is connected the
// channel gives its gain times its input from the next block on, and the read channels never
// change with it.
TEST(AttenuatorNode, UnreadChannelStartsWhenConnected)
{
    ScopedFlushDenormals ftz;
    TestGraph g({ .nodeIndexMax = 4, .portIndexMax = 20 });
    SourceNode* source = nullptr;
    SinkNode* sink = nullptr;
    constexpr int first = 8;
    g.build = [&](TestGraph& t) {
        t.phaseTracking = 0;
        source = t.add("src", new SourceNode(&t, 0, 4, 0.0f));
        t.add("att", new AttenuatorNode(&t, "VcoAmp", first, AttenuatorNode::linear));
        sink = t.add("sink", new SinkNode(&t, 17, 3, 0.0f));
        t.getPort(first + AttenuatorNode::in0)->connect(source->out(0));
        for (int k = 0; k < 3; ++k)
            t.getPort(first + AttenuatorNode::level0 + k)->connect(source->out(1 + k));
        sink->in(0)->connect(t.getPort(first + AttenuatorNode::out0));
    };
    {
        CaptureStdout quiet;
        g.start();
    }
    // in1 and in2 take in0 by normalling; the levels differ per channel.
    source->setGenerator([](int port, int64_t frame) {
        return port == 0 ? Float4(float(frame % 100) - 50.0f) : Float4(float(port) * 0.25f);
    });
    BlockDriver driver(g, 44100.0, 128);
    driver.render(128, 128);
    sink->in(2)->connect(g.getPort(first + AttenuatorNode::out2));
    driver.render(128, 128);
    const Float4* in = source->out(0)->buffer;
    const Float4* out0 = g.getPort(first + AttenuatorNode::out0)->buffer;
    const Float4* out2 = g.getPort(first + AttenuatorNode::out2)->buffer;
    for (int i = 0; i < kBlock; ++i)
    {
        ASSERT_EQ(out0[i][0], 0.25f * in[i][0]) << "frame " << i;
        ASSERT_EQ(out2[i][0], 0.75f * in[i][0]) << "frame " << i;
    }
}

// Levels that parameters hold still let the read channels run in one pass. Each case renders
// the same inputs twice, once with the levels from parameters and once with the same values
// written to every frame by a node (each channel on its own), and the outputs that are read
// must match bit for bit: over the laws, the normalling of the inputs, scaled inputs, the
// outputs read, an output fed back to an input, and odd block sizes; with levels at 0 too, on an
// input that stays at or above +0 for blocks at a time (a channel at gain +0 then holds a block
// of zeros) but now and then gives -0, a negative, an infinite or a NaN frame inside a block.
TEST(AttenuatorNode, SteadyLevelsGiveTheBitsOfLevelBlocks)
{
    struct Case
    {
        std::vector<int> connected;   // inputs fed by the source (the others are normalled)
        std::vector<int> scaledInput; // inputs given a fixed gain
        std::vector<int> read;        // outputs a sink reads
        int feedback = -1;            // input fed by out0, when >= 0
    };
    const Case cases[] = {
        { { 0 }, {}, { 0, 1, 2 } },          // one input shared by three channels
        { { 0 }, { 0 }, { 0, 1, 2 } },       // the same, scaled
        { { 0 }, {}, { 1, 2 } },             // shared by two
        { { 0, 1 }, {}, { 0, 1 } },          // two inputs of their own
        { { 0, 1 }, { 0 }, { 0, 1 } },       // one of them scaled
        { { 0, 1 }, { 1 }, { 0, 1 } },
        { { 0, 1 }, { 0, 1 }, { 0, 1 } },
        { { 0, 2 }, {}, { 0, 1, 2 } },       // two share an input, the third has its own
        { { 0, 1, 2 }, { 2 }, { 0, 1, 2 } }, // three of their own
        { { 0, 1 }, {}, { 0 } },             // one channel read
        { { 0 }, {}, { 0, 1, 2 }, 1 },       // in1 (and in2 by normalling) fed by out0
    };
    const float levelSets[][3] = { { 0.8f, -0.6f, 1.5f }, { 0.5f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f } };
    constexpr int first = 8;
    constexpr int sinkPort = 17;

    struct Rig
    {
        TestGraph graph { { .nodeIndexMax = 8, .portIndexMax = 32 } };
        SourceNode* source = nullptr;
        SourceNode* levelSource = nullptr;
        SinkNode* sink = nullptr;
        std::unique_ptr<BlockDriver> driver;
    };
    const auto makeRig = [&](Rig& r, int law, const Case& c, bool steady, const float* levels, bool rarelyNegative) {
        r.graph.build = [&, law, steady, levels](TestGraph& t) {
            t.phaseTracking = 0;
            t.modulationStamp = 1; // as with a matrix: an output no port reads is skipped
            r.source = t.add("src", new SourceNode(&t, 0, 3, 0.0f));
            r.levelSource = t.add("levels", new SourceNode(&t, 3, 3, 0.0f));
            t.add("att", new AttenuatorNode(&t, "VcoAmp", first, law));
            r.sink = t.add("sink", new SinkNode(&t, sinkPort, 3, 0.0f));
            for (int k : c.connected)
                t.getPort(first + AttenuatorNode::in0 + k)->connect(r.source->out(k));
            for (int k : c.scaledInput)
                t.getPort(first + AttenuatorNode::in0 + k)->setFixedGain(0.316228f - 0.1f * float(k));
            if (c.feedback >= 0)
                t.getPort(first + AttenuatorNode::in0 + c.feedback)
                    ->connect(t.getPort(first + AttenuatorNode::out0));
            for (int k = 0; k < 3; ++k)
            {
                Port* level = t.getPort(first + AttenuatorNode::level0 + k);
                if (steady)
                {
                    const int port = 20 + k;
                    t.addParam("level" + std::to_string(k), t.allocateNodeIndex(), port, -2.0f, 2.0f, levels[k], 0,
                               {});
                    level->connect(t.getPort(port));
                }
                else
                    level->connect(r.levelSource->out(k));
            }
            for (int k : c.read)
                r.sink->in(k)->connect(t.getPort(first + AttenuatorNode::out0 + k));
        };
        {
            CaptureStdout quiet;
            r.graph.start();
        }
        if (rarelyNegative)
            r.source->setGenerator([](int port, int64_t frame) {
                const float x = float((frame * 7 + port * 13) % 61) * 0.37f;
                const int64_t odd = frame % 700;
                const float lane2 = odd == 250 ? -0.0f
                                    : odd == 400 ? -3.0f
                                    : odd == 520 ? INFINITY
                                    : odd == 610 ? std::nanf("")
                                                 : x * 0.5f;
                return Float4(x, 0.0f, lane2, x + 1.0f);
            });
        else
            r.source->setGenerator([](int port, int64_t frame) {
                const float x = float((frame * 7 + port * 13) % 61) * 0.37f - 11.0f;
                return Float4(x, -x, x * 0.5f, 1.0f / (x + 0.01f));
            });
        for (int k = 0; k < 3; ++k)
            r.levelSource->setConstant(k, Float4(levels[k]));
        r.driver = std::make_unique<BlockDriver>(r.graph, 44100.0, 128);
    };

    ScopedFlushDenormals ftz;
    for (const int law : { 0, 1, 2 })
        for (size_t n = 0; n < std::size(cases); ++n)
            for (size_t set = 0; set < std::size(levelSets); ++set)
                for (const bool rarelyNegative : { false, true })
                {
                    SCOPED_TRACE("law " + std::to_string(law) + ", case " + std::to_string(n) + ", levels "
                                 + std::to_string(set) + (rarelyNegative ? ", input rarely negative" : ""));
                    const Case& c = cases[n];
                    Rig steady, plain;
                    makeRig(steady, law, c, true, levelSets[set], rarelyNegative);
                    makeRig(plain, law, c, false, levelSets[set], rarelyNegative);
                    for (int hostFrames : { 37, 5, 128, 1, 100, 128, 128, 128, 64, 128, 128 })
                    {
                        steady.driver->render(hostFrames, hostFrames);
                        plain.driver->render(hostFrames, hostFrames);
                        for (int k : c.read)
                        {
                            const std::vector<Float4>& a = steady.sink->captured[size_t(k)];
                            const std::vector<Float4>& b = plain.sink->captured[size_t(k)];
                            ASSERT_EQ(a.size(), b.size());
                            for (size_t i = 0; i < a.size(); ++i)
                                ASSERT_TRUE(sameBits(a[i], b[i]))
                                    << "out" << k << " frame " << i << ": " << a[i][2] << " vs " << b[i][2];
                        }
                    }
                }
}
