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

// The saturated drive and the four low-pass stages' outputs of one evaluation.
struct Stages
{
    Float4 t, y1, y2, y3, y4;
};

// The four low-pass stages driven by x - 4 y D, evaluated without touching the states. d4 is
// 4 D, formed ahead: scaling by four is exact, so y * (4 D) rounds as (4 y) * D does, one
// multiply shorter on the solve's chain.
inline Stages cascadeStages(Float4 y, Float4 x, Float4 d4, Float4 b, Float4 s1, Float4 s2, Float4 s3, Float4 s4)
{
    Stages c;
    c.t = saturate(x - y * d4);
    c.y1 = onePole(s1, c.t, b);
    c.y2 = onePole(s2, c.y1, b);
    c.y3 = onePole(s3, c.y2, b);
    c.y4 = onePole(s4, c.y3, b);
    return c;
}

inline Float4 cascade(Float4 y, Float4 x, Float4 d4, Float4 b, Float4 s1, Float4 s2, Float4 s3, Float4 s4)
{
    return cascadeStages(y, x, d4, b, s1, s2, s3, s4).y4;
}

// What a cascade of one filter's frame reads besides its feedback value.
struct CascadeInputs
{
    Float4 x, d4, b, s1, s2, s3, s4;
};

// cascadeStages of two independent filters, stage by stage in turn, so that the two serial
// chains enter the processor's queues side by side rather than one behind the other.
inline void cascadeStagesTwo(Float4 y, const CascadeInputs& p, Stages& c, Float4 Y, const CascadeInputs& P, Stages& C)
{
    c.t = saturate(p.x - y * p.d4);
    C.t = saturate(P.x - Y * P.d4);
    c.y1 = onePole(p.s1, c.t, p.b);
    C.y1 = onePole(P.s1, C.t, P.b);
    c.y2 = onePole(p.s2, c.y1, p.b);
    C.y2 = onePole(P.s2, C.y1, P.b);
    c.y3 = onePole(p.s3, c.y2, p.b);
    C.y3 = onePole(P.s3, C.y2, P.b);
    c.y4 = onePole(p.s4, c.y3, p.b);
    C.y4 = onePole(P.s4, C.y3, P.b);
}

// Lanes whose value is neither infinite nor NaN.
inline Float4 finiteLanes(Float4 a) { return abs(a) <= Float4(3.40282347e38f); }

// Lanes 1 and 3 of a take lanes 0 and 2 of b.
inline Float4 packOddLanes(Float4 a, Float4 b)
{
    const Float4 oddMask = asFloat4(Int4(0, -1, 0, -1));
    const Float4 spread = _mm_shuffle_ps(b.v, b.v, _MM_SHUFFLE(2, 2, 0, 0));
    return select(oddMask, spread, a);
}

// first.block = the two inputs packed (filter 2's in the odd lanes), each scaled as it is read.
// A block read with gain 1 is not multiplied: it is read()'s block as it stands.
template <bool scaleFirst, bool scaleSecond>
void packScaledPairOf(const ScaledBlock& first, const ScaledBlock& second, int n)
{
    const Float4 g1(first.gain), g2(second.gain);
    const Float4* a = first.frames;
    const Float4* b = second.frames;
    Float4* out = first.block;
    for (int i = 0; i < n; ++i)
    {
        Float4 x = a[i], y = b[i];
        if constexpr (scaleFirst)
            x = x * g1;
        if constexpr (scaleSecond)
            y = y * g2;
        out[i] = packOddLanes(x, y);
    }
}

void packScaledPair(const ScaledBlock& first, const ScaledBlock& second, int n)
{
    if (first.scaled)
        second.scaled ? packScaledPairOf<true, true>(first, second, n) : packScaledPairOf<true, false>(first, second, n);
    else
        second.scaled ? packScaledPairOf<false, true>(first, second, n)
                      : packScaledPairOf<false, false>(first, second, n);
}

// Lanes 1 and 3 of a moved to lanes 0 and 2, zero elsewhere.
inline Float4 oddLanesDown(Float4 a)
{
    const Float4 evenMask = asFloat4(Int4(-1, 0, -1, 0));
    return maskAnd(evenMask, Float4(_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(3, 3, 1, 1))));
}

// Frame i of a packed output to the two filters' ports: filter 1's even lanes, filter 2's odd
// lanes moved down.
inline void putSplit(Float4* out1, Float4* out2, int i, Float4 y)
{
    out1[i] = maskAnd(asFloat4(Int4(-1, 0, -1, 0)), y);
    out2[i] = oddLanesDown(y);
}

inline Float4 wrapPhase(Float4 r) { return select(r >= Float4(1.0f), r - 1.0f, r); }

// exp per lane: the cutoffs of four notes.
Float4 noteFrequencies(Float4 note) { return noteZeroFrequency4 * expLanes(semitoneLogStep4 * note); }
} // namespace

VCFDualNode::VCFDualNode(Graph* graph, int first, float noteLo, float noteHi, int filterMode)
    : Node(graph, "vcf", -1), firstPort(first), lo(noteLo), hi(noteHi), mode(filterMode),
      regenCeiling(filterMode == 0 ? 1.0f : 0.74f)
{
    initPorts(firstPort, portTable);

    cutoffDrift1 = DriftGenerator(timing, timing->random.next());
    cutoffDrift2 = DriftGenerator(timing, timing->random.next());
    driftRandom = timing->random.branch();
    noiseSeed = Int4(static_cast<int32_t>(timing->seeds.next()));
}

bool VCFDualNode::pairWith(VCFDualNode* highPass)
{
    partner = nullptr;
    if (highPass == nullptr || highPass == this || isHighPass() || !highPass->isHighPass() || graph == nullptr
        || highPass->graph != graph)
        return false;
    // Nothing may run between the two: the high-pass takes its drift draws where the low-pass's end.
    for (uint32_t i = 0; graph->getNodeInOrder(i) != nullptr; ++i)
        if (graph->getNodeInOrder(i) == this)
        {
            if (graph->getNodeInOrder(i + 1) != highPass)
                return false;
            partner = highPass;
            // This one reads and writes the high-pass's input blocks too.
            highPass->inputsReadWith = this;
            return true;
        }
    return false;
}

bool VCFDualNode::noteBounds(float& noteLo, float& noteHi)
{
    noteLo = lo;
    noteHi = hi;
    if (lo != 0.0f && hi != 0.0f)
        return true;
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
        return false;
    }
    return true;
}

VCFDualNode::Inputs VCFDualNode::gatherInputs(bool gatherAudio)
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
    Float4* a = nullptr;
    if (gatherAudio)
    {
        const ScaledBlock first = getPort(firstPort + in1)->readScaled();
        const ScaledBlock second = getPort(firstPort + in2)->readScaled();
        a = first.block;
        packScaledPair(first, second, n);
    }

    Inputs inputs;
    inputs.in = a;
    inputs.control = packPair(control1, control2, steadyControl, 0.0f);
    inputs.freq = packPair(freq1, freq2, steadyFreq, 0.0f);
    inputs.regen = packPair(regen1, regen2, steadyRegen, regenCeiling);
    if (graph->phaseTracking)
    {
        inputs.phaseIn = getPort(firstPort + in1)->readPhase();
        getPort(firstPort + in2)->readPhase();
        const int last = timing->previousBlockFrames - 1;
        const int tail = last < 0 ? 0 : (last >= maxBlockFrames ? maxBlockFrames - 1 : last);
        outPort1->phaseTail = outPort1->phase[tail];
        outPort2->phaseTail = outPort2->phase[tail];
        inputs.phaseOut = outPort1->phase;
    }
    return inputs;
}

FrameReader VCFDualNode::packPair(int filter1Port, int filter2Port, Float4& steady, float ceiling)
{
    // Filter 2's inputs travel in the odd lanes of filter 1's gathered blocks.
    Port* port1 = getPort(firstPort + filter1Port);
    Port* port2 = getPort(firstPort + filter2Port);
    const Float4 lowest(0.0f), highest(ceiling);
    Float4 value1, value2;
    if (port1->readSteady(value1) && port2->readSteady(value2))
    {
        steady = packOddLanes(value1, value2);
        if (ceiling > 0.0f)
            steady = clamp(steady, lowest, highest);
        return { &steady, 0 };
    }
    Float4* a = port1->read();
    const Float4* b = port2->read();
    const int n = timing->blockFrames;
    if (ceiling > 0.0f)
        for (int i = 0; i < n; ++i)
            a[i] = clamp(packOddLanes(a[i], b[i]), lowest, highest);
    else
        for (int i = 0; i < n; ++i)
            a[i] = packOddLanes(a[i], b[i]);
    return { a, 1 };
}

void VCFDualNode::splitOutputs()
{
    Float4* o1 = getPort(firstPort + out1)->buffer;
    Float4* o2 = getPort(firstPort + out2)->buffer;
    const int n = timing->blockFrames;
    for (int i = 0; i < n; ++i)
        putSplit(o1, o2, i, o1[i]);
}

VCFDualNode::Feed VCFDualNode::partnerFeed() const
{
    // A port fed by one of this node's outputs alone, through a gain other than 1 (a unit gain
    // would hand the partner this node's own buffer to pack its inputs into).
    const auto fedAlone = [this](const Port* port, int output) {
        return port->impedanceSources.size() == 1 && port->paramSources.empty() && port->summedSources.empty()
               && port->impedanceSources[0] == getPort(firstPort + output)
               && port->impedanceGain(port->impedanceSources[0]) != 1.0f;
    };
    // Whether any input of the partner reads one of this node's ports.
    const auto readsThisNode = [this](const Port* port) {
        for (const Port* source : port->impedanceSources)
            if (source->owner == this)
                return true;
        for (const Port* source : port->summedSources)
            if (source->owner == this)
                return true;
        return false;
    };
    for (int p = freq1; p <= control2; ++p)
        if (readsThisNode(partner->getPort(partner->firstPort + p)))
            return Feed::none;
    const Port* hp1 = partner->getPort(partner->firstPort + in1);
    const Port* hp2 = partner->getPort(partner->firstPort + in2);
    if (fedAlone(hp1, out1) && fedAlone(hp2, out2))
        return Feed::fromOutputs;
    if (!readsThisNode(hp1) && !readsThisNode(hp2))
        return Feed::elsewhere;
    return Feed::none;
}

void VCFDualNode::process()
{
    if (renderedByPartner)
    {
        renderedByPartner = false;
        return;
    }

    float noteLo = 0.0f, noteHi = 0.0f;
    const bool run = noteBounds(noteLo, noteHi);
    Inputs inputs = gatherInputs(true);
    inputs.noteLo = noteLo;
    inputs.noteHi = noteHi;

    if (run && partner != nullptr && !graph->phaseTracking)
    {
        const Feed feed = partnerFeed();
        Inputs high;
        if (feed != Feed::none && partner->noteBounds(high.noteLo, high.noteHi))
        {
            const float highLo = high.noteLo, highHi = high.noteHi;
            high = partner->gatherInputs(feed == Feed::elsewhere);
            high.noteLo = highLo;
            high.noteHi = highHi;
            runPair(inputs, high, feed);
            partner->renderedByPartner = true;
            return;
        }
    }

    if (run)
    {
        if (mode == 0)
            runKernel<false>(inputs, getPort(firstPort + out1)->buffer, timing->blockFrames);
        else
            runKernel<true>(inputs, getPort(firstPort + out1)->buffer, timing->blockFrames);
    }
    splitOutputs();
}

namespace
{
// The drift wanders of a block: rates and coefficients from the host rate.
void setDriftRates(DriftGenerator& slow, DriftGenerator& fast, float hostRate)
{
    slow.rate = Float4(1.0f);
    slow.coefficient = std::exp(-1.0f / (0.9999f * hostRate));
    fast.rate = Float4(90.0f);
    fast.coefficient = std::exp(-1.0f / (0.07874f * hostRate));
}

// Frames whose cutoff, resonance and noise are worked out ahead of their feedback solves.
constexpr int kSetupFrames = 32;

// Draws per frame of one filter from the drift generator (two generators, one draw each).
constexpr uint32_t kDrawsPerFrame = 2;

// What a frame needs from its cutoff and resonance inputs, the drift and the noise. None of it
// depends on the audio: the exp calls of the cutoffs are made for a run of frames ahead of their
// solves (a call inside the solve loop would push the filters' states out to memory). A lone
// filter sets up the next frame while the processor waits on this frame's serial solve; a pair
// sets up the whole run first, since its two solves already overlap and a loop that holds only
// them spills fewer of their states.
struct FrameSetup
{
    Float4 B[kSetupFrames];     // one-pole coefficient
    Float4 D[kSetupFrames];     // feedback amount
    Float4 noise[kSetupFrames]; // added to the drive
    Float4 A[kSetupFrames];     // resonance before the bass fade, for the phase
    Float4 fc[kSetupFrames];    // cutoff in Hz, for the phase
};

// One filter's block: its frame state in locals (an output block could alias the node's
// members); a frame's solve in three steps so that two filters' frames can interleave.
template <bool highPass>
class LadderRun
{
public:
    LadderRun(VCFDualNode& node, const EngineTiming& t, const float noteLo, const float noteHi, FrameReader freqBlock,
              FrameReader controlBlock, FrameReader regenBlock, Int4 randomStart)
        : random(randomStart), freq(freqBlock), control(controlBlock), regen(regenBlock), lo4(noteLo), hi4(noteHi),
          span(noteHi - noteLo), piOverRate(t.piOverRate), bassLimit(t.piOverRate400), bassScale(t.piOverRate400Inverse),
          osrInverse(t.oversampledRateInverse)
    {
        const float dcG = kPi * kDcBlockerHz / t.oversampledRate;
        dcC = Float4(dcG / (1.0f + dcG));
        setDriftRates(node.cutoffDrift1, node.cutoffDrift2, t.sampleRate);
        st1 = node.s1;
        st2 = node.s2;
        st3 = node.s3;
        st4 = node.s4;
        est = node.estimate;
        inDc = node.inputDcState;
        outDc = node.outputDcState;
        drift1 = node.cutoffDrift1;
        drift2 = node.cutoffDrift2;
        noise = node.noiseSeed;
        noiseLane = static_cast<uint32_t>(noise[0]);
        sameNoise = allLanes(asFloat4(noise == Int4(static_cast<int32_t>(noiseLane))));
        lastNote = node.cachedNote;
        lastCutoffHz = node.cachedCutoffHz;
        cached = node.cacheValid != 0;
        steadyA = resonance(regen[0]);
        drift1Step = drift1.rate * osrInverse;
        drift2Step = drift2.rate * osrInverse;
    }

    void store(VCFDualNode& node) const
    {
        node.cutoffDrift1 = drift1;
        node.cutoffDrift2 = drift2;
        node.noiseSeed = sameNoise ? Int4(static_cast<int32_t>(noiseLane)) : noise;
        node.cachedNote = lastNote;
        node.cachedCutoffHz = lastCutoffHz;
        node.cacheValid = cached ? 1 : 0;
        node.s1 = st1;
        node.s2 = st2;
        node.s3 = st3;
        node.s4 = st4;
        node.estimate = est;
        node.inputDcState = inDc;
        node.outputDcState = outDc;
    }

    // The cutoffs of frames first .. first + count - 1 (count at most kSetupFrames) before the
    // drift, into setup.fc. Kept apart from prepare() because of the exp calls.
    void prepareCutoffs(int first, int count, FrameSetup& setup)
    {
        // A steady position gives the same base note for every frame.
        const bool steadyBase = freq.stride == 0;
        const Float4 firstBase = baseNote(freq[first]);
        for (int j = 0; j < count; ++j)
        {
            const int i = first + j;
            const Float4 base = steadyBase ? firstBase : baseNote(freq[i]);
            const Float4 note = base + 15.0f * control[i] - 6.0f;

            // NaN counts as a change, so a NaN note can never stick in the cache.
            if (!cached || !allLanes(abs(note - lastNote) <= Float4(1e-5f)))
            {
                cached = true;
                lastNote = note;
                lastCutoffHz = noteFrequencies(note);
            }
            setup.fc[j] = lastCutoffHz;
        }
    }

    // The cutoff note of position p before the control input.
    Float4 baseNote(Float4 p) const
    {
        const Float4 one(1.0f);
        const Float4 zero(0.0f);
        const Float4 base = select(p == one, hi4, select(p == zero, lo4, lo4 + span * p));
        return clamp(base, lo4, hi4);
    }

    // lcgNext on the noise state of one lane, when all four hold the same state.
    float nextNoiseLane()
    {
        noiseLane = noiseLane * 1103515245u + 12345u;
        return static_cast<float>(static_cast<int32_t>(noiseLane)) * 0x1p-31f;
    }

    // DriftGenerator::advance with the phase step of the block (rate times the frame period).
    static Float4 advance(DriftGenerator& drift, Float4 step)
    {
        drift.phase += step;
        return drift.phase > 1.0f;
    }

    // The resonance amount of regen input r.
    static Float4 resonance(Float4 r) { return 0.9f * r * r; }

    // The rest of frame i's setup, in slot j, after prepareCutoffs; frames in order.
    void prepare(int i, int j, FrameSetup& setup)
    {
        const Float4 one(1.0f);
        const Float4 zero(0.0f);
        // As stepDriftPair(drift2, drift1, ...), with the two draws of a frame where no lane wraps
        // only counted: the state catches up with them when a draw is needed (wrap-around
        // arithmetic is exact, so it reaches the same state).
        // Where no lane wraps, settling keeps each target and phase as they are and only moves
        // the value.
        const Float4 wrappedFirst = advance(drift2, drift2Step);
        const Float4 wrappedSecond = advance(drift1, drift1Step);
        if (anyLane(maskOr(wrappedFirst, wrappedSecond)))
        {
            Int4& state = randomState();
            const Float4 drawFirst = lcgNext(state);
            const Float4 drawSecond = lcgNext(state);
            drift2.settle(wrappedFirst, drawFirst);
            drift1.settle(wrappedSecond, drawSecond);
        }
        else
        {
            random.owe(kDrawsPerFrame);
            drift2.settleUnwrapped();
            drift1.settleUnwrapped();
        }
        const Float4 fc = clamp(setup.fc[j] + 1.0f + drift1.value + drift2.value, zero, Float4(kMaxCutoffHz));

        const Float4 w = piOverRate * fc;
        setup.B[j] = w * reciprocal(one + w);
        const Float4 A = regen.stride == 0 ? steadyA : resonance(regen[i]);
        // Below 400 Hz the resonance fades linearly to zero.
        setup.D[j] = select(w < bassLimit, A * w * bassScale, A);
        setup.noise[j] = sameNoise ? Float4(nextNoiseLane() * kNoiseLevel) : lcgNext(noise) * kNoiseLevel;
        if (forPhase)
        {
            setup.A[j] = A;
            setup.fc[j] = fc;
        }
    }

    // Slot j of setup up to the feedback solve: the drive.
    void begin(int j, const FrameSetup& setup, Float4 input)
    {
        const Float4 one(1.0f);
        B = setup.B[j];
        D = setup.D[j];
        D4 = 4.0f * D;
        const Float4 u = -(one + D) * input;
        const Float4 e = (u - inDc) * dcC;
        const Float4 lp = inDc + e;
        inDc = lp + e;
        x = 0.5f * (u - lp);
        x += setup.noise[j];
        G = est;
        passes = 0;
    }

    // One Steffensen pass on the zero-delay feedback loop; true once the solve is over.
    bool pass()
    {
        cascades();
        return settle();
    }

    // The two cascades of a pass, with no branch: a pair runs both filters' before either
    // filter's decisions, so that a decision the processor guessed wrong throws away only the
    // work after it, not the other filter's cascades.
    void cascades()
    {
        aheadValid = false;
        M = cascade(G, x, D4, B, st1, st2, st3, st4);
        solved = cascadeStages(M, x, D4, B, st1, st2, st3, st4);
        // Where O is M to the bit and G and M are finite, settle() would give G' = O exactly
        // (O - M is +0, so its correction is +0 whatever P is) and the solve ends, as the
        // corrections sum to 0. The stages that fed O are then the solved frame's own.
        solvedAtM = solvedAt();
    }

    bool solvedAt() const
    {
        return allLanes(maskAnd(asFloat4(asInt4(solved.y4) == asInt4(M)), maskAnd(finiteLanes(G), finiteLanes(M))));
    }

    // cascades() of this filter and of another at once, their steps in turn.
    template <class Other>
    void cascadesWith(Other& other)
    {
        const CascadeInputs mine { x, D4, B, st1, st2, st3, st4 };
        const CascadeInputs theirs { other.x, other.D4, other.B, other.st1, other.st2, other.st3, other.st4 };
        Stages first, otherFirst;
        cascadeStagesTwo(G, mine, first, other.G, theirs, otherFirst);
        M = first.y4;
        other.M = otherFirst.y4;
        cascadeStagesTwo(M, mine, solved, other.M, theirs, other.solved);
        solvedAtM = solvedAt();
        other.solvedAtM = other.solvedAt();
        // The stages at O, which the solve mostly ends on when it does not end on M: worked out
        // ahead of the decisions, a wrong guess of the processor's on them costs less.
        aheadInput = solved.y4;
        other.aheadInput = other.solved.y4;
        cascadeStagesTwo(aheadInput, mine, ahead, other.aheadInput, theirs, other.ahead);
        aheadValid = true;
        other.aheadValid = true;
    }

    // The rest of the pass after cascades(); true once the solve is over.
    bool settle()
    {
        if (solvedAtM)
        {
            G = M;
            return true;
        }
        const Float4 O = solved.y4;
        const Float4 P = O - 2.0f * M + G;
        const Float4 diff = O - M;
        // O where P < 1e-15, else O - diff^2 / P: subtracting +0 leaves every O as it is.
        const Float4 next = O - andNot(P < Float4(1e-15f), diff * diff / P);
        const bool converged = laneSum(abs(next - O)) < 4e-15f;
        G = next;
        return converged || ++passes == kMaxSolvePasses;
    }

    // The stages with the solved feedback, and the frame's output (its phase from slot j of
    // setup and frame i of the phase blocks when phaseOut is given).
    Float4 end(int i, int j, const FrameSetup& setup, const Float4* phaseIn, Float4* phaseOut)
    {
        const Float4 one(1.0f);
        Float4 selected;
        if constexpr (!highPass)
        {
            const Stages c = solvedAtM ? solved : solvedStages();
            st1 = 2.0f * c.y1 - st1;
            st2 = 2.0f * c.y2 - st2;
            st3 = 2.0f * c.y3 - st3;
            st4 = 2.0f * c.y4 - st4;
            selected = c.y2;
        }
        else
        {
            // Each stage passes what its low-pass removes; the first difference is taken from x.
            const Float4 lp1 = solvedAtM ? solved.y1 : (aheadHolds() ? ahead.y1 : onePole(st1, saturate(x - G * D4), B));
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

        if (phaseOut != nullptr)
        {
            const Float4 zero(0.0f);
            const Float4 fc = setup.fc[j];
            Float4 q;
            for (int lane = 0; lane < 4; ++lane)
                q.setLane(lane, std::log(0.1223122f * fc[lane]) * 17.31234f * 0.0074074073f);
            q = clamp(q, zero, one);
            const Float4 oneMinusQ = one - q;
            const Float4 R = phaseIn[i] + 0.5f + 0.25f * oneMinusQ * oneMinusQ * oneMinusQ - 0.125f * setup.A[j];
            phaseOut[i] = wrapPhase(R);
        }
        return S - lpo;
    }

    // Slot j of setup, frame i, whole.
    Float4 frame(int i, int j, const FrameSetup& setup, Float4 input, const Float4* phaseIn, Float4* phaseOut)
    {
        begin(j, setup, input);
        while (!pass())
        {
        }
        return end(i, j, setup, phaseIn, phaseOut);
    }

    // Whether prepare keeps what end() needs for a phase stream (the resonance and the cutoff).
    bool forPhase = true;

    // The drift generators' random state, with the draws skipped so far taken.
    Int4& randomState() { return random.settled(); }

private:
    template <bool>
    friend class LadderRun;

    OwedRandom random;
    const FrameReader freq, control, regen;
    const Float4 lo4, hi4, span, piOverRate, bassLimit, bassScale;
    const float osrInverse;
    Float4 dcC;
    Float4 steadyA; // the resonance of a steady regen input
    Float4 drift1Step, drift2Step;

    Float4 st1, st2, st3, st4, est, inDc, outDc;
    DriftGenerator drift1, drift2;
    Int4 noise;
    // The node's noise lanes all start alike, and then run alike: one lane is stepped for all.
    uint32_t noiseLane;
    bool sameNoise;
    Float4 lastNote, lastCutoffHz;
    bool cached;

    // The frame in progress: M is the last pass's first cascade output.
    Float4 B, D, D4, x, G, M;
    int passes = 0;
    // The last pass's second cascade, and whether the solve ended on its input.
    Stages solved;
    bool solvedAtM = false;
    // The last pass's stages at its O (aheadInput), when worked out.
    Stages ahead;
    Float4 aheadInput;
    bool aheadValid = false;

    // Whether the solved G is the input of the stages worked out ahead (the stages are a
    // function of their input's bits, the frame's states and coefficients unchanged).
    bool aheadHolds() const { return aheadValid && sameBits(G, aheadInput); }

    Stages solvedStages() const
    {
        return aheadHolds() ? ahead : cascadeStages(G, x, D4, B, st1, st2, st3, st4);
    }
};

} // namespace

template <bool highPass>
void VCFDualNode::runKernel(const Inputs& inputs, Float4* out, int frames)
{
    LadderRun<highPass> run(*this, *timing, inputs.noteLo, inputs.noteHi, inputs.freq, inputs.control, inputs.regen,
                            driftRandom.load());
    run.forPhase = inputs.phaseOut != nullptr;
    FrameSetup setup;
    for (int first = 0; first < frames; first += kSetupFrames)
    {
        const int count = frames - first < kSetupFrames ? frames - first : kSetupFrames;
        run.prepareCutoffs(first, count, setup);
        for (int j = 0; j < count; ++j)
        {
            run.prepare(first + j, j, setup);
            out[first + j] = run.frame(first + j, j, setup, inputs.in[first + j], inputs.phaseIn, inputs.phaseOut);
        }
    }
    run.store(*this);
    driftRandom.store(run.randomState());
}

void VCFDualNode::runPair(const Inputs& low, const Inputs& high, Feed feed)
{
    if (feed == Feed::fromOutputs)
        runPairOf<true>(low, high);
    else
        runPairOf<false>(low, high);
}

template <bool fromOutputs>
void VCFDualNode::runPairOf(const Inputs& low, const Inputs& high)
{
    const int n = timing->blockFrames;
    Float4* lowOut1 = getPort(firstPort + out1)->buffer;
    Float4* lowOut2 = getPort(firstPort + out2)->buffer;
    Float4* highOut1 = partner->getPort(partner->firstPort + out1)->buffer;
    Float4* highOut2 = partner->getPort(partner->firstPort + out2)->buffer;
    Port* highIn1 = partner->getPort(partner->firstPort + in1);
    Port* highIn2 = partner->getPort(partner->firstPort + in2);
    // The gains the high-pass's inputs apply to this node's outputs, in its packed lanes.
    const float gain1 = fromOutputs ? highIn1->impedanceGain(highIn1->impedanceSources[0]) : 1.0f;
    const float gain2 = fromOutputs ? highIn2->impedanceGain(highIn2->impedanceSources[0]) : 1.0f;
    const Float4 gains(gain1, gain2, gain1, gain2);
    // Fed from the outputs, the high-pass's input blocks are left as its own gathering would
    // leave them: the packed pair in in1's; in2, read scaled, keeps its block as it was.
    Float4* packed = highIn1->buffer;

    // Each filter draws from its own sequence, as it does running alone.
    LadderRun<false> lp(*this, *timing, low.noteLo, low.noteHi, low.freq, low.control, low.regen,
                        driftRandom.load());
    LadderRun<true> hp(*partner, *timing, high.noteLo, high.noteHi, high.freq, high.control, high.regen,
                       partner->driftRandom.load());
    lp.forPhase = false;
    hp.forPhase = false;

    if (n > 0)
    {
        // Each output frame goes straight to its two ports; the low-pass's, scaled, is the
        // high-pass's input of the next step when it feeds it.
        Float4 fed;
        FrameSetup lowSetup, highSetup;
        lp.prepareCutoffs(0, 1, lowSetup);
        lp.prepare(0, 0, lowSetup);
        Float4 y = lp.frame(0, 0, lowSetup, low.in[0], nullptr, nullptr);
        putSplit(lowOut1, lowOut2, 0, y);
        if constexpr (fromOutputs)
        {
            fed = y * gains;
            packed[0] = fed;
        }
        // Step i solves the low-pass's frame i and the high-pass's frame i - 1, both in slot j.
        for (int first = 1; first < n; first += kSetupFrames)
        {
            const int count = n - first < kSetupFrames ? n - first : kSetupFrames;
            lp.prepareCutoffs(first, count, lowSetup);
            hp.prepareCutoffs(first - 1, count, highSetup);
            // Both filters' setups first, side by side: two independent chains that overlap.
            for (int j = 0; j < count; ++j)
            {
                lp.prepare(first + j, j, lowSetup);
                hp.prepare(first - 1 + j, j, highSetup);
            }
            for (int j = 0; j < count; ++j)
            {
                const int i = first + j;
                lp.begin(j, lowSetup, low.in[i]);
                hp.begin(j, highSetup, fromOutputs ? fed : high.in[i - 1]);
                lp.cascadesWith(hp);
                bool lowSolved = lp.settle();
                bool highSolved = hp.settle();
                while (!(lowSolved && highSolved))
                {
                    if (!lowSolved)
                        lowSolved = lp.pass();
                    if (!highSolved)
                        highSolved = hp.pass();
                }
                y = lp.end(i, j, lowSetup, nullptr, nullptr);
                putSplit(lowOut1, lowOut2, i, y);
                if constexpr (fromOutputs)
                {
                    fed = y * gains;
                    packed[i] = fed;
                }
                putSplit(highOut1, highOut2, i - 1, hp.end(i - 1, j, highSetup, nullptr, nullptr));
            }
        }
        hp.prepareCutoffs(n - 1, 1, highSetup);
        hp.prepare(n - 1, 0, highSetup);
        putSplit(highOut1, highOut2, n - 1,
                 hp.frame(n - 1, 0, highSetup, fromOutputs ? fed : high.in[n - 1], nullptr, nullptr));
    }
    lp.store(*this);
    hp.store(*partner);
    driftRandom.store(lp.randomState());
    partner->driftRandom.store(hp.randomState());
}

} // namespace velmora
