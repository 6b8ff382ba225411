// Cost of the modulation nodes: envelopes, LFO, random source, accent, envelope follower,
// attenuator and junction. Each benchmark runs one node's process() on 512-frame control blocks
// at a 44.1 kHz host rate (176.4 kHz inside); the time column is ns per block.

#include "engine/graph.h"
#include "nodes/accent.h"
#include "nodes/attenuators.h"
#include "nodes/envelopes.h"
#include "nodes/lfo.h"
#include "nodes/random_cv.h"
#include "support/block_driver.h"
#include "support/test_graph.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace velmora;

namespace
{
// A node whose first `inputs` ports are fed by constant sources, rendered once so every buffer
// holds a full 512-frame block; the loop then calls the node alone.
struct NodeBench
{
    // First port of the node under test. The source's outputs start at port 0, so a bench can have
    // at most 16 inputs before the two ranges would overlap; the largest here has 8.
    static constexpr int kFirst = 16;

    // Leaves the node ready for run(): graph built, constants set, one block rendered and the
    // timing back at a full block. values needs at least inputs entries. With inputs at 0 nothing
    // is connected, and the caller fills the node's port itself.
    NodeBench(int inputs, const std::vector<float>& values, std::function<Node*(test::TestGraph&, int)> make)
        : graph(test::TestGraph::Config { 8, 64, -1 })
    {
        graph.build = [&](test::TestGraph& t) {
            source = t.add("src", new test::SourceNode(&t, 0, inputs, 0.0f));
            node = t.add("node", make(t, kFirst));
            for (int i = 0; i < inputs; ++i)
                t.getPort(kFirst + i)->connect(source->out(i));
        };
        {
            // Its scope ends right after start(), so the benchmark's own printed results are not
            // captured.
            test::CaptureStdout quiet;
            graph.start();
        }
        // Comes after start(), because source is null until the graph has been built, and before
        // the render that writes these values into the buffers.
        for (int i = 0; i < inputs; ++i)
            source->setConstant(i, Float4(values[static_cast<size_t>(i)]));
        driver = std::make_unique<test::BlockDriver>(graph, 44100.0, 128);
        driver->render(128, 128);
        // The driver leaves the timing at the frames still to render (none): back to full blocks.
        graph.timing.hostBlockSize = 128;
        graph.timing.rateChanged = 1;
        graph.timing.update();
    }

    // perBlock, if given, runs before each block with a count from 0, and its work is part of the
    // measured time. Without it the empty function tests false and costs one check per block.
    void run(benchmark::State& state, const std::function<void(int)>& perBlock = {})
    {
        test::ScopedFlushDenormals ftz;
        int block = 0;
        for (auto _ : state)
        {
            if (perBlock)
                perBlock(block++);
            node->process();
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations() * maxBlockFrames);
    }

    test::TestGraph graph;
    test::SourceNode* source = nullptr;
    Node* node = nullptr;
    std::unique_ptr<test::BlockDriver> driver;
};

void BM_ADSR(benchmark::State& state)
{
    NodeBench b(6, { 0.3f, 0.4f, 0.5f, 0.6f, 1.0f, 0.0f }, [](test::TestGraph& t, int first) {
        return new ADSRNode(&t, "adsr", 2, first, 769, 770, 12, 0, false);
    });
    // The constructor has already rendered one block by now, so this applies to the timed blocks
    // alone.
    b.graph.phaseTracking = 0;
    b.run(state);
}

void BM_DAHDSR(benchmark::State& state)
{
    NodeBench b(8, { 0.2f, 0.3f, 0.2f, 0.4f, 0.5f, 0.6f, 1.0f, 0.0f }, [](test::TestGraph& t, int first) {
        return new DAHDSRNode(&t, "dahdsr", 1, first, 769, 770, 12, 2.0f, 2.0f, 0, false);
    });
    b.graph.phaseTracking = 0;
    b.run(state);
}

void BM_LFO(benchmark::State& state)
{
    const float shape = static_cast<float>(state.range(0));
    // The shape is the first value, so it arrives at the node as a constant on port 16.
    NodeBench b(8, { shape, 0.6f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
                [](test::TestGraph& t, int first) { return new LFOShapeNode(&t, first); });
    b.run(state);
}

void BM_RandomCV(benchmark::State& state)
{
    const float type = static_cast<float>(state.range(0));
    // The type is the fourth value and reaches the node through port 19.
    NodeBench b(5, { 0.6f, 1.0f, 0.0f, type, 0.0f },
                [](test::TestGraph& t, int first) { return new RandomCVNode(&t, first); });
    b.run(state);
}

void BM_Accent(benchmark::State& state)
{
    const bool toggling = state.range(0) != 0;
    NodeBench b(1, { 1.0f }, [](test::TestGraph& t, int first) {
        return new AccentNode(&t, "accent", first, { 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31 });
    });
    b.run(state, [&](int block) {
        // Changes the first frame of the source's buffer between blocks: block 0 gets 0, block 1
        // gets 1, block 2 gets 0 again. The other 511 frames keep the constant 1. Without toggling
        // the node sees the same input in each block.
        if (toggling)
            b.source->out(0)->buffer[0] = Float4(static_cast<float>(block & 1));
    });
}

void BM_EnvFollower(benchmark::State& state)
{
    NodeBench b(0, {}, [](test::TestGraph& t, int first) { return new EnvFollowerNode(&t, first); });
    auto* follower = static_cast<EnvFollowerNode*>(b.node);
    // Set after the constructor's render, so the first block ran with the node's default mode and
    // the timed ones use this one.
    follower->mode = static_cast<int32_t>(state.range(0));
    // No source is connected, so the signal is written straight into the node's own port and stays
    // there for the whole run. At 0.05 radians a frame one cycle takes about 126 frames, so a
    // block holds about four.
    Float4* in = b.graph.getPort(NodeBench::kFirst)->buffer;
    for (int i = 0; i < maxBlockFrames; ++i)
        in[i] = Float4(std::sin(0.05f * static_cast<float>(i)));
    b.run(state);
}

void BM_Attenuator(benchmark::State& state)
{
    const int law = static_cast<int>(state.range(0));
    // The law is fixed when the node is constructed, so each argument builds a new node; the six
    // inputs are the same for all three laws.
    NodeBench b(6, { 0.5f, 0.25f, 0.125f, 0.7f, -0.3f, 1.2f },
                [law](test::TestGraph& t, int first) { return new AttenuatorNode(&t, "att", first, law); });
    b.graph.phaseTracking = 0;
    b.run(state);
}

void BM_Passthrough(benchmark::State& state)
{
    NodeBench b(1, { 0.5f }, [](test::TestGraph& t, int first) { return new PassthroughNode(&t, "junction", first); });
    b.run(state);
}
} // namespace

BENCHMARK(BM_ADSR);
BENCHMARK(BM_DAHDSR);
BENCHMARK(BM_LFO)->ArgName("shape")->Arg(0)->Arg(1)->Arg(5);
BENCHMARK(BM_RandomCV)->ArgName("type")->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Accent)->ArgName("toggling")->Arg(0)->Arg(1);
BENCHMARK(BM_EnvFollower)->ArgName("mode")->Arg(0)->Arg(1);
BENCHMARK(BM_Attenuator)->ArgName("law")->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Passthrough);

BENCHMARK_MAIN();
