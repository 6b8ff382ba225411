#include "nodes/downsample.h"

#include "engine/graph.h"

#include <cstring>

namespace velmora
{
CubicInterpolationTable::CubicInterpolationTable(int count)
    : phaseCount(count < 1 ? 1 : count), phases(new Phase[static_cast<size_t>(phaseCount)])
{
    for (int j = 1; j < phaseCount; ++j)
    {
        Phase& p = phases[j];
        const float a = static_cast<float>(j) / static_cast<float>(phaseCount);
        const float a2 = a * a;
        const float a3 = a2 * a;
        p.w0 = a2 - a3 * 0.5f - a * 0.5f;
        p.w1 = 1.5f * a3 - 2.5f * a2 + 1.0f;
        p.w2 = 2.0f * a2 - 1.5f * a3 + a * 0.5f;
        p.w3 = a3 * 0.5f - a2 * 0.5f;
        p.fraction = a;
        p.index = j;
    }
}

namespace
{
// The interpolation of `groups` groups of C frames with the history and the weights in locals
// (the factor the engine runs at): the same operations as the table loop, without its loads
// and stores per phase.
template <int C>
void interpolateGroups(CubicInterpolationTable& table, const Float4* in, Float4* out, int groups)
{
    CubicInterpolationTable::Phase* phases = table.phases.get();
    Float4 x0[C], x1[C], x2[C], x3[C], w0[C], w1[C], w2[C], w3[C];
    for (int j = 1; j < C; ++j)
    {
        const CubicInterpolationTable::Phase& p = phases[j];
        x0[j] = p.x0;
        x1[j] = p.x1;
        x2[j] = p.x2;
        x3[j] = p.x3;
        w0[j] = Float4(p.w0);
        w1[j] = Float4(p.w1);
        w2[j] = Float4(p.w2);
        w3[j] = Float4(p.w3);
    }
    const Float4 scale(1.0f / static_cast<float>(C));
    Float4 held = table.heldFirst;
    for (int i = 0; i < groups; ++i)
    {
        const Float4* group = in + i * C;
        Float4 acc = held;
        held = group[0];
        for (int j = 1; j < C; ++j)
        {
            const Float4 s = group[j];
            acc += w0[j] * s + w1[j] * x0[j] + w2[j] * x1[j] + w3[j] * x2[j];
            x3[j] = x2[j];
            x2[j] = x1[j];
            x1[j] = x0[j];
            x0[j] = s;
        }
        out[i] = acc * scale;
    }
    table.heldFirst = held;
    for (int j = 1; j < C; ++j)
    {
        CubicInterpolationTable::Phase& p = phases[j];
        p.x0 = x0[j];
        p.x1 = x1[j];
        p.x2 = x2[j];
        p.x3 = x3[j];
    }
}
} // namespace

DownSampleNode::DownSampleNode(Graph* graph, int first)
    : Node(graph, "down sample", -1), firstPort(first), table(timing->oversampling)
{
    initPorts(firstPort, portTable);
}

void DownSampleNode::process()
{
    const Float4* in = getPort(firstPort + PortOffset::in)->read();
    Float4* out = getPort(firstPort + PortOffset::out)->buffer;
    const int factor = timing->oversampling;
    const int hostFrames = timing->hostFrames;

    if (factor <= 1)
    {
        std::memcpy(static_cast<void*>(out), in, sizeof(Float4) * static_cast<size_t>(hostFrames));
        return;
    }

    // Never more groups than the block holds, even with a stale host frame count.
    const int groups = hostFrames < timing->blockFrames / factor ? hostFrames : timing->blockFrames / factor;
    const int c = table.phaseCount;
    if (factor == c && c == 4)
    {
        interpolateGroups<4>(table, in, out, groups);
    }
    else if (factor == c)
    {
        const Float4 scale(1.0f / static_cast<float>(c));
        CubicInterpolationTable::Phase* phases = table.phases.get();
        for (int i = 0; i < groups; ++i)
        {
            const Float4* group = in + i * factor;
            Float4 acc = table.heldFirst;
            table.heldFirst = group[0];
            for (int j = 1; j < c; ++j)
            {
                CubicInterpolationTable::Phase& p = phases[j];
                const Float4 s = group[j];
                acc += Float4(p.w0) * s + Float4(p.w1) * p.x0 + Float4(p.w2) * p.x1 + Float4(p.w3) * p.x2;
                p.x3 = p.x2;
                p.x2 = p.x1;
                p.x1 = p.x0;
                p.x0 = s;
            }
            out[i] = acc * scale;
        }
    }
    else
    {
        // The phase table was built for another factor; its groups would run past the block.
        // Average each group instead, which stays inside the block at any factor.
        const Float4 scale(1.0f / static_cast<float>(factor));
        for (int i = 0; i < groups; ++i)
        {
            const Float4* group = in + i * factor;
            Float4 acc = group[0];
            for (int j = 1; j < factor; ++j)
                acc += group[j];
            out[i] = acc * scale;
        }
    }

    // Host-bound output: NaN and everything at or below -1 become -1, above 1 becomes 1.
    const Float4 lo(-1.0f);
    const Float4 hi(1.0f);
    for (int i = 0; i < groups; ++i)
    {
        const Float4 v = out[i];
        out[i] = min(select(v > lo, v, lo), hi);
    }
}
} // namespace velmora
