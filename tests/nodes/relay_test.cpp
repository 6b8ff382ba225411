// RelayNode: a comparator that turns a control signal into a gate.

#include "nodes/relay.h"

#include "support/block_driver.h"
#include "support/test_graph.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr int kRelayBlock = 512;

struct RelayRig
{
    explicit RelayRig(int invert) : graph(TestGraph::Config { 4, 8, -1 })
    {
        graph.build = [&](TestGraph& g) { relay = g.add("relay", new RelayNode(&g, "relay", 0, invert)); };
        {
            CaptureStdout quiet;
            graph.start();
        }
        driver = std::make_unique<BlockDriver>(graph, 44100.0, 128);
    }
    Float4* input() { return graph.getPort(0)->buffer; }
    Float4* threshold() { return graph.getPort(1)->buffer; }
    const Float4* output() { return graph.getPort(2)->buffer; }
    void run() { driver->render(kRelayBlock / 4, kRelayBlock / 4); }

    TestGraph graph;
    RelayNode* relay = nullptr;
    std::unique_ptr<BlockDriver> driver;
};
} // namespace

// Each lane is compared with the one threshold: at or above gives the high level 1.0, below 0;
// inverted the reverse. A NaN input is not below the threshold.
TEST(RelayNode, ComparesEachLaneWithTheThreshold)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const int invert : { 0, 1, 2 })
    {
        RelayRig rig(invert);
        for (int i = 0; i < kRelayBlock; ++i)
        {
            rig.input()[i] = Float4(0.75f, 0.7499f, 1.0f, nan);
            rig.threshold()[i] = Float4(0.75f, 0.0f, 5.0f, 5.0f); // lane 0 of frame 0 only
        }
        rig.run();
        const bool inverted = invert == 1; // only 1 inverts
        const float high = inverted ? 0.0f : 1.0f, low = inverted ? 1.0f : 0.0f;
        const Float4 expected(high, low, high, high);
        for (int i = 0; i < kRelayBlock; i += 17)
            for (int lane = 0; lane < 4; ++lane)
                ASSERT_EQ(rig.output()[i][lane], expected[lane]) << "invert " << invert << " lane " << lane;
    }
}

// The threshold is read from frame 0: a change within the block counts from the next block.
TEST(RelayNode, ThresholdChangesAtTheNextBlock)
{
    RelayRig rig(0);
    for (int i = 0; i < kRelayBlock; ++i)
    {
        rig.input()[i] = Float4(0.6f);
        rig.threshold()[i] = Float4(i == 0 ? 0.5f : 0.9f);
    }
    rig.run();
    EXPECT_EQ(rig.output()[kRelayBlock - 1][0], 1.0f);
    rig.threshold()[0] = Float4(0.9f);
    rig.run();
    EXPECT_EQ(rig.output()[0][0], 0.0f);
    EXPECT_EQ(rig.output()[kRelayBlock - 1][0], 0.0f);
}
