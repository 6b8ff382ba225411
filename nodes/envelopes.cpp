#include "nodes/envelopes.h"

#include "engine/graph.h"
#include "engine/param.h"
#include "engine/param_descriptors.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace velmora
{
namespace
{
constexpr float kActivityThreshold = 1e-06f; // gate_out is high while the output is at or above it
constexpr float kReferenceHostRate = 44100.0f;

// lv + (0 - lv) step with the same bits, one dependent operation shorter: 0 - lv is exactly -lv
// (up to the sign of a zero level, which the sum turns into +0 either way), -lv step is exactly
// -(lv step), and adding a negation is subtracting.
inline Float4 releasedLevel(Float4 lv, Float4 step) { return lv - lv * step; }

// Calls run(true_type) when every lane moves towards 0 by a step that is a number, so the loop
// may take releasedLevel, else run(false_type).
template <typename Run>
void runReleasing(Float4 target, Float4 step, Run&& run)
{
    if (allLanes(target == Float4(0.0f)) && allLanes(step == step))
        run(std::true_type());
    else
        run(std::false_type());
}

inline Float4 laneIs(Int4 a, int32_t k) { return asFloat4(a == Int4(k)); }
inline Int4 selectInt(Float4 mask, Int4 a, Int4 b) { return asInt4(select(mask, asFloat4(a), asFloat4(b))); }

inline int32_t laneOf(Int4 a, int lane) { return a[lane]; }

inline bool sameLanes(Int4 a, Int4 b) { return allLanes(asFloat4(a == b)); }

// Frames i+1 .. frames-1 repeat frame i: the envelope's state stopped moving, and everything
// else a frame reads is fixed for the block.
inline void repeatFrame(Float4* out, Float4* gateOut, int i, int frames)
{
    const Float4 o = out[i], g = gateOut[i];
    for (int j = i + 1; j < frames; ++j)
    {
        out[j] = o;
        gateOut[j] = g;
    }
}
inline void setLane(Int4& a, int lane, int32_t x)
{
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), a.v);
    lanes[lane] = x;
    a.v = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
}

// Negative and NaN knob readings count as 0.
inline float knobAtLeastZero(float x) { return x > 0.0f ? x : 0.0f; }

float firstLane(Port* port)
{
    Float4 frame;
    return (*port->readFrame(frame))[0];
}

// p_out as the node hands it on: clamped to [0, 1] (max first: a NaN sample becomes 0) unless
// continuing from the output, then at full scale.
inline Float4 finished(Float4 o, bool clampToUnit)
{
    const Float4 scale(envelope_laws::outputScale);
    return clampToUnit ? clamp(o, Float4(0.0f), Float4(1.0f)) * scale : o * scale;
}

// The phase tail of a port: its last phase frame of the previous block.
void savePhaseTail(Port* port, const EngineTiming* timing)
{
    const int last = timing->previousBlockFrames - 1;
    if (last >= 0 && last < maxBlockFrames)
        port->phaseTail = port->phase[last];
}

// All four lanes hold lane 0's bits.
inline bool lanesAgree(Float4 x) { return sameBits(x, Float4(x[0])); }

// The lanes a tail needs agree, so its lane 0 stands for all four.
inline bool tailLanesAgree(Float4 lv, Float4 target, Float4 step, Float4 S, Float4 invS, Float4 high, Float4 low)
{
    return lanesAgree(lv) && lanesAgree(target) && lanesAgree(step) && lanesAgree(S) && lanesAgree(invS)
           && lanesAgree(high) && lanesAgree(low);
}

void fillTail(EnvelopeTail& tail, Float4* out, Float4* gateOut, int32_t* heldFrom, Float4* level,
              Float4* lastOutput, int from, Float4 lv, Float4 target, Float4 step, Float4 S, Float4 invS,
              Float4 high, Float4 low)
{
    tail.out = out;
    tail.gateOut = gateOut;
    tail.heldFrom = heldFrom;
    tail.level = level;
    tail.lastOutput = lastOutput;
    tail.from = from;
    tail.lv = lv[0];
    tail.target = target[0];
    tail.step = step[0];
    tail.S = S[0];
    tail.invS = invS[0];
    tail.high = high[0];
    tail.low = low[0];
    // runReleasing's test
    tail.releaseOnly = allLanes(target == Float4(0.0f)) && allLanes(step == step);
    tail.outTrusted = false;
    tail.gateTrusted = false;
}

// Frames [from, to) of block set to v, unless held (trusted) says they hold it and the ends of
// the range agree; held then describes the block.
void fillHeld(Float4* block, HeldFrames& held, bool trusted, Float4 v, int from, int to)
{
    if (from >= to)
        return;
    const bool sameValue = sameBits(v, held.value) && held.begin < held.end && held.block == block;
    if (trusted && sameValue && held.begin <= from && to <= held.end && sameBits(block[from], v)
        && sameBits(block[to - 1], v))
        return;
    for (int i = from; i < to; ++i)
        block[i] = v;
    if (sameValue && held.begin <= to && from <= held.end)
    {
        held.begin = std::min(held.begin, from);
        held.end = std::max(held.end, to);
    }
    else
    {
        held.value = v;
        held.block = block;
        held.begin = from;
        held.end = to;
    }
}

// Frames [from, to) of block were written one by one: held keeps what they left as it was (a
// single frame that wrote its value again), else what lies past them.
void writtenFrameByFrame(const Float4* block, HeldFrames& held, int from, int to)
{
    if (held.end <= from || to <= held.begin)
        return;
    if (to - from == 1 && sameBits(block[from], held.value))
        return;
    if (held.begin < from)
        held.end = from;
    else
        held.begin = to;
    if (held.begin >= held.end)
        held.forget();
}

float referenceRateOf(const EngineTiming* timing)
{
    return timing->referenceRate > 0.0f ? timing->referenceRate
                                        : static_cast<float>(timing->oversampling) * kReferenceHostRate;
}
} // namespace

// ------------------------------------------------------------------ fitted laws

namespace envelope_laws
{
float convertCoefficient(float v, float rate, float referenceRate)
{
    if (v == 1.0f)
        return v;
    const float m = v * referenceRate / (1.0f - v);
    return m / (m + rate);
}

float decayLawA(float x) { return std::pow(x * 6.776544f + 1.9789066f, -6.9392467f); }

float decayLawB(float x)
{
    const float xc = std::max(x, 0.005f);
    float c;
    if (xc >= 0.6098695f)
    {
        const float q = std::pow(xc, 14.495179f);
        c = 6.12247e-05f - 5.88953e-05f * q / (std::pow(0.61657774f, 14.495179f) + q);
    }
    else
    {
        c = std::pow(xc * 10466.143f + 56.73422f, -1.1728312f);
    }
    return c * 0.55f;
}

float linearAttackSeconds(float a)
{
    const double d = static_cast<double>(a) - 1.027795430763184;
    float t = static_cast<float>(10.20998059514817 * std::exp(-7.8510200529160565 * d * d));
    if (!(t >= 0.002f))
        t = 0.002f;
    return std::min(t, 10.165f);
}

float chargedAttackCoefficient(float a)
{
    if (a >= 0.5980083f)
    {
        const float p = std::pow(a, 11.321307f);
        return 0.0028654495f - 0.0028651862f * p / (std::pow(0.3373629f, 11.321307f) + p);
    }
    return std::pow(a * 142195.44f + 139.23772f, -1.0816332f);
}
} // namespace envelope_laws

// ------------------------------------------------------------------ gate input

void EnvelopeGateInput::readKeyboard(Graph* graph, int gatePort, int triggerPort, int disableNode, Float4& gate,
                                     Float4& trigger)
{
    gate = Float4(0.0f);
    trigger = Float4(0.0f);
    if (graph == nullptr || !graph->isReady())
        return;
    // A graph without the switch parameter has no keyboard at the fixed ports either.
    Node* node = graph->getNode(disableNode);
    Param* disable = node != nullptr ? node->asParam() : nullptr;
    if (disable == nullptr || disable->getMappedValue() != 0.0f)
        return;
    gate = graph->getPort(gatePort)->buffer[0];
    trigger = graph->getPort(triggerPort)->buffer[0];
}

void EnvelopeGateInput::applyLaneMode(int laneMode, int followedLane, Float4& gate, Float4& trigger)
{
    const int k = std::clamp(followedLane, 0, 3);
    for (int i = 0; i < 4; ++i)
    {
        switch (laneMode)
        {
        case 0:
            gate.setLane(i, gate[k]);
            trigger.setLane(i, trigger[k]);
            break;
        case 2:
            if (i != k)
            {
                gate.setLane(i, 0.0f);
                trigger.setLane(i, 0.0f);
            }
            break;
        case 3:
            gate.setLane(i, i == 0 ? gate[k] : 0.0f);
            trigger.setLane(i, i == 0 ? trigger[k] : 0.0f);
            break;
        default: // 1: every lane keeps its own
            break;
        }
    }
}

// ------------------------------------------------------------------ the stage machine

namespace
{
// The stage machine both envelopes run: attack, decay (then sustain), release and the damp a
// hard retrigger inserts, four lanes at once. A policy (AdsrStages, DahdsrStages) adds its
// envelope's own stages and transitions, how the level moves and is shown, and how a restart
// under the continue flag joins the last output. The policy holds the block's constants and,
// in locals, the state: the output blocks could alias the core's members.
struct StageBlock
{
    template <typename Core>
    StageBlock(Core& core, bool scaled, Float4 s)
        : frames(core.timing->blockFrames),
          S(s),
          invS(scaled ? Float4(1.0f) / core.peakScale : Float4(1.0f)),
          T(scaled ? core.attackTarget : Float4(envelope_laws::attackTarget)),
          decayTarget(scaled ? core.peakScale * core.sustainTarget : core.sustainTarget),
          dampDelta(scaled ? core.peakScale * core.dampStep : core.dampStep),
          attackStep(core.attackRate),
          decayStep(core.decayCoef),
          releaseStep(core.releaseCoef),
          high(core.gateHigh),
          low(core.gateLow),
          clampToUnit(!core.continueFromOutput),
          attackCode(Core::attack),
          decayCode(Core::decay),
          releaseCode(Core::release),
          dampCode(Core::damp),
          st(core.stage),
          lv(core.level),
          last(core.lastOutput),
          shown(core.displayPhase),
          releasing(core.releaseStart)
    {
    }

    const int frames;
    const Float4 zero { 0.0f };
    const Float4 one { 1.0f };
    const Float4 threshold { kActivityThreshold };
    const Float4 S, invS, T, decayTarget, dampDelta;
    const Float4 attackStep, decayStep, releaseStep;
    const Float4 high, low;
    const bool clampToUnit;
    const Int4 attackCode, decayCode, releaseCode, dampCode;

    Int4 st;
    Float4 lv;
    Float4 last;
    Float4 shown;
    Int4 releasing;
};

template <typename Stages>
bool renderStages(Stages& s, Float4* out, Float4* phaseOut, Float4* gateOut, EnvelopeTail* handOff)
{
    const int frames = s.frames;
    int i = 0;
    bool repeated = false;
    bool handed = false;
    s.core.heldFrom = frames;
    for (; i < frames; ++i)
    {
        // Every lane decaying or releasing, with no restart pending: no stage can change for
        // the rest of the block, so the short loop below takes over.
        if (phaseOut == nullptr && allLanes(maskOr(asFloat4(s.st == s.decayCode), asFloat4(s.st == s.releaseCode)))
            && !s.restartPending())
            break;

        const auto before = s.snapshot();
        const Float4 lv = s.lv;
        const Float4 attackCandidate = Stages::set == 0 ? lv + s.attackStep : lv + (s.T - lv) * s.attackStep;
        const Float4 dampCandidate = lv - s.dampDelta;
        s.changeStages(attackCandidate, dampCandidate);

        const Float4 inAttack = asFloat4(s.st == s.attackCode);
        const Float4 inDecay = asFloat4(s.st == s.decayCode);
        const Float4 inDamp = asFloat4(s.st == s.dampCode);
        const Float4 decayed = lv + (s.decayTarget - lv) * s.decayStep;
        const Float4 released = lv + (s.zero - lv) * s.releaseStep;
        s.move(select(inAttack, attackCandidate, select(inDecay, decayed, select(inDamp, dampCandidate, released))),
               before);

        const Float4 o = s.output();
        s.last = o;
        out[i] = finished(o, s.clampToUnit);
        if (phaseOut != nullptr)
            phaseOut[i] = s.phase();
        gateOut[i] = select(o >= s.threshold, s.high, s.low);
        s.endFrame();

        // A frame that changed no state is repeated for the rest of the block (the display
        // phase moves on, so not while it is written).
        if (phaseOut == nullptr && s.unchanged(before))
        {
            repeatFrame(out, gateOut, i, frames);
            s.core.heldFrom = i;
            repeated = true;
            break;
        }
    }

    if (!repeated && i < frames)
    {
        // The general frame with the other stages, the transitions and the restarts taken out
        // (none applies): the same operations on the decaying and releasing lanes. Per lane the
        // decay is lv + (target - lv) step and the release lv + (0 - lv) step: one expression
        // with the lane's target and step.
        const Float4 inDecay = asFloat4(s.st == s.decayCode);
        const Float4 target = select(inDecay, s.decayTarget, s.zero);
        const Float4 step = select(inDecay, s.decayStep, s.releaseStep);
        s.beginTail(target, step);
        handed = handOff != nullptr && s.canHandOff(target, step);
        if (handed)
        {
            fillTail(*handOff, out, gateOut, &s.core.heldFrom, &s.core.level, &s.core.lastOutput, i, s.lv, target,
                     step, s.tailS(), s.tailInvS(), s.high, s.low);
            handOff->outHeld = &s.core.heldOut;
            handOff->gateHeld = &s.core.heldGate;
            // The frames before the tail were written one by one.
            s.core.heldOut.writtenUpTo(i);
            s.core.heldGate.writtenUpTo(i);
        }
        const auto run = [&](auto releaseOnly) {
            for (; i < frames; ++i)
            {
                const auto before = s.tailSnapshot();
                s.tailMove(releaseOnly ? releasedLevel(s.lv, step) : s.lv + (target - s.lv) * step);
                const Float4 o = s.tailOutput();
                s.last = o;
                out[i] = finished(o, s.clampToUnit);
                gateOut[i] = select(o >= s.threshold, s.high, s.low);
                s.tailEndFrame();
                if (s.tailUnchanged(before))
                {
                    repeatFrame(out, gateOut, i, frames);
                    s.core.heldFrom = i;
                    break;
                }
            }
        };
        if (!handed)
            runReleasing(target, step, run);
    }

    if (!handed)
    {
        s.core.heldOut.forget();
        s.core.heldGate.forget();
    }
    s.store();
    return handed;
}

// The four-stage envelope. Its level stays within [0, T]; the scaled set shapes the attack from
// the level and output at gate-on, and under the continue flag a restart (a release, or the
// attack reaching its peak) continues from the last output.
template <int curveSet>
struct AdsrStages : StageBlock
{
    static constexpr int set = curveSet;
    static constexpr bool scaled = set == 2;

    explicit AdsrStages(EnvelopeCore& c)
        : StageBlock(c, scaled, scaled ? c.peakScale : Float4(1.0f)),
          core(c),
          fromLevel(c.startLevel),
          fromOutput(c.startOutput),
          continueBranch(scaled && c.continueFromOutput)
    {
    }

    EnvelopeCore& core;
    const Float4 fromLevel, fromOutput;
    const bool continueBranch;
    Float4 previousA { 0.0f }, previousD { 0.0f }, previousR { 0.0f };
    bool unclamped = false;

    struct Before
    {
        Int4 st;
        Float4 lv;
        Int4 releasing;
    };
    Before snapshot() const { return { st, lv, releasing }; }
    bool restartPending() const { return continueBranch && anyLane(laneIs(releasing, 1)); }

    void changeStages(Float4 attackCandidate, Float4 dampCandidate)
    {
        const Float4 toDecay = maskAnd(asFloat4(st == attackCode), attackCandidate > S);
        const Float4 toAttack = maskAnd(asFloat4(st == dampCode), dampCandidate < threshold);
        st = selectInt(toDecay, decayCode, st);
        st = selectInt(toAttack, attackCode, st);
    }

    void move(Float4 next, const Before& before)
    {
        if (continueBranch)
        {
            const Float4 inDecay = asFloat4(st == decayCode);
            const Float4 restart = maskOr(laneIs(releasing, 1), maskAnd(asFloat4(before.st == attackCode), inDecay));
            if (anyLane(restart))
            {
                // Inverse of the output shaping, so the stage continues from the last output.
                const Float4 y = last * invS;
                const Float4 v = 1.7777778f - 1.3333334f * y;
                const Float4 root = select(v > zero, reciprocal(reciprocalSqrt(v)), zero); // rsqrt(0) is inf
                const Float4 derived = select(y > zero, S * (1.3333334f - root) * Float4(1.0f / 0.6666667f), zero);
                next = select(restart, derived, next);
            }
        }
        lv = clamp(next, zero, T);
    }

    Float4 output() const
    {
        if (!scaled)
            return envelope_laws::shape(lv);
        const Float4 inAttack = asFloat4(st == attackCode);
        const Float4 inDamp = asFloat4(st == dampCode);
        const Float4 w = select(inAttack, lv - fromLevel, select(inDamp, lv, lv * invS));
        const Float4 s = envelope_laws::shape(w);
        return select(inAttack, s + fromOutput, select(inDamp, s, S * s));
    }

    Float4 phase()
    {
        const Float4 inAttack = asFloat4(st == attackCode);
        const Float4 inDecay = asFloat4(st == decayCode);
        const Float4 inDamp = asFloat4(st == dampCode);
        const Float4 u = shown;
        Float4 A = u + 0.33f * attackStep;
        Float4 D = u + (0.66f - u) * decayStep;
        Float4 R = u + (1.0f - u) * releaseStep;
        A = select(A == previousA, Float4(0.33f), A);
        D = select(D == previousD, Float4(0.66f), D);
        R = select(R == previousR, Float4(1.0f), R);
        previousA = A;
        previousD = D;
        previousR = R;
        Float4 F = select(inAttack, A, select(inDecay, D, select(inDamp, zero, R)));
        F = clamp(F, zero, Float4(1.0f));
        shown = F;
        return F * (1.3333334f - F * 0.33333334f);
    }

    void endFrame()
    {
        if (scaled)
            releasing = Int4(0);
    }

    bool unchanged(const Before& before) const
    {
        return sameBits(lv, before.lv) && sameLanes(st, before.st) && (!scaled || sameLanes(before.releasing, Int4(0)));
    }

    void beginTail(Float4 target, Float4 step)
    {
        // The clamp to [0, T] never acts while the level and the target lie in [0, T) with a
        // margin of a few units in the last place and the step in [0, 1]: each move then lands
        // between the level and the target, up to one rounding.
        const Float4 limit = T * Float4(1.0f - 0x1p-20f);
        unclamped = allLanes(limit < Float4(3.0e38f)) && allLanes(maskAnd(lv >= zero, lv <= limit))
                    && allLanes(maskAnd(target >= zero, target <= limit))
                    && allLanes(maskAnd(step >= zero, step <= Float4(1.0f)));
        if (scaled)
            releasing = Int4(0);
    }
    // Unclamped, the tail's level (a number in [0, T)) and output are what EnvelopeTail says;
    // shape(lv) of the unscaled sets is 1 shape(lv 1) with the same bits.
    bool canHandOff(Float4 target, Float4 step) const
    {
        return unclamped && clampToUnit && tailLanesAgree(lv, target, step, S, invS, high, low);
    }
    Float4 tailS() const { return S; }
    Float4 tailInvS() const { return invS; }

    Float4 tailSnapshot() const { return lv; }
    void tailMove(Float4 moved) { lv = unclamped ? moved : clamp(moved, zero, T); }
    Float4 tailOutput() const { return scaled ? S * envelope_laws::shape(lv * invS) : envelope_laws::shape(lv); }
    void tailEndFrame() {}
    bool tailUnchanged(Float4 levelBefore) const { return sameBits(lv, levelBefore); }

    void store()
    {
        core.stage = st;
        core.level = lv;
        core.lastOutput = last;
        core.displayPhase = shown;
        core.releaseStart = releasing;
    }
};

// The six-stage envelope: a delay before the attack and a hold after it, counted in
// oversampled frames, in which the level rests. The scaled set lifts the attack by the peak
// scale; under the continue flag the gate-on and release pulses offset the attack and release
// by the jump they would make from the last output.
template <int curveSet>
struct DahdsrStages : StageBlock
{
    static constexpr int set = curveSet;
    static constexpr bool scaled = set == 2;

    explicit DahdsrStages(DahdsrCore& c)
        : StageBlock(c, scaled, c.peakScale),
          core(c),
          delayLength(c.delaySamples),
          holdLength(c.holdSamples),
          delayShown(c.delayPhaseStep),
          holdShown(c.holdPhaseStep),
          counterStep(c.counterStep),
          counterHold(c.counterHold),
          noDelay(delayLength == zero),
          noHold(holdLength == zero),
          continueFromOutput(c.continueFromOutput),
          delayCode(DahdsrCore::delay),
          holdCode(DahdsrCore::hold),
          delayCount(c.delayCounter),
          holdCount(c.holdCounter),
          attackShift(c.attackOffset),
          releaseShift(c.releaseOffset),
          gateOn(c.gateOnPulse)
    {
    }

    DahdsrCore& core;
    const Float4 delayLength, holdLength;
    const Float4 delayShown, holdShown;
    const Float4 counterStep, counterHold;
    const Float4 noDelay, noHold;
    const bool continueFromOutput;
    const Int4 delayCode, holdCode;
    Float4 delayCount, holdCount;
    Float4 attackShift, releaseShift;
    Int4 gateOn;
    Float4 tailInRelease { 0.0f };

    struct Before
    {
        Int4 st;
        Float4 lv, delayCount, holdCount, attackShift, releaseShift;
        Int4 pulses;
    };
    Before snapshot() const { return { st, lv, delayCount, holdCount, attackShift, releaseShift, gateOn | releasing }; }
    bool restartPending() const { return !sameLanes(gateOn | releasing, Int4(0)); }

    void changeStages(Float4 attackCandidate, Float4 dampCandidate)
    {
        // Applied in order, so zero-length delay and hold stages pass within one frame.
        st = selectInt(maskAnd(asFloat4(st == delayCode), maskOr(noDelay, delayCount >= delayLength)), attackCode, st);
        st = selectInt(maskAnd(asFloat4(st == attackCode), attackCandidate > S), holdCode, st);
        st = selectInt(maskAnd(asFloat4(st == holdCode), maskOr(noHold, holdCount >= holdLength)), decayCode, st);
        st = selectInt(maskAnd(asFloat4(st == dampCode), dampCandidate < threshold), delayCode, st);
    }

    void move(Float4 next, const Before&)
    {
        lv = select(maskOr(asFloat4(st == delayCode), asFloat4(st == holdCode)), lv, next);
    }

    Float4 output()
    {
        if (!scaled)
            return envelope_laws::shape(lv);
        const Float4 inAttack = asFloat4(st == attackCode);
        const Float4 inRelease = asFloat4(st == releaseCode);
        const Float4 decaying = maskOr(asFloat4(st == decayCode), inRelease);
        const Float4 lift = S - one;
        const Float4 w = select(decaying, lv * invS, select(inAttack, lv - lift, lv));
        const Float4 s = envelope_laws::shape(w);
        Float4 o = select(decaying, S * s, select(inAttack, lift + s, s));
        if (continueFromOutput)
        {
            const Float4 pulseOn = laneIs(gateOn, 1);
            const Float4 pulseOff = laneIs(releasing, 1);
            attackShift = select(pulseOn, last - o, select(pulseOff, zero, attackShift));
            releaseShift = select(pulseOff, last - o, select(pulseOn, zero, releaseShift));
            o += maskAnd(inRelease, releaseShift);
            o += maskAnd(inAttack, attackShift);
        }
        else
        {
            attackShift = zero;
            releaseShift = zero;
        }
        return o;
    }

    Float4 phase()
    {
        const Float4 inDelay = asFloat4(st == delayCode);
        const Float4 inAttack = asFloat4(st == attackCode);
        const Float4 inHold = asFloat4(st == holdCode);
        const Float4 inDecay = asFloat4(st == decayCode);
        const Float4 inRelease = asFloat4(st == releaseCode);
        const Float4 u = shown;
        const Float4 delayPhase = min(delayShown * delayCount, Float4(0.2f));
        Float4 A = u + 0.2f * attackStep;
        const Float4 holdPhase = min(0.4f + holdShown * holdCount, Float4(0.6f));
        Float4 D = u + (0.8f - u) * decayStep;
        Float4 R = u + (one - u) * releaseStep;
        A = select(A == zero, Float4(0.4f), A);
        D = select(D == zero, Float4(0.8f), D);
        R = select(R == zero, one, R);
        const Float4 later = select(inHold, holdPhase, select(inDecay, D, select(inRelease, R, zero)));
        Float4 F = select(inDelay, delayPhase, select(inAttack, A, later));
        F = clamp(F, zero, one);
        shown = F;
        return F;
    }

    void endFrame()
    {
        delayCount += select(asFloat4(st == delayCode), counterStep, counterHold);
        holdCount += select(asFloat4(st == holdCode), counterStep, counterHold);
        gateOn = Int4(0);
        releasing = Int4(0);
    }

    bool unchanged(const Before& before) const
    {
        return sameLanes(st, before.st) && sameBits(lv, before.lv) && sameBits(delayCount, before.delayCount)
               && sameBits(holdCount, before.holdCount) && sameBits(attackShift, before.attackShift)
               && sameBits(releaseShift, before.releaseShift) && sameLanes(before.pulses, Int4(0));
    }

    void beginTail(Float4, Float4) { tailInRelease = asFloat4(st == releaseCode); }
    // Unscaled, with counters that adding counterHold leaves as they are and a level that is a
    // number, the tail is what EnvelopeTail says with S = 1 (shape(lv) = 1 shape(lv 1)).
    bool canHandOff(Float4 target, Float4 step) const
    {
        return !scaled && clampToUnit && allLanes(lv == lv) && sameBits(delayCount + counterHold, delayCount)
               && sameBits(holdCount + counterHold, holdCount) && tailLanesAgree(lv, target, step, one, one, high, low);
    }
    Float4 tailS() const { return one; }
    Float4 tailInvS() const { return one; }

    struct TailBefore
    {
        Float4 lv, delayCount, holdCount;
    };
    TailBefore tailSnapshot() const { return { lv, delayCount, holdCount }; }
    void tailMove(Float4 moved) { lv = moved; }
    Float4 tailOutput()
    {
        if (!scaled)
            return envelope_laws::shape(lv);
        Float4 o = S * envelope_laws::shape(lv * invS);
        if (continueFromOutput)
        {
            // Adding the masked shifts also turns a -0 into 0, as the general frame does.
            const Float4 noLanes(0.0f);
            o += maskAnd(tailInRelease, releaseShift);
            o += maskAnd(noLanes, attackShift);
        }
        else
        {
            attackShift = zero;
            releaseShift = zero;
        }
        return o;
    }
    void tailEndFrame()
    {
        delayCount += counterHold;
        holdCount += counterHold;
    }
    bool tailUnchanged(const TailBefore& before) const
    {
        return sameBits(lv, before.lv) && sameBits(delayCount, before.delayCount)
               && sameBits(holdCount, before.holdCount);
    }

    void store()
    {
        core.stage = st;
        core.level = lv;
        core.lastOutput = last;
        core.displayPhase = shown;
        core.delayCounter = delayCount;
        core.holdCounter = holdCount;
        core.attackOffset = attackShift;
        core.releaseOffset = releaseShift;
        core.gateOnPulse = gateOn;
        core.releaseStart = releasing;
    }
};
} // namespace

// ------------------------------------------------------------------ EnvelopeCore

EnvelopeCore::EnvelopeCore(const EngineTiming* t) : timing(t) {}

void EnvelopeCore::resetRetriggerFrame()
{
    // Under the continue flag too: legato mode 2 then differs only by the skipped output
    // clamp and the continue branch, and the output stays within its documented range.
    peakScale = Float4(1.0f);
    attackTarget = Float4(envelope_laws::attackTarget);
    startLevel = Float4(0.0f);
    startOutput = Float4(0.0f);
}

void EnvelopeCore::setParameters(float attackKnob, float decayKnob, float sustain, float releaseKnob)
{
    using namespace envelope_laws;
    const float rate = timing->oversampledRate;
    const float reference = referenceRateOf(timing);
    if (parameterInputs.same({ static_cast<float>(curveSet), rate, reference, attackKnob, decayKnob, sustain,
                               releaseKnob, dampKnob }))
        return;
    auto conv = [&](float v) { return convertCoefficient(v, rate, reference); };

    switch (curveSet)
    {
    case 0:
        attackRate = Float4((1.0f / rate) / linearAttackSeconds(attackKnob));
        decayCoef = Float4(conv(decayLawA(decayKnob)));
        releaseCoef = Float4(conv(decayLawA(releaseKnob)));
        dampStep = Float4(conv(decayLawA(0.0f)));
        break;
    case 1:
        attackRate = Float4(conv(chargedAttackCoefficient(attackKnob)));
        decayCoef = Float4(conv(decayLawB(decayKnob)));
        releaseCoef = Float4(conv(decayLawB(releaseKnob)));
        dampStep = Float4(conv(decayLawB(0.0f)));
        break;
    default:
        attackRate = Float4(conv(chargedAttackCoefficient(attackKnob)));
        decayCoef = Float4(conv(decayLawA(decayKnob)));
        releaseCoef = Float4(conv(decayLawA(releaseKnob)));
        dampStep = Float4(conv(decayLawA(dampKnob)));
        break;
    }
    sustainTarget = Float4(sustain * 0.99f);
}

void EnvelopeCore::render(Float4* out, Float4* phaseOut, Float4* gateOut)
{
    envelope_laws::dispatchCurveSet(curveSet, [&](auto set) { renderSet<set()>(out, phaseOut, gateOut, nullptr); });
}

bool EnvelopeCore::renderOrHandOff(Float4* out, Float4* phaseOut, Float4* gateOut, EnvelopeTail& tail)
{
    bool handed = false;
    envelope_laws::dispatchCurveSet(curveSet,
                                    [&](auto set) { handed = renderSet<set()>(out, phaseOut, gateOut, &tail); });
    return handed;
}

template <int set>
bool EnvelopeCore::renderSet(Float4* out, Float4* phaseOut, Float4* gateOut, EnvelopeTail* handOff)
{
    AdsrStages<set> stages(*this);
    return renderStages(stages, out, phaseOut, gateOut, handOff);
}

template bool EnvelopeCore::renderSet<0>(Float4*, Float4*, Float4*, EnvelopeTail*);
template bool EnvelopeCore::renderSet<1>(Float4*, Float4*, Float4*, EnvelopeTail*);
template bool EnvelopeCore::renderSet<2>(Float4*, Float4*, Float4*, EnvelopeTail*);

// ------------------------------------------------------------------ EnvelopeNodeShell

template <typename Derived, typename Core>
EnvelopeNodeShell<Derived, Core>::EnvelopeNodeShell(Graph* graph, const char* nodeName, int first, int mode,
                                                     bool layerFlag)
    : Node(graph, nodeName, -1), core(timing), firstPort(first), laneMode(mode), useLegatoAux(layerFlag)
{
    // The knobs, the gate and the trigger are read at frame 0 of the block (readFrame).
    readsInputsByFrame = 1;
}

template <typename Derived, typename Core>
void EnvelopeNodeShell<Derived, Core>::process()
{
    if (group != nullptr)
    {
        if (ledGroup != nullptr)
        {
            ledGroup->process();
            return;
        }
        if (group->takeRenderedAhead(*this))
            return;
    }
    if (beginBlock())
    {
        Port* out = getPort(firstPort + Derived::pOut);
        core.render(out->buffer, graph->phaseTracking ? out->phase : nullptr,
                    getPort(firstPort + Derived::gateOut)->buffer);
    }
    endBlock();
}

template <typename Derived, typename Core>
bool EnvelopeNodeShell<Derived, Core>::renderBlock(EnvelopeTail& tail)
{
    Port* out = getPort(firstPort + Derived::pOut);
    Port* gates = getPort(firstPort + Derived::gateOut);
    if (!core.renderOrHandOff(out->buffer, graph->phaseTracking ? out->phase : nullptr, gates->buffer, tail))
        return false;
    // A block of its own that nothing else fills holds what the tail filled it with before.
    tail.outTrusted = out->isSourceless() && !out->sharesOutputBlock();
    tail.gateTrusted = gates->isSourceless() && !gates->sharesOutputBlock();
    return true;
}

template <typename Derived, typename Core>
void EnvelopeNodeShell<Derived, Core>::endBlock()
{
    requests.publish(getPort(firstPort + Derived::gateOut)->buffer[0], releasesSeen);
}

template <typename Derived, typename Core>
bool EnvelopeNodeShell<Derived, Core>::beginBlock()
{
    auto& self = static_cast<Derived&>(*this);
    Port* out = getPort(firstPort + Derived::pOut);
    Port* gates = getPort(firstPort + Derived::gateOut);
    releasesSeen = requests.take(core);

    if (graph->isIdleSkipActive() && !out->hasDestinations() && !gates->hasDestinations())
    {
        out->clear();
        gates->clear();
        core.heldOut.forget();
        core.heldGate.forget();
        core.heldFrom = 0;
        previousGate = Float4(0.0f);
        return false;
    }

    self.readKnobs();

    Float4 G, T;
    EnvelopeGateInput::readKeyboard(graph, keyboardGatePort, keyboardTriggerPort, keyboardDisableNode, G, T);
    Float4 frame;
    G += *getPort(firstPort + Derived::gate)->readFrame(frame);
    T += *getPort(firstPort + Derived::trigger)->readFrame(frame);
    EnvelopeGateInput::applyLaneMode(laneMode, followedLane.load(std::memory_order_relaxed), G, T);

    const bool legato = useLegatoAux ? graph->isLegatoAux() : graph->isLegato();
    for (int i = 0; i < 4; ++i)
    {
        if (!legato && T[i] != 0.0f)
            self.retriggerLane(i);
        else if (G[i] == 1.0f && G[i] != previousGate[i])
            self.gateOnLane(i);
        else if (G[i] == 0.0f && laneOf(core.stage, i) != Core::release)
            self.releaseLane(i);
    }
    previousGate = G;

    savePhaseTail(out, timing);
    return true;
}

// ------------------------------------------------------------------ ADSRNode

ADSRNode::ADSRNode(Graph* graph, const char* nodeName, int, int first, int, int, int, int mode, bool layerFlag)
    : EnvelopeNodeShell(graph, nodeName, first, mode, layerFlag)
{
    core.curveSet = envelope_laws::scaledAttack;
    initPorts(firstPort, portTable);
}

void ADSRNode::readKnobs()
{
    const float attackKnob = knobAtLeastZero(firstLane(getPort(firstPort + att)));
    const float decayKnob = knobAtLeastZero(firstLane(getPort(firstPort + dec)));
    const float sustain = firstLane(getPort(firstPort + sus));
    const float releaseKnob = knobAtLeastZero(firstLane(getPort(firstPort + rel)));
    core.setParameters(attackKnob, decayKnob, sustain, releaseKnob);
}

void ADSRNode::releaseLane(int lane)
{
    setLane(core.stage, lane, EnvelopeCore::release);
    setLane(core.releaseStart, lane, 1);
}

bool ADSRNode::gateOnLane(int lane)
{
    setLane(core.stage, lane, EnvelopeCore::attack);
    core.displayPhase.setLane(lane, 0.0f);
    core.resetRetriggerFrame();
    return core.continueFromOutput;
}

void ADSRNode::retriggerLane(int lane)
{
    setLane(core.stage, lane, EnvelopeCore::damp);
    core.resetRetriggerFrame();
}

// ------------------------------------------------------------------ DahdsrCore

DahdsrCore::DahdsrCore(const EngineTiming* t) : timing(t) {}

void DahdsrCore::setParameters(Float4 delayKnob, Float4 attackKnob, Float4 holdKnob, Float4 decayKnob,
                               Float4 sustain, Float4 releaseKnob)
{
    using namespace envelope_laws;
    const float rate = timing->oversampledRate;
    const float reference = referenceRateOf(timing);
    const float framesPerSecond = static_cast<float>(timing->oversampling) * timing->sampleRate;
    std::array<float, 29> inputs { static_cast<float>(curveSet), rate, reference, framesPerSecond, timeScale };
    for (int lane = 0; lane < 4; ++lane)
    {
        const float knobs[] = { delayKnob[lane], attackKnob[lane], holdKnob[lane], decayKnob[lane], sustain[lane],
                                releaseKnob[lane] };
        std::copy(std::begin(knobs), std::end(knobs), inputs.begin() + 5 + 6 * lane);
    }
    if (parameterInputs.same(inputs))
        return;
    auto conv = [&](float v) { return convertCoefficient(v, rate, reference); };

    for (int lane = 0; lane < 4; ++lane)
    {
        float a, d, r, damp;
        switch (curveSet)
        {
        case 0:
            a = (1.0f / rate) / linearAttackSeconds(attackKnob[lane]);
            d = conv(decayLawA(decayKnob[lane]));
            r = conv(decayLawA(releaseKnob[lane]));
            damp = conv(decayLawB(0.0f));
            break;
        case 1:
            a = conv(chargedAttackCoefficient(attackKnob[lane]));
            d = conv(decayLawB(decayKnob[lane]));
            r = conv(decayLawB(releaseKnob[lane]));
            damp = conv(decayLawB(0.0f));
            break;
        default:
            a = conv(chargedAttackCoefficient(attackKnob[lane]));
            d = conv(decayLawA(decayKnob[lane]));
            r = conv(decayLawA(releaseKnob[lane]));
            damp = conv(decayLawA(0.0f));
            break;
        }
        attackRate.setLane(lane, a);
        decayCoef.setLane(lane, d);
        releaseCoef.setLane(lane, r);
        dampStep.setLane(lane, damp);
        sustainTarget.setLane(lane, sustain[lane] * 0.99f);

        const float delaySeconds = knobCurve(delayKnob[lane]) * timeScale;
        const float holdSeconds = knobCurve(holdKnob[lane]) * timeScale;
        const float delayFrames = framesPerSecond * delaySeconds;
        const float holdFrames = framesPerSecond * holdSeconds;
        delayTime.setLane(lane, delaySeconds);
        holdTime.setLane(lane, holdSeconds);
        delaySamples.setLane(lane, delayFrames);
        holdSamples.setLane(lane, holdFrames);
        // A zero-length stage is left in the frame it is entered; its step is never used.
        delayPhaseStep.setLane(lane, delayFrames > 0.0f ? 0.2f / delayFrames : 0.0f);
        holdPhaseStep.setLane(lane, holdFrames > 0.0f ? 0.2f / holdFrames : 0.0f);
    }
}

void DahdsrCore::render(Float4* out, Float4* phaseOut, Float4* gateOut)
{
    envelope_laws::dispatchCurveSet(curveSet, [&](auto set) { renderSet<set()>(out, phaseOut, gateOut, nullptr); });
}

bool DahdsrCore::renderOrHandOff(Float4* out, Float4* phaseOut, Float4* gateOut, EnvelopeTail& tail)
{
    bool handed = false;
    envelope_laws::dispatchCurveSet(curveSet,
                                    [&](auto set) { handed = renderSet<set()>(out, phaseOut, gateOut, &tail); });
    return handed;
}

template <int set>
bool DahdsrCore::renderSet(Float4* out, Float4* phaseOut, Float4* gateOut, EnvelopeTail* handOff)
{
    DahdsrStages<set> stages(*this);
    return renderStages(stages, out, phaseOut, gateOut, handOff);
}

template bool DahdsrCore::renderSet<0>(Float4*, Float4*, Float4*, EnvelopeTail*);
template bool DahdsrCore::renderSet<1>(Float4*, Float4*, Float4*, EnvelopeTail*);
template bool DahdsrCore::renderSet<2>(Float4*, Float4*, Float4*, EnvelopeTail*);

// ------------------------------------------------------------------ DAHDSRNode

DAHDSRNode::DAHDSRNode(Graph* graph, const char* nodeName, int, int first, int, int, int, float, float, int mode,
                       bool layerFlag)
    : EnvelopeNodeShell(graph, nodeName, first, mode, layerFlag)
{
    core.curveSet = envelope_laws::chargedAttack;
    core.timeScale = 2.0f;
    initPorts(firstPort, portTable);
}

void DAHDSRNode::readKnobs()
{
    const Float4 delayKnob(knobAtLeastZero(firstLane(getPort(firstPort + del))));
    const Float4 attackKnob(knobAtLeastZero(firstLane(getPort(firstPort + att))));
    const Float4 holdKnob(knobAtLeastZero(firstLane(getPort(firstPort + hol))));
    const Float4 decayKnob(knobAtLeastZero(firstLane(getPort(firstPort + dec))));
    const Float4 releaseKnob(knobAtLeastZero(firstLane(getPort(firstPort + rel))));
    const Float4 sustain(firstLane(getPort(firstPort + sus)));
    core.setParameters(delayKnob, attackKnob, holdKnob, decayKnob, sustain, releaseKnob);
}

void DAHDSRNode::releaseLane(int lane)
{
    setLane(core.stage, lane, DahdsrCore::release);
    setLane(core.releaseStart, lane, 1);
}

void DAHDSRNode::gateOnLane(int lane)
{
    setLane(core.stage, lane, DahdsrCore::delay);
    core.displayPhase.setLane(lane, 0.0f);
    core.delayCounter.setLane(lane, 0.0f);
    core.holdCounter.setLane(lane, 0.0f);
    setLane(core.gateOnPulse, lane, 1);
    core.peakScale = Float4(1.0f);
    core.attackTarget = Float4(envelope_laws::attackTarget);
}

void DAHDSRNode::retriggerLane(int lane)
{
    setLane(core.stage, lane, DahdsrCore::damp);
    core.delayCounter.setLane(lane, 0.0f);
    core.holdCounter.setLane(lane, 0.0f);
    core.peakScale = Float4(1.0f);
    core.attackTarget = Float4(envelope_laws::attackTarget);
}


// ------------------------------------------------------------------ tails side by side

namespace
{
// Lane k of x in all four lanes (pshufd: one instruction, its source left as it is).
template <int k>
inline Float4 broadcastLane(Float4 x)
{
    return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(x.v), _MM_SHUFFLE(k, k, k, k)));
}

template <int v, int k, int count>
inline void storeLane(Float4* const* out, int i, Float4 f)
{
    if constexpr (4 * v + k < count)
        out[4 * v + k][i] = broadcastLane<k>(f);
}

// Runs `count` tails, lanes[0 .. count) (lane k of vector v is lanes[4 v + k]; the lanes past
// count repeat lanes[0] and are not written), from frame `from` up to `end`, or up to and
// including the first frame at which some level stops moving, whose lanes `stopped` then
// marks, or at which some gate differs from the run's first. Each lane takes the operations of
// the single envelope's loop. Only out is written: each lane's firstGate and lastGate say what
// its gate_out holds over the run. moves: which moves the lanes take (TailMoves).
enum TailMoves
{
    mixedMoves,
    decaysOnly,
    releasesOnly,
};

template <int count, int moves>
int runTailLanes(EnvelopeTail* const* lanes, int from, int end, uint32_t& stopped)
{
    constexpr int vectors = (count + 3) / 4;
    Float4 lv[vectors], last[vectors], target[vectors], step[vectors], S[vectors], invS[vectors], high[vectors],
        low[vectors], releaseOnly[vectors], firstAbove[vectors], above[vectors];
    Float4* out[count];
    const auto lanesOf = [&](int v, auto field) {
        return Float4(_mm_setr_ps(field(*lanes[4 * v]), field(*lanes[4 * v + 1]), field(*lanes[4 * v + 2]),
                                  field(*lanes[4 * v + 3])));
    };
    for (int v = 0; v < vectors; ++v)
    {
        lv[v] = lanesOf(v, [](const EnvelopeTail& t) { return t.lv; });
        target[v] = lanesOf(v, [](const EnvelopeTail& t) { return t.target; });
        step[v] = lanesOf(v, [](const EnvelopeTail& t) { return t.step; });
        S[v] = lanesOf(v, [](const EnvelopeTail& t) { return t.S; });
        invS[v] = lanesOf(v, [](const EnvelopeTail& t) { return t.invS; });
        high[v] = lanesOf(v, [](const EnvelopeTail& t) { return t.high; });
        low[v] = lanesOf(v, [](const EnvelopeTail& t) { return t.low; });
        releaseOnly[v] = lanesOf(v, [](const EnvelopeTail& t) { return t.releaseOnly ? 1.0f : 0.0f; }) != Float4(0.0f);
        firstAbove[v] = Float4(0.0f);
    }
    for (int j = 0; j < count; ++j)
        out[j] = lanes[j]->out;
    const Float4 zero(0.0f), one(1.0f), threshold(kActivityThreshold), scale(envelope_laws::outputScale);

    // A frame of vector v: the level moves on and the output is written; returns the output.
    const auto frame = [&](int v, int i) {
        if constexpr (moves == releasesOnly)
            lv[v] = releasedLevel(lv[v], step[v]);
        else if constexpr (moves == decaysOnly)
            lv[v] = lv[v] + (target[v] - lv[v]) * step[v];
        else
            lv[v] = select(releaseOnly[v], releasedLevel(lv[v], step[v]), lv[v] + (target[v] - lv[v]) * step[v]);
        const Float4 o = S[v] * envelope_laws::shape(lv[v] * invS[v]);
        const Float4 f = clamp(o, zero, one) * scale;
        if (v == 0)
        {
            storeLane<0, 0, count>(out, i, f);
            storeLane<0, 1, count>(out, i, f);
            storeLane<0, 2, count>(out, i, f);
            storeLane<0, 3, count>(out, i, f);
        }
        else
        {
            storeLane<1, 0, count>(out, i, f);
            storeLane<1, 1, count>(out, i, f);
            storeLane<1, 2, count>(out, i, f);
            storeLane<1, 3, count>(out, i, f);
        }
        return o;
    };
    const auto stoppedBits = [&](int v, Float4 levelBefore) {
        return uint32_t(laneBits(asFloat4(asInt4(lv[v]) == asInt4(levelBefore)))) << (4 * v);
    };

    uint32_t held = 0, flipped = 0;
    int i = from;
    if (i < end)
    {
        for (int v = 0; v < vectors; ++v)
        {
            const Float4 levelBefore = lv[v];
            firstAbove[v] = frame(v, i) >= threshold;
            held |= stoppedBits(v, levelBefore);
        }
        ++i;
    }
    for (; i < end && (held | flipped) == 0; ++i)
    {
        for (int v = 0; v < vectors; ++v)
        {
            const Float4 levelBefore = lv[v];
            const Float4 o = frame(v, i);
            held |= stoppedBits(v, levelBefore);
            flipped |= uint32_t(laneBits((o >= threshold) ^ firstAbove[v]));
        }
    }
    // The last frame's output again (the same operations on the same level).
    for (int v = 0; v < vectors; ++v)
    {
        last[v] = S[v] * envelope_laws::shape(lv[v] * invS[v]);
        above[v] = last[v] >= threshold;
    }
    for (int j = 0; j < count; ++j)
    {
        const int v = j / 4, k = j % 4;
        lanes[j]->lv = lv[v][k];
        if (i > from)
        {
            lanes[j]->last = last[v][k];
            lanes[j]->firstGate = select(firstAbove[v], high[v], low[v])[k];
            lanes[j]->lastGate = select(above[v], high[v], low[v])[k];
        }
    }
    stopped = held;
    return i;
}
} // namespace

void renderEnvelopeTails(EnvelopeTail* tails, int count, int frames)
{
    count = std::clamp(count, 0, 8);
    bool live[8] = {};
    bool ran[8] = {};
    for (int t = 0; t < count; ++t)
        live[t] = tails[t].from < frames;
    for (;;)
    {
        // The live tails that start first run on their own until the next one starts.
        int start = frames;
        for (int t = 0; t < count; ++t)
            if (live[t])
                start = std::min(start, tails[t].from);
        if (start >= frames)
            break;
        int end = frames;
        EnvelopeTail* lanes[8];
        int members[8];
        int n = 0;
        for (int t = 0; t < count; ++t)
        {
            if (!live[t])
                continue;
            if (tails[t].from == start)
            {
                members[n] = t;
                lanes[n++] = &tails[t];
            }
            else
            {
                end = std::min(end, tails[t].from);
            }
        }
        for (int j = n; j < 8; ++j)
            lanes[j] = lanes[0]; // computed beside the others, never written
        int releases = 0;
        for (int j = 0; j < n; ++j)
            releases += lanes[j]->releaseOnly ? 1 : 0;
        uint32_t stopped = 0;
        int next = start;
        const auto run = [&](auto moves) {
            constexpr int m = decltype(moves)::value;
            switch (n)
            {
            case 1: next = runTailLanes<1, m>(lanes, start, end, stopped); break;
            case 2: next = runTailLanes<2, m>(lanes, start, end, stopped); break;
            case 3: next = runTailLanes<3, m>(lanes, start, end, stopped); break;
            case 4: next = runTailLanes<4, m>(lanes, start, end, stopped); break;
            case 5: next = runTailLanes<5, m>(lanes, start, end, stopped); break;
            case 6: next = runTailLanes<6, m>(lanes, start, end, stopped); break;
            case 7: next = runTailLanes<7, m>(lanes, start, end, stopped); break;
            default: next = runTailLanes<8, m>(lanes, start, end, stopped); break;
            }
        };
        // The padding lanes copy lanes[0], so they take its move.
        if (releases == n)
            run(std::integral_constant<int, releasesOnly>());
        else if (releases == 0)
            run(std::integral_constant<int, decaysOnly>());
        else
            run(std::integral_constant<int, mixedMoves>());
        for (int j = 0; j < n; ++j)
        {
            EnvelopeTail& tail = tails[members[j]];
            ran[members[j]] = true;
            tail.from = next;
            const int lastFrame = next - 1;
            writtenFrameByFrame(tail.out, *tail.outHeld, start, next);
            fillHeld(tail.gateOut, *tail.gateHeld, tail.gateTrusted, Float4(tail.firstGate), start, lastFrame);
            fillHeld(tail.gateOut, *tail.gateHeld, tail.gateTrusted, Float4(tail.lastGate), lastFrame, next);
            if ((stopped >> j) & 1u)
            {
                // Nothing moves any more: the rest of the block repeats the last frame.
                fillHeld(tail.out, *tail.outHeld, tail.outTrusted, tail.out[lastFrame], next, frames);
                fillHeld(tail.gateOut, *tail.gateHeld, tail.gateTrusted, Float4(tail.lastGate), next, frames);
                *tail.heldFrom = lastFrame;
                live[members[j]] = false;
            }
            else if (next >= frames)
            {
                live[members[j]] = false;
            }
        }
    }
    for (int t = 0; t < count; ++t)
    {
        *tails[t].level = Float4(tails[t].lv);
        if (ran[t])
            *tails[t].lastOutput = Float4(tails[t].last);
    }
}

// ------------------------------------------------------------------ EnvelopeGroup

GroupedEnvelope::~GroupedEnvelope() = default;

bool EnvelopeGroup::lead(Graph* graph, std::initializer_list<GroupedEnvelope*> envelopes)
{
    if (graph == nullptr || envelopes.size() < 2 || envelopes.size() > 8)
        return false;
    std::vector<Node*> nodes;
    for (GroupedEnvelope* e : envelopes)
    {
        Node* node = dynamic_cast<Node*>(e);
        if (node == nullptr || e->group != nullptr || node->deferred != 0)
            return false;
        nodes.push_back(node);
    }
    // Place of each registered node in the render order.
    std::unordered_map<const Node*, int> place;
    int count = 0;
    for (uint32_t i = 0; i < graph->getNodeCount(); ++i)
        if (Node* node = graph->getNodeInOrder(i); node != nullptr && node->deferred == 0)
            place.emplace(node, count++);
    const auto placeOf = [&](const Node* node) {
        const auto found = place.find(node);
        return found != place.end() ? found->second : -1;
    };
    const int first = placeOf(nodes[0]);
    for (Node* node : nodes)
        if (first < 0 || placeOf(node) < first)
            return false;
    const auto isMember = [&](const Node* node) { return std::find(nodes.begin(), nodes.end(), node) != nodes.end(); };
    for (int index = 0; index < graph->getPortIndexMax(); ++index)
    {
        Port* port = graph->getPort(index);
        const Node* owner = port->getOwner();
        if (owner == nullptr)
            continue;
        const int readerPlace = placeOf(owner);
        for (const Port* source : port->impedanceSources)
        {
            const Node* writer = source->getOwner();
            if (writer == nullptr || writer == owner)
                continue;
            // A node running after the leader and before a member must not read that member.
            if (isMember(writer) && readerPlace > first && readerPlace < placeOf(writer))
                return false;
            // A member's inputs must be written before the leader runs.
            if (isMember(owner) && writer->deferred == 0 && placeOf(writer) >= first)
                return false;
        }
    }

    auto group = std::make_unique<EnvelopeGroup>();
    group->members.assign(envelopes.begin(), envelopes.end());
    group->leader = nodes[0];
    for (GroupedEnvelope* e : envelopes)
        e->group = group.get();
    // The leader reads every member's inputs at its own place.
    for (Node* node : nodes)
        node->inputsReadWith = nodes[0];
    GroupedEnvelope* leader = *envelopes.begin();
    leader->ledGroup = std::move(group);
    return true;
}

void EnvelopeGroup::process()
{
    EnvelopeTail tails[8];
    int count = 0;
    for (GroupedEnvelope* member : members)
        if (member->beginBlock() && member->renderBlock(tails[count]))
            ++count;
    renderEnvelopeTails(tails, count, leader->timing->blockFrames);
    for (GroupedEnvelope* member : members)
    {
        member->endBlock();
        member->renderedAhead = true;
    }
}

bool EnvelopeGroup::takeRenderedAhead(GroupedEnvelope& member) const
{
    // Only this block's: the leader has run since the graph reset the flags.
    const bool ahead = member.renderedAhead && leader->done == Node::doneRan;
    member.renderedAhead = false;
    return ahead;
}

template class EnvelopeNodeShell<ADSRNode, EnvelopeCore>;
template class EnvelopeNodeShell<DAHDSRNode, DahdsrCore>;
} // namespace velmora
