// Cost of one 512-frame control block (at 4 x 44.1 kHz) for each oscillator, noise, CV and
// relay node kind. The time per iteration is the time per block.

#include "nodes/noise.h"
#include "nodes/oscillators.h"
#include "nodes/oscillators_extra.h"
#include "nodes/relay.h"

#include "support/block_driver.h"
#include "support/test_graph.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <type_traits>

using namespace velmora;
using namespace velmora::test;

namespace
{
// Node index of the toggle that runNode() adds. The oscillators and the pitch sum are constructed
// with the same number, so both sides have to change together.
constexpr int kSwitchNode = 12;

// Writes straight into the port's buffer, so it is meant for ports that no other node feeds.
void fill(Port* port, Float4 value)
{
    for (Float4& frame : port->block())
        frame = value;
}

// Builds a graph holding one node, gives its inputs constant values and times process().
void runNode(benchmark::State& state, const std::function<Node*(TestGraph&)>& make,
             const std::function<void(TestGraph&)>& setInputs)
{
    // In force from here to the end of the function, so the warm-up block and the timed blocks run
    // under the same floating-point mode.
    ScopedFlushDenormals ftz;
    TestGraph graph(TestGraph::Config { 32, 64, -1 });
    Node* node = nullptr;
    graph.build = [&](TestGraph& g) {
        // Added ahead of the node, since several of the nodes made next are given this toggle's
        // index.
        g.addToggleParam("controlsto0_envelopes_t", kSwitchNode, 60, 1.0f, {});
        node = make(g);
    };
    {
        CaptureStdout quiet;
        graph.start();
    }
    BlockDriver driver(graph, 44100.0, 128);
    // Needs the ports, so it follows start(), and it comes before the render so that the warm-up
    // block already sees these inputs. No source rewrites a filled port, so the values last
    // through the timed loop.
    setInputs(graph);
    driver.render(128, 128); // settle caches and sources
    EngineTiming& t = graph.timing;
    t.hostBlockSize = 128;
    t.rateChanged = 1;
    t.update();
    for (auto _ : state)
    {
        // Only the node returned by make() is processed; other nodes in the graph did their work
        // in the warm-up render.
        node->process();
        benchmark::ClobberMemory();
    }
    state.SetLabel("ns per 512-frame block");
    // A plain rate without kInvert, so here higher is better, unlike the time per block.
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()) * t.blockFrames, benchmark::Counter::kIsRate);
}

// The wave is chosen through an input port, not the constructor. DenseRange includes both ends, so
// waves 1 to 5 are run. The node's first port is 0, so the port numbers here are also its own
// input numbers.
void bmVCODual(benchmark::State& state)
{
    const float wave = float(state.range(0));
    runNode(
        state, [](TestGraph& g) { return g.add("vco", new VCODualNode(&g, "vco", 0, 40, 41, kSwitchNode)); },
        [wave](TestGraph& g) {
            fill(g.getPort(0), Float4(5.75f, 4.0f, 0.0f, 0.0f));
            fill(g.getPort(3), Float4(0.5f));
            fill(g.getPort(5), Float4(wave));
            fill(g.getPort(11), Float4(1.0f));
        });
}
BENCHMARK(bmVCODual)->Name("VCODualNode")->DenseRange(1, 5)->ArgName("wave");

void bmVCO4(benchmark::State& state)
{
    const float wave = float(state.range(0));
    runNode(
        state, [](TestGraph& g) { return g.add("vco", new VCO4Node(&g, "vco", 0, 40, 41, kSwitchNode)); },
        [wave](TestGraph& g) {
            // Four different pitches, so the four lanes do not run in step.
            fill(g.getPort(0), Float4(5.75f, 4.0f, 3.0f, 2.0f));
            fill(g.getPort(3), Float4(wave));
        });
}
BENCHMARK(bmVCO4)->Name("VCO4Node")->DenseRange(1, 5)->ArgName("wave");

void bmVCO4Sync(benchmark::State& state)
{
    runNode(
        state, [](TestGraph& g) { return g.add("vco", new VCO4Node(&g, "vco", 0, 40, 41, kSwitchNode)); },
        [](TestGraph& g) {
            fill(g.getPort(0), Float4(5.75f));
            fill(g.getPort(3), Float4(4.0f));
            fill(g.getPort(9), Float4(1.0f));
            Float4* sync = g.getPort(10)->buffer;
            // A square wave of 50 frames high and 50 low. It rises at frames 100, 200, 300, 400
            // and 500, so five times a block. The block ends high and the replay starts high, so
            // the seam adds no edge.
            for (int i = 0; i < maxBlockFrames; ++i)
                sync[i] = Float4((i / 50) % 2 == 0 ? 1.0f : -1.0f);
        });
}
BENCHMARK(bmVCO4Sync)->Name("VCO4Node/sync");

// A pitch block that glides by half the frequency cache's tolerance a frame, so about every
// second frame recomputes its frequency, as under a glide or vibrato.
void fillGliding(Port* port, Float4 start)
{
    // The offset is worked out from i and not added up, so rounding errors do not build up over
    // the block. It reaches about 0.0002 at frame 511, and the pitch falls back by that much when
    // the block is replayed.
    for (int i = 0; i < maxBlockFrames; ++i)
        port->buffer[i] = start + Float4(float(i) * 4e-7f);
}

// The voice oscillators as the instrument runs them: one voice read, the pitch moving, no sync.
template <typename Oscillator>
void bmGliding(benchmark::State& state)
{
    // Known at compile time, so one body serves both oscillators, with the voice, the pitch lanes
    // and the extra input chosen by type.
    constexpr bool dual = std::is_same_v<Oscillator, VCODualNode>;
    const float wave = float(state.range(0));
    runNode(
        state,
        [](TestGraph& g) {
            auto* vco = new Oscillator(&g, "vco", 0, 40, 41, kSwitchNode);
            // Set before the node joins the graph, so the warm-up block already renders a single
            // voice.
            vco->renderedVoice = dual ? 1 : 0;
            return g.add("vco", vco);
        },
        [wave](TestGraph& g) {
            fillGliding(g.getPort(0), dual ? Float4(5.75f, 4.0f, 0.0f, 0.0f) : Float4(5.75f, 4.0f, 3.0f, 2.0f));
            // semi2 is a port of VCODualNode, and on the other oscillator the same number could be
            // a different input, hence the test.
            if (dual)
                fill(g.getPort(VCODualNode::semi2), Float4(0.5f));
            // Looked up in the oscillator's own class, because the two need not have their wave
            // input at the same port.
            fill(g.getPort(Oscillator::wave), Float4(wave));
        });
}
BENCHMARK(bmGliding<VCODualNode>)->Name("VCODualNode/oneVoiceGliding")->DenseRange(4, 5)->ArgName("wave");
BENCHMARK(bmGliding<VCO4Node>)->Name("VCO4Node/oneVoiceGliding")->Arg(1)->Arg(4)->ArgName("wave");

void bmNoise(benchmark::State& state)
{
    const float mode = float(state.range(0));
    runNode(
        state, [](TestGraph& g) { return g.add("noise", new DynamicNoiseNode(&g, 0)); },
        [mode](TestGraph& g) {
            // All three inputs are constant and the filter mode is one of them, so a run stays in
            // one mode from the warm-up on.
            fill(g.getPort(0), Float4(0.4f));
            fill(g.getPort(1), Float4(0.3f));
            fill(g.getPort(2), Float4(mode));
        });
}
BENCHMARK(bmNoise)->Name("DynamicNoiseNode")->DenseRange(0, 4)->ArgName("filter");

void bmCV(benchmark::State& state)
{
    // Handed to the constructor, so unlike the wave or filter arguments it is not an input that
    // could change during a run.
    const int clampMode = int(state.range(0));
    runNode(
        state, [clampMode](TestGraph& g) { return g.add("cv", new CVNode(&g, "cv", 0, clampMode)); },
        [](TestGraph& g) { fill(g.getPort(0), Float4(3.0f)); });
}
BENCHMARK(bmCV)->Name("CVNode")->DenseRange(0, 1)->ArgName("clamp");

void bmRelay(benchmark::State& state)
{
    runNode(
        state, [](TestGraph& g) { return g.add("relay", new RelayNode(&g, "relay", 0, 0)); },
        [](TestGraph& g) {
            // Each lane gets its own value, on both sides of the constant 0.75 on port 1 and
            // exactly equal to it in lane 2.
            fill(g.getPort(0), Float4(0.2f, 0.8f, 0.75f, 0.1f));
            fill(g.getPort(1), Float4(0.75f));
        });
}
BENCHMARK(bmRelay)->Name("RelayNode");

void bmRange(benchmark::State& state)
{
    runNode(
        state, [](TestGraph& g) { return g.add("range", new RangeVCONode(&g, "range", 0, 36.0f, 60.0f)); },
        [](TestGraph& g) {
            fill(g.getPort(0), Float4(0.3f));
            fill(g.getPort(1), Float4(2.0f));
        });
}
BENCHMARK(bmRange)->Name("RangeVCONode");

void bmTwin(benchmark::State& state)
{
    // Kinds 1 to 6 arrive as a constant on port 3, with a different value on port 0 for each lane.
    const float kind = float(state.range(0));
    runNode(
        state, [](TestGraph& g) { return g.add("twin", new TwinOutVCONode(&g, "twin", 0, 2)); },
        [kind](TestGraph& g) {
            fill(g.getPort(0), Float4(5.0f, 4.0f, 3.0f, 2.0f));
            fill(g.getPort(3), Float4(kind));
        });
}
BENCHMARK(bmTwin)->Name("TwinOutVCONode")->DenseRange(1, 6)->ArgName("kind");

void bmQuadOut(benchmark::State& state)
{
    runNode(
        state,
        [](TestGraph& g) {
            // Takes port 30, clear of the inputs filled below. It runs in the warm-up render
            // alone, and its buffer then keeps feeding the timed blocks.
            auto* master = g.add("master", new SourceNode(&g, 30, 1, 0.0f));
            // Holds each level for 300 frames. A block of 512 is longer than that, so it contains
            // at least one change of level wherever it starts.
            master->setGenerator([](int, int64_t frame) { return Float4((frame / 300) % 2 == 0 ? 1.0f : -1.0f); });
            Node* node = g.add("quad", new QuadOutVCONode(&g, "quad", 0, 1));
            // Both nodes have to be in the graph before their ports can be joined, so this is done
            // last. The oscillator is returned, and so it is the one timed.
            g.getPort(9)->connect(master->out());
            return node;
        },
        [](TestGraph& g) {
            fill(g.getPort(0), Float4(5.0f));
            fill(g.getPort(3), Float4(0.4f));
            fill(g.getPort(8), Float4(2.0f));
            fill(g.getPort(10), Float4(0.1f));
        });
}
BENCHMARK(bmQuadOut)->Name("QuadOutVCONode/sync");

void bmSelect(benchmark::State& state)
{
    runNode(
        state, [](TestGraph& g) { return g.add("select", new SelectVCONode(&g, "select", 0)); },
        [](TestGraph& g) {
            // The ports not filled here keep what the graph gave them at the start; the same holds
            // for the other nodes in this file.
            fill(g.getPort(1), Float4(1.0f));
            fill(g.getPort(4), Float4(0.4f));
            fill(g.getPort(6), Float4(5.0f));
            fill(g.getPort(7), Float4(4.0f));
            fill(g.getPort(8), Float4(0.8f));
        });
}
BENCHMARK(bmSelect)->Name("SelectVCONode");

void bmPitchSum(benchmark::State& state)
{
    runNode(
        state, [](TestGraph& g) { return g.add("sum", new PitchSumNode(&g, "sum", 0, kSwitchNode, 50)); },
        [](TestGraph& g) {
            fill(g.getPort(0), Float4(0.5f));
            fill(g.getPort(2), Float4(2.0f));
            fill(g.getPort(3), Float4(0.1f));
            fill(g.getPort(4), Float4(0.2f));
        });
}
BENCHMARK(bmPitchSum)->Name("PitchSumNode");
} // namespace

BENCHMARK_MAIN();
