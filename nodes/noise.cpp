#include "nodes/noise.h"

#include "engine/graph.h"
#include "engine/math_constants.h"
#include "engine/port.h"

#include <cstdlib>

namespace velmora
{
namespace
{
// The filter selector truncated toward zero; NaN, out-of-range and unknown values mean no filter.
int32_t filterModeOf(float value)
{
    if (!(value > -5.0f && value < 5.0f))
        return DynamicNoiseNode::filterNone;
    const int32_t mode = static_cast<int32_t>(value);
    return mode >= DynamicNoiseNode::filterLowPass && mode <= DynamicNoiseNode::filterHighPass
               ? mode
               : DynamicNoiseNode::filterNone;
}

constexpr float kLowColourHz = 200.0f;    // corner of the low-passed colour
constexpr float kHighColourHz = 20000.0f; // corner of the one-pole whose residue is the high-passed colour
constexpr float kToneSpanHz = 11800.0f;   // "tone" 0..1 spans 200 Hz to 12 kHz
constexpr float kToneBaseHz = 200.0f;
constexpr float kClampLevel = 13.44f;

bool sameLanes(Int4 a) { return allLanes(asFloat4(a == Int4(a[0]))); }
bool sameLanes(Float4 a) { return sameLanes(asInt4(a)); }

// The values of `count` (even) successive lcgNext calls on a generator whose lanes agree, from
// its lane-0 state: four successive states sit in the four lanes, and each lane jumps four
// steps per vector (wrap-around arithmetic is exact, so the states are the same). Writes the
// values to draws (room for count rounded up to four) and returns the state after the last call.
int32_t lcgSequence(int32_t state, float* draws, int count)
{
    constexpr uint32_t a = 1103515245u, c = 12345u;
    constexpr uint32_t a2 = a * a, a3 = a2 * a, a4 = a3 * a;
    constexpr uint32_t c2 = a * c + c, c3 = a * c2 + c, c4 = a * c3 + c;
    const auto lanes = [](uint32_t w, uint32_t x, uint32_t y, uint32_t z) {
        return Int4(int32_t(w), int32_t(x), int32_t(y), int32_t(z));
    };
    Int4 states = lanes(a, a2, a3, a4) * Int4(state) + lanes(c, c2, c3, c4);
    Int4 last = states;
    for (int k = 0; k < count; k += 4)
    {
        (toFloat4(states) * Float4(0x1p-31f)).store(draws + k);
        last = states;
        states = states * Int4(int32_t(a4)) + Int4(int32_t(c4));
    }
    return count > 0 ? last[(count - 1) & 3] : state;
}
} // namespace

// ---------------------------------------------------------------- DynamicNoiseNode

DynamicNoiseNode::DynamicNoiseNode(Graph* graph, int firstPort)
    : Node(graph, "noise", -1), noiseState(static_cast<int32_t>(timing->seeds.next())), firstPort(firstPort)
{
    initPort(firstPort + PortOffset::tone, "tone", portInput, 0.0f);
    initPort(firstPort + PortOffset::color, "color", portInput, 0.0f);
    initPort(firstPort + PortOffset::filter, "filter", portInput, 0.0f);
    initPort(firstPort + PortOffset::output, "output", portOutput, 600.0f);
}

void DynamicNoiseNode::process()
{
    Port* outPort = getPort(firstPort + PortOffset::output);
    // An on-demand node that nothing reads keeps its output and its generator as they are.
    if (onDemand != 0 && !outPort->hasDestinations())
        return;
    if (graph->isIdleSkipActive() && !outPort->hasDestinations())
    {
        outPort->clear();
        return;
    }
    const FrameReader tone = getPort(firstPort + PortOffset::tone)->readFrames();
    const FrameReader color = getPort(firstPort + PortOffset::color)->readFrames();
    const FrameReader filter = getPort(firstPort + PortOffset::filter)->readFrames();
    const int frames = timing->blockFrames;
    Float4* out = outPort->buffer;
    if (lanesAgree())
    {
        switch (filterModeOf(filter[0][0]))
        {
        case filterLowPass: runOneLane<filterLowPass>(tone, color, out, frames); break;
        case filterBandPass: runOneLane<filterBandPass>(tone, color, out, frames); break;
        case filterNotch: runOneLane<filterNotch>(tone, color, out, frames); break;
        case filterHighPass: runOneLane<filterHighPass>(tone, color, out, frames); break;
        default: runOneLane<filterNone>(tone, color, out, frames); break;
        }
        return;
    }
    switch (filterModeOf(filter[0][0]))
    {
    case filterLowPass: run<filterLowPass>(tone, color, out, frames); break;
    case filterBandPass: run<filterBandPass>(tone, color, out, frames); break;
    case filterNotch: run<filterNotch>(tone, color, out, frames); break;
    case filterHighPass: run<filterHighPass>(tone, color, out, frames); break;
    default: run<filterNone>(tone, color, out, frames); break;
    }
}

template <int mode>
void DynamicNoiseNode::run(FrameReader tone, FrameReader color, Float4* out, int frames)
{
    const float lowCoef = kLowColourHz / timing->sampleRate;
    const float highCoef = kHighColourHz / timing->sampleRate;
    const float rateInverse = timing->oversampledRateInverse;

    // The frame state in locals: the output block could alias the members.
    Int4 noise = noiseState;
    Float4 colourState = toneState;
    Float4 c1 = a1, c2 = a2, c3 = a3, damping = k;
    Float4 s1 = ic1eq, s2 = ic2eq;
    Float4 d = difference, bandValue = band, lowValue = low;
    for (int i = 0; i < frames; ++i)
    {
        const Float4 a = lcgNext(noise);
        const Float4 b = lcgNext(noise);

        if constexpr (mode != filterNone)
        {
            // Per frame: "tone" may move at the oversampled rate. A negative cutoff would make
            // the filter grow without bound, and a NaN would stick in its states: both give 0 Hz.
            float fc = tone[i][0] * kToneSpanHz + kToneBaseHz;
            fc = fc > 0.0f ? fc : 0.0f;
            const float g = kPi * fc * rateInverse;
            const float g1 = 1.0f / ((g + 2.0f) * g + 1.0f);
            damping = Float4(2.0f);
            c1 = Float4(g1);
            c2 = Float4(g * g1);
            c3 = Float4(g * (g * g1));
        }

        // NaN colour reads as 0, like a colour below 0.
        float c = color[i][0];
        c = c >= 1.0f ? 1.0f : (c > 0.0f ? c : 0.0f);
        Float4 x;
        if (c > 0.5f)
        {
            const float f = 2.0f - 2.0f * c;
            const float f2 = f * f;
            colourState += (a - colourState) * highCoef;
            x = (a - colourState) * (1.0f - f2) * 2.0f + 0.5f * f2 * b;
        }
        else
        {
            const float f = 4.0f * c * c;
            colourState += (a - colourState) * lowCoef;
            x = colourState * (1.0f - f) * 3.0f + 0.5f * f * b;
        }

        if constexpr (mode == filterNone)
            out[i] = x;
        else
        {
            const Float4 in = 0.5f * x;
            d = in - s2;
            bandValue = c1 * s1 + c2 * d;
            lowValue = s2 + c2 * s1 + c3 * d;
            s1 = 2.0f * bandValue - s1;
            s2 = 2.0f * lowValue - s2;
            if constexpr (mode == filterLowPass)
                out[i] = lowValue;
            else if constexpr (mode == filterBandPass)
                out[i] = bandValue;
            else if constexpr (mode == filterNotch)
                out[i] = in - damping * bandValue;
            else
                out[i] = in - damping * bandValue - lowValue;
        }
    }
    noiseState = noise;
    toneState = colourState;
    a1 = c1;
    a2 = c2;
    a3 = c3;
    k = damping;
    ic1eq = s1;
    ic2eq = s2;
    difference = d;
    band = bandValue;
    low = lowValue;
}

bool DynamicNoiseNode::lanesAgree() const
{
    if (!sameLanes(noiseState))
        return false;
    for (const Float4& f : { a1, a2, a3, k, difference, band, low, ic1eq, ic2eq, toneState })
        if (!sameLanes(f))
            return false;
    return true;
}

// run() on lane 0 in scalar arithmetic: the same operations in the same order on each value.
template <int mode>
void DynamicNoiseNode::runOneLane(FrameReader tone, FrameReader color, Float4* out, int frames)
{
    const float lowCoef = kLowColourHz / timing->sampleRate;
    const float highCoef = kHighColourHz / timing->sampleRate;
    const float rateInverse = timing->oversampledRateInverse;

    alignas(16) float draws[2 * maxBlockFrames];
    const int count = 2 * (frames < maxBlockFrames ? frames : maxBlockFrames);
    const int32_t endState = lcgSequence(noiseState[0], draws, count);

    float colourState = toneState[0];
    float c1 = a1[0], c2 = a2[0], c3 = a3[0], damping = k[0];
    float s1 = ic1eq[0], s2 = ic2eq[0];
    float d = difference[0], bandValue = band[0], lowValue = low[0];
    for (int i = 0; i < frames; ++i)
    {
        const float a = draws[2 * i];
        const float b = draws[2 * i + 1];

        if constexpr (mode != filterNone)
        {
            float fc = tone[i][0] * kToneSpanHz + kToneBaseHz;
            fc = fc > 0.0f ? fc : 0.0f;
            const float g = kPi * fc * rateInverse;
            const float g1 = 1.0f / ((g + 2.0f) * g + 1.0f);
            damping = 2.0f;
            c1 = g1;
            c2 = g * g1;
            c3 = g * (g * g1);
        }

        float c = color[i][0];
        c = c >= 1.0f ? 1.0f : (c > 0.0f ? c : 0.0f);
        float x;
        if (c > 0.5f)
        {
            const float f = 2.0f - 2.0f * c;
            const float f2 = f * f;
            colourState += (a - colourState) * highCoef;
            x = (a - colourState) * (1.0f - f2) * 2.0f + 0.5f * f2 * b;
        }
        else
        {
            const float f = 4.0f * c * c;
            colourState += (a - colourState) * lowCoef;
            x = colourState * (1.0f - f) * 3.0f + 0.5f * f * b;
        }

        if constexpr (mode == filterNone)
            out[i] = Float4(x);
        else
        {
            const float in = 0.5f * x;
            d = in - s2;
            bandValue = c1 * s1 + c2 * d;
            lowValue = s2 + c2 * s1 + c3 * d;
            s1 = 2.0f * bandValue - s1;
            s2 = 2.0f * lowValue - s2;
            if constexpr (mode == filterLowPass)
                out[i] = Float4(lowValue);
            else if constexpr (mode == filterBandPass)
                out[i] = Float4(bandValue);
            else if constexpr (mode == filterNotch)
                out[i] = Float4(in - damping * bandValue);
            else
                out[i] = Float4(in - damping * bandValue - lowValue);
        }
    }
    noiseState = Int4(endState);
    toneState = Float4(colourState);
    a1 = Float4(c1);
    a2 = Float4(c2);
    a3 = Float4(c3);
    k = Float4(damping);
    ic1eq = Float4(s1);
    ic2eq = Float4(s2);
    difference = Float4(d);
    band = Float4(bandValue);
    low = Float4(lowValue);
}

// ---------------------------------------------------------------- CVNode

CVNode::CVNode(Graph* graph, const std::string& name, int firstPort, int clampMode)
    : Node(graph, name, -1), firstPort(firstPort), clampMode(clampMode)
{
    initPort(firstPort + PortOffset::in, "in", portInput, 0.0f);
    initPort(firstPort + PortOffset::level, "level", portInput, 0.0f);
    initPort(firstPort + PortOffset::out, "out", portOutput, 0.0f);
}

void CVNode::process()
{
    const Float4* in = getPort(firstPort + PortOffset::in)->read();
    Float4* out = getPort(firstPort + PortOffset::out)->buffer;
    const int frames = timing->blockFrames;
    if (clampMode == 1)
    {
        // A NaN passes unchanged.
        for (int i = 0; i < frames; ++i)
        {
            Float4 v = in[i];
            v = select(v <= -kClampLevel, Float4(-kClampLevel), v);
            out[i] = select(v >= kClampLevel, Float4(kClampLevel), v);
        }
    }
    else
        for (int i = 0; i < frames; ++i)
            out[i] = in[i];
}
} // namespace velmora
