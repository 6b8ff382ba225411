#pragma once

// Tempo-syncable oscillator core shared by the modulators (divisions, rate laws, a 28-bit phase
// accumulator with six shapes) and the LFO node built on it.

#include "engine/float4.h"
#include "engine/math_constants.h"
#include "engine/node.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>

namespace velmora
{
inline constexpr int syncDivisionCount = 21;

struct SyncDivision
{
    const char* name;
    float beats; // quarter notes per cycle
};
// Index 0 ("1/64") is reached with the knob at 1, index 20 ("8 Bars") at 0.
extern const SyncDivision syncDivisions[syncDivisionCount];

// Division index of a knob value: int(clamp(1 - x, 0, 1) x 20); NaN counts as 0.
int divisionIndex(float knob);
// Free rate law: 0.05 Hz at knob 0 up to about 49.95 Hz at 1, limited to [0.05, 50].
float freeRate(float knob);
// A rate limited to [0.05, 50] Hz (NaN gives 0.05).
float clampRate(float rate);

class syncedEffect
{
public:
    enum Shape
    {
        sine = 0,
        triangle,
        rampUp,
        rampDown,
        square,
        sampleAndHold,
    };

    explicit syncedEffect(const EngineTiming* timing);
    virtual ~syncedEffect() = default;

    const std::string& getSyncDivisionName(float knob) const { return divisionNames[divisionIndex(knob)]; }
    float getSyncedRate(float knob) const;
    // Synced or free base rate plus cv x 50 Hz, at least 0.05 Hz.
    float getRate(bool synced, float knob, float cv) const;
    // Phase from a host position in quarter notes, for the division of knob.
    void resyncToPosition(double ppq, float knob);
    void restartPhase();
    // One output sample at the oversampled rate; an unknown shape repeats the last output.
    float tick(int shape, float rate, float phaseOffset, bool reset);
    // The accumulator step of a rate (per block when the rate is).
    float incrementFor(float rate) const;
    // Whether the accumulator carries what its rounding loses (see Runner).
    bool carriesRounding() const { return timing != nullptr && timing->oversampledRate != timing->referenceRate; }

    // The per-frame state in locals, so that a frame loop keeps it in registers: copy in,
    // tick, store back. tick is the member tick for a known shape and a precomputed
    // increment; a reset is applied by the caller (accumulator = 0, fraction 0) beforehand.
    //
    // At 4 x 44.1 kHz the step is the increment truncated and the accumulator keeps 24
    // significant bits, which is how the cycle times were set. At any other rate those two
    // roundings would move the slowest cycles by up to a tenth (steps of a few dozen units,
    // rounded to multiples of up to 16): there the accumulator keeps all its bits and carries
    // the increment's fraction (32 bits) from frame to frame, so that the mean step is the
    // increment itself. The phase is taken of the same 24 bits either way.
    struct Runner
    {
        explicit Runner(const syncedEffect& e)
            : heldRandom(e.heldRandom), accumulator(e.accumulator), randomA(e.randomA), randomB(e.randomB),
              lastOutput(e.lastOutput), phase(e.phase), pendingNewValue(e.pendingNewValue),
              fraction(e.accumulatorFraction), carry(e.carriesRounding())
        {
        }
        void store(syncedEffect& e) const
        {
            e.heldRandom = heldRandom;
            e.accumulator = accumulator;
            e.accumulatorFraction = fraction;
            e.randomA = randomA;
            e.randomB = randomB;
            e.lastOutput = lastOutput;
            e.phase = phase;
            e.pendingNewValue = pendingNewValue;
        }
        template <int shape>
        float tick(float increment, float phaseOffset);
        // tick without the output shape: returns the phase the shape is taken of.
        template <int shape>
        float advance(float increment, float phaseOffset, bool& wrapped);
        // The two halves of the accumulator's update: the value the phase is taken of, then
        // the step; step returns whether the cycle wrapped.
        void hold()
        {
            if (!carry) // through single precision, as the phase is derived
                accumulator = static_cast<int32_t>(static_cast<float>(accumulator));
        }
        bool step(float increment);
        // `steps` updates at once: onRun(i, held, r, t) and onWrap(i) as walkAccumulator calls them.
        template <class OnRun, class OnWrap>
        void walk(float increment, int steps, OnRun&& onRun, OnWrap&& onWrap);
        // walk without onRun: when the accumulator carries, it moves from wrap to wrap rather
        // than frame by frame.
        template <class OnWrap>
        void jump(float increment, int steps, OnWrap&& onWrap);

        float heldRandom;
        int32_t accumulator;
        uint32_t randomA;
        uint32_t randomB;
        float lastOutput;
        float phase;
        int32_t pendingNewValue;
        uint32_t fraction; // of a unit, in 2^-32, owed to the accumulator
        bool carry;
        // The last increment step() took and its carriedStep.
        float splitIncrement = std::numeric_limits<float>::quiet_NaN();
        uint64_t splitStep = 0;
    };

    // 0.5 + 0.5 sin(2 pi phase) by an odd polynomial.
    static float sineShape(float phase);
    // sineShape of four phases at once, with the same operations.
    static Float4 sineShape(Float4 phase);

    void storeTempo(float bpm) { tempo.exchange(bpm > 0.0f ? bpm : 1e-05f); }
    float getTempo() const { return tempo.load(); }

    const EngineTiming* timing;
    std::array<std::string, syncDivisionCount> divisionNames;
    std::atomic<float> tempo { 111.0f };
    float heldRandom = 0.0f;
    int32_t accumulator = 0; // 28 significant bits
    uint32_t randomA = 0x67452301u;
    uint32_t randomB = 0xEFCDAB89u;
    float lastOutput = 0.0f;
    float phase = 0.0f;
    int32_t pendingNewValue = 0;
    uint32_t accumulatorFraction = 0; // off 4 x 44.1 kHz: the step's fraction carried, in 2^-32
};

class LFOShapeNode : public Node
{
public:
    enum PortOffset
    {
        shapeIn = 0,
        freq,
        phaseIn,
        sync,
        gateEnable,
        gateIn,
        triggerIn,
        control,
        output,
    };

    static constexpr PortRow portTable[] = {
        { shapeIn, "shape", portInput, 0.0f },
        { freq, "freq", portInput, 0.0f },
        { phaseIn, "phase", portInput, 0.0f },
        { sync, "sync", portInput, 0.0f },
        { gateEnable, "gateEnable", portInput, 0.0f },
        { gateIn, "gateIn", portInput, 0.0f },
        { triggerIn, "triggerIn", portInput, 0.0f },
        { control, "control", portInput, 0.0f },
        { output, "output", portOutput, 0.0f },
    };

    LFOShapeNode(Graph* graph, int firstPort);

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    void resetRandom();
    bool isSynced() const { return synced; }
    float getLastOutput() const { return effect.lastOutput; }
    const std::string& getDivisionName(float knob) const { return effect.getSyncDivisionName(knob); }

    int32_t firstPort;
    int32_t keyboardGatePort = 769;
    int32_t keyboardTriggerPort = 770;
    int32_t keyboardDisableNode = 12;
    Float4 previousGate { 0.0f };
    syncedEffect effect;
    bool synced = false;

private:
    template <int shape>
    void renderShape(float rate, FrameReader phaseOffset, Float4* o, int frames);
    // renderShape without the output block, for a block nothing reads: the phase, the held
    // random value and the last output (the panels' display) end where renderShape leaves them.
    template <int shape>
    void advanceShape(float rate, FrameReader phaseOffset, int frames);
};

// Integer part of a selector input, or fallback when it is NaN or outside [0, limit).
int selectorIndex(float x, int limit, int fallback);

// ------------------------------------------------------------------ inline tick
// Inline, as it runs once per oversampled frame for every modulator.

namespace lfo_detail
{
inline constexpr float phaseScale = 268435456.0f;          // 2^28: one cycle of the accumulator
inline constexpr float phaseScaleInverse = 3.7252903e-09f; // 2^-28
inline constexpr uint32_t phaseMask = 0x0FFFFFFFu;
inline constexpr float maxIncrement = 2147483520.0f; // largest float below 2^31

// The accumulator after `steps` updates of the tick, a = (int(float(a)) + step) & phaseMask,
// bit for bit, without walking the frames one by one. Below 2^24 the float is exact. In
// [2^k, 2^(k+1)), k >= 24, it rounds to the nearest multiple of u = 2^(k-23), ties to an even
// multiple. From a rounded value b, as long as b + step stays inside b's binade (and below the
// wrap), the next rounded value is b + r, with r the step rounded to a multiple of u; r is the
// same for every update, except for a step that is an odd half of u, where the first update
// settles b on an even multiple and r holds from then on. So whole runs are taken at once, once
// two successive updates agree on r, and the updates at binade edges, at a wrap or from a
// negative start are taken singly.
//
// onRun(i, b, r, t): updates i .. i+t-1 start from the rounded values b + j r, j < t (what the
// tick leaves in the accumulator to take the phase of). onWrap(i): update i carried past the
// mask (the tick's `wrapped`); called in order.
template <class OnRun, class OnWrap>
inline int32_t walkAccumulator(int32_t a, uint32_t step, int steps, OnRun&& onRun, OnWrap&& onWrap)
{
    constexpr uint32_t exactTop = 1u << 24;
    constexpr uint32_t wrapAt = phaseMask + 1u;
    const auto rounded = [](uint32_t x) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<float>(x))); };
    // A step of a whole cycle or more wraps on every update: only single updates report that.
    const bool runs = step < wrapAt;
    int i = 0;
    while (i < steps)
    {
        const int32_t held = static_cast<int32_t>(static_cast<float>(a));
        const uint32_t b = static_cast<uint32_t>(held);
        const uint32_t top = b < exactTop ? exactTop : std::min(std::bit_floor(b) << 1, wrapAt);
        if (runs && held >= 0 && b + step < top)
        {
            const uint32_t r = rounded(b + step) - b;
            if (b + r + step < top && rounded(b + r + step) - (b + r) == r)
            {
                // Updates j = 0 .. t-1 start from b + j r, each still inside the binade.
                uint32_t t = static_cast<uint32_t>(steps - i);
                if (r != 0)
                    t = std::min(t, (top - 1u - step - b) / r + 1u);
                onRun(i, held, r, static_cast<int>(t));
                a = static_cast<int32_t>(b + (t - 1u) * r + step);
                i += static_cast<int>(t);
                continue;
            }
        }
        onRun(i, held, 0u, 1);
        const uint32_t sum = b + step;
        a = static_cast<int32_t>(sum & phaseMask);
        if ((sum & ~phaseMask) != 0)
            onWrap(i);
        ++i;
    }
    return a;
}

// walkAccumulator for the accumulator alone.
template <class OnWrap>
inline int32_t jumpAccumulator(int32_t a, uint32_t step, int steps, OnWrap&& onWrap)
{
    return walkAccumulator(a, step, steps, [](int, int32_t, uint32_t, int) {}, onWrap);
}

// The phase a shape is taken of, from the rounded accumulator and the phase offset.
template <int shape>
inline float phaseOf(int32_t held, float phaseOffset)
{
    float p = static_cast<float>(held) * phaseScaleInverse + phaseOffset;
    if constexpr (shape == syncedEffect::sine)
        p += 0.75f; // the sine starts at its minimum
    if (p >= 1.0f && p < 2.0f)
        p -= 1.0f; // exact, and what fmod gives: the sine's offset lands here a quarter of the time
    else if (!(p > -1.0f) || p >= 1.0f)
        p = std::fmod(p, 1.0f);
    if (p < 0.0f)
        p += 1.0f;
    if (p != p) // a NaN offset
        p = 0.0f;
    return p;
}
} // namespace lfo_detail

inline float syncedEffect::sineShape(float p)
{
    const float x = p * 2.0f * kPi * kInverseTwoPi;
    // floor without a library call (SSE2 has no rounding instruction); x is a small phase
    float whole = static_cast<float>(static_cast<int32_t>(x));
    if (whole > x)
        whole -= 1.0f;
    const float f = std::fabs(x - whole);
    const float r = std::min(0.5f - f, f);
    const float v = r * r;
    return (((((v * 39.6528f - 76.56467f) * v + 81.60163f) * v - 41.341663f) * v + 6.283185f) * r + 1.0f) * 0.5f;
}

inline float syncedEffect::incrementFor(float rate) const
{
    float increment = rate * (lfo_detail::phaseScale * timing->oversampledRateInverse);
    if (!(increment > 0.0f))
        increment = 0.0f;
    else if (increment > lfo_detail::maxIncrement)
        increment = lfo_detail::maxIncrement;
    return increment;
}

inline Float4 syncedEffect::sineShape(Float4 p)
{
    const Float4 x = p * 2.0f * kPi * kInverseTwoPi;
    Float4 whole = toFloat4(truncateToInt4(x));
    whole = select(whole > x, whole - 1.0f, whole);
    const Float4 f = abs(x - whole);
    const Float4 r = min(f, 0.5f - f); // std::min(0.5 - f, f) picks f only when f < 0.5 - f
    const Float4 v = r * r;
    return (((((v * 39.6528f - 76.56467f) * v + 81.60163f) * v - 41.341663f) * v + 6.283185f) * r + 1.0f) * 0.5f;
}

namespace lfo_detail
{
// A carrying accumulator and its fraction are one fixed-point number of 60 bits, the
// accumulator's 28 above the fraction's 32: step() adds the increment in those units, and a
// wrap is a carry out of the top. carriedStep is that increment, bit for bit what step() adds.
inline constexpr uint64_t carriedTop = uint64_t { 1 } << 60;
inline uint64_t carriedStep(float increment)
{
    const int32_t whole = static_cast<int32_t>(increment);
    return (uint64_t { static_cast<uint32_t>(whole) } << 32)
           + static_cast<uint64_t>(static_cast<double>(increment - static_cast<float>(whole)) * 4294967296.0);
}
} // namespace lfo_detail

inline bool syncedEffect::Runner::step(float increment)
{
    if (!carry)
    {
        const uint32_t sum = static_cast<uint32_t>(accumulator) + static_cast<uint32_t>(static_cast<int32_t>(increment));
        accumulator = static_cast<int32_t>(sum & lfo_detail::phaseMask);
        return (sum & ~lfo_detail::phaseMask) != 0;
    }
    // The increment mostly holds from frame to frame: its split into whole units and a fraction
    // is kept (a NaN is split anew every time, as it never equals the one kept).
    if (!(increment == splitIncrement))
    {
        splitIncrement = increment;
        splitStep = lfo_detail::carriedStep(increment);
    }
    const uint64_t owed = uint64_t { fraction } + (splitStep & 0xFFFFFFFFu);
    fraction = static_cast<uint32_t>(owed);
    const uint32_t sum = static_cast<uint32_t>(accumulator) + static_cast<uint32_t>(splitStep >> 32)
                         + static_cast<uint32_t>(owed >> 32);
    accumulator = static_cast<int32_t>(sum & lfo_detail::phaseMask);
    return (sum & ~lfo_detail::phaseMask) != 0;
}

template <class OnRun, class OnWrap>
inline void syncedEffect::Runner::walk(float increment, int steps, OnRun&& onRun, OnWrap&& onWrap)
{
    if (!carry)
    {
        accumulator = lfo_detail::walkAccumulator(accumulator, static_cast<uint32_t>(static_cast<int32_t>(increment)),
                                                  steps, onRun, onWrap);
        return;
    }
    int i = 0;
    // An accumulator set outside its 28 bits is brought inside by a step of its own.
    if (steps > 0 && static_cast<uint32_t>(accumulator) > lfo_detail::phaseMask)
    {
        onRun(0, accumulator, 0u, 1);
        if (step(increment))
            onWrap(0);
        i = 1;
    }
    // The carried fraction makes every step its own: they are taken one by one, on the
    // fixed-point sum (the increment is below 2^31, so a step stays below 2^63 and the sum
    // below 2^64).
    const uint64_t s = lfo_detail::carriedStep(increment);
    uint64_t p = (uint64_t { static_cast<uint32_t>(accumulator) } << 32) | fraction;
    for (; i < steps; ++i)
    {
        onRun(i, static_cast<int32_t>(p >> 32), 0u, 1);
        const uint64_t q = p + s;
        p = q & (lfo_detail::carriedTop - 1u);
        if (q >= lfo_detail::carriedTop)
            onWrap(i);
    }
    accumulator = static_cast<int32_t>(p >> 32);
    fraction = static_cast<uint32_t>(p);
}

template <class OnWrap>
inline void syncedEffect::Runner::jump(float increment, int steps, OnWrap&& onWrap)
{
    const uint64_t s = carry ? lfo_detail::carriedStep(increment) : 0u;
    if (!carry || s >= lfo_detail::carriedTop || steps <= 0
        || static_cast<uint32_t>(accumulator) > lfo_detail::phaseMask)
    {
        walk(increment, steps, [](int, int32_t, uint32_t, int) {}, onWrap);
        return;
    }
    // From the sum p, the next wrap is the k-th step, k the least with p + k s >= carriedTop.
    uint64_t p = (uint64_t { static_cast<uint32_t>(accumulator) } << 32) | fraction;
    int i = 0;
    while (i < steps)
    {
        const uint64_t left = static_cast<uint64_t>(steps - i);
        if (s == 0 || (lfo_detail::carriedTop - p - 1u) / s >= left)
        {
            p += left * s; // no wrap before the last step: stays below carriedTop
            break;
        }
        const uint64_t k = (lfo_detail::carriedTop - p + s - 1u) / s;
        p = p + k * s - lfo_detail::carriedTop;
        i += static_cast<int>(k);
        onWrap(i - 1);
    }
    accumulator = static_cast<int32_t>(p >> 32);
    fraction = static_cast<uint32_t>(p);
}

template <int shape>
inline float syncedEffect::Runner::advance(float increment, float phaseOffset, bool& wrapped)
{
    hold();
    const float p = lfo_detail::phaseOf<shape>(accumulator, phaseOffset);
    phase = p;
    wrapped = step(increment);
    return p;
}

template <int shape>
inline float syncedEffect::Runner::tick(float increment, float phaseOffset)
{
    bool wrapped;
    const float p = advance<shape>(increment, phaseOffset, wrapped);
    float o;
    if constexpr (shape == sine)
        o = sineShape(p);
    else if constexpr (shape == triangle)
        o = p < 0.5f ? 2.0f * p : 1.0f - (p - 0.5f) * 2.0f;
    else if constexpr (shape == rampUp)
        o = p;
    else if constexpr (shape == rampDown)
        o = 1.0f - p;
    else if constexpr (shape == square)
        o = p < 0.5f ? 1.0f : 0.0f;
    else if constexpr (shape == sampleAndHold)
    {
        randomA ^= randomB;
        if (wrapped || pendingNewValue != 0)
            heldRandom = static_cast<float>(static_cast<int32_t>(randomB)) * 2.3283064e-10f;
        randomB += randomA;
        o = heldRandom + 0.5f;
    }
    else
        o = lastOutput;
    lastOutput = o;
    pendingNewValue = 0;
    return o;
}
} // namespace velmora
