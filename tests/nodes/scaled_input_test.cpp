// Nodes that multiply a scaled input as they read it must give the bits they gave when the
// input was first copied, scaled, into the port's block. Each case renders the node twice: its
// inputs through a gain other than 1, and from sources that hand out the same frames already
// multiplied by that gain, read through a gain of 1.

#include "nodes/attenuators.h"
#include "nodes/channeler.h"
#include "nodes/ladder.h"
#include "nodes/svf.h"
#include "nodes/trunk.h"
#include "nodes/vca.h"
#include "support/block_driver.h"
#include "support/test_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
enum ScaledInputWave
{
    audioWave,     // four detuned sines, about unit level
    otherAudioWave,
    controlWave,   // a slow sweep in 0..1
    highPassType,  // the filter type 2, steady
};

// A pure function of the wave and the frame number, so both renders of a case get the same frames
// without sharing any state.
Float4 scaledInputWave(int wave, int64_t frame)
{
    const float t = static_cast<float>(frame);
    switch (wave)
    {
    case audioWave: return Float4(std::sin(0.013f * t), std::sin(0.017f * t), std::sin(0.019f * t), std::sin(0.023f * t));
    case otherAudioWave:
        return Float4(0.7f * std::sin(0.031f * t), std::cos(0.011f * t), 0.5f * std::sin(0.029f * t), std::cos(0.007f * t));
    // Stays between 0.05 and 0.95 and takes about 8,976 frames for a cycle.
    case controlWave: return Float4(0.5f + 0.45f * std::sin(0.0007f * t));
    // Covers highPassType. The attenuator case also uses it, as a steady level of 2.
    default: return Float4(2.0f);
    }
}

// One source output wired to one input of the node. A feed's place in the list is also its source
// output number.
struct ScaledFeed
{
    int input;  // port offset on the node
    int wave;
    float gain; // 1: read in place both times
};

// The number of ports must match what the made node occupies, because the sink is placed right
// after them. Feeds and outputs are offsets within the node, not port numbers of the graph.
struct ScaledInputCase
{
    const char* what;
    std::function<Node*(Graph*, int)> make;
    int ports;
    std::vector<ScaledFeed> feeds;
    std::vector<int> outputs;
};

// Ports are laid out as source, node, sink. With 4 feeds, 11 node ports and 2 outputs the source
// has 0 to 3, the node 4 to 14 and the sink 15 and 16. The total must stay within the 32 ports
// configured here.
std::vector<std::vector<Float4>> renderScaledInputCase(const ScaledInputCase& c, bool prescaled)
{
    TestGraph graph({ .nodeIndexMax = 8, .portIndexMax = 32 });
    SinkNode* sink = nullptr;
    const int feeds = static_cast<int>(c.feeds.size());
    graph.build = [&](TestGraph& g) {
        SourceNode* src = g.add("src", new SourceNode(&g, 0, feeds));
        // The callback keeps a reference to the case, so the case must outlive the graph; here
        // both last until the function returns.
        src->setGenerator([&c, prescaled](int p, int64_t frame) {
            const ScaledFeed& f = c.feeds[static_cast<size_t>(p)];
            const Float4 x = scaledInputWave(f.wave, frame);
            return prescaled ? x * Float4(f.gain) : x;
        });
        g.add("node", c.make(&g, feeds));
        sink = g.add("sink", new SinkNode(&g, feeds + c.ports, static_cast<int>(c.outputs.size()), 0.0f));
        for (int p = 0; p < feeds; ++p)
        {
            const ScaledFeed& f = c.feeds[static_cast<size_t>(p)];
            Port* in = g.getPort(feeds + f.input);
            in->connect(src->out(p));
            // The gain is applied exactly once in either render: by the generator, with 1 on the
            // port, or by the port, with the raw wave from the source.
            in->setFixedGain(prescaled ? 1.0f : f.gain);
        }
        for (size_t k = 0; k < c.outputs.size(); ++k)
            sink->in(static_cast<int>(k))->connect(g.getPort(feeds + c.outputs[k]));
    };
    graph.start();
    BlockDriver driver(graph, 48000.0, 256);
    driver.render(2048, 256);
    // The result is a copy, which is needed because the graph and its sink end with this function.
    return sink->captured;
}

// Sums squares over every lane and frame in double. A NaN anywhere makes the sum NaN, which fails
// the caller's greater-than check; two renders with the same NaN bits would otherwise pass the
// comparison.
double scaledInputEnergy(const std::vector<Float4>& frames)
{
    double sum = 0.0;
    for (const Float4& f : frames)
        for (int lane = 0; lane < 4; ++lane)
            sum += static_cast<double>(f[lane]) * f[lane];
    return sum;
}
} // namespace

TEST(ScaledInputs, ReadersGiveTheBitsOfTheScaledCopy)
{
    ScopedFlushDenormals ftz;
    // Feeds with a gain of 1 are identical in both renders and only supply signal or control. The
    // cases mix scaled inputs with unscaled ones on the same node, so a reader that applied one
    // input's gain to another would show up.
    const ScaledInputCase cases[] = {
        { "ladder, both inputs scaled",
          [](Graph* g, int first) { return new VCFDualNode(g, first, -36.376316f, 111.07623f, 0); }, 11,
          { { VCFDualNode::in1, audioWave, 0.4f }, { VCFDualNode::in2, otherAudioWave, 0.6f },
            { VCFDualNode::freq1, controlWave, 1.0f }, { VCFDualNode::freq2, controlWave, 1.0f } },
          { VCFDualNode::out1, VCFDualNode::out2 } },
        { "ladder, the second input alone scaled",
          [](Graph* g, int first) { return new VCFDualNode(g, first, -36.376316f, 111.07623f, 1); }, 11,
          { { VCFDualNode::in1, audioWave, 1.0f }, { VCFDualNode::in2, otherAudioWave, 0.3f },
            { VCFDualNode::freq1, controlWave, 1.0f } },
          { VCFDualNode::out1, VCFDualNode::out2 } },
        { "amplifier, in0 and gain scaled",
          [](Graph* g, int first) { return new VCANode(g, "vca", first, 1); }, 7,
          { { VCANode::in0, audioWave, 0.45f }, { VCANode::in1, otherAudioWave, 1.0f },
            { VCANode::gain, controlWave, 3.7f } },
          { VCANode::outNeg, VCANode::outPos } },
        { "amplifier, in0 alone scaled",
          [](Graph* g, int first) { return new VCANode(g, "vca", first, 0); }, 7,
          { { VCANode::in0, audioWave, 0.45f }, { VCANode::gain, controlWave, 1.0f } },
          { VCANode::outNeg, VCANode::outPos } },
        { "pan spread",
          [](Graph* g, int first) { return new PanSpreadNode(g, "spread", first); }, 4,
          { { PanSpreadNode::portInL, audioWave, 0.35f }, { PanSpreadNode::portInR, otherAudioWave, 0.8f },
            { PanSpreadNode::portSpreadControl, controlWave, 1.0f } },
          { PanSpreadNode::portOut } },
        { "state-variable filter, high-pass",
          [](Graph* g, int first) { return new SVFNode(g, first); }, 6,
          { { SVFNode::in, audioWave, 0.45f }, { SVFNode::freq, controlWave, 1.0f },
            { SVFNode::res, controlWave, 1.0f }, { SVFNode::type, highPassType, 1.0f } },
          { SVFNode::out } },
        { "attenuator, one input for three channels",
          [](Graph* g, int first) { return new AttenuatorNode(g, "att", first, AttenuatorNode::bipolar); }, 9,
          { { AttenuatorNode::in0, audioWave, 0.55f }, { AttenuatorNode::level0, controlWave, 1.0f },
            { AttenuatorNode::level1, controlWave, 1.0f }, { AttenuatorNode::level2, highPassType, 1.0f } },
          { AttenuatorNode::out0, AttenuatorNode::out1, AttenuatorNode::out2 } },
        { "channeler",
          [](Graph* g, int first) { return new ChannelerNode(g, "channeler", first, 2); }, 2,
          { { ChannelerNode::portIn, audioWave, 0.45f } },
          { ChannelerNode::portOut } },
    };
    // Each case is rendered from a fresh graph both times, so no filter state carries over from
    // one render to the other.
    for (const ScaledInputCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto scaled = renderScaledInputCase(c, false);
        const auto copied = renderScaledInputCase(c, true);
        ASSERT_EQ(scaled.size(), c.outputs.size());
        for (size_t k = 0; k < scaled.size(); ++k)
        {
            SCOPED_TRACE(k);
            // The sizes must agree before memcmp, which reads as many frames from the second
            // buffer as the first one holds.
            ASSERT_EQ(scaled[k].size(), copied[k].size());
            ASSERT_FALSE(scaled[k].empty());
            EXPECT_GT(scaledInputEnergy(scaled[k]), 1e-3); // sound, not two silent blocks that agree
            // Byte comparison allows no rounding difference at all, and it treats +0 and -0 as
            // different.
            EXPECT_EQ(0, std::memcmp(scaled[k].data(), copied[k].data(), scaled[k].size() * sizeof(Float4)));
        }
    }
}
