#include "engine/graph.h"
#include "support/block_driver.h"
#include "support/test_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
// Source nodes on ports 0.., a sink on the port after them.
struct Fixture
{
    explicit Fixture(float sinkImpedance = 1.0f, int sources = 2)
    {
        graph.build = [&, sinkImpedance, sources](TestGraph& g) {
            for (int i = 0; i < sources; ++i)
            {
                src[i] = g.add("src" + std::to_string(i), new SourceNode(&g, i));
                src[i]->setConstant(0, Float4(1.0f + static_cast<float>(i), 10.0f * (i + 1), -1.0f, 0.5f));
            }
            sink = g.add("sink", new SinkNode(&g, sources, 1, sinkImpedance));
        };
    }
    void start()
    {
        graph.start();
        driver = std::make_unique<BlockDriver>(graph, 44100.0, 128);
    }
    void renderBlock()
    {
        std::vector<float> out;
        driver->renderHostBlock(128, out);
    }
    Port* in() { return sink->in(); }

    TestGraph graph;
    SourceNode* src[2] = {};
    SinkNode* sink = nullptr;
    std::unique_ptr<BlockDriver> driver;
};
} // namespace

TEST(Port, InputWithoutSourcesReadsItsOwnBuffer)
{
    Fixture f;
    f.start();
    f.renderBlock();
    EXPECT_EQ(f.sink->lastRead(), f.in()->buffer);
    EXPECT_EQ(f.sink->captured[0][7][0], 0.0f);

    // A value written straight into an input (the CV link) is read back as written.
    f.in()->buffer[0] = Float4(3.0f);
    EXPECT_EQ(f.in()->read()[0][0], 3.0f);
    f.in()->connect(f.src[0]->out());
    EXPECT_EQ(f.in()->buffer[0][0], 0.0f); // connecting clears the destination
}

TEST(Port, SingleSourceGainAndInPlaceRead)
{
    struct Case
    {
        const char* what;
        float zin;
        float zout;
        bool fixed;
        float fixedGain;
        float expectedGain;
        bool inPlace;
    };
    const Case cases[] = {
        { "Zout 0", 1.0f, 0.0f, false, 0.0f, 1.0f, true },
        { "Zin 0", 0.0f, 1.0f, false, 0.0f, 1.0f, true },
        { "equal impedances", 1.0f, 1.0f, false, 0.0f, 0.5f, false },
        { "Zin 3 Zout 1", 3.0f, 1.0f, false, 0.0f, 0.75f, false },
        { "fixed gain 1", 1.0f, 1.0f, true, 1.0f, 1.0f, true },
        { "fixed gain 0", 1.0f, 1.0f, true, 0.0f, 0.0f, false },
        { "fixed gain 0.25", 0.0f, 0.0f, true, 0.25f, 0.25f, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Fixture f(c.zin, 1);
        f.start();
        f.src[0]->out()->impedance = c.zout;
        f.in()->connect(f.src[0]->out());
        if (c.fixed)
            f.in()->setFixedGain(c.fixedGain);
        EXPECT_FLOAT_EQ(f.in()->impedanceGain(f.src[0]->out()), c.expectedGain);
        f.renderBlock();
        EXPECT_EQ(f.sink->lastRead() == f.src[0]->out()->buffer, c.inPlace);
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_FLOAT_EQ(f.sink->captured[0][511][lane], c.expectedGain * f.src[0]->out()->buffer[0][lane]);
    }
}

TEST(Port, TwoEqualImpedanceSourcesContributeHalfEach)
{
    Fixture f;
    f.start();
    f.in()->connect(f.src[0]->out());
    f.in()->connect(f.src[1]->out());
    EXPECT_EQ(f.in()->sourceCount(), 2);
    f.renderBlock();
    const Float4 got = f.sink->captured[0][100];
    EXPECT_FLOAT_EQ(got[0], 0.5f * (1.0f + 2.0f));
    EXPECT_FLOAT_EQ(got[1], 0.5f * (10.0f + 20.0f));
    EXPECT_FLOAT_EQ(got[2], -1.0f);
    EXPECT_EQ(f.sink->lastRead(), f.in()->buffer);

    // Connecting the same source twice lists it twice.
    f.in()->connect(f.src[0]->out());
    f.renderBlock();
    EXPECT_FLOAT_EQ(f.sink->captured[0].back()[0], 0.5f * (1.0f + 2.0f + 1.0f));

    f.in()->disconnect(f.src[0]->out()); // removes every entry of that source
    EXPECT_EQ(f.in()->sourceCount(), 1);
    EXPECT_FALSE(f.src[0]->out()->hasDestinations());
    EXPECT_TRUE(f.src[1]->out()->hasDestinations());
}

TEST(Port, FixedGainZeroSilencesImpedanceSourcesButNotParameters)
{
    Fixture f(1.0f, 1);
    Param* p = nullptr;
    f.graph.build = [&, build = f.graph.build](TestGraph& g) {
        build(g);
        p = static_cast<Param*>(g.addParam("level", g.allocateNodeIndex(), 10, 0.0f, 1.0f, 0.25f, 0, {}));
    };
    f.start();
    f.in()->connect(f.src[0]->out());
    f.in()->connect(f.graph.getPort(p->portIndex));
    f.in()->setFixedGain(0.0f);
    f.renderBlock();
    EXPECT_FLOAT_EQ(f.sink->captured[0][3][0], 0.25f);
    EXPECT_FLOAT_EQ(f.sink->captured[0][3][1], 0.25f);

    // Removing the parameter source stops its writes; disconnectAll keeps parameter sources.
    f.in()->disconnectAll();
    EXPECT_EQ(f.in()->sourceCount(), 1);
    f.renderBlock();
    EXPECT_FLOAT_EQ(f.sink->captured[0].back()[0], 0.25f);
    f.in()->disconnect(f.graph.getPort(p->portIndex));
    EXPECT_FALSE(f.in()->hasSources());
    f.renderBlock();
    EXPECT_FLOAT_EQ(f.sink->captured[0].back()[0], 0.0f);
}

TEST(Port, SummedSourcesAddUnscaledAndDoNotCountAsSources)
{
    Fixture f(1.0f);
    f.start();
    f.in()->connect(f.src[0]->out());
    f.in()->connectSummed(f.src[1]->out());
    EXPECT_EQ(f.in()->sourceCount(), 1);
    EXPECT_TRUE(f.src[1]->out()->hasDestinations());
    f.renderBlock();
    // Summed 2.0 unscaled plus 0.5 x 1.0 through the impedance divider.
    EXPECT_FLOAT_EQ(f.sink->captured[0][0][0], 2.5f);
    f.in()->disconnectAll();
    f.renderBlock();
    EXPECT_FLOAT_EQ(f.sink->captured[0].back()[0], 2.0f);
    f.in()->disconnectSummed(f.src[1]->out());
    EXPECT_FALSE(f.src[1]->out()->hasDestinations());
}

TEST(Port, FeedbackReadGivesTheSourceOutputFrom512FramesEarlier)
{
    for (int hostBlock : { 128, 32 })
    {
        SCOPED_TRACE(hostBlock);
        TestGraph graph;
        SinkNode* sink = nullptr;
        SourceNode* src = nullptr;
        graph.build = [&](TestGraph& g) {
            sink = g.add("sink", new SinkNode(&g, 0, 1, 0.0f)); // runs before its source
            src = g.add("src", new SourceNode(&g, 1));
            src->setGenerator([](int, int64_t frame) { return Float4(static_cast<float>(frame + 1)); });
            sink->in()->connect(src->out());
        };
        graph.start();
        BlockDriver driver(graph, 44100.0, hostBlock);
        driver.render(hostBlock * 12, hostBlock);
        const auto& got = sink->captured[0];
        ASSERT_EQ(got.size(), static_cast<size_t>(hostBlock * 4 * 12));
        const int frames = hostBlock * 4;
        // Recording starts with the first read, so the first 512 frames read are zeros.
        for (size_t i = 0; i < got.size(); ++i)
        {
            const float expected = static_cast<int>(i) < 512 ? 0.0f : static_cast<float>(static_cast<int>(i) - 512 + 1);
            ASSERT_EQ(got[i][0], expected) << "frame " << i << ", block frames " << frames;
        }
    }
}

TEST(Port, FeedbackReadStays512FramesLateWhenTheBlockSizeChanges)
{
    // Whole 512-frame blocks record at position 0 and shorter ones move the ring on: switches
    // between the two, in both directions and from several positions, keep the window exact.
    TestGraph graph;
    SinkNode* sink = nullptr;
    SourceNode* src = nullptr;
    graph.build = [&](TestGraph& g) {
        sink = g.add("sink", new SinkNode(&g, 0, 1, 0.0f));
        src = g.add("src", new SourceNode(&g, 1));
        src->setGenerator([](int, int64_t frame) { return Float4(static_cast<float>(frame + 1)); });
        sink->in()->connect(src->out());
    };
    graph.start();
    BlockDriver driver(graph, 44100.0, 128);
    for (int hostBlock : { 128, 128, 32, 128, 96, 96, 128, 128, 48, 80, 128, 16, 112, 128, 128, 24, 128 })
        driver.render(hostBlock, hostBlock);
    const auto& got = sink->captured[0];
    for (size_t i = 0; i < got.size(); ++i)
    {
        const float expected = static_cast<int>(i) < 512 ? 0.0f : static_cast<float>(static_cast<int>(i) - 512 + 1);
        ASSERT_EQ(got[i][0], expected) << "frame " << i;
    }
}

namespace
{
// Writes a function of the frame; a block that holds one value goes through HeldFill, which
// marks the port unchanged when the block before held the same. Keeps every frame it wrote.
class HeldSource : public Node
{
public:
    HeldSource(Graph* graph, int port, std::function<Float4(int64_t)> f)
        : Node(graph, "held", -1), first(port), frameAt(std::move(f))
    {
        initPort(first, "out", portOutput, 1.0f);
    }
    void process() override
    {
        const int frames = timing->blockFrames;
        Port* out = getPort(first);
        const Float4 v = frameAt(counter);
        bool oneValue = true;
        for (int i = 1; i < frames; ++i)
            oneValue = oneValue && sameBits(frameAt(counter + i), v);
        if (oneValue)
            fill.fill(out, v, frames);
        else
        {
            fill.forget(out);
            for (int i = 0; i < frames; ++i)
                out->buffer[i] = frameAt(counter + i);
        }
        written.insert(written.end(), out->buffer, out->buffer + frames);
        counter += frames;
    }
    int getNumPorts() const override { return 1; }

    std::vector<Float4> written;

private:
    int first;
    std::function<Float4(int64_t)> frameAt;
    HeldFill fill;
    int64_t counter = 0;
};
} // namespace

TEST(Port, FeedbackOfAHeldValueStays512FramesLateThroughBlocksOfAnyLength)
{
    // A source that holds one value for stretches, read through blocks of many lengths: a block
    // of the value the whole ring already holds is not stored again, and every frame read must
    // still be the source's of 512 frames earlier: across a new value, a stretch shorter than
    // the ring, a return to an earlier value, -0 after +0 (other bits), NaN and frames that move.
    struct Stretch
    {
        int64_t frames;
        float value;
        bool moving = false; // a value for every frame instead
    };
    const std::vector<Stretch> stretches = { { 2000, 1.0f }, { 300, 2.0f },       { 1500, 1.0f },
                                             { 900, 0.0f },  { 700, -0.0f },      { 1100, std::nanf("") },
                                             { 400, 0.0f, true }, { 1300, 3.0f }, { 100, 1.0f, true },
                                             { 2000, 3.0f } };
    const auto sourceFrame = [&stretches](int64_t frame) {
        for (const Stretch& s : stretches)
        {
            if (frame < s.frames)
                return s.moving ? Float4(0.25f * static_cast<float>(frame + 1)) : Float4(s.value);
            frame -= s.frames;
        }
        return Float4(4.0f);
    };
    TestGraph graph;
    SinkNode* sink = nullptr;
    HeldSource* src = nullptr;
    graph.build = [&](TestGraph& g) {
        sink = g.add("sink", new SinkNode(&g, 0, 1, 0.0f)); // runs before its source
        src = g.add("src", new HeldSource(&g, 1, sourceFrame));
        sink->in()->connect(src->getPort(1));
    };
    graph.start();
    BlockDriver driver(graph, 44100.0, 128);
    const int hostBlocks[] = { 128, 13, 100, 7, 77, 1, 45, 128, 31, 128, 128, 60 };
    int64_t hostFrames = 0;
    for (int k = 0; hostFrames * 4 < 11000; ++k)
    {
        const int hostBlock = hostBlocks[k % std::size(hostBlocks)];
        driver.render(hostBlock, hostBlock);
        hostFrames += hostBlock;
    }
    const auto& got = sink->captured[0];
    ASSERT_GE(got.size(), 11000u);
    ASSERT_EQ(got.size(), src->written.size());
    for (size_t f = 0; f < got.size(); ++f)
    {
        const Float4 expected = f < 512 ? Float4(0.0f) : src->written[f - 512];
        ASSERT_EQ(std::memcmp(&got[f], &expected, sizeof(Float4)), 0)
            << "frame " << f << ": " << got[f][0] << " against " << expected[0];
    }
}

TEST(Port, FeedbackWindowsThatWrapAroundTheRingKeepTheBitsOfEverySum)
{
    // Host blocks of odd sizes start the feedback window at many places in the 512-frame ring,
    // so that it often runs past the ring's end. Whatever the shape of the input's sum (a
    // source alone in place or scaled, two read from their history in either order, one after
    // a source that has run), each frame holds the exact bits of the sum of the sources'
    // output 512 frames earlier.
    const auto sourceFrame = [](int i, int64_t frame) {
        const float x = 0.37f * static_cast<float>(frame + 1) + 0.013f * static_cast<float>(i);
        return Float4(x, -x, 3.1f * x, 1.0f / x);
    };
    TestGraph graph;
    SourceNode* src[3] = {};
    SinkNode* sink = nullptr;
    const auto addSource = [&](TestGraph& g, int i, int port, float impedance) {
        src[i] = g.add("src" + std::to_string(i), new SourceNode(&g, port, 1, impedance));
        src[i]->setGenerator([i, &sourceFrame](int, int64_t frame) { return sourceFrame(i, frame); });
    };
    graph.build = [&](TestGraph& g) {
        addSource(g, 2, 0, 0.0f); // runs before the sink
        sink = g.add("sink", new SinkNode(&g, 1, 5, 1.0f));
        addSource(g, 0, 6, 0.0f); // gain 1
        addSource(g, 1, 7, 3.0f); // gain 0.25
    };
    graph.start();
    const std::vector<std::vector<int>> sums = { { 0 }, { 1 }, { 0, 1 }, { 2, 1 }, { 1, 0 } };
    for (size_t k = 0; k < sums.size(); ++k)
        for (int i : sums[k])
            sink->in(static_cast<int>(k))->connect(src[i]->out());

    BlockDriver driver(graph, 44100.0, 128);
    // Steady blocks of 128 host frames read whole blocks at the ring's start, in place.
    driver.render(3 * 128, 128);
    EXPECT_EQ(sink->lastRead(0), src[0]->out()->history);
    for (int hostBlock : { 13, 100, 256, 300, 7, 128, 77, 1, 300, 200, 13, 13, 256, 45, 100, 300, 128 })
        driver.render(hostBlock, hostBlock);

    for (size_t k = 0; k < sums.size(); ++k)
    {
        SCOPED_TRACE("input " + std::to_string(k));
        const auto& got = sink->captured[k];
        ASSERT_GT(got.size(), 4u * 512u);
        for (size_t f = 0; f < got.size(); ++f)
        {
            const int64_t frame = static_cast<int64_t>(f);
            Float4 expected;
            bool first = true;
            for (int i : sums[k])
            {
                Float4 v = sourceFrame(i, frame);
                if (i != 2)
                    v = frame < 512 ? Float4(0.0f) : sourceFrame(i, frame - 512);
                if (i == 1)
                    v = v * Float4(0.25f);
                expected = first ? v : expected + v;
                first = false;
            }
            ASSERT_EQ(std::memcmp(&got[f], &expected, sizeof(Float4)), 0)
                << "frame " << f << ": " << got[f][0] << " against " << expected[0];
        }
    }
}

TEST(Port, FeedbackRoutedAfterTheBuildGetsAHistoryUntilTheSparesRunOutAndPrepareRefills)
{
    // Readers that run before their sources, routed only after the build: more of them than
    // the graph holds spare histories. Each reads its source 512 frames late or, once the
    // spares are gone, silence (counted); the next prepare gives every one a history.
    constexpr int kPairs = 24;
    TestGraph graph({ .nodeIndexMax = 2 * kPairs, .portIndexMax = 2 * kPairs });
    SinkNode* sinks[kPairs] = {};
    SourceNode* sources[kPairs] = {};
    graph.build = [&](TestGraph& g) {
        for (int k = 0; k < kPairs; ++k)
            sinks[k] = g.add("sink" + std::to_string(k), new SinkNode(&g, k, 1, 0.0f));
        for (int k = 0; k < kPairs; ++k)
        {
            sources[k] = g.add("src" + std::to_string(k), new SourceNode(&g, kPairs + k));
            sources[k]->setGenerator([](int, int64_t frame) { return Float4(static_cast<float>(frame + 1)); });
        }
    };
    graph.start();
    BlockDriver driver(graph, 44100.0, 128);
    for (int k = 0; k < kPairs; ++k)
        sinks[k]->in()->connect(sources[k]->out());

    constexpr int kFrames = 12 * 512;
    driver.render(12 * 128, 128);
    int late = 0, silent = 0;
    for (SinkNode* sink : sinks)
    {
        const auto& got = sink->captured[0];
        ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
        const bool hasHistory = got.back()[0] != 0.0f;
        (hasHistory ? late : silent) += 1;
        for (int i = 0; i < kFrames; ++i)
        {
            const float expected = hasHistory && i >= 512 ? static_cast<float>(i - 512 + 1) : 0.0f;
            ASSERT_EQ(got[static_cast<size_t>(i)][0], expected) << "frame " << i;
        }
    }
    EXPECT_GT(late, 0);
    EXPECT_GT(silent, 0);
    EXPECT_GT(graph.getMissingHistories(), 0u);

    graph.prepare();
    EXPECT_EQ(graph.getMissingHistories(), 0u);
    for (SinkNode* sink : sinks)
        sink->captured[0].clear();
    driver.render(12 * 128, 128);
    for (SinkNode* sink : sinks)
    {
        const auto& got = sink->captured[0];
        for (int i = 512; i < kFrames; ++i)
            ASSERT_EQ(got[static_cast<size_t>(i)][0], static_cast<float>(kFrames + i - 512 + 1)) << "frame " << i;
    }
    EXPECT_EQ(graph.getMissingHistories(), 0u);
}

TEST(Port, ReadHoldsTheBitsOfEachTermAddedInItsOwnPass)
{
    // The parameters are written first, each frame adding them in order, then the summed source
    // and the sources, each added (times its gain) onto the sum so far: the block read must
    // hold exactly those bits. Values whose sums round, so that any other order shows.
    const float paramValues[2] = { 0.1f, 0.7f };
    const auto sourceFrame = [](int i, int64_t frame) {
        const float x = 0.37f * static_cast<float>(frame + 1) + 0.013f * static_cast<float>(i);
        return Float4(x, -x, 3.1f * x, 1.0f / x);
    };
    struct Case
    {
        const char* what;
        std::vector<int> params;    // connected in this order; a parameter may come twice
        bool glide;                 // the parameters move through the blocks
        bool summed;                // source 2 added unscaled through the modulation sum
        std::vector<float> sources; // the output impedance of each of sources 0.. (0: gain 1)
        float fixedGain;            // -1: none
        bool sourcesRunLater;       // the sources are read from their history (feedback)
    };
    const Case cases[] = {
        { "one parameter, one source at gain 1", { 0 }, false, false, { 0.0f }, -1.0f, false },
        { "one parameter twice, one source at gain 1", { 0, 0 }, false, false, { 0.0f }, -1.0f, false },
        { "two parameters, one divided source", { 1, 0 }, false, false, { 1.0f }, -1.0f, false },
        { "two parameters, two divided sources", { 0, 1 }, false, false, { 1.0f, 3.0f }, -1.0f, false },
        { "a parameter and a summed source", { 1 }, false, true, {}, -1.0f, false },
        { "a parameter, a summed source and two sources", { 0 }, false, true, { 0.0f, 1.0f }, -1.0f, false },
        { "a fixed gain scales parameters and sources", { 0, 1 }, false, true, { 1.0f }, 0.3f, false },
        { "parameters alone", { 1, 0, 1 }, false, false, {}, -1.0f, false },
        { "gliding parameters and two sources", { 0, 1 }, true, false, { 0.0f, 1.0f }, -1.0f, false },
        { "two sources at gain 1", {}, false, false, { 0.0f, 0.0f }, -1.0f, false },
        { "two divided sources", {}, false, false, { 1.0f, 3.0f }, -1.0f, false },
        { "a source at gain 1, then a divided one", {}, false, false, { 0.0f, 3.0f }, -1.0f, false },
        { "a divided source, then one at gain 1", {}, false, false, { 3.0f, 0.0f }, -1.0f, false },
        { "three sources", {}, false, false, { 1.0f, 0.0f, 3.0f }, -1.0f, false },
        { "a summed source and a divided one", {}, false, true, { 1.0f }, -1.0f, false },
        { "one divided source", {}, false, false, { 1.0f }, -1.0f, false },
        { "parameters and sources read from their history", { 0, 1 }, false, false, { 1.0f, 1.0f }, -1.0f, true },
        { "two sources read from their history", {}, false, false, { 0.0f, 3.0f }, -1.0f, true },
    };
    for (const Case& c : cases)
    {
        for (int hostBlock : { 128, 37, 1 })
        {
            SCOPED_TRACE(std::string(c.what) + ", host block " + std::to_string(hostBlock));
            constexpr int kSinkPort = 4;
            TestGraph graph;
            SinkNode* sink = nullptr;
            SourceNode* src[3] = {};
            Param* params[2] = {};
            graph.build = [&](TestGraph& g) {
                // The sink's second input reads the parameters alone: their part of the sum.
                if (c.sourcesRunLater)
                    sink = g.add("sink", new SinkNode(&g, kSinkPort, 2, 1.0f));
                for (int i = 0; i < 3; ++i)
                {
                    const float impedance = i < static_cast<int>(c.sources.size()) ? c.sources[i] : 0.0f;
                    src[i] = g.add("src" + std::to_string(i), new SourceNode(&g, i, 1, impedance));
                    src[i]->setGenerator([i, &sourceFrame](int, int64_t frame) { return sourceFrame(i, frame); });
                }
                if (!c.sourcesRunLater)
                    sink = g.add("sink", new SinkNode(&g, kSinkPort, 2, 1.0f));
                for (int k = 0; k < 2; ++k)
                    params[k] = static_cast<Param*>(g.addParam("p" + std::to_string(k), g.allocateNodeIndex(), 10 + k,
                                                               0.0f, 1.0f, paramValues[k], 0, {}));
            };
            graph.start();
            Port* in = sink->in(0);
            for (int k : c.params)
            {
                in->connect(graph.getPort(params[k]->portIndex));
                sink->in(1)->connect(graph.getPort(params[k]->portIndex));
            }
            if (c.summed)
                in->connectSummed(src[2]->out());
            for (size_t i = 0; i < c.sources.size(); ++i)
                in->connect(src[i]->out());
            if (c.fixedGain >= 0.0f)
            {
                in->setFixedGain(c.fixedGain);
                sink->in(1)->setFixedGain(c.fixedGain);
            }

            BlockDriver driver(graph, 44100.0, hostBlock);
            if (c.glide)
            {
                params[0]->setValue(0.9f);
                params[1]->setValue(0.2f);
            }
            driver.render(hostBlock * 6, hostBlock);
            const auto& got = sink->captured[0];
            const auto& paramPart = sink->captured[1];
            const int frames = hostBlock * 4;
            ASSERT_EQ(got.size(), static_cast<size_t>(frames * 6));
            if (c.glide)
                ASSERT_FALSE(sameBits(paramPart.front(), paramPart.back())) << "the parameters glide";
            for (size_t f = 0; f < got.size(); ++f)
            {
                const int64_t frame = static_cast<int64_t>(f);
                Float4 expected;
                bool first = true;
                const auto add = [&](Float4 v) {
                    expected = first ? v : expected + v;
                    first = false;
                };
                if (!c.glide)
                    for (int k : c.params)
                        add(Float4(c.fixedGain > 0.0f ? paramValues[k] * c.fixedGain : paramValues[k]));
                else
                    add(paramPart[f]);
                if (c.summed)
                    add(sourceFrame(2, frame));
                for (size_t i = 0; i < c.sources.size(); ++i)
                {
                    const float gain = c.fixedGain >= 0.0f ? c.fixedGain : in->impedanceGain(src[i]->out());
                    Float4 v = sourceFrame(static_cast<int>(i), frame);
                    if (c.sourcesRunLater)
                        v = frame < 512 ? Float4(0.0f) : sourceFrame(static_cast<int>(i), frame - 512);
                    add(gain == 1.0f ? v : v * Float4(gain));
                }
                ASSERT_EQ(std::memcmp(&got[f], &expected, sizeof(Float4)), 0)
                    << "frame " << f << ": " << got[f][0] << " " << got[f][1] << " " << got[f][2] << " " << got[f][3]
                    << " against " << expected[0] << " " << expected[1] << " " << expected[2] << " " << expected[3];
            }
        }
    }
}

TEST(Port, APortSummedIntoItselfAddsWhatItsBlockHeldAtItsTurn)
{
    // A parameter writes its value first, so the port's own block then adds to itself: twice
    // the value. Without the parameter the summed block comes first and adds what the block
    // held from the block before to the source (at gain one half): it grows block by block.
    for (bool withParameter : { true, false })
    {
        SCOPED_TRACE(withParameter ? "a parameter first" : "a source after");
        Fixture f(1.0f, 1);
        Param* p = nullptr;
        f.graph.build = [&, build = f.graph.build](TestGraph& g) {
            build(g);
            p = static_cast<Param*>(g.addParam("level", g.allocateNodeIndex(), 10, 0.0f, 1.0f, 0.1f, 0, {}));
        };
        f.start();
        const Float4 sourceValue(0.3f, -0.7f, 1.1f, 0.0f);
        f.src[0]->setConstant(0, sourceValue);
        if (withParameter)
            f.in()->connect(f.graph.getPort(p->portIndex));
        else
            f.in()->connect(f.src[0]->out());
        f.in()->connectSummed(f.in());
        Float4 expected = withParameter ? Float4(0.1f) + Float4(0.1f) : Float4(0.0f);
        for (int block = 0; block < 3; ++block)
        {
            f.renderBlock();
            if (!withParameter)
                expected = expected + sourceValue * Float4(0.5f);
            const auto& got = f.sink->captured[0];
            for (size_t i = got.size() - 512; i < got.size(); ++i)
                ASSERT_TRUE(sameBits(got[i], expected)) << "block " << block << ": " << got[i][0] << " against "
                                                        << expected[0];
        }
    }
}

TEST(Port, ReadFrameTakesFrameZeroOfEachSource)
{
    Fixture f;
    f.start();
    f.in()->connect(f.src[0]->out());
    f.in()->connect(f.src[1]->out());
    f.renderBlock();
    Float4 out;
    const Float4* r = f.in()->readFrame(out);
    EXPECT_EQ(r, &out);
    EXPECT_FLOAT_EQ(out[0], 1.5f);
    EXPECT_FLOAT_EQ(out[1], 15.0f);
}

TEST(Port, PhaseFollowsTheAverageAdvanceOfItsSources)
{
    Fixture f;
    f.start();
    // Two control blocks of 512 frames: previousBlockFrames is 512.
    for (int i = 0; i < 2; ++i)
    {
        f.graph.timing.hostBlockSize = 128;
        f.graph.timing.rateChanged = 1;
        f.graph.timing.update();
    }
    ASSERT_EQ(f.graph.timing.previousBlockFrames, 512);
    Port* in = f.in();
    EXPECT_EQ(in->readPhase(), f.graph.getZeroBlock());

    Port* a = f.src[0]->out();
    Port* b = f.src[1]->out();
    in->connect(a);
    EXPECT_EQ(in->readPhase(), a->phase);

    in->connect(b);
    // Source a advances 0.01 per frame, b 0.03 (wrapping past 1): the average is 0.02.
    a->phaseTail = Float4(0.0f);
    b->phaseTail = Float4(0.9f);
    for (int i = 0; i < 512; ++i)
    {
        a->phase[i] = Float4(std::fmod(0.01f * (i + 1), 1.0f));
        b->phase[i] = Float4(std::fmod(0.9f + 0.03f * (i + 1), 1.0f));
    }
    const Float4* phase = in->readPhase();
    ASSERT_EQ(phase, in->phase);
    for (int i = 0; i < 512; ++i)
    {
        const float expected = std::fmod(0.02f * (i + 1), 1.0f);
        const float diff = std::fabs(phase[i][0] - expected);
        ASSERT_LT(std::fmin(diff, 1.0f - diff), 2e-4f) << "frame " << i;
        ASSERT_GE(phase[i][0], 0.0f);
        ASSERT_LT(phase[i][0], 1.0f);
    }
}

TEST(Port, NullPortAndBadIndicesChangeNothing)
{
    Fixture f;
    f.start();
    Port* null = f.graph.getNullPort();
    EXPECT_EQ(f.graph.getPort(-1), null);
    EXPECT_EQ(f.graph.getPort(256), null);
    EXPECT_EQ(f.graph.getPort(1 << 30), null);

    f.in()->connect(null);
    f.in()->connect(f.graph.getPort(9999));
    f.in()->connect(nullptr);
    EXPECT_FALSE(f.in()->hasSources());
    null->connect(f.src[0]->out());
    null->connectSummed(f.src[0]->out());
    EXPECT_FALSE(null->hasSources());
    EXPECT_FALSE(f.src[0]->out()->hasDestinations());
    null->disconnect(f.src[0]->out());
    null->disconnectAll();

    // An unowned (never initialised) port cannot be a source either.
    f.in()->connect(f.graph.getPort(200));
    EXPECT_FALSE(f.in()->hasSources());

    // The null port never takes an owner.
    f.sink->initPort(-5, "bad", portInput, 1.0f);
    EXPECT_EQ(null->getOwner(), nullptr);
    f.renderBlock();
    EXPECT_EQ(null->read()[0][0], 0.0f);
}

// Two sources handed to a reader to add itself: the products and sum it makes from them are
// the bits read() stores, with the sources' gains 1 (no products) or both other than 1; mixed
// gains, one source or a port fed by itself are left to read().
TEST(Port, SumOfTwoSourcesGivesTheBitsOfRead)
{
    struct Case
    {
        float sinkImpedance;
        float sourceImpedance[2];
        float fixedGain; // < 0: none
        bool handedOver;
    };
    const Case cases[] = {
        { 0.0f, { 1.0f, 1.0f }, -1.0f, true },     // gains 1
        { 1.0f, { 1.0f, 1.0f }, -1.0f, true },     // both 0.5
        { 1.0f, { 1.0f, 3.0f }, -1.0f, true },     // 0.5 and 0.25
        { 1.0f, { 1.0f, 1.0f }, 0.316228f, true }, // a fixed gain
        { 1.0f, { 0.0f, 1.0f }, -1.0f, false },    // 1 and 0.5
    };
    for (size_t n = 0; n < std::size(cases); ++n)
    {
        SCOPED_TRACE("case " + std::to_string(n));
        const Case& c = cases[n];
        TestGraph graph;
        SourceNode* src[2] = {};
        SinkNode* sink = nullptr;
        graph.build = [&](TestGraph& g) {
            for (int i = 0; i < 2; ++i)
            {
                src[i] = g.add("src" + std::to_string(i), new SourceNode(&g, i, 1, c.sourceImpedance[i]));
                src[i]->setGenerator([i](int, int64_t frame) {
                    const float x = float((frame * 5 + i * 17) % 43) * 0.73f - 9.0f;
                    return Float4(x, 1.0f / (x + 0.5f), -x * 3.1f, x * x);
                });
            }
            sink = g.add("sink", new SinkNode(&g, 2, 1, c.sinkImpedance));
            sink->in()->connect(src[0]->out());
            sink->in()->connect(src[1]->out());
            if (c.fixedGain >= 0.0f)
                sink->in()->setFixedGain(c.fixedGain);
        };
        graph.start();
        BlockDriver driver(graph, 44100.0, 128);
        std::vector<float> out;
        for (int hostFrames : { 37, 128 })
        {
            driver.renderHostBlock(hostFrames, out);
            const Float4* first = nullptr;
            const Float4* second = nullptr;
            float firstGain = 0.0f, secondGain = 0.0f;
            const bool handed = sink->in()->readSumOfTwo(first, firstGain, second, secondGain);
            ASSERT_EQ(handed, c.handedOver);
            if (!handed)
                continue;
            const std::vector<Float4> firsts(first, first + hostFrames * 4);
            const std::vector<Float4> seconds(second, second + hostFrames * 4);
            const Float4* block = sink->in()->read();
            const bool scaled = firstGain != 1.0f;
            for (int i = 0; i < hostFrames * 4; ++i)
            {
                const Float4 sum = scaled ? firsts[size_t(i)] * Float4(firstGain) + seconds[size_t(i)] * Float4(secondGain)
                                          : firsts[size_t(i)] + seconds[size_t(i)];
                ASSERT_TRUE(sameBits(sum, block[i])) << "frame " << i;
            }
        }
    }

    // A single source, and a port fed by itself, are not handed over.
    Fixture f(1.0f);
    f.start();
    f.in()->connect(f.src[0]->out());
    f.renderBlock();
    const Float4* a = nullptr;
    const Float4* b = nullptr;
    float ga = 0.0f, gb = 0.0f;
    EXPECT_FALSE(f.in()->readSumOfTwo(a, ga, b, gb));
    f.in()->connect(f.in());
    f.renderBlock();
    EXPECT_FALSE(f.in()->readSumOfTwo(a, ga, b, gb));
}
