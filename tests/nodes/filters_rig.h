#pragma once

// A graph of one node under test between a generator and a recorder, driven as the processor
// drives the engine: generator outputs 0..S-1 on ports 0..S-1, the node from port S, and the
// recorder's inputs after it. Generators and recorder have impedance 0, so every connection is
// at unity gain.

#include "support/block_driver.h"
#include "support/measure.h"
#include "support/test_graph.h"

#include <functional>
#include <memory>
#include <vector>

namespace velmora::test
{
template <typename NodeType>
class FilterRig
{
public:
    using Maker = std::function<NodeType*(Graph*, int firstPort)>;

    // inputs[i] names the node port (relative) fed by generator output i (-1: not connected);
    // outputs[j] names the node port (relative) that recorder input j reads.
    FilterRig(int nodePorts, std::vector<int> inputs, std::vector<int> outputs, Maker make, double sampleRate = 44100.0)
        : graph(config(nodePorts, inputs, outputs))
    {
        const int sources = static_cast<int>(inputs.size());
        nodeFirst = sources;
        const int sinkFirst = sources + nodePorts;
        graph.build = [this, sources, sinkFirst, inputs, outputs, make](TestGraph& t) {
            source = sources > 0 ? t.add("gen", new SourceNode(&t, 0, sources, 0.0f)) : nullptr;
            node = t.add("node", make(&t, nodeFirst));
            sink = t.add("rec", new SinkNode(&t, sinkFirst, static_cast<int>(outputs.size()), 0.0f));
            for (int i = 0; i < sources; ++i)
                if (inputs[static_cast<size_t>(i)] >= 0)
                    t.getPort(nodeFirst + inputs[static_cast<size_t>(i)])->connect(source->out(i));
            for (size_t j = 0; j < outputs.size(); ++j)
                sink->in(static_cast<int>(j))->connect(t.getPort(nodeFirst + outputs[j]));
        };
        graph.start();
        driver = std::make_unique<BlockDriver>(graph, sampleRate, 256);
    }

    // Per-generator functions of the oversampled frame index.
    void generate(std::function<Float4(int port, int64_t frame)> g) { source->setGenerator(std::move(g)); }

    // Renders host frames in host blocks of 256 (sub-blocks of 512 oversampled frames); returns
    // the graph's interleaved stereo output (lanes 0 and 1 of the port set with setOutputPort).
    std::vector<float> run(int hostFrames, int blockSize = 256) { return driver->render(hostFrames, blockSize); }
    std::vector<float> runSeconds(double seconds)
    {
        return run(static_cast<int>(seconds * static_cast<double>(graph.timing.sampleRate)));
    }
    void setOutputPort(int relative) { graph.setOutputPortIndex(nodeFirst + relative); }

    // Lane `lane` of recorder input j from oversampled frame `from` on.
    std::vector<float> lane(int j, int laneIndex, size_t from = 0) const
    {
        const auto& c = sink->captured[static_cast<size_t>(j)];
        std::vector<float> v;
        for (size_t i = from; i < c.size(); ++i)
            v.push_back(c[i][laneIndex]);
        return v;
    }
    size_t frames() const { return sink->captured.empty() ? 0 : sink->captured[0].size(); }
    void clearCapture()
    {
        for (auto& c : sink->captured)
            c.clear();
    }
    double rate() const { return graph.timing.oversampledRate; }
    Port* port(int relative) { return graph.getPort(nodeFirst + relative); }

    TestGraph graph;
    SourceNode* source = nullptr;
    NodeType* node = nullptr;
    SinkNode* sink = nullptr;
    int nodeFirst = 0;
    std::unique_ptr<BlockDriver> driver;

private:
    static TestGraph::Config config(int nodePorts, const std::vector<int>& inputs, const std::vector<int>& outputs)
    {
        TestGraph::Config c;
        c.nodeIndexMax = 8;
        c.portIndexMax = static_cast<int>(inputs.size() + outputs.size()) + nodePorts;
        return c;
    }
};

// A sine of amplitude `a` at `hz` on oversampled frame `frame`.
inline float sineAt(double a, double hz, int64_t frame, double rate)
{
    return static_cast<float>(a * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(frame) / rate));
}
} // namespace velmora::test
