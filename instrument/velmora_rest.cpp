// When the instrument may rest: no key down, every envelope idle, both amplifiers, final outputs
// and effect lines silent (below 1e-9, some 180 dB down; a final output may instead hold a settled
// constant). Resting skips the tone paths, effects
// and shared stages; the keyboard, parameters, modulators, output trunk (dither, fades) and
// meters run on. Any message, parameter change or reconnection, a key or an envelope request
// wakes the whole graph for the block it arrives in.

#include "instrument/velmora_graph.h"

#include "nodes/channeler.h"
#include "nodes/chorus.h"
#include "nodes/delay.h"
#include "nodes/envelopes.h"
#include "nodes/lfo.h"
#include "nodes/random_cv.h"
#include "nodes/saturation.h"
#include "nodes/vca.h"

#include <algorithm>
#include <cstring>

namespace velmora
{
namespace
{
// Whether every frame of the first `frames` has no lane that `differs`; eight frames per test,
// stopping at the first group with one (a sounding tail is seen at its first frames).
template <typename Differs>
bool noFrameDiffers(const Float4* block, int frames, Differs&& differs)
{
    int i = 0;
    for (; i + 8 <= frames; i += 8)
    {
        Float4 found = differs(block[i]);
        for (int k = 1; k < 8; ++k)
            found = found | differs(block[i + k]);
        if (anyLane(found))
            return false;
    }
    Float4 found(0.0f);
    for (; i < frames; ++i)
        found = found | differs(block[i]);
    return !anyLane(found);
}

// Every lane of the first `frames` frames is silent: far below the output's dither, so that a
// tail fading towards the smallest floats does not keep the graph awake for a minute.
bool isSilent(const Port* port, int frames)
{
    const Float4 limit(SilentWrites::kSilence);
    return noFrameDiffers(port->buffer, frames, [limit](Float4 x) { return (abs(x) > limit) | (x != x); });
}

bool isSilent(const Float4& frame) { return !anyLane(frame != Float4(0.0f)); }

// A settled constant: the largest a layer's output may hold while its path is silent, some
// 120 dB down.
constexpr float kSteadyLimit = 1e-6f;

// Every lane of the first `frames` frames holds `previous` (the last frame of the block before)
// exactly, and that is within kSteadyLimit.
bool isSteady(const Port* port, int frames, const Float4& previous)
{
    if (anyLane(abs(previous) > Float4(kSteadyLimit)) || !allLanes(previous == previous))
        return false;
    return noFrameDiffers(port->buffer, frames, [previous](Float4 x) { return x != previous; });
}
} // namespace

void VelmoraGraph::markRestingNodes()
{
    restWatch = {};
    // Run order: the layers from what their first oscillator reads, then the effects and the
    // shared stages up to the meters. Modulators keep running: routings read their phase.
    Node* first = layers[0].oscillatorSources[0] != nullptr ? layers[0].oscillatorSources[0] : layers[0].vco;
    if (first == nullptr || ksystem == nullptr)
        return;
    bool inside = false;
    for (uint32_t i = 0; i < getNodeCount(); ++i)
    {
        Node* node = getNodeInOrder(i);
        inside = inside || node == first;
        if (node == ksystem)
            break;
        if (!inside || node->deferred != 0 || dynamic_cast<LFOShapeNode*>(node) != nullptr
            || dynamic_cast<RandomCVNode*>(node) != nullptr)
            continue;
        node->restsWithGraph = 1;
    }

    for (int layer = 0; layer < 2; ++layer)
    {
        const Layer& L = layers[layer];
        const std::string prefix = layer == 0 ? "synth1" : "synth2";
        auto* amplifier = dynamic_cast<VCANode*>(findNode(prefix + "VcaNode"));
        auto* final = dynamic_cast<ChannelerNode*>(findNode(prefix + "FinalChannelerNode"));
        if (amplifier == nullptr || final == nullptr || L.volumeEnvelope == nullptr || L.filterEnvelope == nullptr
            || L.modEnvelope == nullptr)
            return;
        restWatch.amplifierOut[layer] = getPort(amplifier->firstPort + VCANode::outPos);
        restWatch.finalOut[layer] = getPort(final->firstPort + ChannelerNode::portOut);
        restWatch.envelopeOut[3 * layer] = getPort(L.volumeEnvelope->firstPort + ADSRNode::pOut);
        restWatch.envelopeOut[3 * layer + 1] = getPort(L.filterEnvelope->firstPort + ADSRNode::pOut);
        restWatch.envelopeOut[3 * layer + 2] = getPort(L.modEnvelope->firstPort + DAHDSRNode::pOut);
    }
    restWatch.ready = true;
}

bool VelmoraGraph::isQuietForRest()
{
    if (!restWatch.ready)
        return false;
    for (const Layer& L : layers)
        if (!L.volumeEnvelope->isIdle() || !L.filterEnvelope->isIdle() || !L.modEnvelope->isIdle())
            return false;
    const int frames = std::clamp(timing.blockFrames, 0, maxBlockFrames);
    // An envelope's frames after the one it holds repeat it: they are as silent as that one.
    const auto envelopeSilent = [frames](const auto* envelope, const Port* port) {
        return isSilent(port, std::min(frames, envelope->heldFrom() + 1));
    };
    for (int layer = 0; layer < 2; ++layer)
    {
        const Layer& L = layers[layer];
        if (!envelopeSilent(L.volumeEnvelope, restWatch.envelopeOut[3 * layer])
            || !envelopeSilent(L.filterEnvelope, restWatch.envelopeOut[3 * layer + 1])
            || !envelopeSilent(L.modEnvelope, restWatch.envelopeOut[3 * layer + 2]))
            return false;
    }
    bool quiet = true;
    for (int layer = 0; layer < 2; ++layer)
    {
        const Port* out = restWatch.finalOut[layer];
        const bool steady = isSteady(out, frames, restWatch.finalLast[layer]);
        restWatch.finalSteady[layer] = steady;
        if (frames > 0)
            restWatch.finalLast[layer] = out->buffer[frames - 1];
        quiet = quiet && isSilent(restWatch.amplifierOut[layer], frames) && (steady || isSilent(out, frames));
    }
    return quiet;
}

bool VelmoraGraph::mayBeginRest()
{
    return (delay == nullptr || delay->kernel.isLineSilent()) && (chorus == nullptr || chorus->isLineSilent());
}

void VelmoraGraph::beginRest()
{
    // The output trunk reads these while the rest lasts: what is left of a tail goes, a settled
    // constant stays as the running path would keep it.
    for (int layer = 0; layer < 2; ++layer)
        if (!restWatch.finalSteady[layer])
        {
            Port* port = restWatch.finalOut[layer];
            std::memset(static_cast<void*>(port->buffer), 0, Port::blockBytes);
        }
}

bool VelmoraGraph::needsWaking()
{
    if (!isSilent(getPort(EnvelopeGateInput::keyboardGatePort)->buffer[0])
        || !isSilent(getPort(EnvelopeGateInput::keyboardTriggerPort)->buffer[0]))
        return true;
    for (const Layer& L : layers)
        if (!L.volumeEnvelope->isIdle() || !L.filterEnvelope->isIdle() || !L.modEnvelope->isIdle())
            return true;
    return false;
}
} // namespace velmora
