/*
 * Turns each lane into a gate in two steps: the comparison picks plus or minus the high level,
 * then whatever lies under the low level is cut to 0.
 */
#include "nodes/relay.h"

#include "engine/graph.h"
#include "engine/port.h"

namespace velmora
{
RelayNode::RelayNode(Graph* graph, const std::string& name, int firstPort, int invert)
    : Node(graph, name, -1), firstPort(firstPort), invert(invert)
{
    initPorts(firstPort, portTable);
}

void RelayNode::process()
{
    Port* outPort = getPort(firstPort + PortOffset::output);
    if (graph->isIdleSkipActive() && !outPort->hasDestinations())
    {
        outPort->clear();
        return;
    }
    const Float4* in = getPort(firstPort + PortOffset::input)->read();
    Float4 thresholdFrame;
    const Float4 threshold(getPort(firstPort + PortOffset::thresholdIn)->readFrame(thresholdFrame)[0][0]);
    const float high = timing->highLevel;
    // Only an invert of 1 swaps the two results.
    const Float4 below(invert == 1 ? high : -high);
    const Float4 atOrAbove(invert == 1 ? -high : high);
    const Float4 lowLevel(timing->lowLevel);
    Float4* out = outPort->buffer;
    const int frames = timing->blockFrames;
    for (int i = 0; i < frames; ++i)
    {
        // A NaN input is not below the threshold.
        const Float4 v = select(threshold > in[i], below, atOrAbove);
        // With high level 1, low level 0.5, threshold 0.3 and no inversion, 0.4 gives 1, while 0.2
        // gives -1 and ends as 0.
        out[i] = andNot(v < lowLevel, v);
    }
}
} // namespace velmora
