// Inputs that only their own node reads gather into blocks shared between nodes: what each
// node reads must stay what it read from a block of its own, through (dis)connections made
// while rendering, and those must not allocate.

#include "engine/graph.h"
#include "support/allocation_counter.h"
#include "support/block_driver.h"
#include "support/test_graph.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace
{
// Two sinks after one source of two outputs (0.75 and 0.5, impedance 1 on both sides, so each
// term is halved), a third sink whose input is also a source, and a source read ahead of its
// run (feedback).
struct SharedInputs : ::testing::Test
{
    TestGraph graph;
    SourceNode* src = nullptr;
    SinkNode* first = nullptr;
    SinkNode* second = nullptr;
    SinkNode* third = nullptr;

    void SetUp() override
    {
        graph.build = [&](TestGraph& g) {
            src = g.add("src", new SourceNode(&g, 0, 2));
            first = g.add("first", new SinkNode(&g, 2, 3));
            second = g.add("second", new SinkNode(&g, 5, 2));
            third = g.add("third", new SinkNode(&g, 7, 1));
            first->in(0)->connect(src->out(0));  // 0.375 + 0.25
            first->in(0)->connect(src->out(1));
            first->in(1)->connect(src->out(1));  // 0.25
            second->in(0)->connect(src->out(0)); // 0.375 + 0.25
            second->in(0)->connect(src->out(1));
            third->in(0)->connect(src->out(0));
            // An input that feeds another port is read outside its node: it keeps its block.
            first->in(2)->connect(third->in(0));
        };
        graph.start();
        src->setConstant(0, Float4(0.75f));
        src->setConstant(1, Float4(0.5f));
        graph.shareInputBlocks();
    }
};
} // namespace

TEST_F(SharedInputs, NodesShareGatherBlocksAndReadWhatTheirOwnWouldHold)
{
    EXPECT_TRUE(first->in(0)->gathersInShared());
    EXPECT_EQ(first->in(0)->getBuffer(), second->in(0)->getBuffer());
    EXPECT_FALSE(third->in(0)->gathersInShared());
    EXPECT_FALSE(src->out(0)->gathersInShared());

    BlockDriver driver(graph);
    driver.render(128);
    driver.render(128);
    struct Case
    {
        SinkNode* sink;
        int input;
        float expected;
    };
    const Case cases[] = {
        { first, 0, 0.625f }, { first, 1, 0.25f }, { second, 0, 0.625f }, { second, 1, 0.0f }, { third, 0, 0.375f },
    };
    for (const Case& c : cases)
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(c.sink->captured[static_cast<size_t>(c.input)].back()[lane], c.expected)
                << c.sink->name << " input " << c.input << " lane " << lane;
}

TEST_F(SharedInputs, ConnectionsWhileRenderingMoveBetweenGatherAndSilenceWithoutAllocating)
{
    Port* spare = second->in(1); // no sources: reads zeros, while its gather block holds a sum
    ASSERT_TRUE(spare->gathersInShared());
    BlockDriver driver(graph);
    driver.render(128);
    // The sinks keep what they read, and the driver what it renders: room for it first.
    std::vector<float> out;
    out.reserve(4096);
    for (SinkNode* sink : { first, second, third })
        for (auto& frames : sink->captured)
            frames.reserve(frames.size() + 8192);

    long allocations = allocationsDuring([&] {
        graph.postConnection(connectionKindConnect, spare, src->out(0));
        driver.renderHostBlock(128, out);
    });
    EXPECT_EQ(second->captured[1].back()[0], 0.375f);
    EXPECT_EQ(first->captured[0].back()[0], 0.625f);

    allocations += allocationsDuring([&] {
        graph.postConnection(connectionKindDisconnect, spare, src->out(0));
        second->in(0)->disconnectAll(); // now sourceless too, with a sum left in its gather block
        driver.renderHostBlock(128, out);
    });
    EXPECT_EQ(allocations, 0);
    for (int lane = 0; lane < 4; ++lane)
    {
        EXPECT_EQ(second->captured[0].back()[lane], 0.0f);
        EXPECT_EQ(second->captured[1].back()[lane], 0.0f);
    }
    EXPECT_EQ(first->captured[0].back()[0], 0.625f);
    EXPECT_EQ(first->captured[1].back()[0], 0.25f);
}
