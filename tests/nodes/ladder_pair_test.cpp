// A low-pass ladder paired with the high-pass ladder after it renders both in one frame loop.
// Whatever the wiring, the pair must give exactly what the two give one after the other: the
// same output bits, the same drift draws left for the nodes after them, the same input blocks.

#include "nodes/ladder.h"

#include "support/block_driver.h"
#include "support/test_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr float kLo = 17.623684f;
constexpr float kHi = 141.07623f;

// Generator outputs 0..7 feed the low-pass (in1, in2, freq1, freq2, regen1, regen2, control1,
// control2), 8..15 the same high-pass inputs; 16 a signal for wirings that feed the high-pass
// from elsewhere.
constexpr int kGenerators = 17;
constexpr int kLowFirst = kGenerators;
constexpr int kHighFirst = kLowFirst + 11;
constexpr int kSinkFirst = kHighFirst + 11;

enum class Wiring
{
    serial,     // both layers: low-pass outputs into the high-pass
    parallel,   // the high-pass from the generators
    mixed,      // layer 1 serial, layer 2 from a generator
    crossed,    // layer 1's low-pass output into layer 2's high-pass input
    modulating, // serial, and the low-pass output also drives the high-pass cutoff
};

// Loud enough to drive the saturators, with a resonance near self-oscillation so that the
// solves take extra passes; cutoffs that sweep (the cutoff cache misses) and that step.
Float4 generate(int port, int64_t frame)
{
    const double t = static_cast<double>(frame);
    const auto wave = [t](double period, double phase) { return static_cast<float>(std::sin(t / period + phase)); };
    switch (port % 8)
    {
    case 0:
    case 1:
        return Float4(0.9f * wave(7.3, port), 0.7f * wave(11.1, 1.0), 0.8f * wave(5.9, 2.0 + port), 0.6f * wave(17.0, 3.0));
    case 2:
    case 3:
        return Float4(0.5f + 0.4f * wave(900.0, port), static_cast<float>((frame / 700) % 5) * 0.2f,
                      0.5f + 0.3f * wave(1300.0, 1.0), 0.3f);
    case 4:
    case 5: return Float4(0.95f, 0.6f, 0.99f, 0.3f);
    default: return Float4(0.05f * wave(3000.0, port), 0.0f, -0.1f, 0.02f);
    }
}

struct Result
{
    std::vector<std::vector<Float4>> captured;
    std::vector<Float4> highInputs; // the high-pass's input blocks after the last block
    int32_t random[4] = {};
    bool paired = false;
};

Result render(Wiring wiring, bool pair, const std::vector<int>& hostBlocks)
{
    TestGraph graph({ .nodeIndexMax = 8, .portIndexMax = kSinkFirst + 4 });
    SourceNode* source = nullptr;
    VCFDualNode* low = nullptr;
    VCFDualNode* high = nullptr;
    SinkNode* sink = nullptr;
    graph.build = [&](TestGraph& t) {
        // As in the instrument: with phase streams the two never render as a pair.
        t.phaseTracking = 0;
        source = t.add("gen", new SourceNode(&t, 0, kGenerators, 0.0f));
        low = t.add("lpf", new VCFDualNode(&t, kLowFirst, kLo, kHi, 0));
        high = t.add("hpf", new VCFDualNode(&t, kHighFirst, kLo, kHi, 1));
        sink = t.add("rec", new SinkNode(&t, kSinkFirst, 4, 0.0f));
        for (int i = 0; i < 8; ++i)
        {
            t.getPort(kLowFirst + i)->connect(source->out(i));
            if (i >= VCFDualNode::freq1)
                t.getPort(kHighFirst + i)->connect(source->out(8 + i));
        }
        Port* lowOut1 = t.getPort(kLowFirst + VCFDualNode::out1);
        Port* lowOut2 = t.getPort(kLowFirst + VCFDualNode::out2);
        Port* highIn1 = t.getPort(kHighFirst + VCFDualNode::in1);
        Port* highIn2 = t.getPort(kHighFirst + VCFDualNode::in2);
        switch (wiring)
        {
        case Wiring::serial:
            highIn1->connect(lowOut1);
            highIn2->connect(lowOut2);
            break;
        case Wiring::parallel:
            highIn1->connect(source->out(8));
            highIn1->connect(source->out(16));
            highIn2->connect(source->out(9));
            break;
        case Wiring::mixed:
            highIn1->connect(lowOut1);
            highIn2->connect(source->out(9));
            break;
        case Wiring::crossed:
            highIn1->connect(source->out(8));
            highIn2->connect(lowOut1);
            break;
        case Wiring::modulating:
            highIn1->connect(lowOut1);
            highIn2->connect(lowOut2);
            t.getPort(kHighFirst + VCFDualNode::freq1)->connect(lowOut1);
            break;
        }
        sink->in(0)->connect(lowOut1);
        sink->in(1)->connect(lowOut2);
        sink->in(2)->connect(t.getPort(kHighFirst + VCFDualNode::out1));
        sink->in(3)->connect(t.getPort(kHighFirst + VCFDualNode::out2));
    };
    graph.start();
    source->setGenerator(generate);
    Result result;
    if (pair)
        result.paired = low->pairWith(high);
    BlockDriver driver(graph, 48000.0, 1024);
    std::vector<float> out;
    for (int frames : hostBlocks)
        driver.renderHostBlock(frames, out);
    result.captured = sink->captured;
    const int n = graph.timing.previousBlockFrames;
    for (int port : { VCFDualNode::in1, VCFDualNode::in2 })
        result.highInputs.insert(result.highInputs.end(), graph.getPort(kHighFirst + port)->buffer,
                                 graph.getPort(kHighFirst + port)->buffer + n);
    std::memcpy(result.random, graph.timing.random.lanes, sizeof result.random);
    return result;
}

bool sameBits(const std::vector<Float4>& a, const std::vector<Float4>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Float4)) == 0;
}

double energy(const std::vector<Float4>& frames, int laneIndex)
{
    double sum = 0.0;
    for (const Float4& f : frames)
        sum += static_cast<double>(f[laneIndex]) * f[laneIndex];
    return sum;
}
} // namespace

TEST(LadderPair, RendersTheSameBitsAsTheTwoInTurn)
{
    ScopedFlushDenormals ftz;
    // Host blocks that cut into sub-blocks of many lengths, a single host frame among them.
    const std::vector<int> blocks = { 256, 300, 1, 97, 1024, 128, 2, 513, 256, 256, 700, 33 };
    for (Wiring wiring : { Wiring::serial, Wiring::parallel, Wiring::mixed, Wiring::crossed, Wiring::modulating })
    {
        SCOPED_TRACE(static_cast<int>(wiring));
        const Result apart = render(wiring, false, blocks);
        const Result together = render(wiring, true, blocks);
        ASSERT_TRUE(together.paired);
        ASSERT_EQ(apart.captured.size(), together.captured.size());
        for (size_t port = 0; port < apart.captured.size(); ++port)
        {
            SCOPED_TRACE(port);
            ASSERT_FALSE(apart.captured[port].empty());
            EXPECT_TRUE(sameBits(apart.captured[port], together.captured[port]));
            // The outputs carry sound in their used lanes: a kernel that never ran would also agree.
            EXPECT_GT(energy(together.captured[port], 0), 1.0);
            EXPECT_GT(energy(together.captured[port], 2), 1.0);
        }
        EXPECT_TRUE(sameBits(apart.highInputs, together.highInputs));
        EXPECT_EQ(0, std::memcmp(apart.random, together.random, sizeof apart.random));
    }
}

TEST(LadderPair, PairsOnlyALowPassWithTheHighPassRightAfterIt)
{
    TestGraph graph({ .nodeIndexMax = 8, .portIndexMax = 44 });
    VCFDualNode* nodes[4] = {};
    graph.build = [&](TestGraph& t) {
        nodes[0] = t.add("lpf", new VCFDualNode(&t, 0, kLo, kHi, 0));
        nodes[1] = t.add("hpf", new VCFDualNode(&t, 11, kLo, kHi, 1));
        nodes[2] = t.add("lpf2", new VCFDualNode(&t, 22, kLo, kHi, 0));
        nodes[3] = t.add("hpf2", new VCFDualNode(&t, 33, kLo, kHi, 1));
    };
    graph.start();
    EXPECT_FALSE(nodes[1]->pairWith(nodes[0])) << "a high-pass leads";
    EXPECT_FALSE(nodes[0]->pairWith(nodes[2])) << "two low-passes";
    EXPECT_FALSE(nodes[0]->pairWith(nodes[3])) << "a node runs between them";
    EXPECT_EQ(nodes[0]->getPartner(), nullptr);
    EXPECT_FALSE(nodes[2]->pairWith(nodes[1])) << "the high-pass runs first";
    EXPECT_TRUE(nodes[2]->pairWith(nodes[3]));
    EXPECT_EQ(nodes[2]->getPartner(), nodes[3]);
}
