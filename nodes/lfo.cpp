/*
 * Turns knob, tempo and control values into a cycle rate, and renders an oscillator block by block
 * from a phase accumulator. For each block it processes, the node reads its controls once, settles
 * on one rate, applies a retrigger and then picks a template instance for the shape. That instance
 * copies the effect's state into a local Runner, moves it through the frames and stores it back,
 * so resets have to reach the effect before the copy is made. A block with a reader is written out
 * in full; one without only moves the state on, and both routes must end in the same state. The
 * effect's own tick does the same work one sample at a time.
 */
#include "nodes/lfo.h"

#include "engine/graph.h"
#include "engine/param.h"

#include <algorithm>
#include <cmath>

namespace velmora
{
namespace
{
constexpr float kPhaseScale = lfo_detail::phaseScale;
constexpr float kMinRate = 0.05f;
constexpr float kMaxFreeRate = 50.0f;
constexpr float kCvHzPerUnit = 50.0f;

// Takes lane 0 out while the local frame is still alive, as readFrame works with that storage and
// hands back a pointer.
float firstLane(Port* port)
{
    Float4 frame;
    return (*port->readFrame(frame))[0];
}
} // namespace

// Sorted from shortest to longest. A triplet is two thirds of the plain length and a dotted one
// 1.5 times it: 1/8 is 0.5 beats, its triplet 0.3333, dotted 0.75. divisionIndex has the last
// index, 20, written in, so a new row needs a change there too.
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
    // The knob runs backwards, so turning it up shortens the cycle. Knob 0.5 gives 0.5 x 20 = 10,
    // "Triplet quarter". As the product is truncated, index 20 is reached only when x is 1.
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
    // The high exponent spreads the slow rates over most of the travel: knob 0.5 gives about 0.05
    // + 49.9 x 0.013 = 0.7 Hz. A negative knob makes pow return NaN, which clampRate turns into
    // 0.05.
    const float f = 0.05f + 49.895905f * std::pow(knob, 6.265364f);
    return clampRate(f);
}

float clampRate(float rate)
{
    // Written as a negation so that NaN, which fails every ordered comparison, takes this branch.
    if (!(rate >= kMinRate))
        return kMinRate;
    return rate > kMaxFreeRate ? kMaxFreeRate : rate;
}

// With limit 6, 5.9 gives 5, -0.5 gives 0, and 6 or NaN gives the fallback. The range is tested
// before the cast because converting NaN or an out-of-range float to int is undefined.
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
    // Held as strings so that getSyncDivisionName can return a reference.
    for (int i = 0; i < syncDivisionCount; ++i)
        divisionNames[static_cast<size_t>(i)] = syncDivisions[i].name;
}

float syncedEffect::getSyncedRate(float knob) const
{
    // At 120 BPM a beat lasts 0.5 s, so "Dotted 1/8" takes 0.375 s and gives 2.67 Hz. storeTempo
    // never stores zero or less, which keeps the division finite; the tiny rate of a stopped tempo
    // is lifted to the minimum by getRate.
    return 1.0f / ((60.0f / tempo.load()) * syncDivisions[divisionIndex(knob)].beats);
}

float syncedEffect::getRate(bool synced, float knob, float cv) const
{
    const float base = synced ? getSyncedRate(knob) : freeRate(knob);
    // A cv of 0.1 adds 5 Hz, and a negative one slows the cycle down to the floor. The 50 Hz
    // ceiling applies to the free base alone, so the sum may exceed it.
    const float rate = cv * kCvHzPerUnit + base;
    return rate > kMinRate ? rate : kMinRate; // NaN too
}

void syncedEffect::resyncToPosition(double ppq, float knob)
{
    const double beats = syncDivisions[divisionIndex(knob)].beats;
    // fmod keeps the sign of ppq: position -1 in a 4-beat cycle gives -0.25. The negative
    // accumulator is masked into its 28 bits by the next step, which lands it at 0.75 of the cycle
    // plus that step.
    float p = static_cast<float>(std::fmod(ppq, beats) / beats);
    // An infinite or NaN position makes fmod return NaN, which must not reach the integer cast.
    if (!std::isfinite(p))
        p = 0.0f;
    phase = p;
    accumulator = static_cast<int32_t>(p * kPhaseScale); // |p| < 1: in range
    accumulatorFraction = 0;
}

void syncedEffect::restartPhase()
{
    // Makes the next sampleAndHold frame draw a new value at once instead of waiting for a wrap.
    pendingNewValue = 1;
    accumulator = 0;
    accumulatorFraction = 0;
    phase = 0.0f;
}

float syncedEffect::tick(int shape, float rate, float phaseOffset, bool reset)
{
    // Unlike restartPhase, this leaves pendingNewValue alone, so sampleAndHold keeps its value
    // through a reset.
    if (reset)
    {
        accumulator = 0;
        accumulatorFraction = 0;
    }
    // In accumulator units per frame: 1 Hz at 176400 frames per second is 268435456 / 176400,
    // about 1521.7.
    const float increment = incrementFor(rate);
    Runner r(*this);
    float o;
    switch (shape)
    {
    case sine: o = r.tick<sine>(increment, phaseOffset); break;
    case triangle: o = r.tick<triangle>(increment, phaseOffset); break;
    case rampUp: o = r.tick<rampUp>(increment, phaseOffset); break;
    case rampDown: o = r.tick<rampDown>(increment, phaseOffset); break;
    case square: o = r.tick<square>(increment, phaseOffset); break;
    case sampleAndHold: o = r.tick<sampleAndHold>(increment, phaseOffset); break;
    // An unknown shape repeats lastOutput, yet the accumulator still moves on.
    default: o = r.tick<-1>(increment, phaseOffset); break;
    }
    r.store(*this);
    return o;
}

// ------------------------------------------------------------------ LFOShapeNode

LFOShapeNode::LFOShapeNode(Graph* graph, int first) : Node(graph, "lfoshape", -1), firstPort(first), effect(timing)
{
    initPorts(firstPort, portTable);
}

void LFOShapeNode::resetRandom()
{
    // Back to the initial seeds, so the same random sequence plays again. The accumulator stays
    // where it is, and sampleAndHold gives 0 + 0.5 until the next wrap.
    effect.heldRandom = 0.0f;
    effect.randomA = 0x67452301u;
    effect.randomB = 0xEFCDAB89u;
    effect.phase = 0.0f;
    effect.pendingNewValue = 0;
}

void LFOShapeNode::process()
{
    Port* out = getPort(firstPort + output);
    // Leaves before any state moves: phase and previousGate freeze, so a gate that rose meanwhile
    // and is still held counts as a rise in the next processed block.
    if (onDemand != 0 && !out->hasDestinations())
        return;
    // The phase freezes here as well, but the buffer is cleared.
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
        Node* node = graph->getNode(keyboardDisableNode);
        Param* disable = node != nullptr ? node->asParam() : nullptr;
        if (disable != nullptr && disable->getValue() == 0.0f)
            keyboardGate = graph->getPort(keyboardGatePort)->buffer[0];
    }
    Float4 frame;
    const Float4 G = keyboardGate + *getPort(firstPort + gateIn)->readFrame(frame);
    // A gate restarts the cycle where it rises; a note's trigger in every block that carries one.
    // Taken as a gate, a trigger right after another (notes a few frames apart start blocks back
    // to back) would not rise, and would count only where a host's buffer put a block between.
    const bool triggered = firstLane(getPort(firstPort + triggerIn)) != 0.0f;
    const bool retrigger = ((G[0] == 1.0f && G[0] != previousGate[0]) || triggered) && enable > 0.0f;
    // Updated even while enable is off, so that switching it on under a held gate does not restart
    // the cycle.
    previousGate = G;

    const int shape = selectorIndex(firstLane(getPort(firstPort + shapeIn)), 6, -1);
    const float knobIn = firstLane(getPort(firstPort + freq));
    // Catches NaN and negative values, for which freeRate's pow has no real result.
    const float knob = knobIn > 0.0f ? knobIn : 0.0f;
    synced = firstLane(getPort(firstPort + sync)) > 0.0f;
    const float cv = firstLane(getPort(firstPort + control));

    // Must come before getRate, which reads the stored tempo when synced.
    effect.storeTempo(graph->getTempo());
    const float rate = effect.getRate(synced, knob, cv);

    const FrameReader phaseOffset = getPort(firstPort + phaseIn)->readFrames();
    Float4* o = out->buffer;
    const int frames = timing->blockFrames;
    if (retrigger && frames > 0)
    {
        // The restart falls on the block's first frame. pendingNewValue is not set, so
        // sampleAndHold holds its value until the next wrap.
        effect.accumulator = 0;
        effect.accumulatorFraction = 0;
    }
    if (!out->isRead(graph->modulationStamp))
    {
        // Choosing the shape here, once per block, keeps the branch out of the frame loops.
        switch (shape)
        {
        case syncedEffect::sine: advanceShape<syncedEffect::sine>(rate, phaseOffset, frames); break;
        case syncedEffect::triangle: advanceShape<syncedEffect::triangle>(rate, phaseOffset, frames); break;
        case syncedEffect::rampUp: advanceShape<syncedEffect::rampUp>(rate, phaseOffset, frames); break;
        case syncedEffect::rampDown: advanceShape<syncedEffect::rampDown>(rate, phaseOffset, frames); break;
        case syncedEffect::square: advanceShape<syncedEffect::square>(rate, phaseOffset, frames); break;
        case syncedEffect::sampleAndHold:
            advanceShape<syncedEffect::sampleAndHold>(rate, phaseOffset, frames);
            break;
        default: advanceShape<-1>(rate, phaseOffset, frames); break;
        }
        return;
    }
    switch (shape)
    {
    case syncedEffect::sine: renderShape<syncedEffect::sine>(rate, phaseOffset, o, frames); break;
    case syncedEffect::triangle: renderShape<syncedEffect::triangle>(rate, phaseOffset, o, frames); break;
    case syncedEffect::rampUp: renderShape<syncedEffect::rampUp>(rate, phaseOffset, o, frames); break;
    case syncedEffect::rampDown: renderShape<syncedEffect::rampDown>(rate, phaseOffset, o, frames); break;
    case syncedEffect::square: renderShape<syncedEffect::square>(rate, phaseOffset, o, frames); break;
    case syncedEffect::sampleAndHold: renderShape<syncedEffect::sampleAndHold>(rate, phaseOffset, o, frames); break;
    default: renderShape<-1>(rate, phaseOffset, o, frames); break;
    }
}

namespace
{
// phaseOf for four frames at once, with the same operations; false when a lane needs the
// scalar path's fmod (an offset of a cycle or more, or NaN).
template <int shape>
bool phasesOf(Int4 held, Float4 offset, Float4& out)
{
    const Float4 one(1.0f);
    Float4 p = toFloat4(held) * Float4(lfo_detail::phaseScaleInverse) + offset;
    if constexpr (shape == syncedEffect::sine)
        p = p + Float4(0.75f);
    const Float4 second = (p >= one) & (p < Float4(2.0f));
    // Fails for a lane at or below -1, at or above 2, or NaN. Held at half a cycle with an offset
    // of 0.75, a sine reaches 2.0 and fails.
    if (anyLane(andNot(second, maskNot(p > Float4(-1.0f)) | (p >= one))))
        return false;
    // A lane lowered here ends in [0, 1), so the next line leaves it alone; that one lifts lanes
    // in (-1, 0), such as -0.25 to 0.75.
    p = select(second, p - one, p);
    out = select(p < Float4(0.0f), p + one, p);
    return true;
}

// The first lanes of four frames.
Float4 firstLanes(const Float4* f)
{
    // The unpacks pair lane 0 of frames 0 and 1, and of 2 and 3, in their low halves; movelh joins
    // those halves in frame order.
    return _mm_movelh_ps(_mm_unpacklo_ps(f[0].v, f[1].v), _mm_unpacklo_ps(f[2].v, f[3].v));
}

// The phases of n frames (n <= maxBlockFrames) as the tick takes them; the runner's accumulator
// ends after them. The accumulator walks in runs; the phases of a run are independent, four at a
// time.
template <int shape>
void framePhases(syncedEffect::Runner& runner, float increment, FrameReader phaseOffset, int n, float* phases)
{
    alignas(16) int32_t held[maxBlockFrames];
    runner.walk(
        increment, n,
        [&held](int i, int32_t b, uint32_t r, int t) {
            // Without carry, at b = 134217728 floats lie 16 apart, so a step of 76 has r = 80 and
            // the run reads b, b + 80, b + 160. With carry, each run has length 1.
            for (int j = 0; j < t; ++j)
                held[i + j] = static_cast<int32_t>(static_cast<uint32_t>(b) + static_cast<uint32_t>(j) * r);
        },
        [](int) {});
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        // With a stride of 0 there are no successive frames to load, so the one offset fills all
        // four lanes.
        const Float4 offset = phaseOffset.stride == 0 ? Float4(phaseOffset[0][0]) : firstLanes(&phaseOffset[i]);
        Float4 p;
        // One failing lane sends all four frames down the scalar path, which also turns a NaN into
        // phase 0.
        if (phasesOf<shape>(Int4(_mm_load_si128(reinterpret_cast<const __m128i*>(held + i))), offset, p))
            _mm_store_ps(phases + i, p.v);
        else
            for (int k = i; k < i + 4; ++k)
                phases[k] = lfo_detail::phaseOf<shape>(held[k], phaseOffset[k][0]);
    }
    // The last n % 4 frames: for n = 10, frames 8 and 9.
    for (; i < n; ++i)
        phases[i] = lfo_detail::phaseOf<shape>(held[i], phaseOffset[i][0]);
}
} // namespace

template <int shape>
void LFOShapeNode::renderShape(float rate, FrameReader phaseOffset, Float4* o, int frames)
{
    const float increment = effect.incrementFor(rate);
    syncedEffect::Runner r(effect);
    // Relies on sine to square being consecutive in the enum. Their output depends on the phase
    // alone; the other shapes need the random state or the last output, frame by frame, and go
    // through tick.
    constexpr bool phaseShape = shape >= syncedEffect::sine && shape <= syncedEffect::square;
    if (phaseShape && frames > 0)
    {
        // The phases first, then the shape of each.
        alignas(16) float phases[maxBlockFrames];
        const int n = frames < maxBlockFrames ? frames : maxBlockFrames;
        framePhases<shape>(r, increment, phaseOffset, n, phases);
        // The phase before the last frame's step, as advance leaves it.
        r.phase = phases[n - 1];
        if constexpr (shape == syncedEffect::sine)
        {
            int i = 0;
            for (; i + 4 <= n; i += 4)
            {
                const __m128 y = syncedEffect::sineShape(Float4::load(phases + i)).v;
                o[i] = _mm_shuffle_ps(y, y, _MM_SHUFFLE(0, 0, 0, 0));
                o[i + 1] = _mm_shuffle_ps(y, y, _MM_SHUFFLE(1, 1, 1, 1));
                o[i + 2] = _mm_shuffle_ps(y, y, _MM_SHUFFLE(2, 2, 2, 2));
                o[i + 3] = _mm_shuffle_ps(y, y, _MM_SHUFFLE(3, 3, 3, 3));
            }
            for (; i < n; ++i)
                o[i] = Float4(syncedEffect::sineShape(phases[i]));
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                // These formulas also stand in tick and advanceShape and must change together. The
                // triangle gives 0.5 at phase 0.25 and again at 0.75, on its way down.
                const float p = phases[i];
                float v;
                if constexpr (shape == syncedEffect::triangle)
                    v = p < 0.5f ? 2.0f * p : 1.0f - (p - 0.5f) * 2.0f;
                else if constexpr (shape == syncedEffect::rampUp)
                    v = p;
                else if constexpr (shape == syncedEffect::rampDown)
                    v = 1.0f - p;
                else
                    v = p < 0.5f ? 1.0f : 0.0f;
                o[i] = Float4(v);
            }
        }
        // Keeps the state in line with what a tick per frame would have left.
        r.lastOutput = o[n - 1][0];
        r.pendingNewValue = 0;
    }
    else
    {
        for (int i = 0; i < frames; ++i)
            o[i] = Float4(r.tick<shape>(increment, phaseOffset[i][0]));
    }
    r.store(effect);
}

// The sine's last value comes from the four-lane version when frames is a multiple of 4, since
// renderShape computes that frame in a vector then: 64 frames end in the vector loop, 66 in the
// scalar one.
template <int shape>
void LFOShapeNode::advanceShape(float rate, FrameReader phaseOffset, int frames)
{
    if (frames <= 0)
        return;
    const float increment = effect.incrementFor(rate);
    syncedEffect::Runner r(effect);
    // Only the accumulator carries from frame to frame: the phase is taken of the last one.
    int lastDraw = r.pendingNewValue != 0 ? 0 : -1;
    // Stops one frame short, because the last frame's phase must be taken before its step. If
    // frames 10 and 40 wrap, lastDraw ends at 40; -1 means nothing was drawn.
    r.jump(increment, frames - 1, [&lastDraw](int i) { lastDraw = i; });
    if constexpr (shape == syncedEffect::sampleAndHold)
    {
        // The generator moves on every frame; the held value is the last one drawn.
        uint32_t drawn = 0;
        for (int i = 0; i < frames - 1; ++i)
        {
            // Xor, read, add: the same order as in tick, or the random sequence would differ
            // between blocks that are read and blocks that are not.
            r.randomA ^= r.randomB;
            if (i == lastDraw)
                drawn = r.randomB;
            r.randomB += r.randomA;
        }
        // The factor is 2^-32, which maps the signed value to -0.5 .. 0.5; the output adds 0.5.
        if (lastDraw >= 0 && lastDraw < frames - 1)
            r.heldRandom = static_cast<float>(static_cast<int32_t>(drawn)) * 2.3283064e-10f;
    }
    // Frame 0 has used up the pending draw. In a block of one frame it is still owed, and is taken
    // below.
    if (frames > 1)
        r.pendingNewValue = 0;
    bool wrapped = false;
    const float p = r.advance<shape>(increment, phaseOffset[frames - 1][0], wrapped);
    if constexpr (shape == syncedEffect::sampleAndHold)
    {
        r.randomA ^= r.randomB;
        if (wrapped || r.pendingNewValue != 0)
            r.heldRandom = static_cast<float>(static_cast<int32_t>(r.randomB)) * 2.3283064e-10f;
        r.randomB += r.randomA;
    }
    r.pendingNewValue = 0;
    // The last frame's output, by the operations tick and renderShape use.
    if constexpr (shape == syncedEffect::sine)
        r.lastOutput = frames % 4 == 0 ? syncedEffect::sineShape(Float4(p))[0] : syncedEffect::sineShape(p);
    else if constexpr (shape == syncedEffect::triangle)
        r.lastOutput = p < 0.5f ? 2.0f * p : 1.0f - (p - 0.5f) * 2.0f;
    else if constexpr (shape == syncedEffect::rampUp)
        r.lastOutput = p;
    else if constexpr (shape == syncedEffect::rampDown)
        r.lastOutput = 1.0f - p;
    else if constexpr (shape == syncedEffect::square)
        r.lastOutput = p < 0.5f ? 1.0f : 0.0f;
    else if constexpr (shape == syncedEffect::sampleAndHold)
        r.lastOutput = r.heldRandom + 0.5f;
    r.store(effect);
}
} // namespace velmora
