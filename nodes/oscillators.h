#pragma once

// The oscillator kernel shared by every oscillator node (phase, pitch cache, drift, hard sync,
// PolyBLEP waveforms) and the two voice oscillators built on it: VCODualNode (two oscillators
// per voice in one four-lane stream) and VCO4Node (one oscillator per lane).

#include "engine/engine_timing.h"
#include "engine/float4.h"
#include "engine/math_constants.h"
#include "engine/node.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace velmora
{
class Graph;
class Port;

// ---------------------------------------------------------------- waveform kernels

// Half of the two-sided PolyBLEP polynomial, for a step of height 2; x in (-1, 1), x <= 0 before
// the step and x > 0 after it.
inline Float4 blepBeforeStep(Float4 x) { return x * x * 0.5f + x + 0.5f; }
inline Float4 blepAfterStep(Float4 x) { return x - x * x * 0.5f - 0.5f; }
inline Float4 blepResidual(Float4 x) { return select(x > 0.0f, blepAfterStep(x), blepBeforeStep(x)); }

// Polynomial for sin(2 pi y) on y in [-0.5, 0.25]; cheaper than sinf and identical on every machine.
inline Float4 sinePoly(Float4 y)
{
    const Float4 y2 = y * y;
    return y * (6.283185f + y2 * (-41.341663f + y2 * (81.60163f + y2 * (-76.56467f + y2 * 39.6528f))));
}
inline float sinePoly(float y) { return sinePoly(Float4(y))[0]; }

// Floor of values well inside the int range (for x < 0 the truncation of x - 1).
inline Float4 floorSmall(Float4 x)
{
    const Float4 shifted = select(x < 0.0f, x - 1.0f, x);
    return toFloat4(truncateToInt4(shifted));
}

// sin(pi/2 x T) for a triangle T in [-1, 1], folded into the polynomial's range.
inline Float4 sineOfTriangle(Float4 triangle)
{
    const Float4 x = 0.5f * triangle * kPi * kInverseTwoPi;
    const Float4 f = x - floorSmall(x);
    return sinePoly(min(f, 0.5f - f));
}

// The fraction of the cycle that one squeezed period occupies: 1 at width 0.5, 1/7 at 0 or 1.
struct WidthSqueeze
{
    Float4 c; // 6 |2 (width - 0.5)|
    Float4 k; // 1 - c / (c + 1)

    explicit WidthSqueeze(Float4 width)
    {
        c = 6.0f * abs((width - 0.5f) * 2.0f);
        k = 1.0f - c / (c + 1.0f);
    }
};

// The squeeze of the last width a frame loop saw: the division runs only when the width moves
// (it is usually one value for the whole block).
struct WidthSqueezeCache
{
    Float4 width;
    WidthSqueeze squeeze { Float4(0.5f) };
    bool valid = false;

    const WidthSqueeze& of(Float4 w)
    {
        if (!valid || !sameBits(w, width))
        {
            valid = true;
            width = w;
            squeeze = WidthSqueeze(w);
        }
        return squeeze;
    }
};

// Distance to the saw's wrap, within one increment on either side; 0 elsewhere.
inline Float4 wrapResidualPhase(Float4 u, Float4 inc)
{
    return select(u > 1.0f - inc, u - 1.0f, select(u < inc, u, Float4(0.0f)));
}

// The PolyBLEP residual at distance t from a step (t from wrapResidualPhase; 0 far from it).
inline Float4 stepResidual(Float4 t, Float4 invInc) { return andNot(t == 0.0f, blepResidual(t * invInc)); }

// The squeezed falling saw of sawWithBlep, given its residual r.
inline Float4 squeezedSaw(Float4 u, Float4 r, const WidthSqueeze& squeeze)
{
    const Float4 d = u * (1.0f + squeeze.c);
    const Float4 g = select(d > 1.0f, d - 1.0f, select(d < 0.0f, d + 1.0f, d));
    const Float4 saw = 1.0f - 2.0f * (g - r);
    return andNot(u > squeeze.k, saw);
}

// Falling saw from 1 to -1 with the PolyBLEP correction at the wrap, squeezed by width.
inline Float4 sawWithBlep(Float4 u, Float4 inc, Float4 invInc, const WidthSqueeze& squeeze)
{
    return squeezedSaw(u, stepResidual(wrapResidualPhase(u, inc), invInc), squeeze);
}
inline Float4 sawWithBlep(Float4 u, Float4 inc, Float4 invInc, Float4 width)
{
    return sawWithBlep(u, inc, invInc, WidthSqueeze(width));
}

// Where a pulse's phase u stands against its edges, for the clamped width w.
struct PulseEdges
{
    PulseEdges(Float4 u, Float4 inc, Float4 w) : high(u < w), nearFall(u + 2.0f - w)
    {
        const Float4 tHigh = select(u < inc, u, select(u > w - inc, nearFall, Float4(0.0f)));
        const Float4 tLow = select(u > 1.0f - inc, u - 1.0f, select(u < w + inc, nearFall, Float4(0.0f)));
        t = select(high, tHigh, tLow);
    }

    Float4 high;     // the first fraction w of the cycle
    Float4 nearFall;
    // Near 0 at the rising edge (the wrap), near 2 at the falling edge at w; 0 far from both.
    Float4 t;
};

// The pulse's PolyBLEP residual (0 wherever t is).
inline Float4 pulseResidual(const PulseEdges& e, Float4 u, Float4 invInc, Float4 w)
{
    const Float4 rise = stepResidual(e.t, invInc);
    // The side of the falling edge comes from u < w itself: the rounded t - 2 can carry the
    // wrong sign within a few ulps of the edge, which would put a full step into one sample.
    const Float4 x = (u - w) * invInc;
    const Float4 fall = -select(e.high, blepBeforeStep(x), blepAfterStep(x));
    return select(e.t > 1.0f, fall, rise);
}

inline Float4 pulseLevels(Float4 high, Float4 r) { return select(high, 2.0f + 2.0f * r, 2.0f * r); }

// Unipolar pulse, 2 for the first fraction w of the cycle and 0 after, band-limited at both
// edges. The width is clamped to [0, 1] (NaN to 0) and written back.
inline Float4 pulseWithBlep(Float4 u, Float4 inc, Float4 invInc, Float4& width)
{
    const Float4 w = clamp(width, 0.0f, 1.0f);
    width = w;
    const PulseEdges edges(u, inc, w);
    return pulseLevels(edges.high, pulseResidual(edges, u, invInc, w));
}

// 1 - 2 (u - r): a falling saw without width squeeze.
inline Float4 fallingSawWithBlep(Float4 u, Float4 inc, Float4 invInc)
{
    const Float4 t = wrapResidualPhase(u, inc);
    const Float4 r = andNot(t == 0.0f, blepResidual(t * invInc));
    return 1.0f - 2.0f * (u - r);
}

// 2 (u - r) - 1: the rising counterpart.
inline Float4 risingSawWithBlep(Float4 u, Float4 inc, Float4 invInc)
{
    const Float4 t = wrapResidualPhase(u, inc);
    const Float4 r = andNot(t == 0.0f, blepResidual(t * invInc));
    return 2.0f * (u - r) - 1.0f;
}

// Increments limited to one cycle per frame. A NaN increment (from a NaN pitch) becomes 0 so
// that the accumulator keeps a real phase.
inline Float4 limitIncrement(Float4 inc) { return min(max(inc, Float4(0.0f)), Float4(1.0f)); }

// Wraps an accumulator that reached 1 and restarts lanes that are no longer finite at 0: a
// NaN or infinite sync or phase input would otherwise stop the oscillator for good.
inline Float4 wrapAccumulator(Float4 acc)
{
    // acc - 1 is finite exactly when acc is, so both masks come from the input: the loop-carried
    // chain through the accumulator stays short. (Subtracting 0 instead leaves every value, -0
    // included, as it is.)
    const Float4 finite = abs(acc) < Float4(std::numeric_limits<float>::infinity());
    return select(acc >= 1.0f, acc - 1.0f, acc) & finite;
}

// ---------------------------------------------------------------- drift

// The drift generators' random state in a frame loop. Most frames draw nothing (no lane wraps),
// and the two steps such a frame owes are only counted: they are taken in one jump before the
// next draw, or at the end of the block. Wrap-around arithmetic is exact, so the sequence is the
// one lcgSkipTwo per frame gives.
struct OwedRandom
{
    explicit OwedRandom(Int4 s) : state(s) {}
    void owe(uint32_t steps) { owed += steps; }
    // The state with every owed step taken, for draws.
    Int4& settled()
    {
        if (owed != 0)
        {
            state = lcgSkip(state, owed);
            owed = 0;
        }
        return state;
    }

    Int4 state;
    uint32_t owed = 0;
};

// Sample-and-hold random values smoothed by a one-pole: a new target each time the phase
// passes 1 (the phase then runs on from -1).
struct DriftGenerator
{
    const EngineTiming* timing = nullptr;
    Float4 phase;
    Float4 rate { 0.5f };
    Float4 target;
    Float4 value;
    float coefficient = 0.0f;

    DriftGenerator() = default;
    DriftGenerator(const EngineTiming* t, Float4 startPhase) : timing(t), phase(startPhase) {}

    // One oversampled frame in two halves, for loops that draw from a local copy of the generator
    // state: the phase and its wrap mask, then the value with the draw (kept where it wrapped).
    Float4 advance(float oversampledRateInverse)
    {
        phase += rate * oversampledRateInverse;
        return phase > 1.0f;
    }
    Float4 settle(Float4 wrapped, Float4 draw)
    {
        target = select(wrapped, draw, target);
        phase -= Float4(2.0f) & wrapped;
        value = (value - target) * coefficient + target;
        return value;
    }
    // settle() in a frame where no lane wrapped: the select keeps the target and the phase
    // loses +0, so only the value moves.
    Float4 settleUnwrapped()
    {
        value = (value - target) * coefficient + target;
        return value;
    }
};

// Steps two generators that draw one after the other from `state` (first, then second). The
// draws are converted only in the rare frame where a lane wraps; otherwise the state skips them.
inline void stepDriftPair(DriftGenerator& first, DriftGenerator& second, float oversampledRateInverse, Int4& state)
{
    const Float4 wrappedFirst = first.advance(oversampledRateInverse);
    const Float4 wrappedSecond = second.advance(oversampledRateInverse);
    Float4 drawFirst, drawSecond;
    if (anyLane(maskOr(wrappedFirst, wrappedSecond)))
    {
        drawFirst = lcgNext(state);
        drawSecond = lcgNext(state);
    }
    else
    {
        lcgSkipTwo(state);
    }
    first.settle(wrappedFirst, drawFirst);
    second.settle(wrappedSecond, drawSecond);
}

// ---------------------------------------------------------------- kernel

// The voice whose lanes a block's waveform is computed for. The phase loop always runs on every
// lane, so a voice taken up later starts from the state it would have had; only the waveform,
// which nothing reads on the other voice's lanes, is skipped there. Those lanes get copies of
// the rendered voice's samples instead.
struct WaveVoice
{
    int voice = -1;               // -1: every lane; 0 or 1: that voice alone
    Float4* phases = nullptr;     // maxBlockFrames frames of scratch each, for a single voice
    Float4* increments = nullptr;
};

class OscillatorCore
{
public:
    OscillatorCore(EngineTiming* timing, bool phaseTracking);

    // Wave codes of renderDual and renderQuad.
    enum Wave : int32_t
    {
        waveSine = 1,
        waveTriangle = 2,
        waveShape = 3,
        waveSaw = 4,
        wavePulse = 5,
    };

    // Two oscillators per voice: lanes 0/1 oscillator 1 of voices 1/2, lanes 2/3 oscillator 2.
    // freq and phase are the inputs as read: oscillator 2 takes its voice's pitch (lanes 0/1)
    // times pitchCopyScale, and only oscillator 2 has a phase offset (lanes 2/3). The inputs are
    // never written. widthBlock may be null (width 0.5). resetFlags lanes equal to 1 restart at
    // phase 0. offset is each frame's pitch offset (range plus semitones, per lane; pitchOffsets).
    void renderDual(FrameReader offset, FrameReader freq, Float4 pitchCopyScale, int32_t wave, FrameReader phase,
                    const Float4* widthBlock, bool syncOn, Int4 resetFlags, Port* outPort,
                    const WaveVoice& voice = {});
    // One oscillator per lane; syncBlock null means sync off.
    void renderQuad(FrameReader offset, FrameReader in, int32_t wave, FrameReader phase, const Float4* widthBlock,
                    const Float4* syncBlock, Int4 resetFlags, Port* outPort, const WaveVoice& voice = {});
    // The block's pitch offsets, offsetOf(i) for frame i: a single value (stride 0) when every
    // frame would give the first one's. Read per frame, not once per block: an offset that moves
    // (a parameter's glide, a routing) would otherwise step at the block's edges, and the phase it
    // leaves behind, which the oscillator keeps, would follow the size of the blocks.
    template <typename OffsetOf>
    FrameReader pitchOffsets(bool held, OffsetOf&& offsetOf)
    {
        heldOffset = offsetOf(0);
        if (held)
            return FrameReader { &heldOffset, 0 };
        const int frames = timing->blockFrames;
        for (int i = 0; i < frames; ++i)
            offsetBlock[i] = offsetOf(i);
        return FrameReader { offsetBlock.get(), 1 };
    }

    // Kernels of the further oscillator nodes (oscillators_extra.h).
    void renderRange(float note, int32_t wave, Port* outPort);
    void renderTwin(int32_t mode, float octave, float fine, const Float4* pitchBlock, int32_t kind, Port* mainOut,
                    Port* invertedOut);
    struct QuadOutInputs
    {
        float octave = 0.0f;
        float fine = 0.0f;
        int32_t mode = 0;
        float syncMode = 0.0f;
        const Float4* pitch = nullptr;
        const Float4* width = nullptr;
        const Float4* modulationA = nullptr;
        const Float4* modulationB = nullptr;
        const Float4* masterPhase = nullptr; // null without a master
        const Float4* delayedSync = nullptr; // null without a master
        Port* sineOut = nullptr;
        Port* triangleOut = nullptr;
        Port* sawOut = nullptr;
        Port* pulseOut = nullptr;
    };
    void renderQuadOut(const QuadOutInputs& in);
    struct SelectInputs
    {
        float scale = 1.0f;
        float ratio = 1.0f;
        float octave = 0.0f;
        float fine = 0.0f;
        float startPhase = 0.0f;
        const Float4* pitch = nullptr;
        const Float4* width = nullptr;
        const Float4* delayedSync = nullptr; // null while nothing drives the sync input
        Port* sineOut = nullptr;
        Port* triangleOut = nullptr;
        Port* sawOut = nullptr;
        Port* pulseOut = nullptr;
    };
    void renderSelect(const SelectInputs& in);

    // Frequency in Hz of a note in semitones, through the one-entry cache. A NaN note counts as
    // moved, so a NaN never sticks in the cache.
    Float4 frequencyForNote(Float4 note)
    {
        const Float4 moved = maskNot(abs(note - cachedNote) <= 1e-5f);
        if (!frequencyCacheValid || anyLane(moved))
            recomputeFrequency(note);
        return cachedFrequency;
    }
    // exp per lane: the frequencies of four notes in semitones.
    static Float4 noteFrequencies(Float4 note);
    // Sets the drift rates and coefficients for this block (from the host rate).
    void beginDriftBlock();
    // Advances both drift generators by one frame; returns and keeps the drift factor.
    Float4 stepDrift(float oversampledRateInverse)
    {
        Int4 state = driftRandom.load();
        stepDriftPair(fastDrift, slowDrift, oversampledRateInverse, state);
        driftRandom.store(state);
        lastDrift = (slowDrift.value + fastDrift.value) * driftDepth + 1.0f;
        return lastDrift;
    }
    // The phase history's tail: the last phase frame of the previous block.
    void storePhaseTail(Port* port);

    // Selector inputs are truncated toward zero; NaN and values outside the int range give
    // `invalid` instead of undefined behaviour.
    static int32_t truncateSelector(float value, int32_t invalid);

    EngineTiming* timing;
    float driftDepth = 0.0006f;
    bool historyEnabled;
    Float4 syncReference;
    Float4 phaseAccumulator;
    DriftGenerator slowDrift;
    DriftGenerator fastDrift;
    // What the drift generators draw from: this oscillator's own sequence (RandomFloat4::branch).
    RandomFloat4 driftRandom;
    Float4 lastDrift;
    Float4 fmState;
    Float4 fmCoefficient;
    Float4 cachedFrequency;
    bool frequencyCacheValid = false;
    Float4 cachedNote;

private:
    Float4 heldOffset;
    std::unique_ptr<Float4[]> offsetBlock; // maxBlockFrames frames, for pitchOffsets

    void recomputeFrequency(Float4 note);
    // steady: the pitch and phase blocks hold their first frame throughout; phaseHeld: the phase
    // block does.
    template <int wave, bool oneVoice, bool steady, bool phaseHeld>
    void renderDualFrames(FrameReader offset, FrameReader freq, Float4 pitchCopyScale, FrameReader phase,
                          const Float4* widthBlock, bool syncOn, Port* outPort, const WaveVoice& voice);
    template <int wave, bool oneVoice, bool steady, bool phaseHeld>
    void renderQuadFrames(FrameReader offset, FrameReader in, FrameReader phase, const Float4* widthBlock,
                          const Float4* syncBlock, Port* outPort, const WaveVoice& voice);
    template <int kind>
    void renderTwinFrames(float offset, const Float4* pitchBlock, Float4 width, Float4* mainOut, Float4* invertedOut,
                          Port* mainPort, Port* invertedPort);
};

// Waveform of codes 1 to 5 for phase u (the wave with its output scale); code 0 writes nothing.
// The squeeze is WidthSqueeze(width) (the pulse does not use it).
template <int wave>
inline Float4 oscillatorWave(Float4 u, Float4 inc, Float4 invInc, Float4 width, const WidthSqueeze& squeeze)
{
    if constexpr (wave == OscillatorCore::waveSaw)
        return sawWithBlep(u, inc, invInc, squeeze) * 0.65f;
    else if constexpr (wave == OscillatorCore::wavePulse)
        return pulseWithBlep(u, inc, invInc, width) * 0.65f;
    else
    {
        const Float4 d = 0.25f + u + squeeze.c * u;
        const Float4 g = select(d < 0.0f, d + 1.0f, select(d > 1.0f, d - 1.0f, d));
        const Float4 lower = g < 0.5f;
        const Float4 outside = u > squeeze.k;
        if constexpr (wave == OscillatorCore::waveShape)
        {
            const Float4 t3 = andNot(outside, 4.0f * select(lower, 0.8f * g, 1.0f - g) - 1.0f);
            return t3 * (0.65f * 2.2f);
        }
        else
        {
            // The rising half ends at 0.98 and steps to 1.
            const Float4 t = andNot(outside, 4.0f * select(lower, 0.99f * g, 1.0f - g) - 1.0f);
            if constexpr (wave == OscillatorCore::waveTriangle)
                return t * (0.65f * 1.7f);
            else
                return sineOfTriangle(t) * (0.65f * 1.5f);
        }
    }
}
template <int wave>
inline Float4 oscillatorWave(Float4 u, Float4 inc, Float4 invInc, Float4 width)
{
    if constexpr (wave == OscillatorCore::wavePulse)
        return oscillatorWave<wave>(u, inc, invInc, width, WidthSqueeze(Float4(0.5f)));
    else
        return oscillatorWave<wave>(u, inc, invInc, width, WidthSqueeze(width));
}

// oscillatorWave<wave>(u, inc, 1 / inc, width, squeeze), the same values. Saw and pulse: far
// from every edge (nearly every vector) the residual is 0 in every lane, and neither the division
// nor the polynomials are needed.
template <int wave>
inline Float4 oscillatorWaveAwayFromEdges(Float4 u, Float4 inc, Float4 width, const WidthSqueeze& squeeze)
{
    if constexpr (wave == OscillatorCore::waveSaw)
    {
        const Float4 t = wrapResidualPhase(u, inc);
        const Float4 r = allLanes(t == 0.0f) ? Float4(0.0f) : stepResidual(t, reciprocal(inc));
        return squeezedSaw(u, r, squeeze) * 0.65f;
    }
    else if constexpr (wave == OscillatorCore::wavePulse)
    {
        const Float4 w = clamp(width, 0.0f, 1.0f);
        const PulseEdges edges(u, inc, w);
        const Float4 r = allLanes(edges.t == 0.0f) ? Float4(0.0f) : pulseResidual(edges, u, reciprocal(inc), w);
        return pulseLevels(edges.high, r) * 0.65f;
    }
    else
        return oscillatorWave<wave>(u, inc, reciprocal(inc), width, squeeze);
}

// Whether a node adds the keyboard gate (or pitch): the switch parameter at node index
// `disableNode` maps to exactly 0. A graph without that parameter (or with another node there)
// has nothing that disables the keyboard input, so it is added.
bool keyboardInputEnabled(Graph* graph, int disableNode);

// ---------------------------------------------------------------- the pair's shell

// What VCODualNode and VCO4Node share: the core, the keyboard gate that, rising, resets the
// phase of the lanes whose key reset is on, the idle skip and the scratch of a one-voice block.
// Derived supplies its port enum (keyReset, gateIn, triggerIn, width, wave, out).
template <typename Derived>
class OscillatorNodeShell : public Node
{
public:
    OscillatorCore core;
    int32_t firstPort;
    int32_t keyboardGatePort;
    int32_t keyboardTriggerPort;
    int32_t keyboardDisableNode;
    Float4 previousGate;
    // The one voice (0 or 1) whose output something reads, or -1 for all; any thread.
    std::atomic<int32_t> renderedVoice { -1 };

protected:
    template <std::size_t portCount>
    OscillatorNodeShell(Graph* graph, const std::string& name, int firstPort, int keyboardGatePort,
                        int keyboardTriggerPort, int keyboardDisableNode, const PortRow (&ports)[portCount]);

    Port* port(int offset) const { return getPort(firstPort + offset); }
    // Frame 0 of the gate input plus the keyboard's gate (unless switched off); keyReset gets
    // frame 0 of the key-reset input. The trigger input is read as well.
    Float4 readGate(Float4& keyReset);
    // The block's key-reset flags for gate, which becomes the previous gate.
    Int4 takeKeyResets(Float4 gate, Float4 keyReset);
    // True, with the output cleared, when the idle skip leaves this block out.
    bool skipsBlock();
    // The width input, or null (0.5 in every frame) when nothing drives it.
    const Float4* readWidth();
    int32_t readWave();
    WaveVoice waveVoice();

private:
    std::unique_ptr<Float4[]> waveScratch; // phases and increments of a one-voice block
};

// ---------------------------------------------------------------- VCODualNode

class VCODualNode : public OscillatorNodeShell<VCODualNode>
{
public:
    enum PortOffset
    {
        freq = 0,
        semi,
        range,
        semi2,
        range2,
        wave,
        phase,
        width,
        keyReset,
        gateIn,
        triggerIn,
        syncEnabled,
        out,
    };

    static constexpr PortRow portTable[] = {
        { freq, "freq", portInput, 0.0f },
        { semi, "semi", portInput, 0.0f },
        { range, "range", portInput, 0.0f },
        { semi2, "semi2", portInput, 0.0f },
        { range2, "range2", portInput, 0.0f },
        { wave, "wave", portInput, 0.0f },
        { phase, "phase", portInput, 0.0f },
        { width, "width", portInput, 0.0f },
        { keyReset, "keyReset", portInput, 0.0f },
        { gateIn, "gateIn", portGateInput, 0.0f },
        { triggerIn, "triggerIn", portGateInput, 0.0f },
        { syncEnabled, "syncEnabled", portInput, 0.0f },
        { out, "out", portOutput, 1000.0f },
    };

    VCODualNode(Graph* graph, const std::string& name, int firstPort, int keyboardGatePort, int keyboardTriggerPort,
                int keyboardDisableNode);
    ~VCODualNode() override = default;

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    float laneCopyScale = 1.0f;
};

// ---------------------------------------------------------------- VCO4Node

class VCO4Node : public OscillatorNodeShell<VCO4Node>
{
public:
    enum PortOffset
    {
        in = 0,
        semi,
        range,
        wave,
        phase,
        width,
        keyReset,
        gateIn,
        triggerIn,
        syncEnabled,
        sync,
        out,
    };

    static constexpr PortRow portTable[] = {
        { in, "in", portInput, 0.0f },
        { semi, "semi", portInput, 0.0f },
        { range, "range", portInput, 0.0f },
        { wave, "wave", portInput, 0.0f },
        { phase, "phase", portInput, 0.0f },
        { width, "width", portInput, 0.0f },
        { keyReset, "keyReset", portInput, 0.0f },
        { gateIn, "gateIn", portGateInput, 0.0f },
        { triggerIn, "triggerIn", portGateInput, 0.0f },
        { syncEnabled, "syncEnabled", portInput, 0.0f },
        { sync, "sync", portInput, 0.0f },
        { out, "out", portOutput, 1000.0f },
    };

    VCO4Node(Graph* graph, const std::string& name, int firstPort, int keyboardGatePort, int keyboardTriggerPort,
             int keyboardDisableNode);
    ~VCO4Node() override = default;

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }
};

extern template class OscillatorNodeShell<VCODualNode>;
extern template class OscillatorNodeShell<VCO4Node>;

// Reset flags for gates G against the previous block's gates: lanes whose gate became exactly
// 1.0 and whose keyReset is above 0 get 1.
inline Int4 keyResetFlags(Float4 gate, Float4 previousGate, Float4 keyReset)
{
    const Float4 rose = (gate == 1.0f) & maskNot(gate == previousGate) & (keyReset > 0.0f);
    return asInt4(rose) & Int4(1);
}
} // namespace velmora
