#include "nodes/svf.h"

#include "engine/exact_math.h"
#include "engine/graph.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace velmora
{
namespace
{
constexpr float kMaxCutoffHz = 80000.0f;
constexpr float kSvfNoteLo = 11.623683f;  // 16 Hz
constexpr float kSvfNoteHi = 119.21309f;  // 8 kHz
constexpr float kSvfNoteSpan = 107.58941f;
constexpr float kCrossoverNoteLo = 33.48f;
constexpr float kCrossoverNoteHi = 124.0f;
constexpr float kCrossoverNoteSpan = 90.52f;
constexpr float kCutoffCacheTolerance = 1e-5f;

// At resonance 1 the damping 2 - 2 res reaches zero: the filter is then lossless, rings forever,
// grows without bound under cutoff modulation or a resonant input, and single precision cannot
// represent any smaller damping at the lowest cutoff. This floor is the least that keeps it
// decaying (about 60 dB of resonant gain).
constexpr float kMinimumDamping = 0.001f;

inline Float4 wrapPhase(Float4 r) { return select(r >= Float4(1.0f), r - 1.0f, r); }

// Index of the last frame of the previous control block, kept inside the buffer.
inline int lastFrameOfPreviousBlock(const EngineTiming* timing)
{
    const int last = timing->previousBlockFrames - 1;
    return last < 0 ? 0 : (last >= maxBlockFrames ? maxBlockFrames - 1 : last);
}

// Caches the note's frequency for one block; recomputes when a lane moves more than 1e-5
// (or is NaN, so a NaN never sticks).
struct CutoffCache
{
    Float4 note;
    Float4 hz;
    bool valid = false;

    Float4 lookup(Float4 n)
    {
        if (!valid || !allLanes(abs(n - note) <= Float4(kCutoffCacheTolerance)))
        {
            valid = true;
            note = n;
            hz = noteZeroFrequency4 * expLanes(semitoneLogStep4 * n);
        }
        return hz;
    }
};

// A 0..1 cutoff control as a note from lo to hi (span = hi - lo as the filter rounds it): the
// ends exactly, anything else within them.
inline Float4 controlNote(Float4 p, Float4 lo, Float4 hi, float span)
{
    const Float4 one(1.0f);
    const Float4 zero(0.0f);
    return clamp(select(p == one, hi, select(p == zero, lo, lo + span * p)), lo, hi);
}

// Truncates a selector toward zero; NaN and values beyond the int range give `invalid`.
inline int32_t truncateSelector(float v, int32_t invalid)
{
    if (!(v > -2147483520.0f && v < 2147483520.0f))
        return invalid;
    return static_cast<int32_t>(v);
}
} // namespace

// ---------------------------------------------------------------------------------- SVFNode

SVFNode::SVFNode(Graph* graph, int first) : Node(graph, "svf", -1), firstPort(first)
{
    initPorts(firstPort, portTable);
}

void SVFNode::process()
{
    Port* outPort = getPort(firstPort + PortOffset::out);
    if (graph->isIdleSkipActive() && !outPort->hasDestinations())
    {
        outPort->clear();
        return;
    }

    const int n = timing->blockFrames;
    ScaledBlock in = getPort(firstPort + PortOffset::in)->readScaled();
    const FrameReader freq = getPort(firstPort + PortOffset::freq)->readFrames();
    Float4* res = getPort(firstPort + PortOffset::res)->read();
    const Float4* control = getPort(firstPort + PortOffset::control)->read();
    Float4 typeFrame;
    const float typeValue = getPort(firstPort + PortOffset::type)->readFrame(typeFrame)[0][0];

    const Float4* phaseIn = nullptr;
    if (graph->phaseTracking)
    {
        phaseIn = getPort(firstPort + PortOffset::in)->readPhase();
        outPort->phaseTail = outPort->phase[lastFrameOfPreviousBlock(timing)];
    }

    // NaN and everything not above 0 become 0. The loop may write a scaled input's source.
    if (in.frames == res)
        in.storeScaled(n);
    for (int i = 0; i < n; ++i)
        res[i] = min(select(res[i] > Float4(0.0f), res[i], Float4(0.0f)), Float4(1.0f));

    const int32_t type = truncateSelector(typeValue, -1);
    currentType.exchange(type);

    Float4* out = outPort->buffer;
    switch (type)
    {
    case lowPass: in.scaled ? run<lowPass, true>(in, freq, res, control, out, n) : run<lowPass, false>(in, freq, res, control, out, n); break;
    case bandPass: in.scaled ? run<bandPass, true>(in, freq, res, control, out, n) : run<bandPass, false>(in, freq, res, control, out, n); break;
    case highPass: in.scaled ? run<highPass, true>(in, freq, res, control, out, n) : run<highPass, false>(in, freq, res, control, out, n); break;
    case notch: in.scaled ? run<notch, true>(in, freq, res, control, out, n) : run<notch, false>(in, freq, res, control, out, n); break;
    case peak: in.scaled ? run<peak, true>(in, freq, res, control, out, n) : run<peak, false>(in, freq, res, control, out, n); break;
    case allPass: in.scaled ? run<allPass, true>(in, freq, res, control, out, n) : run<allPass, false>(in, freq, res, control, out, n); break;
    default: break; // out keeps its previous block and the states hold
    }

    if (phaseIn != nullptr)
    {
        Float4* phaseOut = outPort->phase;
        for (int i = 0; i < n; ++i)
        {
            const Float4 m = Float4(1.0f) - freq[i];
            phaseOut[i] = wrapPhase(phaseIn[i] + 0.125f * m * m * m);
        }
    }
}

template <int type, bool scaleIn>
void SVFNode::run(const ScaledBlock& input, FrameReader freq, const Float4* res, const Float4* control, Float4* out,
                  int frames)
{
    const Float4* in = input.frames;
    const Float4 inGain(input.gain);
    const Float4 one(1.0f);
    const Float4 zero(0.0f);
    const Float4 lo(kSvfNoteLo);
    const Float4 hi(kSvfNoteHi);
    const Float4 piOverRate(timing->piOverRate);
    CutoffCache cache;
    Float4 s1 = ic1eq, s2 = ic2eq;
    Float4 c1 = a1, c2 = a2, c3 = a3, damping = k;
    // The coefficients follow the cutoff and the damping only: the division runs when either moves.
    Float4 lastCutoff, lastDamping;
    bool coefficientsValid = false;

    const auto baseNote = [&](Float4 p) { return controlNote(p, lo, hi, kSvfNoteSpan); };
    // A steady cutoff control gives one base note for the block.
    const bool steadyBase = freq.stride == 0;
    const Float4 steadyNote = steadyBase && frames > 0 ? baseNote(freq[0]) : Float4();

    // Frame i's coefficients, recomputed when the cutoff or the damping moves.
    const auto followControls = [&](int i) {
        const Float4 base = steadyBase ? steadyNote : baseNote(freq[i]);
        const Float4 fc = cache.lookup(base + 15.0f * control[i]);

        damping = Float4(std::fmax(2.0f - 2.0f * res[i][0], kMinimumDamping));
        if (!coefficientsValid || !sameBits(fc, lastCutoff) || !sameBits(damping, lastDamping))
        {
            coefficientsValid = true;
            lastCutoff = fc;
            lastDamping = damping;
            const Float4 g = piOverRate * clamp(fc, zero, Float4(kMaxCutoffHz));
            c1 = one / (one + g * (g + damping));
            c2 = g * c1;
            c3 = g * c2;
        }
    };
    const auto filterFrame = [&](int i) {
        Float4 x = in[i];
        if constexpr (scaleIn)
            x = x * inGain;
        const Float4 d = x - s2;
        const Float4 band = c1 * s1 + c2 * d;
        const Float4 low = s2 + c2 * s1 + c3 * d;
        s1 = 2.0f * band - s1;
        s2 = 2.0f * low - s2;

        if constexpr (type == lowPass)
            out[i] = low;
        else if constexpr (type == bandPass)
            out[i] = band;
        else if constexpr (type == highPass)
            out[i] = x - damping * band - low;
        else if constexpr (type == notch)
            out[i] = x - damping * band;
        else if constexpr (type == peak)
            out[i] = 2.0f * low + damping * band - x;
        else
            out[i] = x - 2.0f * damping * band;
    };

    // Controls that hold still (an envelope at rest or sustaining) give a frame the first frame's
    // coefficients: only the filter runs for it. Each frame's controls are checked in the frame
    // loop, beside the filter's chain, instead of in passes of their own before it. From the
    // first frame that moves on, the coefficients follow the controls; up to there, following
    // them would have found frame 0's at every frame.
    int i = 0;
    if (frames > 0)
    {
        followControls(0);
        const Int4 control0 = asInt4(control[0]);
        const Int4 freq0 = asInt4(freq[0]);
        const Int4 res0 = asInt4(res[0]);
        for (; i < frames; ++i)
        {
            Int4 held = (asInt4(control[i]) == control0) & ((asInt4(res[i]) == res0) | Int4(0, -1, -1, -1));
            if (!steadyBase)
                held = held & (asInt4(freq[i]) == freq0);
            if (!allLanes(asFloat4(held)))
                break;
            filterFrame(i);
        }
    }
    for (; i < frames; ++i)
    {
        followControls(i);
        filterFrame(i);
    }

    ic1eq = s1;
    ic2eq = s2;
    a1 = c1;
    a2 = c2;
    a3 = c3;
    k = damping;
}

// ---------------------------------------------------------------------------- CrossoverNode

CrossoverNode::CrossoverNode(Graph* graph, const std::string& name, int first) : Node(graph, name, -1), firstPort(first)
{
    initPorts(firstPort, portTable);
    // The bands are held while the idle skip leaves the mixed output unread: only that one is
    // written whenever read.
    markWrittenAnew(firstPort + PortOffset::mixedOutput);
}

void CrossoverNode::process()
{
    Port* mixedPort = getPort(firstPort + PortOffset::mixedOutput);
    if (graph->isIdleSkipActive() && !mixedPort->hasDestinations())
    {
        mixedPort->clear();
        return;
    }

    const int tailFrame = lastFrameOfPreviousBlock(timing);
    mixedPort->phaseTail = mixedPort->phase[tailFrame];
    const Float4* phaseLo = getPort(firstPort + PortOffset::inputLo)->readPhase();
    const Float4* phaseHi = getPort(firstPort + PortOffset::inputHi)->readPhase();
    // Only a destination reads the mixed phase stream (through its own readPhase). Without one,
    // the frames a later block's tail can come from are all that is kept: the last frame, and
    // the frame the tail is taken from while it lies inside this block.
    const bool phaseRead = mixedPort->hasDestinations();

    const int n = timing->blockFrames;
    const Float4* inLo = getPort(firstPort + PortOffset::inputLo)->read();
    const Float4* inHi = getPort(firstPort + PortOffset::inputHi)->read();
    const FrameReader xover = getPort(firstPort + PortOffset::xOverFrequency)->readFrames();
    Float4* low = getPort(firstPort + PortOffset::loOutput)->buffer;
    Float4* high = getPort(firstPort + PortOffset::hiOutput)->buffer;
    Float4* mixed = mixedPort->buffer;
    Float4* mixedPhase = mixedPort->phase;

    const Float4 one(1.0f);
    const Float4 lo(kCrossoverNoteLo);
    const Float4 hi(kCrossoverNoteHi);
    const Float4 piOverRate(timing->piOverRate);
    CutoffCache cache;

    Float4 ls0 = sections[0].state, ls1 = sections[2].state, ls2 = sections[4].state, ls3 = sections[6].state;
    Float4 hs0 = sections[1].state, hs1 = sections[3].state, hs2 = sections[5].state, hs3 = sections[7].state;
    Float4 c;
    // The coefficient follows the cutoff only: the division runs when it moves.
    Float4 lastCutoff;
    bool coefficientValid = false;

    // Frame i's coefficient, made anew when the cutoff moves.
    const auto followCutoff = [&](int i) {
        const Float4 fc = cache.lookup(controlNote(xover[i], lo, hi, kCrossoverNoteSpan) - 6.0f);
        if (!coefficientValid || !sameBits(fc, lastCutoff))
        {
            coefficientValid = true;
            lastCutoff = fc;
            const Float4 g = piOverRate * fc;
            c = g / (one + g);
        }
    };
    // Frame i through both chains; the bands and their sum are stored only when something reads
    // them (the sections step the same either way).
    const auto filterFrame = [&](int i, auto store) {
        // Low band: four one-pole low-passes.
        Float4 u = inLo[i];
        Float4* lowStates[4] = { &ls0, &ls1, &ls2, &ls3 };
        for (Float4* s : lowStates)
        {
            const Float4 y = *s + (u - *s) * c;
            *s = y + (u - *s) * c;
            u = y;
        }
        const Float4 lowValue = u;

        // High band: four one-pole high-passes (input minus its low-pass).
        u = inHi[i];
        Float4* highStates[4] = { &hs0, &hs1, &hs2, &hs3 };
        for (Float4* s : highStates)
        {
            const Float4 lp = *s + (u - *s) * c;
            *s = lp + (u - *s) * c;
            u = u - lp;
        }

        if constexpr (decltype(store)::value)
        {
            low[i] = lowValue;
            high[i] = u;
            mixed[i] = lowValue + u;
        }
    };
    // A steady control gives frame 0's cutoff on every frame, which never moves the cache.
    const bool steadyCutoff = xover.stride == 0;
    const auto filterBlock = [&](auto store) {
        if (n <= 0)
            return;
        followCutoff(0);
        filterFrame(0, store);
        if (steadyCutoff)
            for (int i = 1; i < n; ++i)
                filterFrame(i, store);
        else
            for (int i = 1; i < n; ++i)
            {
                followCutoff(i);
                filterFrame(i, store);
            }
    };
    if (mixedPort->isRead(graph->modulationStamp) || getPort(firstPort + PortOffset::loOutput)->isRead(graph->modulationStamp)
        || getPort(firstPort + PortOffset::hiOutput)->isRead(graph->modulationStamp))
        filterBlock(std::true_type {});
    else
        filterBlock(std::false_type {});

    // The phase follows the control alone.
    const auto phaseFrame = [&](int i) {
        const Float4 m = one - xover[i];
        const Float4 d = 0.125f * m * m * m;
        mixedPhase[i] = wrapPhase(wrapPhase(phaseLo[i] + d) + wrapPhase(phaseHi[i] + d));
    };
    if (phaseRead)
        for (int i = 0; i < n; ++i)
            phaseFrame(i);
    else if (n > 0)
    {
        phaseFrame(n - 1);
        if (tailFrame < n - 1)
            phaseFrame(tailFrame);
    }

    sections[0].state = ls0;
    sections[2].state = ls1;
    sections[4].state = ls2;
    sections[6].state = ls3;
    sections[1].state = hs0;
    sections[3].state = hs1;
    sections[5].state = hs2;
    sections[7].state = hs3;
    for (Section& s : sections)
        s.coefficient = c;
}
} // namespace velmora
