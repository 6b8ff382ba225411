#include "nodes/noise.h"

#include "engine/graph.h"
#include "engine/math_constants.h"
#include "engine/port.h"

#include <cstdlib>
#include <type_traits>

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

// Successive lcgNext values of a generator whose lanes agree, from its lane-0 state, two per
// frame: four successive states sit in the four lanes, and each lane jumps four steps per vector
// (wrap-around arithmetic is exact, so the states are the same). A vector serves two frames,
// and its states are made in the frame loop, where they overlap the filter's latency.
class LaneSequence
{
public:
    explicit LaneSequence(int32_t state) : states(lanes(a, a2, a3, a4) * Int4(state) + lanes(c, c2, c3, c4)) {}

    // Frame i's two values; frames come in order from 0.
    void draw(int i, float& first, float& second)
    {
        if ((i & 1) == 0)
        {
            used = states;
            pending = toFloat4(states) * Float4(0x1p-31f);
            states = states * Int4(int32_t(a4)) + Int4(int32_t(c4));
        }
        else
            pending = _mm_movehl_ps(pending.v, pending.v);
        first = pending[0];
        second = pending[1];
    }
    // The state after the last value of `frames` frames.
    int32_t endState(int frames, int32_t start) const
    {
        if (frames <= 0)
            return start;
        return (frames & 1) != 0 ? used[1] : used[3];
    }

private:
    static constexpr uint32_t a = 1103515245u, c = 12345u;
    static constexpr uint32_t a2 = a * a, a3 = a2 * a, a4 = a3 * a;
    static constexpr uint32_t c2 = a * c + c, c3 = a * c2 + c, c4 = a * c3 + c;
    static Int4 lanes(uint32_t w, uint32_t x, uint32_t y, uint32_t z)
    {
        return Int4(int32_t(w), int32_t(x), int32_t(y), int32_t(z));
    }

    Int4 states;
    Int4 used;
    Float4 pending;
};
} // namespace

// ---------------------------------------------------------------- DynamicNoiseNode

DynamicNoiseNode::DynamicNoiseNode(Graph* graph, int firstPort)
    : Node(graph, "noise", -1), noiseState(static_cast<int32_t>(timing->seeds.next())), firstPort(firstPort)
{
    initPorts(firstPort, portTable);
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
    const bool oneLane = lanesAgree();
    const auto render = [&](auto mode) {
        if (oneLane)
            runOneLane<decltype(mode)::value>(tone, color, out, frames);
        else
            run<decltype(mode)::value>(tone, color, out, frames);
    };
    switch (filterModeOf(filter[0][0]))
    {
    case filterLowPass: render(std::integral_constant<int, filterLowPass>()); break;
    case filterBandPass: render(std::integral_constant<int, filterBandPass>()); break;
    case filterNotch: render(std::integral_constant<int, filterNotch>()); break;
    case filterHighPass: render(std::integral_constant<int, filterHighPass>()); break;
    default: render(std::integral_constant<int, filterNone>()); break;
    }
}

namespace
{
// The noise's frame state, on four lanes (T = Float4) or on one (T = float).
template <typename T>
struct NoiseFrameState
{
    T colour, c1, c2, c3, damping, s1, s2, d, band, low;
};

// The colour law of one colour value: the one-pole's coefficient, then the factors of its
// output (or, above 0.5, of its residue) and of the white draw.
struct ColourLaw
{
    bool high;
    float coefficient, keep, white;
};

inline ColourLaw colourLawOf(float c, float lowCoef, float highCoef)
{
    // NaN colour reads as 0, like a colour below 0.
    c = c >= 1.0f ? 1.0f : (c > 0.0f ? c : 0.0f);
    if (c > 0.5f)
    {
        const float f = 2.0f - 2.0f * c;
        const float f2 = f * f;
        return { true, highCoef, 1.0f - f2, 0.5f * f2 };
    }
    const float f = 4.0f * c * c;
    return { false, lowCoef, 1.0f - f, 0.5f * f };
}

// The colour law and the optional filter over a block: the same operations in the same order
// whichever T carries them. draw(i) gives frame i's two generator values. steadyColour: the
// colour reader has stride 0, and its law is worked out once.
template <int mode, bool steadyColour, typename T, typename Draw>
void colourAndFilter(NoiseFrameState<T>& st, FrameReader tone, FrameReader color, Float4* out, int frames,
                     const EngineTiming& timing, Draw&& draw)
{
    const float lowCoef = kLowColourHz / timing.sampleRate;
    const float highCoef = kHighColourHz / timing.sampleRate;
    const float rateInverse = timing.oversampledRateInverse;
    const ColourLaw steadyLaw = colourLawOf(color[0][0], lowCoef, highCoef);
    // The state in locals: the output block could alias the node's members.
    T colourState = st.colour;
    T c1 = st.c1, c2 = st.c2, c3 = st.c3, damping = st.damping;
    T s1 = st.s1, s2 = st.s2;
    T d = st.d, bandValue = st.band, lowValue = st.low;
    for (int i = 0; i < frames; ++i)
    {
        T a, b;
        draw(i, a, b);

        if constexpr (mode != DynamicNoiseNode::filterNone)
        {
            // Per frame: "tone" may move at the oversampled rate. A negative cutoff would make
            // the filter grow without bound, and a NaN would stick in its states: both give 0 Hz.
            float fc = tone[i][0] * kToneSpanHz + kToneBaseHz;
            fc = fc > 0.0f ? fc : 0.0f;
            const float g = kPi * fc * rateInverse;
            const float g1 = 1.0f / ((g + 2.0f) * g + 1.0f);
            damping = T(2.0f);
            c1 = T(g1);
            c2 = T(g * g1);
            c3 = T(g * (g * g1));
        }

        const ColourLaw law = steadyColour ? steadyLaw : colourLawOf(color[i][0], lowCoef, highCoef);
        colourState += (a - colourState) * law.coefficient;
        T x;
        if (law.high)
            x = (a - colourState) * law.keep * 2.0f + law.white * b;
        else
            x = colourState * law.keep * 3.0f + law.white * b;

        if constexpr (mode == DynamicNoiseNode::filterNone)
            out[i] = Float4(x);
        else
        {
            const T in = 0.5f * x;
            d = in - s2;
            bandValue = c1 * s1 + c2 * d;
            lowValue = s2 + c2 * s1 + c3 * d;
            s1 = 2.0f * bandValue - s1;
            s2 = 2.0f * lowValue - s2;
            if constexpr (mode == DynamicNoiseNode::filterLowPass)
                out[i] = Float4(lowValue);
            else if constexpr (mode == DynamicNoiseNode::filterBandPass)
                out[i] = Float4(bandValue);
            else if constexpr (mode == DynamicNoiseNode::filterNotch)
                out[i] = Float4(in - damping * bandValue);
            else
                out[i] = Float4(in - damping * bandValue - lowValue);
        }
    }
    st = { colourState, c1, c2, c3, damping, s1, s2, d, bandValue, lowValue };
}
} // namespace

template <int mode>
void DynamicNoiseNode::run(FrameReader tone, FrameReader color, Float4* out, int frames)
{
    NoiseFrameState<Float4> st { toneState, a1, a2, a3, k, ic1eq, ic2eq, difference, band, low };
    Int4 noise = noiseState;
    const auto draw = [&noise](int, Float4& a, Float4& b) {
        a = lcgNext(noise);
        b = lcgNext(noise);
    };
    if (color.stride == 0)
        colourAndFilter<mode, true>(st, tone, color, out, frames, *timing, draw);
    else
        colourAndFilter<mode, false>(st, tone, color, out, frames, *timing, draw);
    noiseState = noise;
    toneState = st.colour;
    a1 = st.c1;
    a2 = st.c2;
    a3 = st.c3;
    k = st.damping;
    ic1eq = st.s1;
    ic2eq = st.s2;
    difference = st.d;
    band = st.band;
    low = st.low;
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

// run() on lane 0: scalar arithmetic, and the generator's values made four at a time.
template <int mode>
void DynamicNoiseNode::runOneLane(FrameReader tone, FrameReader color, Float4* out, int frames)
{
    const int32_t startState = noiseState[0];
    LaneSequence sequence(startState);

    NoiseFrameState<float> st { toneState[0], a1[0], a2[0], a3[0], k[0], ic1eq[0], ic2eq[0], difference[0], band[0], low[0] };
    const auto draw = [&sequence](int i, float& a, float& b) { sequence.draw(i, a, b); };
    if (color.stride == 0)
        colourAndFilter<mode, true>(st, tone, color, out, frames, *timing, draw);
    else
        colourAndFilter<mode, false>(st, tone, color, out, frames, *timing, draw);
    noiseState = Int4(sequence.endState(frames, startState));
    toneState = Float4(st.colour);
    a1 = Float4(st.c1);
    a2 = Float4(st.c2);
    a3 = Float4(st.c3);
    k = Float4(st.damping);
    ic1eq = Float4(st.s1);
    ic2eq = Float4(st.s2);
    difference = Float4(st.d);
    band = Float4(st.band);
    low = Float4(st.low);
}

// ---------------------------------------------------------------- CVNode

CVNode::CVNode(Graph* graph, const std::string& name, int firstPort, int clampMode)
    : Node(graph, name, -1), firstPort(firstPort), clampMode(clampMode)
{
    initPorts(firstPort, portTable);
}

void CVNode::process()
{
    Port* inPort = getPort(firstPort + PortOffset::in);
    Port* outPort = getPort(firstPort + PortOffset::out);
    const int frames = timing->blockFrames;
    // An input without sources that its writer left as it was: so is the output made from it
    // (unless a source of the output's own cleared it). Not while a connected reader may take
    // the output block in place and write into it.
    const bool sourceless = inPort->isSourceless() && !outPort->hasSources();
    if (sourceless && inPort->unchanged && frames <= heldFrames && clampMode == heldClampMode
        && outPort->destinations.empty())
    {
        outPort->unchanged = true;
        return;
    }
    heldFrames = sourceless ? frames : 0;
    heldClampMode = clampMode;
    outPort->unchanged = false;
    const Float4* in = inPort->read();
    Float4* out = outPort->buffer;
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
    // Whoever writes an input without sources clears this first (the CV link does every block;
    // so does a clear or a new connection), so an input that nothing writes stays marked
    // unchanged, and the next block keeps the output made from it.
    if (sourceless)
        inPort->unchanged = true;
}
} // namespace velmora
