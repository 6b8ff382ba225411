#include "nodes/channeler.h"

#include "engine/graph.h"
#include "nodes/trunk.h"

#include <array>
#include <cstdio>
#include <utility>

namespace velmora
{
namespace
{
// out = the lanes of in (scaled by inGain as it is read, when scaled) in the order of a shuffle
// code, times the lane gains; one instantiation per code, as the shuffle takes its order as an
// immediate.
template <int order, bool scaled>
void shuffleLanes(const Float4* in, Float4 inGain, Float4 gain, Float4* out, int frames)
{
    for (int i = 0; i < frames; ++i)
    {
        Float4 x = in[i];
        if constexpr (scaled)
            x = x * inGain;
        out[i] = Float4(_mm_shuffle_ps(x.v, x.v, order)) * gain;
    }
}

using ShuffleFunction = void (*)(const Float4*, Float4, Float4, Float4*, int);

template <bool scaled, size_t... orders>
constexpr std::array<ShuffleFunction, sizeof...(orders)> makeLaneShuffles(std::index_sequence<orders...>)
{
    return { &shuffleLanes<int(orders), scaled>... };
}

constexpr auto laneShuffles = makeLaneShuffles<false>(std::make_index_sequence<256>());
constexpr auto scaledLaneShuffles = makeLaneShuffles<true>(std::make_index_sequence<256>());
} // namespace

MapperNode::MapperNode(Graph* g, const std::string& nodeName, int first, const Float4* rows, int rowCount)
    : Node(g, nodeName, -1), firstPort(first)
{
    initPorts(firstPort, portTable);
    if (rows != nullptr && rowCount > 0)
        table.assign(rows, rows + rowCount);
    if (table.empty())
    {
        std::printf("MapperNode '%s': empty table, mapping to zero\n", nodeName.c_str());
        table.assign(1, Float4(0.0f));
    }
}

MapperNode::MapperNode(Graph* g, const std::string& nodeName, int first, const std::vector<Float4>& rows)
    : MapperNode(g, nodeName, first, rows.data(), int(rows.size()))
{
}

void MapperNode::process()
{
    Port* outPort = getPort(firstPort + portOut);
    if (graph->isIdleSkipActive() && !outPort->hasDestinations())
    {
        outPort->clear();
        return;
    }
    const int frames = timing->blockFrames;
    const FrameReader control = getPort(firstPort + portControl)->readFrames();
    const float rowCount = float(table.size());
    const int last = int(rowCount - 1.0f);
    const float scale = indexMode != 0 ? 1.0f : rowCount;
    // Truncation toward zero, clamped to the table, decided in float so that a huge or
    // not-a-number control never reaches the integer conversion (NaN gives row 0).
    const auto rowOf = [&](const Float4& frame) {
        const float c = frame[0] * scale;
        return size_t(c >= float(last) ? last : (c >= 1.0f ? int(c) : 0));
    };
    Float4* out = outPort->buffer;
    if (control.stride == 0)
    {
        // A steady control picks one row for the whole block.
        const Float4 row = table[rowOf(control[0])];
        for (int i = 0; i < frames; ++i)
            out[i] = row;
        return;
    }
    for (int i = 0; i < frames; ++i)
        out[i] = table[rowOf(control[i])];
}

ChannelerNode::ChannelerNode(Graph* g, const std::string& nodeName, int first, int initialMode)
    : Node(g, nodeName, -1), firstPort(first), mode(initialMode)
{
    initPorts(firstPort, portTable);
    markWrittenAnew(firstPort + portOut);
}

void ChannelerNode::applyMode(int m)
{
    auto lanes = [this](int a, int b, int c, int d) {
        sourceLane[0] = a;
        sourceLane[1] = b;
        sourceLane[2] = c;
        sourceLane[3] = d;
    };
    switch (m)
    {
    case 0: lanes(0, 0, 1, 1); break;
    case 1: lanes(0, 1, 0, 1); break;
    case 2: lanes(1, 0, 3, 2); break;
    case 3:
    case 11:  // the final channeler of a layer: lanes 0 and 1 only
        sourceLane[0] = 0;
        sourceLane[1] = 1;
        laneGain[2] = laneGain[3] = 0.0f;
        break;
    case 4:
        sourceLane[0] = 2;
        sourceLane[1] = 3;
        laneGain[2] = laneGain[3] = 0.0f;
        break;
    case 5: lanes(0, 0, 0, 0); break;
    case 6: lanes(1, 1, 1, 1); break;
    case 7: lanes(2, 2, 2, 2); break;
    case 8: lanes(3, 3, 3, 3); break;
    case 9:  // stereo pair from lanes 0 and 2 into lanes 0 and 1
        sourceLane[0] = 0;
        sourceLane[1] = 2;
        laneGain[2] = laneGain[3] = 0.0f;
        break;
    case 10:  // and back into lanes 0 and 2
        sourceLane[0] = 0;
        sourceLane[2] = 1;
        laneGain[1] = laneGain[3] = 0.0f;
        break;
    default: break;
    }
}

void ChannelerNode::process()
{
    Port* outPort = getPort(firstPort + portOut);
    if (graph->isIdleSkipActive() && !outPort->hasDestinations())
    {
        outPort->clear();
        return;
    }
    const int frames = timing->blockFrames;
    const ScaledBlock in = getPort(firstPort + portIn)->readScaled();
    applyMode(mode.load(std::memory_order_relaxed));

    // A gain of 0 multiplies, so a non-finite input lane still shows in a muted lane.
    const int order = (sourceLane[0] & 3) | (sourceLane[1] & 3) << 2 | (sourceLane[2] & 3) << 4
                      | (sourceLane[3] & 3) << 6;
    (in.scaled ? scaledLaneShuffles : laneShuffles)[order](
        in.frames, Float4(in.gain), Float4(laneGain[0], laneGain[1], laneGain[2], laneGain[3]), outPort->buffer, frames);

    if (graph->phaseTracking)
        copyPhaseThrough(getPort(firstPort + portIn), outPort, *timing);
}
} // namespace velmora
