#include "nodes/ladder.h"

#include "engine/exact_math.h"
#include "engine/graph.h"
#include "engine/math_constants.h"

#include <cmath>
#include <cstdlib>

namespace velmora
{
namespace
{
constexpr float kDcBlockerHz = 18.783055f;    // note 14.4
constexpr float kSaturatorLimit = 1.7677669f; // 1 / sqrt(0.32), where 2v / (1 + 0.32 v^2) peaks
constexpr float kMaxCutoffHz = 80000.0f;
constexpr int kMaxSolvePasses = 8;
constexpr float kNoiseLevel = 1e-5f; // keeps the resonance able to start from silence

inline Float4 saturate(Float4 v)
{
    v = clamp(v, Float4(-kSaturatorLimit), Float4(kSaturatorLimit));
    return (2.0f * v) * reciprocal(1.0f + 0.32f * v * v);
}

inline Float4 onePole(Float4 s, Float4 in, Float4 b) { return s + (in - s) * b; }

// The four low-pass stages driven by x - 4 y D, evaluated without touching the states.
inline Float4 cascade(Float4 y, Float4 x, Float4 d, Float4 b, Float4 s1, Float4 s2, Float4 s3, Float4 s4)
{
    const Float4 t = saturate(x - 4.0f * y * d);
    const Float4 o1 = onePole(s1, t, b);
    const Float4 o2 = onePole(s2, o1, b);
    const Float4 o3 = onePole(s3, o2, b);
    return onePole(s4, o3, b);
}

// Lanes 1 and 3 of a take lanes 0 and 2 of b.
inline Float4 packOddLanes(Float4 a, Float4 b)
{
    const Float4 oddMask = asFloat4(Int4(0, -1, 0, -1));
    const Float4 spread = _mm_shuffle_ps(b.v, b.v, _MM_SHUFFLE(2, 2, 0, 0));
    return select(oddMask, spread, a);
}

// Lanes 1 and 3 of a moved to lanes 0 and 2, zero elsewhere.
inline Float4 oddLanesDown(Float4 a)
{
    const Float4 evenMask = asFloat4(Int4(-1, 0, -1, 0));
    return maskAnd(evenMask, Float4(_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(3, 3, 1, 1))));
}

inline Float4 wrapPhase(Float4 r) { return select(r >= Float4(1.0f), r - 1.0f, r); }

// exp per lane: the cutoffs of four notes.
Float4 noteFrequencies(Float4 note) { return noteZeroFrequency4 * expLanes(semitoneLogStep4 * note); }
} // namespace

VCFDualNode::VCFDualNode(Graph* graph, int first, float noteLo, float noteHi, int filterMode)
    : Node(graph, "vcf", -1), firstPort(first), lo(noteLo), hi(noteHi), mode(filterMode),
      regenCeiling(filterMode == 0 ? 1.0f : 0.74f)
{
    initPort(firstPort + in1, "in1", portInput, 9200.0f);
    initPort(firstPort + in2, "in2", portInput, 9200.0f);
    initPort(firstPort + freq1, "freq1", portInput, 0.0f);
    initPort(firstPort + freq2, "freq2", portInput, 0.0f);
    initPort(firstPort + range, "range", portInput, 0.0f);
    initPort(firstPort + regen1, "regen1", portInput, 0.0f);
    initPort(firstPort + regen2, "regen2", portInput, 0.0f);
    initPort(firstPort + control1, "control1", portInput, 100000.0f);
    initPort(firstPort + control2, "control2", portInput, 100000.0f);
    initPort(firstPort + out1, "out1", portOutput, 680.0f);
    initPort(firstPort + out2, "out2", portOutput, 680.0f);

    cutoffDrift1 = DriftGenerator(timing, timing->random.next());
    cutoffDrift2 = DriftGenerator(timing, timing->random.next());
    noiseSeed = Int4(static_cast<int32_t>(timing->seeds.next()));
}

void VCFDualNode::process()
{
    Port* outPort1 = getPort(firstPort + out1);
    Port* outPort2 = getPort(firstPort + out2);
    if (graph->isIdleSkipActive())
    {
        if (!outPort1->hasDestinations())
            outPort1->clear();
        if (!outPort2->hasDestinations())
            outPort2->clear();
    }

    const int n = timing->blockFrames;
    Float4* a = getPort(firstPort + in1)->read();
    const Float4* b = getPort(firstPort + in2)->read();
    Float4* ctl = getPort(firstPort + control1)->read();
    const Float4* ctl2 = getPort(firstPort + control2)->read();
    Float4* frq = getPort(firstPort + freq1)->read();
    const Float4* frq2 = getPort(firstPort + freq2)->read();
    Float4* reg = getPort(firstPort + regen1)->read();
    const Float4* reg2 = getPort(firstPort + regen2)->read();

    // Filter 2's inputs travel in the odd lanes of filter 1's gathered blocks.
    const Float4 ceiling(regenCeiling);
    for (int i = 0; i < n; ++i)
    {
        a[i] = packOddLanes(a[i], b[i]);
        ctl[i] = packOddLanes(ctl[i], ctl2[i]);
        frq[i] = packOddLanes(frq[i], frq2[i]);
        reg[i] = clamp(packOddLanes(reg[i], reg2[i]), Float4(0.0f), ceiling);
    }

    const Float4* phaseIn = nullptr;
    Float4* phaseOut = nullptr;
    if (graph->phaseTracking)
    {
        phaseIn = getPort(firstPort + in1)->readPhase();
        getPort(firstPort + in2)->readPhase();
        const int last = timing->previousBlockFrames - 1;
        const int tail = last < 0 ? 0 : (last >= maxBlockFrames ? maxBlockFrames - 1 : last);
        outPort1->phaseTail = outPort1->phase[tail];
        outPort2->phaseTail = outPort2->phase[tail];
        phaseOut = outPort1->phase;
    }

    float noteLo = lo;
    float noteHi = hi;
    bool run = true;
    if (lo == 0.0f || hi == 0.0f)
    {
        Float4 frame;
        const float r = getPort(firstPort + range)->readFrame(frame)[0][0];
        if (r == 0.0f)
        {
            noteLo = -36.376316f; // 1 Hz .. 5 kHz
            noteHi = 111.07623f;
        }
        else if (r == 1.0f)
        {
            noteLo = -12.376317f; // 4 Hz .. 20 kHz
            noteHi = 135.07623f;
        }
        else if (r == 2.0f)
        {
            noteLo = 11.623683f; // 16 Hz .. 80 kHz
            noteHi = 159.07623f;
        }
        else
        {
            run = false;
        }
    }

    Float4* o1 = outPort1->buffer;
    if (run)
    {
        if (mode == 0)
            runKernel<false>(a, frq, ctl, reg, o1, n, noteLo, noteHi, phaseIn, phaseOut);
        else
            runKernel<true>(a, frq, ctl, reg, o1, n, noteLo, noteHi, phaseIn, phaseOut);
    }

    Float4* o2 = outPort2->buffer;
    const Float4 evenMask = asFloat4(Int4(-1, 0, -1, 0));
    for (int i = 0; i < n; ++i)
    {
        o2[i] = oddLanesDown(o1[i]);
        o1[i] = maskAnd(evenMask, o1[i]);
    }
}

template <bool highPass>
void VCFDualNode::runKernel(const Float4* in, const Float4* freq, const Float4* control, const Float4* regen,
                            Float4* out, int frames, float noteLo, float noteHi, const Float4* phaseIn,
                            Float4* phaseOut)
{
    const float osr = timing->oversampledRate;
    const float osrInverse = timing->oversampledRateInverse;
    const float fs = timing->sampleRate;

    const float dcG = kPi * kDcBlockerHz / osr;
    const Float4 dcC(dcG / (1.0f + dcG));

    cutoffDrift1.rate = Float4(1.0f);
    cutoffDrift1.coefficient = std::exp(-1.0f / (0.9999f * fs));
    cutoffDrift2.rate = Float4(90.0f);
    cutoffDrift2.coefficient = std::exp(-1.0f / (0.07874f * fs));

    const Float4 lo4(noteLo);
    const Float4 hi4(noteHi);
    const Float4 span(noteHi - noteLo);
    const Float4 piOverRate(timing->piOverRate);
    const Float4 bassLimit(timing->piOverRate400); // w at 400 Hz
    const Float4 bassScale(timing->piOverRate400Inverse);
    const Float4 one(1.0f);
    const Float4 zero(0.0f);

    Float4 st1 = s1, st2 = s2, st3 = s3, st4 = s4;
    Float4 est = estimate;
    Float4 inDc = inputDcState, outDc = outputDcState;
    // The rest of the frame state in locals too: the output block could alias the members.
    DriftGenerator drift1 = cutoffDrift1, drift2 = cutoffDrift2;
    Int4 random = timing->random.load();
    Int4 noise = noiseSeed;
    Float4 lastNote = cachedNote, lastCutoffHz = cachedCutoffHz;
    bool cached = cacheValid != 0;

    for (int i = 0; i < frames; ++i)
    {
        const Float4 p = freq[i];
        Float4 base = select(p == one, hi4, select(p == zero, lo4, lo4 + span * p));
        base = clamp(base, lo4, hi4);
        const Float4 note = base + 15.0f * control[i] - 6.0f;

        // NaN counts as a change, so a NaN note can never stick in the cache.
        if (!cached || !allLanes(abs(note - lastNote) <= Float4(1e-5f)))
        {
            cached = true;
            lastNote = note;
            lastCutoffHz = noteFrequencies(note);
        }

        stepDriftPair(drift2, drift1, osrInverse, random);
        const Float4 fc = clamp(lastCutoffHz + 1.0f + drift1.value + drift2.value, zero, Float4(kMaxCutoffHz));

        const Float4 w = piOverRate * fc;
        const Float4 B = w * reciprocal(one + w);
        const Float4 r = regen[i];
        const Float4 A = 0.9f * r * r;
        // Below 400 Hz the resonance fades linearly to zero.
        const Float4 D = select(w < bassLimit, A * w * bassScale, A);

        const Float4 u = -(one + D) * in[i];
        const Float4 e = (u - inDc) * dcC;
        const Float4 lp = inDc + e;
        inDc = lp + e;
        Float4 x = 0.5f * (u - lp);
        x += lcgNext(noise) * kNoiseLevel;

        // Steffensen iteration on the zero-delay feedback loop.
        Float4 G = est;
        for (int pass = 0; pass < kMaxSolvePasses; ++pass)
        {
            const Float4 M = cascade(G, x, D, B, st1, st2, st3, st4);
            const Float4 O = cascade(M, x, D, B, st1, st2, st3, st4);
            const Float4 P = O - 2.0f * M + G;
            const Float4 diff = O - M;
            const Float4 next = select(P < Float4(1e-15f), O, O - diff * diff / P);
            const bool converged = laneSum(abs(next - O)) < 4e-15f;
            G = next;
            if (converged)
                break;
        }

        const Float4 t = saturate(x - 4.0f * G * D);
        Float4 selected;
        if constexpr (!highPass)
        {
            const Float4 y1 = onePole(st1, t, B);
            st1 = 2.0f * y1 - st1;
            const Float4 y2 = onePole(st2, y1, B);
            st2 = 2.0f * y2 - st2;
            const Float4 y3 = onePole(st3, y2, B);
            st3 = 2.0f * y3 - st3;
            const Float4 y4 = onePole(st4, y3, B);
            st4 = 2.0f * y4 - st4;
            selected = y2;
        }
        else
        {
            // Each stage passes what its low-pass removes; the first difference is taken from x.
            const Float4 lp1 = onePole(st1, t, B);
            st1 = 2.0f * lp1 - st1;
            const Float4 h1 = x - lp1;
            const Float4 lp2 = onePole(st2, h1, B);
            st2 = 2.0f * lp2 - st2;
            const Float4 h2 = h1 - lp2;
            const Float4 lp3 = onePole(st3, h2, B);
            st3 = 2.0f * lp3 - st3;
            const Float4 h3 = h2 - lp3;
            const Float4 lp4 = onePole(st4, h3, B);
            st4 = 2.0f * lp4 - st4;
            selected = h2;
        }
        est = selected;

        const Float4 z = clamp(selected, Float4(-kSaturatorLimit), Float4(kSaturatorLimit));
        const Float4 S = z * reciprocal(one + 0.32f * z * z);
        const Float4 eo = (S - outDc) * dcC;
        const Float4 lpo = outDc + eo;
        outDc = lpo + eo;
        out[i] = S - lpo;

        if (phaseOut != nullptr)
        {
            Float4 q;
            for (int lane = 0; lane < 4; ++lane)
                q.setLane(lane, std::log(0.1223122f * fc[lane]) * 17.31234f * 0.0074074073f);
            q = clamp(q, zero, one);
            const Float4 oneMinusQ = one - q;
            const Float4 R = phaseIn[i] + 0.5f + 0.25f * oneMinusQ * oneMinusQ * oneMinusQ - 0.125f * A;
            phaseOut[i] = wrapPhase(R);
        }
    }

    cutoffDrift1 = drift1;
    cutoffDrift2 = drift2;
    timing->random.store(random);
    noiseSeed = noise;
    cachedNote = lastNote;
    cachedCutoffHz = lastCutoffHz;
    cacheValid = cached ? 1 : 0;
    s1 = st1;
    s2 = st2;
    s3 = st3;
    s4 = st4;
    estimate = est;
    inputDcState = inDc;
    outputDcState = outDc;
}

} // namespace velmora
