#include "nodes/lfo.h"

#include "engine/graph.h"
#include "engine/param.h"

#include <algorithm>
#include <cmath>

namespace velmora
{
namespace
{
constexpr float kPhaseScale = 268435456.0f;          // 2^28: one cycle of the accumulator
constexpr float kPhaseScaleInverse = 3.7252903e-09f; // 2^-28
constexpr uint32_t kPhaseMask = 0x0FFFFFFFu;
constexpr float kMaxIncrement = 2147483520.0f; // largest float below 2^31
constexpr float kMinRate = 0.05f;
constexpr float kMaxFreeRate = 50.0f;
constexpr float kCvHzPerUnit = 50.0f;

float firstLane(Port* port)
{
    Float4 frame;
    return (*port->readFrame(frame))[0];
}
} // namespace

const SyncDivision syncDivisions[syncDivisionCount] = {
    { "1/64", 0.0625f },
    { "Triplet 1/32", 0.083333336f },
    { "Dotted 1/64", 0.09375f },
    { "1/32", 0.125f },
    { "Triplet 1/16", 0.16666667f },
    { "Dotted 1/32", 0.1875f },
    { "1/16", 0.25f },
    { "Triplet 1/8", 0.33333334f },
    { "Dotted 1/16", 0.375f },
    { "1/8", 0.5f },
    { "Triplet quarter", 0.6666667f },
    { "Dotted 1/8", 0.75f },
    { "Quarter", 1.0f },
    { "Triplet Half", 1.3333334f },
    { "Dotted Quarter", 1.5f },
    { "Half", 2.0f },
    { "Dotted Half", 3.0f },
    { "1 Bar", 4.0f },
    { "2 Bars", 8.0f },
    { "4 Bars", 16.0f },
    { "8 Bars", 32.0f },
};

int divisionIndex(float knob)
{
    float x = 1.0f - knob;
    if (!(x > 0.0f)) // NaN too
        x = 0.0f;
    if (x > 1.0f)
        x = 1.0f;
    const int index = static_cast<int>(x * 20.0f);
    return index < 0 ? 0 : (index > 20 ? 20 : index);
}

float freeRate(float knob)
{
    const float f = 0.05f + 49.895905f * std::pow(knob, 6.265364f);
    return clampRate(f);
}

float clampRate(float rate)
{
    if (!(rate >= kMinRate))
        return kMinRate;
    return rate > kMaxFreeRate ? kMaxFreeRate : rate;
}

int selectorIndex(float x, int limit, int fallback)
{
    // Truncation toward zero: (-1, limit) gives 0 .. limit-1.
    if (!(x > -1.0f && x < static_cast<float>(limit)))
        return fallback;
    return static_cast<int>(x);
}

// ------------------------------------------------------------------ syncedEffect

syncedEffect::syncedEffect(const EngineTiming* t) : timing(t)
{
    for (int i = 0; i < syncDivisionCount; ++i)
        divisionNames[static_cast<size_t>(i)] = syncDivisions[i].name;
}

float syncedEffect::getSyncedRate(float knob) const
{
    return 1.0f / ((60.0f / tempo.load()) * syncDivisions[divisionIndex(knob)].beats);
}

float syncedEffect::getRate(bool synced, float knob, float cv) const
{
    const float base = synced ? getSyncedRate(knob) : freeRate(knob);
    const float rate = cv * kCvHzPerUnit + base;
    return rate > kMinRate ? rate : kMinRate; // NaN too
}

void syncedEffect::resyncToPosition(double ppq, float knob)
{
    const double beats = syncDivisions[divisionIndex(knob)].beats;
    float p = static_cast<float>(std::fmod(ppq, beats) / beats);
    if (!std::isfinite(p))
        p = 0.0f;
    phase = p;
    accumulator = static_cast<int32_t>(p * kPhaseScale); // |p| < 1: in range
}

void syncedEffect::restartPhase()
{
    pendingNewValue = 1;
    accumulator = 0;
    phase = 0.0f;
}

float syncedEffect::sineShape(float p)
{
    const float x = p * 2.0f * 3.1415927f * 0.15915494f;
    // floor without a library call (SSE2 has no rounding instruction); x is a small phase
    float whole = static_cast<float>(static_cast<int32_t>(x));
    if (whole > x)
        whole -= 1.0f;
    const float f = std::fabs(x - whole);
    const float r = std::min(0.5f - f, f);
    const float v = r * r;
    return (((((v * 39.6528f - 76.56467f) * v + 81.60163f) * v - 41.341663f) * v + 6.283185f) * r + 1.0f) * 0.5f;
}

float syncedEffect::tick(int shape, float rate, float phaseOffset, bool reset)
{
    if (reset)
        accumulator = 0;
    // Through single precision, as the phase is derived: only 24 significant bits survive.
    accumulator = static_cast<int32_t>(static_cast<float>(accumulator));

    float p = static_cast<float>(accumulator) * kPhaseScaleInverse + phaseOffset;
    if (shape == sine)
        p += 0.75f; // the sine starts at its minimum
    if (p >= 1.0f && p < 2.0f)
        p -= 1.0f; // exact, and what fmod gives: the sine's offset lands here a quarter of the time
    else if (!(p > -1.0f) || p >= 1.0f)
        p = std::fmod(p, 1.0f);
    if (p < 0.0f)
        p += 1.0f;
    if (p != p) // a NaN offset
        p = 0.0f;
    phase = p;

    float increment = rate * (kPhaseScale * timing->oversampledRateInverse);
    if (!(increment > 0.0f))
        increment = 0.0f;
    else if (increment > kMaxIncrement)
        increment = kMaxIncrement;
    const uint32_t sum = static_cast<uint32_t>(accumulator) + static_cast<uint32_t>(static_cast<int32_t>(increment));
    accumulator = static_cast<int32_t>(sum & kPhaseMask);
    const bool wrapped = (sum & ~kPhaseMask) != 0;

    float o;
    switch (shape)
    {
    case sine:
        o = sineShape(p);
        break;
    case triangle:
        o = p < 0.5f ? 2.0f * p : 1.0f - (p - 0.5f) * 2.0f;
        break;
    case rampUp:
        o = p;
        break;
    case rampDown:
        o = 1.0f - p;
        break;
    case square:
        o = p < 0.5f ? 1.0f : 0.0f;
        break;
    case sampleAndHold:
        randomA ^= randomB;
        if (wrapped || pendingNewValue != 0)
            heldRandom = static_cast<float>(static_cast<int32_t>(randomB)) * 2.3283064e-10f;
        randomB += randomA;
        o = heldRandom + 0.5f;
        break;
    default:
        o = lastOutput;
        break;
    }
    lastOutput = o;
    pendingNewValue = 0;
    return o;
}

// ------------------------------------------------------------------ LFOShapeNode

LFOShapeNode::LFOShapeNode(Graph* graph, int first) : Node(graph, "lfoshape", -1), firstPort(first), effect(timing)
{
    initPort(firstPort + shapeIn, "shape", portInput, 0.0f);
    initPort(firstPort + freq, "freq", portInput, 0.0f);
    initPort(firstPort + phaseIn, "phase", portInput, 0.0f);
    initPort(firstPort + sync, "sync", portInput, 0.0f);
    initPort(firstPort + gateEnable, "gateEnable", portInput, 0.0f);
    initPort(firstPort + gateIn, "gateIn", portInput, 0.0f);
    initPort(firstPort + triggerIn, "triggerIn", portInput, 0.0f);
    initPort(firstPort + control, "control", portInput, 0.0f);
    initPort(firstPort + output, "output", portOutput, 0.0f);
}

void LFOShapeNode::resetRandom()
{
    effect.heldRandom = 0.0f;
    effect.randomA = 0x67452301u;
    effect.randomB = 0xEFCDAB89u;
    effect.phase = 0.0f;
    effect.pendingNewValue = 0;
}

void LFOShapeNode::process()
{
    Port* out = getPort(firstPort + output);
    if (onDemand != 0 && !out->hasDestinations())
        return;
    if (graph->isIdleSkipActive() && !out->hasDestinations())
    {
        out->clear();
        return;
    }

    const float enable = firstLane(getPort(firstPort + gateEnable));
    Float4 keyboardGate(0.0f);
    if (graph->isReady())
    {
        // Without the switch parameter there is no keyboard at the fixed port either.
        Param* disable = dynamic_cast<Param*>(graph->getNode(keyboardDisableNode));
        if (disable != nullptr && disable->getValue() == 0.0f)
            keyboardGate = graph->getPort(keyboardGatePort)->buffer[0];
    }
    Float4 frame;
    const Float4 G = keyboardGate + *getPort(firstPort + gateIn)->readFrame(frame);
    const bool retrigger = G[0] == 1.0f && G[0] != previousGate[0] && enable > 0.0f;
    previousGate = G;
    getPort(firstPort + triggerIn)->readFrame(frame);

    const int shape = selectorIndex(firstLane(getPort(firstPort + shapeIn)), 6, -1);
    const float knobIn = firstLane(getPort(firstPort + freq));
    const float knob = knobIn > 0.0f ? knobIn : 0.0f;
    synced = firstLane(getPort(firstPort + sync)) > 0.0f;
    const float cv = firstLane(getPort(firstPort + control));

    effect.storeTempo(graph->getTempo());
    const float rate = effect.getRate(synced, knob, cv);

    const Float4* phaseOffset = getPort(firstPort + phaseIn)->read();
    Float4* o = out->buffer;
    const int frames = timing->blockFrames;
    for (int i = 0; i < frames; ++i)
        o[i] = Float4(effect.tick(shape, rate, phaseOffset[i][0], retrigger && i == 0));
}
} // namespace velmora
