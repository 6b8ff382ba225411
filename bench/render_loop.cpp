// Render loop at the instrument's scale: 119 DSP nodes and 181 parameters in 300 node slots,
// 813 ports with fan-in, feedback reads and parameter sources; some parameters ramp every block.
// Reports the time of one 512-frame control block (128 host frames at 44.1 kHz = 2.90 ms).

#include "engine/graph.h"
#include "support/block_driver.h"
#include "support/test_graph.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
constexpr int numParams = 181;
constexpr int numNodes = 119;
constexpr int nodeIndexMax = 300;
constexpr int portIndexMax = 813;

// Four inputs, one or two outputs: out = in0 * in1 + 0.5 * in2 + 0.25 * in3.
class MixNode : public Node
{
public:
    MixNode(Graph* g, int first, int outputs) : Node(g, "mix", -1), firstPort(first), numOutputs(outputs)
    {
        for (int i = 0; i < 4; ++i)
            initPort(firstPort + i, "in" + std::to_string(i), portInput, 1.0f);
        for (int i = 0; i < numOutputs; ++i)
            initPort(firstPort + 4 + i, "out" + std::to_string(i), portOutput, 1.0f);
    }
    int getNumPorts() const override { return 4 + numOutputs; }
    void process() override
    {
        const int n = timing->blockFrames;
        const Float4* a = getPort(firstPort)->read();
        const Float4* b = getPort(firstPort + 1)->read();
        const Float4* c = getPort(firstPort + 2)->read();
        const Float4* d = getPort(firstPort + 3)->read();
        Float4* out = getPort(firstPort + 4)->buffer;
        const Float4 half(0.5f);
        const Float4 quarter(0.25f);
        for (int i = 0; i < n; ++i)
            out[i] = a[i] * b[i] + half * c[i] + quarter * d[i];
        if (numOutputs > 1)
        {
            Float4* out2 = getPort(firstPort + 5)->buffer;
            for (int i = 0; i < n; ++i)
                out2[i] = out[i] * half;
        }
    }
    int firstPort;
    int numOutputs;
};

struct InstrumentScaleGraph
{
    InstrumentScaleGraph() : graph(TestGraph::Config { nodeIndexMax, portIndexMax, -1 })
    {
        graph.build = [this](TestGraph& g) { build(g); };
        graph.start();
        g().timing.sampleRate = 44100.0f;
        g().timing.hostBlockSize = 128;
        g().timing.rateChanged = 1;
        g().timing.update();
    }
    Graph& g() { return graph; }

    void build(TestGraph& t)
    {
        std::mt19937 rng(42);
        int port = 0;
        for (int p = 0; p < numParams; ++p)
            params.push_back(static_cast<Param*>(
                t.addParam("param" + std::to_string(p), 119 + p, port++, 0.0f, 1.0f, 0.5f, 0, {})));
        const int twoOutputNodes = portIndexMax - numParams - numNodes * 5; // 37
        std::vector<Port*> outputs;
        for (int n = 0; n < numNodes; ++n)
        {
            const int outs = n < twoOutputNodes ? 2 : 1;
            auto* node = new MixNode(&t, port, outs);
            port += 4 + outs;
            t.addNode("mix" + std::to_string(n), node, n);
            nodes.push_back(node);
        }
        for (MixNode* node : nodes)
            for (int o = 0; o < node->numOutputs; ++o)
                outputs.push_back(t.getPort(node->firstPort + 4 + o));

        for (int n = 0; n < numNodes; ++n)
        {
            MixNode* node = nodes[static_cast<size_t>(n)];
            Port* in0 = t.getPort(node->firstPort);
            Port* in1 = t.getPort(node->firstPort + 1);
            Port* in2 = t.getPort(node->firstPort + 2);
            Port* in3 = t.getPort(node->firstPort + 3);
            // Signal chain from the previous node (single source, read in place).
            if (n > 0)
                in0->connect(t.getPort(nodes[static_cast<size_t>(n - 1)]->firstPort + 4));
            // Parameters: one or two per node, scaled by a fixed gain on some.
            in1->connect(t.getPort(params[static_cast<size_t>(n % numParams)]->portIndex));
            if (n + numNodes < numParams)
                in1->connect(t.getPort(params[static_cast<size_t>(n + numNodes)]->portIndex));
            if (n % 3 == 0)
                in1->setFixedGain(0.8f);
            // Fan-in of two to four earlier outputs through the impedance divider.
            const int fanIn = 2 + static_cast<int>(rng() % 3);
            for (int k = 0; k < fanIn && n > 0; ++k)
                in2->connect(t.getPort(nodes[rng() % static_cast<size_t>(n)]->firstPort + 4));
            // Every fourth node reads a later node: a feedback read through the history.
            if (n % 4 == 0 && n + 5 < numNodes)
                in3->connect(t.getPort(nodes[static_cast<size_t>(n + 5)]->firstPort + 4));
        }
        t.setOutputPortIndex(nodes.back()->firstPort + 4);
    }

    TestGraph graph;
    std::vector<Param*> params;
    std::vector<MixNode*> nodes;
};

void BM_RenderControlBlock(benchmark::State& state)
{
    ScopedFlushDenormals ftz;
    InstrumentScaleGraph scale;
    Graph& graph = scale.g();
    const int ramping = static_cast<int>(state.range(0));
    std::vector<float> out(2 * 128);
    float target = 0.0f;
    for (auto _ : state)
    {
        // Restart the glide of `ramping` parameters so they move for the whole block.
        target = target > 0.5f ? 0.1f : 0.9f;
        for (int p = 0; p < ramping; ++p)
            scale.params[static_cast<size_t>(p)]->setValue(target);
        graph.render(true, graph.getOutputPortIndex(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // Seconds per control block, printed with its unit; 128 host frames at 44.1 kHz last 2.90 ms.
    state.counters["per_block"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(std::to_string(scale.nodes.size()) + " nodes, " + std::to_string(scale.params.size()) + " params, "
                   + std::to_string(graph.getPortIndexMax()) + " ports, " + std::to_string(ramping) + " ramping");
}
BENCHMARK(BM_RenderControlBlock)->Arg(0)->Arg(24)->Arg(181)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
