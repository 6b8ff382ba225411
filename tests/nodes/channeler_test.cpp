/*
 * Checks how a channeler copies, swaps and mutes the four lanes of a frame by mode, and how a
 * mapper turns a control value into a table row. A build callback adds nodes by their first port
 * number, connects them and fills the pointers that the test uses once start() has returned. The
 * test then sets source values or node modes between renders, and the block driver advances the
 * graph. Results come from the last frames a sink captured or straight from an output port's
 * buffer. Nodes live across renders, so a later block can show state left by an earlier one.
 */
#include "nodes/channeler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/block_driver.h"
#include "support/test_graph.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
// The values are distinct and nonzero, so an output lane names the input lane it came from, and 0
// can only mean a muted lane.
const Float4 kLanes(1.0f, 2.0f, 3.0f, 4.0f);  // in0 .. in3

// A constant source feeding `count` channelers (each with its own mode) read by one sink.
struct ChannelerRig
{
    explicit ChannelerRig(std::vector<int> modes)
    {
        const int count = int(modes.size());
        // count and modes are captured by value, so the stored callback keeps its own copies and
        // doesn't depend on the constructor's locals.
        g.build = [=, this](TestGraph& t) {
            src = t.add("src", new SourceNode(&t, 0, 1, 0.0f));
            for (int k = 0; k < count; ++k)
            {
                // Port 0 is the source; channeler k takes input 1 + 2k and output 2 + 2k. With 14
                // modes the last pair is 27 and 28, and the sink starts at 29.
                nodes.push_back(t.add("ch" + std::to_string(k), new ChannelerNode(&t, "ch", 1 + 2 * k, modes[size_t(k)])));
                t.getPort(1 + 2 * k)->connect(src->out());
            }
            sink = t.add("sink", new SinkNode(&t, 1 + 2 * count, count, 0.0f));
            for (int k = 0; k < count; ++k)
                sink->in(k)->connect(t.getPort(2 + 2 * k));
        };
        g.start();
        src->setConstant(0, kLanes);
    }
    // Renders one block and returns the last frame each channeler produced.
    std::vector<Float4> block()
    {
        driver.render(128, 128);
        std::vector<Float4> last;
        // The sink keeps the frames of earlier blocks too, so only the back of each list belongs
        // to the block just rendered.
        for (auto& c : sink->captured)
            last.push_back(c.back());
        return last;
    }

    TestGraph g { { .nodeIndexMax = 32, .portIndexMax = 64 } };
    SourceNode* src = nullptr;
    std::vector<ChannelerNode*> nodes;
    SinkNode* sink = nullptr;
    // Built from g, so it must stay declared after it. Both exist before the constructor body sets
    // the build callback and starts the graph.
    BlockDriver driver { g, 44100.0, 128 };
};

// Compares by value: 0 and -0 count as equal, while a NaN lane would fail even against NaN and
// needs its own check.
void expectLanes(Float4 got, Float4 want, const std::string& what)
{
    for (int l = 0; l < 4; ++l)
        EXPECT_EQ(got[l], want[l]) << what << " lane " << l;
}
} // namespace

TEST(ChannelerNode, ModesFromTheInitialState)
{
    // Row m holds the four output lanes for mode m. Mode 2, for example, swaps within each pair
    // and gives 2, 1, 4, 3; mode 4 moves lanes 2 and 3 down and mutes the rest.
    const Float4 expected[12] = {
        { 1, 1, 2, 2 }, { 1, 2, 1, 2 }, { 2, 1, 4, 3 }, { 1, 2, 0, 0 }, { 3, 4, 0, 0 }, { 1, 1, 1, 1 },
        { 2, 2, 2, 2 }, { 3, 3, 3, 3 }, { 4, 4, 4, 4 }, { 1, 3, 0, 0 }, { 1, 0, 2, 0 }, { 1, 2, 0, 0 },
    };
    // Each mode gets a fresh node, because the result of some modes depends on the mode that ran
    // before.
    ChannelerRig rig({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, -1 });
    const std::vector<Float4> out = rig.block();
    for (int m = 0; m < 12; ++m)
        expectLanes(out[size_t(m)], expected[m], "mode " + std::to_string(m));
    expectLanes(out[12], kLanes, "mode 12 (identity)");
    expectLanes(out[13], kLanes, "mode -1 (identity)");
    EXPECT_EQ(rig.nodes[0]->getName(), "ch0");
    EXPECT_EQ(rig.nodes[0]->getNumPorts(), 2);
}

TEST(ChannelerNode, RoutingCarriesOverBetweenModes)
{
    ChannelerRig rig({ 3, 9, 10, 2 });
    // Runs the starting modes once, so that their routing and gains are in place when the modes
    // change.
    rig.block();
    // 3 then 5: mode 5 writes no gains, so lanes 2 and 3 stay muted.
    rig.nodes[0]->mode = 5;
    // 9 then 6; 10 then 12 (writes nothing: the routing of mode 10 stays); 2 then 10.
    rig.nodes[1]->mode = 6;
    rig.nodes[2]->mode = 12;
    rig.nodes[3]->mode = 10;
    const std::vector<Float4> out = rig.block();
    // Lanes 2 and 3 would be 1 on a fresh node, as mode 5 routes lane 0 everywhere; here the zero
    // gains of mode 3 still apply.
    expectLanes(out[0], { 1, 1, 0, 0 }, "3 -> 5");
    expectLanes(out[1], { 2, 2, 0, 0 }, "9 -> 6");
    // Mode 12 is the identity only on a fresh node; it doesn't reset the routing.
    expectLanes(out[2], { 1, 0, 2, 0 }, "10 -> 12");
    expectLanes(out[3], { 1, 0, 2, 0 }, "2 -> 10");  // lane 2 reads source lane 1 now
}

TEST(ChannelerNode, ModeNineThenTenReturnsAStereoPair)
{
    TestGraph g({ .nodeIndexMax = 8, .portIndexMax = 8 });
    SourceNode* src = nullptr;
    SinkNode* sink = nullptr;
    g.build = [&](TestGraph& t) {
        src = t.add("src", new SourceNode(&t, 0, 1, 0.0f));
        t.add("in", new ChannelerNode(&t, "in", 1, 9));
        t.add("out", new ChannelerNode(&t, "out", 3, 10));
        sink = t.add("sink", new SinkNode(&t, 5, 1, 0.0f));
        t.getPort(1)->connect(src->out());
        t.getPort(3)->connect(t.getPort(2));
        sink->in()->connect(t.getPort(4));
    };
    g.start();
    src->setConstant(0, Float4(0.25f, 7.0f, -0.5f, 9.0f));
    BlockDriver driver(g, 44100.0, 128);
    driver.render(128, 128);
    // Mode 9 packs lanes 0 and 2 into 0.25, -0.5, 0, 0, and mode 10 spreads them back to lanes 0
    // and 2. The 7 and 9 of the odd lanes are lost on the way.
    expectLanes(sink->captured[0].back(), { 0.25f, 0.0f, -0.5f, 0.0f }, "9 then 10");
}

TEST(ChannelerNode, MutedLanesStillShowNonFiniteInput)
{
    ChannelerRig rig({ 3 });
    rig.src->setConstant(0, Float4(1.0f, 2.0f, std::nanf(""), INFINITY));
    const Float4 out = rig.block()[0];
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 2.0f);
    // Muting multiplies by a zero gain, and NaN x 0 is NaN. Writing plain zeros to muted lanes
    // would break this.
    EXPECT_TRUE(std::isnan(out[2]));
    EXPECT_TRUE(std::isnan(out[3]));  // infinity x 0
}

TEST(ChannelerNode, IdleSkipOnlyClearsAnUnreadOutput)
{
    TestGraph g({ .nodeIndexMax = 8, .portIndexMax = 8 });
    SourceNode* src = nullptr;
    g.build = [&](TestGraph& t) {
        src = t.add("src", new SourceNode(&t, 0, 1, 0.0f));
        t.add("ch", new ChannelerNode(&t, "ch", 1, 5));
        t.add("map", new MapperNode(&t, "map", 3, std::vector<Float4> { Float4(7.0f) }));
        t.getPort(1)->connect(src->out());
        t.getPort(3)->connect(src->out());
    };
    g.start();
    src->setConstant(0, Float4(0.5f));
    BlockDriver driver(g, 44100.0, 128);
    driver.render(128, 128);
    EXPECT_EQ(g.getPort(2)->buffer[0][3], 0.5f);
    EXPECT_EQ(g.getPort(4)->buffer[0][3], 7.0f);
    g.requestIdleSkip();
    driver.render(128, 128);
    // The source still holds 0.5 and the mapper's only row is 7, so these zeros can only come from
    // clearing the buffers.
    EXPECT_EQ(g.getPort(2)->buffer[0][3], 0.0f);
    EXPECT_EQ(g.getPort(4)->buffer[0][3], 0.0f);
}

TEST(MapperNode, RowSelection)
{
    const std::vector<Float4> table { Float4(1.0f), Float4(4.0f), Float4(5.0f) };
    struct Case
    {
        int indexMode;
        float control;
        // The value expected in every lane, not the row's index.
        float row;
    };
    const float nan = std::nanf("");
    // Index mode 1 drops the fraction of the control and limits it to the table: 2.5 gives row 2,
    // -1.5 row 0. The mode 0 cases fit the control times the 3 rows: 0.3 gives 0.9, row 0; 0.4
    // gives 1.2, row 1; 1.0 gives 3, held at row 2. NaN takes row 0. Since 1e30 doesn't fit an
    // int, the limit has to apply before any conversion to one.
    const Case cases[] = {
        { 1, 0.0f, 1 },  { 1, 0.99f, 1 }, { 1, 1.0f, 4 },     { 1, 2.5f, 5 },      { 1, 7.0f, 5 },
        { 1, -0.5f, 1 }, { 1, -1.5f, 1 }, { 1, nan, 1 },      { 1, INFINITY, 5 },  { 1, -INFINITY, 1 },
        { 1, 1e30f, 5 }, { 0, 0.4f, 4 },  { 0, 1.0f, 5 },     { 0, 0.3f, 1 },      { 0, nan, 1 },
    };
    TestGraph g({ .nodeIndexMax = 4, .portIndexMax = 4 });
    SourceNode* src = nullptr;
    MapperNode* mapper = nullptr;
    SinkNode* sink = nullptr;
    g.build = [&](TestGraph& t) {
        src = t.add("src", new SourceNode(&t, 0, 1, 0.0f));
        mapper = t.add("synth1SubMapper", new MapperNode(&t, "synth1SubMapper", 1, table));
        sink = t.add("sink", new SinkNode(&t, 3, 1, 0.0f));
        t.getPort(1)->connect(src->out());
        sink->in()->connect(t.getPort(2));
    };
    g.start();
    // Checks the default, so it has to come before the loop overwrites the mode.
    EXPECT_EQ(mapper->indexMode, 1);
    BlockDriver driver(g, 44100.0, 128);
    for (const Case& c : cases)
    {
        mapper->indexMode = c.indexMode;
        src->setConstant(0, Float4(c.control, 99.0f, 99.0f, 99.0f));  // only lane 0 selects
        driver.render(128, 128);
        expectLanes(sink->captured[0].back(), Float4(c.row), "mode " + std::to_string(c.indexMode) + " control " + std::to_string(c.control));
    }
}

TEST(MapperNode, EmptyTableFallsBackToZeroWithAMessage)
{
    // Starts before the graph is built, so the message is caught whichever step prints it.
    CaptureStdout capture;
    TestGraph g({ .nodeIndexMax = 4, .portIndexMax = 4 });
    MapperNode* mapper = nullptr;
    g.build = [&](TestGraph& t) { mapper = t.add("m", new MapperNode(&t, "m", 0, nullptr, 0)); };
    g.start();
    BlockDriver driver(g, 44100.0, 128);
    driver.render(128, 128);
    const std::string text = capture.take();
    EXPECT_NE(text.find("empty table"), std::string::npos) << text;
    // The empty table has become a single zero row, which leaves the lookup a valid index 0.
    ASSERT_EQ(mapper->table.size(), 1u);
    expectLanes(g.getPort(1)->buffer[0], Float4(0.0f), "empty");
}

// A parameter that holds still picks one row per block: the output matches, bit for bit, a
// mapper whose control also sums a zero source (which keeps it on the per-frame path), through
// glides, jumps and host blocks of odd sizes.
TEST(MapperNode, SteadyControlMatchesThePerFramePath)
{
    ScopedFlushDenormals ftz;
    // The last row differs from a zero row only in its sign bit, which is why the comparison below
    // is by bits.
    const std::vector<Float4> table { Float4(1.0f), Float4(-2.0f, 4.0f, 0.0f, 8.0f), Float4(5.0f), Float4(-0.0f) };
    TestGraph g({ .nodeIndexMax = 8, .portIndexMax = 8 });
    Param* control = nullptr;
    SinkNode* sink = nullptr;
    g.build = [&](TestGraph& t) {
        control = static_cast<Param*>(t.addParam("row", 7, 0, 0.0f, 3.0f, 0.5f, 0, {}));
        SourceNode* zero = t.add("zero", new SourceNode(&t, 1, 1, 0.0f));
        t.add("steady", new MapperNode(&t, "steady", 2, table));
        t.add("perFrame", new MapperNode(&t, "perFrame", 4, table));
        sink = t.add("sink", new SinkNode(&t, 6, 2, 0.0f));
        t.getPort(2)->connect(t.getPort(0));
        t.getPort(4)->connect(t.getPort(0));
        t.getPort(4)->connect(zero->out());
        sink->in(0)->connect(t.getPort(3));
        sink->in(1)->connect(t.getPort(5));
    };
    {
        CaptureStdout quiet;
        g.start();
    }
    // Stride 0 means one value serves all frames of the block. Without it the steady mapper would
    // not be on the path under test and the comparison would prove nothing.
    ASSERT_EQ(g.getPort(2)->readFrames().stride, 0);
    BlockDriver driver(g, 44100.0, 256);
    const int sizes[] = { 128, 37, 128, 200, 1, 64, 128, 128, 77, 256, 128, 128 };
    const float jumps[] = { 3.5f, 0.0f, 1.7f, 2.6f }; // the first beyond the range: the last row
    for (int round = 0; round < 4; ++round)
        for (size_t b = 0; b < std::size(sizes); ++b)
        {
            // The targets are 0.5, 1.4, 2.3 and 3.2, one in reach of each row.
            if (b == 2)
                control->setValue(0.5f + 0.9f * float(round)); // glides over the next blocks
            if (b == 8)
            {
                g.setSuspended(true); // jumps
                control->setValue(jumps[round]);
                g.setSuspended(false);
            }
            driver.render(sizes[b], sizes[b]);
        }
    const auto& steady = sink->captured[0];
    const auto& perFrame = sink->captured[1];
    // The loop indexes both lists by the first one's size, so unequal lengths must stop the test
    // here.
    ASSERT_EQ(steady.size(), perFrame.size());
    int mismatches = 0;
    // Counts the frames that show each row; two outputs stuck on the same row would otherwise
    // match and pass.
    std::vector<int> rowsSeen(table.size());
    for (size_t i = 0; i < steady.size(); ++i)
    {
        mismatches += !sameBits(steady[i], perFrame[i]);
        for (size_t r = 0; r < table.size(); ++r)
            rowsSeen[r] += sameBits(perFrame[i], table[r]);
    }
    EXPECT_EQ(mismatches, 0);
    for (size_t r = 0; r < table.size(); ++r)
        EXPECT_GT(rowsSeen[r], 0) << "row " << r;
}
