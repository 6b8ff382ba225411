#include "nodes/attenuators.h"

#include "engine/graph.h"

namespace velmora
{
namespace
{
constexpr float kMaxBipolarLevel = 1.99999f; // gain 199,999 at the limit
constexpr float kPhaseGateLevel = 0.00001f;  // below it an output's phase stream is silenced

inline Float4 bipolarGain(Float4 l)
{
    // min with the bound first so that a NaN level stays NaN
    const Float4 a = min(Float4(kMaxBipolarLevel), abs(l));
    const Float4 q = a * reciprocal(2.0f - a);
    return select(l > Float4(0.0f), q, -q); // 0 maps to -0
}

template <int law>
inline Float4 lawGain(Float4 l)
{
    if constexpr (law == AttenuatorNode::bipolar)
        return bipolarGain(l);
    else if constexpr (law == AttenuatorNode::positive)
        return max(Float4(0.0f), l); // a NaN level stays NaN
    else
        return l;
}

// Frame i of an input, scaled as it is read.
template <bool scaled>
inline Float4 inputFrame(const ScaledBlock& in, Float4 inGain, int i)
{
    if constexpr (scaled)
        return in.frames[i] * inGain;
    else
        return in.frames[i];
}

template <int law, bool scaled>
void attenuate(const ScaledBlock& in, const Float4* level, Float4* out, int frames)
{
    const Float4 inGain(in.gain);
    for (int i = 0; i < frames; ++i)
        out[i] = lawGain<law>(level[i]) * inputFrame<scaled>(in, inGain, i);
}

// The same for a level that holds one value through the block.
template <int law, bool scaled>
void attenuateSteady(const ScaledBlock& in, Float4 level, Float4* out, int frames)
{
    const Float4 gain = lawGain<law>(level);
    const Float4 inGain(in.gain);
    for (int i = 0; i < frames; ++i)
        out[i] = gain * inputFrame<scaled>(in, inGain, i);
}

template <int law>
void attenuateInput(const ScaledBlock& in, const Float4* level, Float4 steadyLevel, Float4* out, int frames)
{
    if (level == nullptr)
        in.scaled ? attenuateSteady<law, true>(in, steadyLevel, out, frames)
                  : attenuateSteady<law, false>(in, steadyLevel, out, frames);
    else
        in.scaled ? attenuate<law, true>(in, level, out, frames) : attenuate<law, false>(in, level, out, frames);
}

// Channels whose levels hold still and that read one input: its frames are loaded once for
// all of them (each output frame is the product the channel's own pass would store).
template <bool scaled, int count>
void attenuateSharedSteady(const ScaledBlock& in, const Float4* gains, Float4* const* outs, int frames)
{
    const Float4 inGain(in.gain);
    const Float4 g0 = gains[0], g1 = gains[1], g2 = gains[count - 1];
    Float4* o0 = outs[0];
    Float4* o1 = outs[1];
    Float4* o2 = outs[count - 1];
    for (int i = 0; i < frames; ++i)
    {
        const Float4 x = inputFrame<scaled>(in, inGain, i);
        o0[i] = g0 * x;
        o1[i] = g1 * x;
        if constexpr (count == 3)
            o2[i] = g2 * x;
    }
}

// The same for two channels that read inputs of their own.
template <bool scaled0, bool scaled1>
void attenuatePairSteady(const ScaledBlock& in0, const ScaledBlock& in1, Float4 g0, Float4 g1, Float4* o0, Float4* o1,
                         int frames)
{
    const Float4 inGain0(in0.gain), inGain1(in1.gain);
    for (int i = 0; i < frames; ++i)
    {
        o0[i] = g0 * inputFrame<scaled0>(in0, inGain0, i);
        o1[i] = g1 * inputFrame<scaled1>(in1, inGain1, i);
    }
}

bool sameInput(const ScaledBlock& a, const ScaledBlock& b)
{
    return a.frames == b.frames && a.scaled == b.scaled && (!a.scaled || a.gain == b.gain);
}

// The active channels, into `channel`, when every one of them has a level that holds still (no
// level block); -1 when one has a level block.
int steadyActiveChannels(const Float4* const* level, const bool* active, int* channel)
{
    int count = 0;
    for (int k = 0; k < 3; ++k)
        if (active[k])
        {
            if (level[k] != nullptr)
                return -1;
            channel[count++] = k;
        }
    return count;
}

// Two or three channels in one pass when their levels hold still and no output is an input
// (the channel passes would then see each other's stores). False: nothing written.
bool attenuateRowSteady(const ScaledBlock* in, const Float4* const* level, const Float4* steadyLevel, int law,
                        Float4* const* outs, const bool* active, int frames)
{
    int channel[3];
    const int count = steadyActiveChannels(level, active, channel);
    if (count < 2)
        return false;
    for (int a = 0; a < count; ++a)
        for (int b = 0; b < count; ++b)
            if (outs[channel[a]] == in[channel[b]].frames)
                return false;

    Float4 gains[3];
    Float4* o[3];
    for (int j = 0; j < count; ++j)
    {
        gains[j] = AttenuatorNode::gainOf(steadyLevel[channel[j]], law);
        o[j] = outs[channel[j]];
    }
    const ScaledBlock& first = in[channel[0]];
    bool shared = true;
    for (int j = 1; j < count; ++j)
        shared = shared && sameInput(first, in[channel[j]]);
    if (shared)
    {
        if (count == 3)
            first.scaled ? attenuateSharedSteady<true, 3>(first, gains, o, frames)
                         : attenuateSharedSteady<false, 3>(first, gains, o, frames);
        else
            first.scaled ? attenuateSharedSteady<true, 2>(first, gains, o, frames)
                         : attenuateSharedSteady<false, 2>(first, gains, o, frames);
        return true;
    }
    if (count != 2)
        return false;
    const ScaledBlock& second = in[channel[1]];
    if (first.scaled)
        second.scaled ? attenuatePairSteady<true, true>(first, second, gains[0], gains[1], o[0], o[1], frames)
                      : attenuatePairSteady<true, false>(first, second, gains[0], gains[1], o[0], o[1], frames);
    else
        second.scaled ? attenuatePairSteady<false, true>(first, second, gains[0], gains[1], o[0], o[1], frames)
                      : attenuatePairSteady<false, false>(first, second, gains[0], gains[1], o[0], o[1], frames);
    return true;
}

// Channels of one input whose levels hold still: `kept` of them store their products, and the
// products of the channels at gain +0 (which are all gain * x for the same gain bits) are
// OR-ed into the result instead of stored: +0 in every lane means every product is +0.
template <bool scaled, int kept>
Float4 attenuateKeptCheckZero(const ScaledBlock& in, const Float4* gains, Float4* const* outs, Float4 zeroGain,
                              int frames)
{
    const Float4 inGain(in.gain);
    const Float4 g0 = gains[0], g1 = gains[kept > 1 ? 1 : 0];
    Float4* o0 = outs[0];
    Float4* o1 = outs[kept > 1 ? 1 : 0];
    Float4 bits(0.0f);
    for (int i = 0; i < frames; ++i)
    {
        const Float4 x = inputFrame<scaled>(in, inGain, i);
        if constexpr (kept > 0)
            o0[i] = g0 * x;
        if constexpr (kept > 1)
            o1[i] = g1 * x;
        bits = bits | (zeroGain * x);
    }
    return bits;
}

bool isPositiveZero(Float4 v) { return sameBits(v, Float4(0.0f)); }

void savePhaseTail(Port* port, const EngineTiming* timing)
{
    const int last = timing->previousBlockFrames - 1;
    if (last >= 0 && last < maxBlockFrames)
        port->phaseTail = port->phase[last];
}
} // namespace

AttenuatorNode::AttenuatorNode(Graph* graph, const char* nodeName, int first, int law)
    : Node(graph, nodeName, -1), firstPort(first), levelLaw(law)
{
    initPorts(firstPort, portTable);
    for (const int out : { out0, out1, out2 })
        markWrittenAnew(firstPort + out);
}

Float4 AttenuatorNode::gainOf(Float4 level, int law)
{
    switch (law)
    {
    case bipolar:
        return lawGain<bipolar>(level);
    case positive:
        return lawGain<positive>(level);
    default:
        return lawGain<linear>(level);
    }
}

void AttenuatorNode::process()
{
    Port* outs[3] = { getPort(firstPort + out0), getPort(firstPort + out1), getPort(firstPort + out2) };
    if (graph->isIdleSkipActive() && !outs[0]->hasDestinations() && !outs[1]->hasDestinations() &&
        !outs[2]->hasDestinations())
    {
        for (Port* p : outs)
            p->clear();
        return;
    }

    const bool tracking = graph->phaseTracking != 0;
    ScaledBlock in[3];
    const Float4* phase[3] = { nullptr, nullptr, nullptr };
    for (int k = 0; k < 3; ++k)
    {
        Port* port = getPort(firstPort + in0 + k);
        if (k == 0 || port->hasSources())
        {
            in[k] = port->readScaled();
            if (tracking)
                phase[k] = port->readPhase();
        }
        else
        {
            in[k] = in[k - 1];
            phase[k] = phase[k - 1];
        }
    }

    // A level a parameter holds still is read as its value, without writing its block.
    const Float4* level[3];
    Float4 steadyLevel[3];
    for (int k = 0; k < 3; ++k)
    {
        Port* port = getPort(firstPort + level0 + k);
        level[k] = !tracking && port->readSteady(steadyLevel[k]) ? nullptr : port->read();
    }

    const int frames = timing->blockFrames;
    if (tracking)
    {
        const Float4 gate(kPhaseGateLevel);
        for (int k = 0; k < 3; ++k)
        {
            savePhaseTail(outs[k], timing);
            for (int i = 0; i < frames; ++i)
                outs[k]->phase[i] = andNot(level[k][i] < gate, phase[k][i]);
        }
    }

    // A channel nothing reads keeps its last block: its output was only ever thrown away.
    bool active[3];
    Float4* outBlocks[3];
    for (int k = 0; k < 3; ++k)
    {
        active[k] = tracking || outs[k]->isRead(graph->modulationStamp);
        outBlocks[k] = outs[k]->buffer;
    }
    if (!tracking && attenuateHoldingZeros(in, level, steadyLevel, outs, active, frames))
        return;
    for (int k = 0; k < 3; ++k)
        if (active[k])
            held[k].forget(outs[k]);
    if (attenuateRowSteady(in, level, steadyLevel, levelLaw, outBlocks, active, frames))
        return;

    for (int k = 0; k < 3; ++k)
    {
        if (!active[k])
            continue;
        Float4* out = outs[k]->buffer;
        switch (levelLaw)
        {
        case bipolar: attenuateInput<bipolar>(in[k], level[k], steadyLevel[k], out, frames); break;
        case positive: attenuateInput<positive>(in[k], level[k], steadyLevel[k], out, frames); break;
        default: attenuateInput<linear>(in[k], level[k], steadyLevel[k], out, frames); break;
        }
    }
}

bool AttenuatorNode::attenuateHoldingZeros(const ScaledBlock* in, const Float4* const* level,
                                           const Float4* steadyLevel, Port* const* outs, const bool* active, int frames)
{
    // Every active channel reads the one input at a level that holds still, and writes a block
    // that is not the input.
    int channel[3];
    const int count = steadyActiveChannels(level, active, channel);
    if (count <= 0)
        return false;
    const ScaledBlock& first = in[channel[0]];
    for (int j = 0; j < count; ++j)
        if (!sameInput(first, in[channel[j]]) || outs[channel[j]]->buffer == first.frames)
            return false;

    // A block shared with other ports may be written by them between blocks: it is not held.
    int zero[3], kept[3];
    int zeros = 0, keptCount = 0;
    Float4 keptGains[3] = { Float4(0.0f), Float4(0.0f), Float4(0.0f) };
    Float4* keptOuts[3] = { nullptr, nullptr, nullptr };
    for (int j = 0; j < count; ++j)
    {
        const int k = channel[j];
        const Float4 gain = gainOf(steadyLevel[k], levelLaw);
        if (isPositiveZero(gain) && !outs[k]->sharesOutputBlock())
            zero[zeros++] = k;
        else
        {
            keptGains[keptCount] = gain;
            keptOuts[keptCount] = outs[k]->buffer;
            kept[keptCount++] = k;
        }
    }
    if (zeros == 0)
        return false;

    for (int j = 0; j < keptCount; ++j)
        held[kept[j]].forget(outs[kept[j]]);
    const Float4 zeroGain(0.0f);
    Float4 bits;
    switch (keptCount)
    {
    case 0:
        bits = first.scaled ? attenuateKeptCheckZero<true, 0>(first, keptGains, keptOuts, zeroGain, frames)
                            : attenuateKeptCheckZero<false, 0>(first, keptGains, keptOuts, zeroGain, frames);
        break;
    case 1:
        bits = first.scaled ? attenuateKeptCheckZero<true, 1>(first, keptGains, keptOuts, zeroGain, frames)
                            : attenuateKeptCheckZero<false, 1>(first, keptGains, keptOuts, zeroGain, frames);
        break;
    default:
        bits = first.scaled ? attenuateKeptCheckZero<true, 2>(first, keptGains, keptOuts, zeroGain, frames)
                            : attenuateKeptCheckZero<false, 2>(first, keptGains, keptOuts, zeroGain, frames);
        break;
    }
    for (int j = 0; j < zeros; ++j)
    {
        Port* out = outs[zero[j]];
        if (isPositiveZero(bits))
        {
            held[zero[j]].fill(out, zeroGain, frames);
            continue;
        }
        // A negative, infinite or NaN input frame: its products are stored as they come.
        held[zero[j]].forget(out);
        first.scaled ? attenuateSteady<linear, true>(first, zeroGain, out->buffer, frames)
                     : attenuateSteady<linear, false>(first, zeroGain, out->buffer, frames);
    }
    return true;
}

PassthroughNode::PassthroughNode(Graph* graph, const char* nodeName, int first)
    : Node(graph, nodeName, -1), firstPort(first)
{
    initPorts(firstPort, portTable);
}

void PassthroughNode::process()
{
    Port* out = getPort(firstPort + output);
    if (graph->isIdleSkipActive() && !out->hasDestinations())
    {
        out->clear();
        return;
    }
    Float4* o = out->buffer;
    const int frames = timing->blockFrames;
    // A parameter that holds still is copied as its value, without writing the input's block.
    Float4 steady;
    if (getPort(firstPort)->readSteady(steady))
    {
        held.fill(out, steady, frames);
        return;
    }
    held.forget(out);
    const Float4* in = getPort(firstPort)->read();
    for (int i = 0; i < frames; ++i)
        o[i] = in[i];
}
} // namespace velmora
