/*
 * Builds a graph for a test and supplies the nodes at both ends of its signal path. The graph's
 * arrays are allocated in the constructor, before start() runs the build callback that fills them.
 * In each process call source and sink handle timing->blockFrames frames; the source continues its
 * frame count and the sink appends, so successive blocks join into one signal.
 */
#include "support/test_graph.h"

namespace velmora::test
{
TestGraph::TestGraph() : TestGraph(Config {}) {}

TestGraph::TestGraph(Config c, EngineHost* engineHost) : config(c) { allocateArrays(engineHost); }

void TestGraph::buildSignalPath()
{
    if (build)
        build(*this);
    // A callback that finalised the graph itself leaves it ready, and the step is not repeated.
    if (!isReady())
        finaliseSignalPath();
}

void TestGraph::start()
{
    if (!initialise())
        return;
    buildSignalPath();
    onSignalPathBuilt();
}

SourceNode::SourceNode(Graph* g, int first, int outputs, float impedance)
    : Node(g, "source", -1), firstPort(first), numOutputs(outputs), constants(static_cast<size_t>(outputs))
{
    for (int i = 0; i < numOutputs; ++i)
        initPort(firstPort + i, "out" + std::to_string(i), portOutput, impedance);
}

void SourceNode::setConstant(int port, Float4 value)
{
    // Ports count from 0 relative to firstPort; others are ignored.
    if (port >= 0 && port < numOutputs)
        constants[static_cast<size_t>(port)] = value;
}

void SourceNode::process()
{
    const int frames = timing->blockFrames;
    for (int p = 0; p < numOutputs; ++p)
    {
        Float4* out = getPort(firstPort + p)->buffer;
        for (int i = 0; i < frames; ++i)
            out[i] = generator ? generator(p, frameCounter + i) : constants[static_cast<size_t>(p)];
    }
    // Advanced after the port loop, so that every port sees the same frame numbers.
    frameCounter += frames;
    ++processCalls;
}

SinkNode::SinkNode(Graph* g, int first, int inputs, float impedance)
    : Node(g, "sink", -1), firstPort(first), numInputs(inputs), captured(static_cast<size_t>(inputs)),
      lastReads(static_cast<size_t>(inputs), nullptr)
{
    for (int i = 0; i < numInputs; ++i)
        initPort(firstPort + i, "in" + std::to_string(i), portInput, impedance);
}

void SinkNode::process()
{
    const int frames = timing->blockFrames;
    for (int p = 0; p < numInputs; ++p)
    {
        const Float4* in = getPort(firstPort + p)->read();
        lastReads[static_cast<size_t>(p)] = in;
        auto& store = captured[static_cast<size_t>(p)];
        store.insert(store.end(), in, in + frames);
    }
    ++processCalls;
}
} // namespace velmora::test
