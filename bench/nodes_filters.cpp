// Cost of the filter, dynamics and output-stage nodes: one node's process() per 512-frame
// control block at 44.1 kHz (176.4 kHz oversampled, so a block lasts 2.9 ms), fed by constant or
// sine inputs. Prints ns per control block; items are oversampled frames.

#include "engine/graph.h"
#include "nodes/click_track.h"
#include "nodes/compressor.h"
#include "nodes/downsample.h"
#include "nodes/ladder.h"
#include "nodes/saturation.h"
#include "nodes/svf.h"
#include "nodes/vca.h"
#include "support/block_driver.h"
#include "support/test_graph.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace velmora;

namespace
{
// A generator with one output per input port of the node, then the node. The generator runs
// once to fill its buffers; the benchmark then times the node alone.
struct Stage
{
    using Maker = std::function<Node*(Graph*, int)>;

    // values[i]: what generator output i feeds (a sine when `sine` is set for it).
    Stage(int nodePorts, std::vector<int> inputs, std::vector<Float4> values, std::vector<bool> sine, Maker make)
        : graph(test::TestGraph::Config { 4, static_cast<int>(inputs.size()) + nodePorts, -1 })
    {
        const int sources = static_cast<int>(inputs.size());
        graph.phaseTracking = 0; // as in the instrument: no phase buffers
        graph.build = [&](test::TestGraph& t) {
            source = t.add("gen", new test::SourceNode(&t, 0, sources, 0.0f));
            node = t.add("node", make(&t, sources));
            for (int i = 0; i < sources; ++i)
                t.getPort(sources + inputs[static_cast<size_t>(i)])->connect(source->out(i));
        };
        graph.start();
        driver = std::make_unique<test::BlockDriver>(graph, 44100.0, 256);
        const double osr = graph.timing.oversampledRate;
        source->setGenerator([=](int port, int64_t f) {
            if (sine[static_cast<size_t>(port)])
                return Float4(static_cast<float>(0.5 * std::sin(2.0 * 3.14159265358979 * 220.0 * double(f) / osr)),
                              static_cast<float>(0.5 * std::sin(2.0 * 3.14159265358979 * 331.0 * double(f) / osr)),
                              static_cast<float>(0.4 * std::sin(2.0 * 3.14159265358979 * 440.0 * double(f) / osr)),
                              0.1f);
            return values[static_cast<size_t>(port)];
        });
        driver->render(128); // one control block of 512 frames: fills every buffer
        // The driver leaves the timing at "nothing left to render"; time full blocks.
        graph.timing.hostBlockSize = 128;
        graph.timing.rateChanged = 1;
        graph.timing.update();
    }

    // Re-runs the node on the generator's last block, as a render would.
    void run(benchmark::State& state)
    {
        for (auto _ : state)
        {
            node->process();
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations() * graph.timing.blockFrames);
    }

    test::TestGraph graph;
    test::SourceNode* source = nullptr;
    Node* node = nullptr;
    std::unique_ptr<test::BlockDriver> driver;
};

void BM_DownSample(benchmark::State& state)
{
    test::ScopedFlushDenormals ftz;
    Stage s(2, { 0 }, { Float4(0.0f) }, { true }, [](Graph* g, int p) { return new DownSampleNode(g, p); });
    s.run(state);
}

void BM_ClickTrack(benchmark::State& state)
{
    test::ScopedFlushDenormals ftz;
    Stage s(3, { 0, 1 }, { Float4(0.0f), Float4(0.0f) }, { true, false },
            [](Graph* g, int p) { return new ClickTrackNode(g, p); });
    s.run(state);
}

// Both filters of the pair, regen 0 and 0.9 (the solve works harder with feedback).
void BM_Ladder(benchmark::State& state)
{
    test::ScopedFlushDenormals ftz;
    const float regen = static_cast<float>(state.range(0)) / 10.0f;
    const int mode = static_cast<int>(state.range(1));
    Stage s(11, { VCFDualNode::in1, VCFDualNode::in2, VCFDualNode::freq1, VCFDualNode::freq2, VCFDualNode::regen1,
                  VCFDualNode::regen2, VCFDualNode::control1 },
            { Float4(0.0f), Float4(0.0f), Float4(0.5f), Float4(0.6f), Float4(regen), Float4(regen), Float4(0.0f) },
            { true, true, false, false, false, false, true },
            [mode](Graph* g, int p) { return new VCFDualNode(g, p, 17.623684f, 141.07623f, mode); });
    s.run(state);
}

// The low-pass and high-pass ladders of a layer rendered as a pair, the high-pass fed from the
// low-pass's outputs as in the instrument. Items are frame pairs.
void BM_LadderPair(benchmark::State& state)
{
    test::ScopedFlushDenormals ftz;
    constexpr int sources = 8; // in1, in2, freq1, freq2, regen1, regen2, control1, control2
    constexpr int lowFirst = sources;
    constexpr int highFirst = lowFirst + 11;
    test::TestGraph graph(test::TestGraph::Config { 4, highFirst + 11, -1 });
    graph.phaseTracking = 0;
    test::SourceNode* source = nullptr;
    VCFDualNode* low = nullptr;
    VCFDualNode* high = nullptr;
    graph.build = [&](test::TestGraph& t) {
        source = t.add("gen", new test::SourceNode(&t, 0, sources, 0.0f));
        low = t.add("lpf", new VCFDualNode(&t, lowFirst, 17.623684f, 141.07623f, 0));
        high = t.add("hpf", new VCFDualNode(&t, highFirst, 17.623684f, 141.07623f, 1));
        for (int i = 0; i < sources; ++i)
            t.getPort(lowFirst + i)->connect(source->out(i));
        for (int i = VCFDualNode::freq1; i < sources; ++i)
            t.getPort(highFirst + i)->connect(source->out(i));
        t.getPort(highFirst + VCFDualNode::in1)->connect(t.getPort(lowFirst + VCFDualNode::out1));
        t.getPort(highFirst + VCFDualNode::in2)->connect(t.getPort(lowFirst + VCFDualNode::out2));
    };
    graph.start();
    if (!low->pairWith(high))
    {
        state.SkipWithError("the ladders did not pair");
        return;
    }
    test::BlockDriver driver(graph, 44100.0, 256);
    const double osr = graph.timing.oversampledRate;
    source->setGenerator([osr](int port, int64_t f) {
        const auto sine = [&](double hz, float level) {
            return level * static_cast<float>(std::sin(2.0 * 3.14159265358979 * hz * double(f) / osr));
        };
        switch (port)
        {
        case 0:
        case 1: return Float4(sine(55.0, 0.8f), sine(82.5, 0.6f), sine(55.2, 0.8f), sine(82.7, 0.6f));
        case 2:
        case 3: return Float4(0.55f, 0.4f, 0.55f, 0.4f);
        case 4:
        case 5: return Float4(0.4f, 0.2f, 0.4f, 0.2f);
        default: return Float4(0.1f + sine(3.0, 0.05f));
        }
    });
    driver.render(128);
    graph.timing.hostBlockSize = 128;
    graph.timing.rateChanged = 1;
    graph.timing.update();
    for (auto _ : state)
    {
        low->process();
        high->process();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * graph.timing.blockFrames);
}

void BM_Svf(benchmark::State& state)
{
    test::ScopedFlushDenormals ftz;
    const bool modulated = state.range(0) != 0;
    Stage s(6, { 0, 1, 2, 3, 4 }, { Float4(0.0f), Float4(0.5f), Float4(0.7f), Float4(0.0f), Float4(0.0f) },
            { true, false, false, false, modulated }, [](Graph* g, int p) { return new SVFNode(g, p); });
    s.run(state);
}

void BM_Crossover(benchmark::State& state)
{
    test::ScopedFlushDenormals ftz;
    Stage s(6, { 0, 1, 2 }, { Float4(0.0f), Float4(0.0f), Float4(0.5f) }, { true, true, false },
            [](Graph* g, int p) { return new CrossoverNode(g, "xover", p); });
    s.run(state);
}

void BM_Compressor(benchmark::State& state)
{
    test::ScopedFlushDenormals ftz;
    const float type = static_cast<float>(state.range(0));
    Stage s(10,
            { CompressorNode::in0, CompressorNode::in1, CompressorNode::thresh, CompressorNode::ratioPort,
              CompressorNode::attack, CompressorNode::release, CompressorNode::type },
            { Float4(0.0f), Float4(0.0f), Float4(0.1f), Float4(0.5f), Float4(0.01f), Float4(0.8f), Float4(type) },
            { true, true, false, false, false, false, false },
            [](Graph* g, int p) { return new CompressorNode(g, "comp", p); });
    s.run(state);
}

// Curve 0 (a copy), 1 and 2 (tanh), 3 (clip); the type is steady, so no crossfade. pair: only
// lanes 0 and 2 are wanted, as in the instrument.
void BM_Saturation(benchmark::State& state)
{
    test::ScopedFlushDenormals ftz;
    const float type = static_cast<float>(state.range(0));
    const bool pair = state.range(1) != 0;
    Stage s(4, { 0, 1, 2 }, { Float4(0.0f), Float4(type), Float4(0.3f) }, { true, false, false },
            [pair](Graph* g, int p) {
                auto* node = new SaturationNode(g, "sat", p);
                node->setPairOnly(pair);
                return node;
            });
    s.run(state);
}

void BM_KSystem(benchmark::State& state)
{
    test::ScopedFlushDenormals ftz;
    Stage s(2, { 0 }, { Float4(0.0f) }, { true }, [](Graph* g, int p) { return new KSystemNode(g, p); });
    s.run(state);
}

void BM_Vca(benchmark::State& state)
{
    test::ScopedFlushDenormals ftz;
    const float curve = static_cast<float>(state.range(0));
    Stage s(7, { VCANode::in0, VCANode::in1, VCANode::curve, VCANode::fixedcv, VCANode::gain },
            { Float4(0.0f), Float4(0.0f), Float4(curve), Float4(0.1f), Float4(0.0f) },
            { true, true, false, false, true }, [](Graph* g, int p) { return new VCANode(g, "vca", p, 1); });
    s.run(state);
}

void BM_StereoDownMixer(benchmark::State& state)
{
    test::ScopedFlushDenormals ftz;
    // Balances that move every frame cost two cosines per frame; settled ones are cached.
    const bool moving = state.range(0) != 0;
    Stage s(10, { 0, 1, 2, 3, 4, 5 },
            { Float4(0.0f), Float4(0.0f), Float4(1.0f), Float4(0.8f), Float4(0.3f), Float4(0.7f) },
            { true, true, false, false, moving, moving },
            [](Graph* g, int p) { return new StereoDownMixerNode(g, "mixer", p, 1); });
    s.run(state);
}
} // namespace

BENCHMARK(BM_DownSample);
BENCHMARK(BM_ClickTrack);
BENCHMARK(BM_Ladder)->ArgNames({ "regen_x10", "highpass" })->Args({ 0, 0 })->Args({ 9, 0 })->Args({ 7, 1 });
BENCHMARK(BM_LadderPair);
BENCHMARK(BM_Svf)->ArgName("modulated")->Arg(0)->Arg(1);
BENCHMARK(BM_Crossover);
BENCHMARK(BM_Compressor)->ArgName("type")->Arg(0)->Arg(1);
BENCHMARK(BM_Saturation)->ArgNames({ "type", "pair" })->ArgsProduct({ { 0, 1, 2, 3 }, { 0, 1 } });
BENCHMARK(BM_KSystem);
BENCHMARK(BM_Vca)->ArgName("curve")->Arg(0)->Arg(1);
BENCHMARK(BM_StereoDownMixer)->ArgName("moving_pan")->Arg(0)->Arg(1);

BENCHMARK_MAIN();
