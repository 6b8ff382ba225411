#include "nodes/random_cv.h"

#include "engine/graph.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velmora
{
namespace
{
constexpr float kSlewCoefficient = 0.0001f;
constexpr float kNoiseSlewCoefficient = 0.5f; // white noise is only softened, never smeared
constexpr float kWanderSpeed = 0.25f;         // wander argument units per cycle of the rate
constexpr float kMinRate = 0.05f;
constexpr float kCvHzPerUnit = 50.0f;

float firstLane(Port* port)
{
    Float4 frame;
    return (*port->readFrame(frame))[0];
}

float referenceRateOf(const EngineTiming& timing)
{
    return timing.referenceRate > 0.0f ? timing.referenceRate : static_cast<float>(timing.oversampling) * 44100.0f;
}

// Three incommensurate sines, so the curve never repeats; |w| < 1.26.
float wanderCurve(double t)
{
    const double w = 0.2 * 1.9 * std::sin(2.199114857512855 * t) -
                     0.2 * (1.2 * std::sin(-4.621079108380377 * t) + 3.2 * std::sin(-1.3 * t));
    return static_cast<float>(w);
}
// Whether the first lane of each of the first `frames` frames has the bits of frame 0 (whole
// frames are compared, four lanes at a time).
bool firstLaneHolds(const Float4* block, int frames)
{
    return _mm_cvtsi128_si32(lanesHoldingFirst(block, frames).v) != 0;
}
} // namespace

const RandomCVNode::GeneratorWalk& RandomCVNode::walkGenerator(const syncedEffect::Runner& runner, int steps)
{
    if (walkPeerCount < 0)
    {
        // Once: the random sources the graph runs before this one (same graph, same thread).
        walkPeerCount = 0;
        for (uint32_t i = 0; i < graph->getNodeCount() && walkPeerCount < maxWalkPeers; ++i)
        {
            const Node* node = graph->getNodeInOrder(i);
            if (node == this)
                break;
            if (const auto* peer = dynamic_cast<const RandomCVNode*>(node))
                walkPeers[walkPeerCount++] = peer;
        }
    }
    steps = std::clamp(steps, 0, maxBlockFrames);
    const auto startsHere = [&](const GeneratorWalk& w) {
        return w.steps == steps && w.startA == runner.randomA && w.startB == runner.randomB;
    };
    for (int k = 0; k < walkPeerCount; ++k)
        if (startsHere(walkPeers[k]->walk))
            return walkPeers[k]->walk;
    uint32_t a = runner.randomA, b = runner.randomB;
    for (int i = 0; i < steps; ++i)
    {
        a ^= b;
        walk.drawn[i] = b;
        b += a;
    }
    walk.steps = steps;
    walk.startA = runner.randomA;
    walk.startB = runner.randomB;
    walk.endA = a;
    walk.endB = b;
    return walk;
}

bool RandomCVNode::holdsStill(FrameReader knob, const Float4* cv, int frames)
{
    if (frames > maxBlockFrames)
        return false;
    if (knob.stride != 0 && !(knob.stride == 1 && firstLaneHolds(knob.frames, frames)))
        return false;
    // A control input that nothing writes (no source, and no writer cleared the mark since)
    // holds what it held at the last look.
    Port* port = getPort(firstPort + control);
    const bool sourceless = port->isSourceless() && cv == port->buffer;
    if (sourceless && port->unchanged && frames <= controlHeldFrames)
        return true;
    const bool still = firstLaneHolds(cv, frames);
    controlHeldFrames = sourceless && still ? frames : 0;
    if (sourceless && still)
        port->unchanged = true;
    return still;
}

RandomCVNode::RandomCVNode(Graph* graph, int first) : Node(graph, "noise", -1), firstPort(first), effect(timing)
{
    initPorts(firstPort, portTable);

    // One seed for all four lanes: the lanes run the same sequence.
    noiseState = Int4(static_cast<int32_t>(timing->seeds.next()));
    lastValue = lcgNext(noiseState);

    slew.setCoefficient(1.0f, referenceRateOf(*timing));
    // The rate law itself, so an initial rate of exactly 3 Hz wanders at the right speed.
    wanderStep = static_cast<double>(lastRate * kWanderSpeed / timing->sampleRate);
}

void RandomCVNode::process()
{
    Port* out = getPort(firstPort + output);
    if (onDemand != 0 && !out->hasDestinations())
        return;
    if (graph->isIdleSkipActive() && !out->hasDestinations())
    {
        out->clear();
        return;
    }

    effect.storeTempo(graph->getTempo());
    synced = firstLane(getPort(firstPort + syncEnable)) > 0.0f;

    Port* slewPort = getPort(firstPort + slewIn);
    const bool slewOn = slewPort->hasSources() && firstLane(slewPort) > 0.0f;
    const float referenceRate = referenceRateOf(*timing);
    slew.setCoefficient(slewOn ? kSlewCoefficient : 1.0f, referenceRate);

    const int kind = selectorIndex(firstLane(getPort(firstPort + type)), 3, -1);
    // White noise only softens: its coefficient replaces the slew's for the whole block.
    if (slewOn && kind == noise)
        slew.setCoefficient(kNoiseSlewCoefficient, referenceRate);
    const FrameReader knob = getPort(firstPort + freq)->readFrames();
    const Float4* cv = getPort(firstPort + control)->read();
    const int frames = timing->blockFrames;
    // Nothing reads the output (no connection, no routing this block): only the state moves on,
    // so that a routing added later finds the source where it would have been.
    if (frames > 0 && !out->isRead(graph->modulationStamp))
    {
        Float4 first;
        switch (kind)
        {
        case stepped: first = render<stepped>(knob, cv, nullptr, frames); break;
        case noise: first = render<noise>(knob, cv, nullptr, frames); break;
        case wander: first = render<wander>(knob, cv, nullptr, frames); break;
        default: first = render<-1>(knob, cv, nullptr, frames); break;
        }
        displayValue.exchange(bipolar ? first[0] : abs(first)[0]);
        return;
    }
    Float4* o = out->buffer;
    switch (kind)
    {
    case stepped: render<stepped>(knob, cv, o, frames); break;
    case noise: render<noise>(knob, cv, o, frames); break;
    case wander: render<wander>(knob, cv, o, frames); break;
    default: render<-1>(knob, cv, o, frames); break;
    }

    if (!bipolar)
    {
        for (int i = 0; i < frames; ++i)
            o[i] = abs(o[i]);
    }
    displayValue.exchange(o[0][0]);
}

template <int kind>
Float4 RandomCVNode::render(FrameReader knob, const Float4* cv, Float4* o, int frames)
{
    if constexpr (kind == stepped)
    {
        if (frames > 0 && holdsStill(knob, cv, frames))
            return renderSteppedStill(knob[0][0], cv[0][0], o, frames);
    }
    const float hostRate = timing->sampleRate;
    const float oversampledRate = timing->oversampledRate;
    const float referenceRate = referenceRateOf(*timing);
    // The knob is read per frame; its law is re-evaluated only when it moves.
    float lastKnob = knob[0][0];
    float base = synced ? effect.getSyncedRate(lastKnob) : freeRate(lastKnob);
    // Frame state in locals: the output block could alias the members.
    syncedEffect::Runner runner(effect);
    LaneSmoother s = slew;
    Int4 noiseLanes = noiseState;
    double time = wanderTime;
    double step = wanderStep;
    float previousRate = lastRate;
    bool rateMoved = false;
    Float4 v(0.0f); // an unknown type holds 0
    Float4 first(0.0f);
    bool settled = false;
    for (int i = 0; i < frames; ++i)
    {
        if (knob[i][0] != lastKnob)
        {
            lastKnob = knob[i][0];
            base = synced ? effect.getSyncedRate(lastKnob) : freeRate(lastKnob);
        }
        float rate = cv[i][0] * kCvHzPerUnit + base;
        if (!(rate > kMinRate))
            rate = kMinRate;
        if (rate != previousRate)
        {
            previousRate = rate;
            rateMoved = true;
            // Only the wander reads the step: the other kinds derive it once, after the loop.
            if constexpr (kind == wander)
                step = static_cast<double>(1.0f / (hostRate / (rate * kWanderSpeed)));
        }

        if constexpr (kind == stepped)
        {
            if (o == nullptr && i + 1 < frames)
            {
                // The tick without its phase, which only the last frame leaves behind.
                const float increment = effect.incrementFor(rate);
                runner.hold();
                const bool wrapped = runner.step(increment);
                runner.randomA ^= runner.randomB;
                if (wrapped || runner.pendingNewValue != 0)
                    runner.heldRandom = static_cast<float>(static_cast<int32_t>(runner.randomB)) * 2.3283064e-10f;
                runner.randomB += runner.randomA;
                runner.pendingNewValue = 0;
                runner.lastOutput = runner.heldRandom + 0.5f;
                v = Float4(runner.lastOutput);
            }
            else
            {
                v = Float4(runner.tick<syncedEffect::sampleAndHold>(effect.incrementFor(rate), 0.0f));
            }
        }
        else if constexpr (kind == noise)
            v = lcgNext(noiseLanes);
        else if constexpr (kind == wander)
        {
            time += step;
            v = Float4(wanderCurve(time));
        }
        // A settled smoother that keeps its target would only find that out again.
        if (!settled || !sameBits(v, s.target))
        {
            s.target = v;
            s.step(oversampledRate, referenceRate);
            settled = s.settledAt(oversampledRate);
        }
        const Float4 smoothed = s.current;
        if (o != nullptr)
            o[i] = smoothed;
        else if (i == 0)
            first = smoothed;
    }
    if constexpr (kind != wander)
    {
        if (rateMoved)
            step = static_cast<double>(1.0f / (hostRate / (previousRate * kWanderSpeed)));
    }
    if (frames > 0)
        lastValue = v;
    runner.store(effect);
    slew = s;
    noiseState = noiseLanes;
    wanderTime = time;
    wanderStep = step;
    lastRate = previousRate;
    return first;
}

Float4 RandomCVNode::renderSteppedStill(float knob, float cv, Float4* o, int frames)
{
    const float oversampledRate = timing->oversampledRate;
    const float referenceRate = referenceRateOf(*timing);
    float rate = cv * kCvHzPerUnit + (synced ? effect.getSyncedRate(knob) : freeRate(knob));
    if (!(rate > kMinRate))
        rate = kMinRate;
    const float increment = effect.incrementFor(rate);
    syncedEffect::Runner runner(effect);

    // The held value runs in segments: from the block's start, from each frame that draws
    // (a wrap, or a pending restart on the first frame), and the last frame, which the tick takes.
    int starts[maxBlockFrames + 2];
    float values[maxBlockFrames + 2];
    int segments = 0;
    starts[segments] = 0;
    values[segments++] = runner.heldRandom + 0.5f;
    int draws = 0;
    if (runner.pendingNewValue != 0 && frames > 1)
        starts[segments + draws++] = 0;
    runner.jump(increment, frames - 1, [&](int i) {
        if (draws == 0 || starts[segments + draws - 1] != i)
            starts[segments + draws++] = i;
    });
    // The generator moves on every frame; a drawing frame takes its value.
    const int drawEnd = segments + draws;
    const GeneratorWalk& generator = walkGenerator(runner, frames - 1);
    for (int next = segments; next < drawEnd; ++next)
    {
        runner.heldRandom = static_cast<float>(static_cast<int32_t>(generator.drawn[starts[next]])) * 2.3283064e-10f;
        values[next] = runner.heldRandom + 0.5f;
    }
    runner.randomA = generator.endA;
    runner.randomB = generator.endB;
    segments = drawEnd;
    if (frames > 1)
        runner.pendingNewValue = 0;
    const float lastOut = runner.tick<syncedEffect::sampleAndHold>(increment, 0.0f);
    starts[segments] = frames - 1;
    values[segments++] = lastOut;
    starts[segments] = frames;

    // Within a segment a settled smoother that keeps its target stays as it is: the rest of
    // the segment holds its value.
    LaneSmoother s = slew;
    bool settled = false;
    Float4 first(0.0f);
    for (int k = 0; k < segments; ++k)
    {
        const Float4 v(values[k]);
        int i = starts[k];
        for (; i < starts[k + 1]; ++i)
        {
            if (settled && sameBits(v, s.target))
                break;
            s.target = v;
            s.step(oversampledRate, referenceRate);
            settled = s.settledAt(oversampledRate);
            if (o != nullptr)
                o[i] = s.current;
            else if (i == 0)
                first = s.current;
        }
        if (o != nullptr)
            std::fill(o + i, o + starts[k + 1], s.current);
    }

    if (rate != lastRate)
    {
        wanderStep = static_cast<double>(1.0f / (timing->sampleRate / (rate * kWanderSpeed)));
        lastRate = rate;
    }
    lastValue = Float4(lastOut);
    runner.store(effect);
    slew = s;
    return first;
}
} // namespace velmora
