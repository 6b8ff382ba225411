#include "nodes/oscillators.h"

#include "engine/exact_math.h"
#include "engine/graph.h"
#include "engine/param.h"
#include "engine/port.h"

#include <cmath>
#include <type_traits>

namespace velmora
{
namespace
{
// {a0, a1, a0, a1}: oscillator 2 of a voice follows lane values of oscillator 1.
inline Float4 voiceLanesTwice(Float4 a) { return _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(1, 0, 1, 0)); }

// Lanes 0 and 1 of a, then b broadcast into lanes 2 and 3.
inline Float4 withUpperLanes(Float4 a, float b) { return _mm_movelh_ps(a.v, _mm_set1_ps(b)); }

const Float4 upperLanesMask = asFloat4(Int4(0, 0, -1, -1));

inline Float4 wrapPhase(Float4 u) { return u - (Float4(1.0f) & (u >= 1.0f)); }

// Below this a sync sample and its predecessor count as equal: no crossing between them.
constexpr float smallestNormal = 1.1754944e-38f;
} // namespace

// ---------------------------------------------------------------- OscillatorCore

OscillatorCore::OscillatorCore(EngineTiming* t, bool phaseTracking)
    : timing(t), historyEnabled(phaseTracking), offsetBlock(std::make_unique<Float4[]>(maxBlockFrames))
{
    // Random start phases stagger the drift events of the lanes.
    const Float4 slowStart = t->random.next();
    const Float4 fastStart = t->random.next();
    slowDrift = DriftGenerator(t, slowStart);
    fastDrift = DriftGenerator(t, fastStart);
    driftRandom = t->random.branch();
}

Float4 OscillatorCore::noteFrequencies(Float4 note) { return expLanes(note * semitoneLogStep4) * noteZeroFrequency4; }

void OscillatorCore::recomputeFrequency(Float4 note)
{
    cachedNote = note;
    cachedFrequency = noteFrequencies(note);
    frequencyCacheValid = true;
}

void OscillatorCore::beginDriftBlock()
{
    // The time constants are set from the host rate although the generators step once per
    // oversampled frame.
    const float fs = timing->lastSampleRate;
    slowDrift.rate = Float4(0.5f);
    slowDrift.coefficient = std::exp(-1.0f / (fs * 0.99999f));
    fastDrift.rate = Float4(180.0f);
    fastDrift.coefficient = std::exp(-1.0f / (fs * 0.07874f));
}

void OscillatorCore::storePhaseTail(Port* port)
{
    // Before the timing has seen a second block size there is no previous last frame: keep the tail.
    const int last = timing->previousBlockFrames - 1;
    if (last >= 0 && last < maxBlockFrames)
        port->phaseTail = port->phase[last];
}

int32_t OscillatorCore::truncateSelector(float value, int32_t invalid)
{
    if (!(value > -2147483648.0f && value < 2147483648.0f))
        return invalid;
    return static_cast<int32_t>(value);
}

namespace
{
// Runs f with the wave code as a compile-time constant, so each wave gets its own frame loop;
// codes outside the table run kernel 0, which writes nothing.
template <typename F>
void withWave(int32_t wave, F&& f)
{
    using W = OscillatorCore;
    switch (wave)
    {
    case W::waveSine: f(std::integral_constant<int32_t, W::waveSine> {}); break;
    case W::waveTriangle: f(std::integral_constant<int32_t, W::waveTriangle> {}); break;
    case W::waveShape: f(std::integral_constant<int32_t, W::waveShape> {}); break;
    case W::waveSaw: f(std::integral_constant<int32_t, W::waveSaw> {}); break;
    case W::wavePulse: f(std::integral_constant<int32_t, W::wavePulse> {}); break;
    default: f(std::integral_constant<int32_t, 0> {}); break;
    }
}

// Runs f with oneVoice and steady as compile-time constants.
// A reader of one value (stride 0) holds it by construction.
bool holdsFirstFrame(FrameReader block, int frames) { return block.stride == 0 || holdsFirstFrame(block.frames, frames); }

// f(oneVoice, steady, phaseHeld) with the flags as types; steady (pitch and phase hold still)
// implies phaseHeld.
template <typename F>
void withVoiceAndSteady(bool oneVoice, bool steady, bool phaseHeld, F&& f)
{
    using On = std::true_type;
    using Off = std::false_type;
    const auto withVoice = [&](auto v) {
        if (steady)
            f(v, On {}, On {});
        else if (phaseHeld)
            f(v, Off {}, On {});
        else
            f(v, Off {}, Off {});
    };
    oneVoice ? withVoice(On {}) : withVoice(Off {});
}
} // namespace

void OscillatorCore::renderDual(FrameReader offset, FrameReader freq, Float4 pitchCopyScale, int32_t wave,
                                FrameReader phase, const Float4* widthBlock, bool syncOn, Int4 resetFlags,
                                Port* outPort, const WaveVoice& voice)
{
    beginDriftBlock();
    if (historyEnabled)
        storePhaseTail(outPort);
    phaseAccumulator = andNot(asFloat4(resetFlags == Int4(1)), phaseAccumulator);
    if (timing->blockFrames <= 0)
        return;
    // Unknown waves write no samples: the output keeps its previous block, the phase runs on.
    const int frames = timing->blockFrames;
    const bool phaseHeld = holdsFirstFrame(phase, frames);
    const bool steady = phaseHeld && offset.stride == 0 && holdsFirstFrame(freq, frames);
    withWave(wave, [&](auto w) {
        withVoiceAndSteady(voice.voice >= 0, steady, phaseHeld, [&](auto oneVoice, auto steadyInputs, auto heldPhase) {
            renderDualFrames<decltype(w)::value, decltype(oneVoice)::value, decltype(steadyInputs)::value,
                             decltype(heldPhase)::value>(
                offset, freq, pitchCopyScale, phase, widthBlock, syncOn, outPort, voice);
        });
    });
}

namespace
{
// The frequencies of a block's frames: frame i has table[slots[i]], where table[0] is the
// cache's frequency from before the block and the others are the notes it recomputed at.
template <int capacity>
struct FrameFrequencies
{
    Float4 operator[](int i) const { return Float4::load(table + 4 * slots[i]); }

    // Floats, not Float4s: their constructor would clear the block every time.
    alignas(16) float table[4 * (capacity + 1)];
    int32_t slots[capacity];
};

// OscillatorCore's one-entry frequency cache, on locals.
struct NoteFrequencyCache
{
    explicit NoteFrequencyCache(const OscillatorCore& c)
        : note(c.cachedNote), frequency(c.cachedFrequency), valid(c.frequencyCacheValid)
    {
    }
    void store(OscillatorCore& c) const
    {
        c.cachedNote = note;
        c.cachedFrequency = frequency;
        c.frequencyCacheValid = valid;
    }
    // OscillatorCore::frequencyForNote.
    Float4 of(Float4 n)
    {
        const Float4 moved = maskNot(abs(n - note) <= 1e-5f);
        if (!valid || anyLane(moved))
        {
            note = n;
            frequency = OscillatorCore::noteFrequencies(n);
            valid = true;
        }
        return frequency;
    }
    // The frequency of every frame's note, ahead of a frame loop: the cache follows the notes
    // alone, and a loop with the exp call in it keeps its state on the stack around every frame.
    // The decisions come first, free of calls; the notes the cache recomputes at then go through
    // exp in one run, where the calls overlap.
    template <typename NoteOf, int capacity>
    void fill(NoteOf&& noteOf, int frames, FrameFrequencies<capacity>& out)
    {
        frequency.store(out.table);
        int recomputed = 0;
        const auto recompute = [&](int i, Float4 n) {
            note = n;
            (n * semitoneLogStep4).store(out.table + 4 * ++recomputed);
            out.slots[i] = recomputed;
        };
        int i = 0;
        // An empty cache recomputes at the first frame.
        if (!valid && frames > 0)
        {
            recompute(0, noteOf(0));
            valid = true;
            i = 1;
        }
        for (; i < frames; ++i)
        {
            const Float4 n = noteOf(i);
            // Some lane moved (or is NaN): not every lane stayed within the tolerance.
            if (!allLanes(abs(n - note) <= 1e-5f))
                recompute(i, n);
            else
                out.slots[i] = recomputed;
        }
        // OscillatorCore::noteFrequencies of each recomputed note.
        expLanesInPlace(out.table + 4, recomputed);
        for (int k = 1; k <= recomputed; ++k)
            (Float4::load(out.table + 4 * k) * noteZeroFrequency4).store(out.table + 4 * k);
        frequency = Float4::load(out.table + 4 * recomputed);
    }

    Float4 note, frequency;
    bool valid;
};

// OscillatorCore::stepDrift on generators and a random state that a frame loop holds in locals
// (the output blocks could alias the members; locals stay in registers).
inline Float4 stepLocalDrift(DriftGenerator& fast, DriftGenerator& slow, float oversampledRateInverse, float depth,
                             OwedRandom& random)
{
    const Float4 wrappedFast = fast.advance(oversampledRateInverse);
    const Float4 wrappedSlow = slow.advance(oversampledRateInverse);
    if (anyLane(maskOr(wrappedFast, wrappedSlow)))
    {
        Int4& state = random.settled();
        const Float4 drawFast = lcgNext(state);
        const Float4 drawSlow = lcgNext(state);
        fast.settle(wrappedFast, drawFast);
        slow.settle(wrappedSlow, drawSlow);
    }
    else
    {
        random.owe(2);
        fast.settleUnwrapped();
        slow.settleUnwrapped();
    }
    return (slow.value + fast.value) * depth + 1.0f;
}

// A dual oscillator's two drift generators in one vector: lanes 0/1 the fast generator's voices,
// lanes 2/3 the slow one's. Their lanes 2/3 feed nothing (both oscillators of a voice share the
// voice's drift), so they are left where they stand.
struct VoiceDriftPair
{
    VoiceDriftPair(const DriftGenerator& fast, const DriftGenerator& slow)
        : phase(_mm_movelh_ps(fast.phase.v, slow.phase.v)),
          rate(_mm_movelh_ps(fast.rate.v, slow.rate.v)),
          target(_mm_movelh_ps(fast.target.v, slow.target.v)),
          value(_mm_movelh_ps(fast.value.v, slow.value.v)),
          coefficient(fast.coefficient, fast.coefficient, slow.coefficient, slow.coefficient)
    {
    }
    void storeInto(DriftGenerator& fast, DriftGenerator& slow) const
    {
        const auto lowerOf = [](Float4 packed, Float4 kept) { return Float4(_mm_shuffle_ps(packed.v, kept.v, _MM_SHUFFLE(3, 2, 1, 0))); };
        const auto upperOf = [](Float4 packed, Float4 kept) { return Float4(_mm_shuffle_ps(packed.v, kept.v, _MM_SHUFFLE(3, 2, 3, 2))); };
        fast.phase = lowerOf(phase, fast.phase);
        fast.target = lowerOf(target, fast.target);
        fast.value = lowerOf(value, fast.value);
        slow.phase = upperOf(phase, slow.phase);
        slow.target = upperOf(target, slow.target);
        slow.value = upperOf(value, slow.value);
    }
    // stepDriftPair(fast, slow) and the drift factor of stepLocalDrift, in lanes {0, 1, 0, 1}.
    Float4 step(float oversampledRateInverse, float depth, OwedRandom& random)
    {
        phase += rate * oversampledRateInverse;
        const Float4 wrapped = phase > 1.0f;
        if (anyLane(wrapped))
        {
            Int4& state = random.settled();
            const Float4 first = lcgNext(state);
            const Float4 second = lcgNext(state);
            target = select(wrapped, Float4(_mm_movelh_ps(first.v, second.v)), target);
            phase -= Float4(2.0f) & wrapped;
        }
        else
        {
            // No lane wrapped: the select would keep the target, and the phase would lose +0.
            random.owe(2);
        }
        value = (value - target) * coefficient + target;
        const Float4 other = _mm_shuffle_ps(value.v, value.v, _MM_SHUFFLE(1, 0, 3, 2));
        return (value + other) * depth + 1.0f;
    }

    Float4 phase, rate, target, value, coefficient;
};
} // namespace

namespace
{
// Both oscillators of one voice in two frames: {a[v], a[v + 2], b[v], b[v + 2]}.
template <int voice>
inline Float4 voicePair(Float4 a, Float4 b)
{
    if constexpr (voice == 0)
        return _mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(2, 0, 2, 0));
    else
        return _mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(3, 1, 3, 1));
}

// Lane `voice` of four frames: {a[v], b[v], c[v], d[v]}.
template <int voice>
inline Float4 voiceLane(Float4 a, Float4 b, Float4 c, Float4 d)
{
    const __m128 ab = _mm_unpacklo_ps(a.v, b.v);
    const __m128 cd = _mm_unpacklo_ps(c.v, d.v);
    if constexpr (voice == 0)
        return _mm_movelh_ps(ab, cd);
    else
        return _mm_movehl_ps(cd, ab);
}

template <int lane>
inline Float4 broadcastLane(Float4 a)
{
    return _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(lane, lane, lane, lane));
}

// The waveform of vectors of phases, as the frame loops compute it per frame. With steadyWidth
// every vector has the width given at construction, and its squeeze is worked out there.
template <int wave, bool steadyWidth>
class VoiceWaveShaper
{
public:
    explicit VoiceWaveShaper(Float4 width) : steadyWidthValue(width), steadySqueeze(squeezeOf(width)) {}

    Float4 operator()(Float4 u, Float4 inc, Float4 width)
    {
        if constexpr (steadyWidth)
            return oscillatorWaveAwayFromEdges<wave>(u, inc, steadyWidthValue, steadySqueeze);
        else if constexpr (wave == OscillatorCore::wavePulse)
            return oscillatorWaveAwayFromEdges<wave>(u, inc, width, steadySqueeze);
        else
            return oscillatorWaveAwayFromEdges<wave>(u, inc, width, squeezes.of(width));
    }

private:
    // The pulse does not squeeze; it is handed the squeeze of width 0.5.
    static WidthSqueeze squeezeOf(Float4 width)
    {
        return WidthSqueeze(wave == OscillatorCore::wavePulse ? Float4(0.5f) : width);
    }

    Float4 steadyWidthValue;
    WidthSqueeze steadySqueeze;
    WidthSqueezeCache squeezes;
};

// Runs f(voice, heldWidth) with the rendered voice and whether the wave loops may take the width
// as one vector (no block, that is 0.5, or one that holds its first frame) as compile-time
// constants.
template <typename F>
void withVoiceAndWidth(int voice, const Float4* widthBlock, int frames, F&& f)
{
    using Voice0 = std::integral_constant<int, 0>;
    using Voice1 = std::integral_constant<int, 1>;
    const bool held = widthBlock == nullptr || holdsFirstFrame(widthBlock, frames);
    if (voice == 0)
        held ? f(Voice0 {}, std::true_type {}) : f(Voice0 {}, std::false_type {});
    else
        held ? f(Voice1 {}, std::true_type {}) : f(Voice1 {}, std::false_type {});
}

// The waveform of one voice of a dual oscillator, two frames per vector. Lanes 0/1 of the output
// get oscillator 1, lanes 2/3 oscillator 2, whichever voice was rendered.
template <int wave, int voice, bool steadyWidth>
void dualVoiceWave(const Float4* phases, const Float4* increments, const Float4* widthBlock, int frames,
                         Float4* out)
{
    const Float4 first = widthBlock != nullptr ? voicePair<voice>(widthBlock[0], widthBlock[0]) : Float4(0.5f);
    VoiceWaveShaper<wave, steadyWidth> shape(first);
    // Frames i and next (next = i for a last, unpaired frame).
    const auto pair = [&](int i, int next) {
        const Float4 width = steadyWidth ? first : voicePair<voice>(widthBlock[i], widthBlock[next]);
        return shape(voicePair<voice>(phases[i], phases[next]), voicePair<voice>(increments[i], increments[next]), width);
    };
    int i = 0;
    for (; i + 1 < frames; i += 2)
    {
        const Float4 y = pair(i, i + 1);
        out[i] = _mm_unpacklo_ps(y.v, y.v);
        out[i + 1] = _mm_unpackhi_ps(y.v, y.v);
    }
    if (i < frames)
    {
        const Float4 y = pair(i, i);
        out[i] = _mm_unpacklo_ps(y.v, y.v);
    }
}


// The waveform of one lane of a four-lane oscillator, four frames per vector, copied to every lane.
template <int wave, int voice, bool steadyWidth>
void quadVoiceWave(const Float4* phases, const Float4* increments, const Float4* widthBlock, int frames,
                         Float4* out)
{
    const Float4 first = widthBlock != nullptr ? broadcastLane<voice>(widthBlock[0]) : Float4(0.5f);
    VoiceWaveShaper<wave, steadyWidth> shape(first);
    // Frames i, f1, f2, f3 (the last frame repeated past the end of the block).
    const auto quad = [&](int i, int f1, int f2, int f3) {
        const auto gather = [&](const Float4* block) {
            return voiceLane<voice>(block[i], block[f1], block[f2], block[f3]);
        };
        return shape(gather(phases), gather(increments), steadyWidth ? first : gather(widthBlock));
    };
    int i = 0;
    for (; i + 3 < frames; i += 4)
    {
        const Float4 y = quad(i, i + 1, i + 2, i + 3);
        out[i] = broadcastLane<0>(y);
        out[i + 1] = broadcastLane<1>(y);
        out[i + 2] = broadcastLane<2>(y);
        out[i + 3] = broadcastLane<3>(y);
    }
    if (i < frames)
    {
        const int last = frames - 1;
        const Float4 y = quad(i, i + 1 < last ? i + 1 : last, i + 2 < last ? i + 2 : last, last);
        out[i] = broadcastLane<0>(y);
        if (i + 1 <= last)
            out[i + 1] = broadcastLane<1>(y);
        if (i + 2 <= last)
            out[i + 2] = broadcastLane<2>(y);
    }
}

} // namespace

template <int wave, bool oneVoice, bool steady, bool phaseHeld>
void OscillatorCore::renderDualFrames(FrameReader offset, FrameReader freq, Float4 pitchCopyScale, FrameReader phase,
                                      const Float4* widthBlock, bool syncOn, Port* outPort, const WaveVoice& voice)
{
    const int frames = timing->blockFrames;
    const float rateInverse = timing->oversampledRateInverse;
    const float depth = driftDepth;
    const bool history = historyEnabled;
    Float4* out = outPort->buffer;
    Float4* phaseOut = outPort->phase;
    NoteFrequencyCache cache(*this);
    VoiceDriftPair drifts(fastDrift, slowDrift);
    OwedRandom random(driftRandom.load());
    Float4 accumulator = phaseAccumulator;
    Float4 syncState = syncReference;
    Float4 drift = lastDrift;
    VoiceWaveShaper<wave, false> shape(Float4(0.5f));
    // Steady inputs: the cache answers every frame of the block as it answers the first (a NaN
    // note recomputes the same values every time).
    const auto noteOf = [&](int i) { return (offset[i] + voiceLanesTwice(freq[i]) * pitchCopyScale) * 12.0f; };
    // Only oscillator 2 has a phase offset.
    const auto phaseOf = [&](int i) { return phase[i] & upperLanesMask; };
    const Float4 steadyFrequency = steady ? cache.of(noteOf(0)) : Float4();
    const Float4 steadyPhaseOffset = clamp(phaseOf(0), 0.0f, 1.0f);
    FrameFrequencies<steady ? 1 : maxBlockFrames> frequencies;
    if constexpr (!steady)
        cache.fill(noteOf, frames, frequencies);

    for (int i = 0; i < frames; ++i)
    {
        const Float4 frequency = steady ? steadyFrequency : frequencies[i];
        // Both oscillators of a voice share the voice's drift.
        drift = drifts.step(rateInverse, depth, random);
        const Float4 inc = limitIncrement(drift * frequency * rateInverse);
        accumulator = wrapAccumulator(accumulator + inc);
        const Float4 phaseIn = phaseOf(phaseHeld ? 0 : i);
        const Float4 u = wrapPhase(accumulator + (phaseHeld ? steadyPhaseOffset : clamp(phaseIn, 0.0f, 1.0f)));

        if (syncOn)
        {
            // Oscillator 1 wrapped (or was reset): its voice's oscillator 2 restarts at its phase
            // input, seen from the next frame.
            const Float4 wrapped = maskOr(accumulator == 0.0f, maskNot(accumulator > syncState));
            accumulator = select(voiceLanesTwice(wrapped) & upperLanesMask, phaseIn, accumulator);
            syncState = accumulator;
        }

        if constexpr (oneVoice)
        {
            voice.phases[i] = u;
            voice.increments[i] = inc;
        }
        else if constexpr (wave != 0)
            out[i] = shape(u, inc, widthBlock != nullptr ? widthBlock[i] : Float4(0.5f));
        if (history)
            phaseOut[i] = u;
    }
    drifts.storeInto(fastDrift, slowDrift);
    driftRandom.store(random.settled());
    phaseAccumulator = accumulator;
    syncReference = syncState;
    lastDrift = drift;
    cache.store(*this);
    if constexpr (oneVoice && wave != 0)
    {
        withVoiceAndWidth(voice.voice, widthBlock, frames, [&](auto v, auto heldWidth) {
            dualVoiceWave<wave, decltype(v)::value, decltype(heldWidth)::value>(voice.phases, voice.increments,
                                                                                 widthBlock, frames, out);
        });
    }
}

void OscillatorCore::renderQuad(FrameReader offset, FrameReader in, int32_t wave, FrameReader phase,
                                const Float4* widthBlock, const Float4* syncBlock, Int4 resetFlags, Port* outPort,
                                const WaveVoice& voice)
{
    beginDriftBlock();
    if (historyEnabled)
        storePhaseTail(outPort);
    phaseAccumulator = andNot(asFloat4(resetFlags == Int4(1)), phaseAccumulator);
    if (timing->blockFrames <= 0)
        return;
    const int frames = timing->blockFrames;
    const bool phaseHeld = holdsFirstFrame(phase, frames);
    const bool steady = phaseHeld && offset.stride == 0 && holdsFirstFrame(in, frames);
    withWave(wave, [&](auto w) {
        withVoiceAndSteady(voice.voice >= 0, steady, phaseHeld, [&](auto oneVoice, auto steadyInputs, auto heldPhase) {
            renderQuadFrames<decltype(w)::value, decltype(oneVoice)::value, decltype(steadyInputs)::value,
                             decltype(heldPhase)::value>(
                offset, in, phase, widthBlock, syncBlock, outPort, voice);
        });
    });
}

template <int wave, bool oneVoice, bool steady, bool phaseHeld>
void OscillatorCore::renderQuadFrames(FrameReader offset, FrameReader in, FrameReader phase, const Float4* widthBlock,
                                      const Float4* syncBlock, Port* outPort, const WaveVoice& voice)
{
    const int frames = timing->blockFrames;
    const float rateInverse = timing->oversampledRateInverse;
    const float depth = driftDepth;
    const bool history = historyEnabled;
    Float4* out = outPort->buffer;
    Float4* phaseOut = outPort->phase;
    NoteFrequencyCache cache(*this);
    DriftGenerator fast = fastDrift;
    DriftGenerator slow = slowDrift;
    OwedRandom random(driftRandom.load());
    Float4 accumulator = phaseAccumulator;
    Float4 syncState = syncReference;
    Float4 drift = lastDrift;
    VoiceWaveShaper<wave, false> shape(Float4(0.5f));
    // Steady inputs: as in renderDualFrames.
    const Float4 steadyFrequency = steady ? cache.of((in[0] + offset[0]) * 12.0f) : Float4();
    const Float4 steadyPhaseOffset = clamp(phase[0], 0.0f, 1.0f);
    FrameFrequencies<steady ? 1 : maxBlockFrames> frequencies;
    if constexpr (!steady)
        cache.fill([&](int i) { return (in[i] + offset[i]) * 12.0f; }, frames, frequencies);

    for (int i = 0; i < frames; ++i)
    {
        const Float4 frequency = steady ? steadyFrequency : frequencies[i];
        drift = stepLocalDrift(fast, slow, rateInverse, depth, random);
        const Float4 inc = limitIncrement(drift * frequency * rateInverse);
        accumulator = wrapAccumulator(accumulator + inc);
        const Float4 u = wrapPhase(accumulator + (phaseHeld ? steadyPhaseOffset : clamp(phase[i], 0.0f, 1.0f)));

        if (syncBlock != nullptr)
        {
            // A sign change (or touching 0) between two sync samples restarts the lane at the
            // fraction of the frame since the interpolated crossing; seen from the next frame.
            const Float4 a = syncBlock[i];
            const Float4 b = syncState;
            const Float4 noCrossing = maskOr(a * b > 0.0f, abs(b - a) <= smallestNormal);
            accumulator = select(noCrossing, accumulator, inc * a * reciprocal(a - b));
            syncState = a;
        }

        if constexpr (oneVoice)
        {
            voice.phases[i] = u;
            voice.increments[i] = inc;
        }
        else if constexpr (wave != 0)
            out[i] = shape(u, inc, widthBlock != nullptr ? widthBlock[i] : Float4(0.5f));
        if (history)
            phaseOut[i] = u;
    }
    fastDrift = fast;
    slowDrift = slow;
    driftRandom.store(random.settled());
    phaseAccumulator = accumulator;
    syncReference = syncState;
    lastDrift = drift;
    cache.store(*this);
    if constexpr (oneVoice && wave != 0)
    {
        withVoiceAndWidth(voice.voice, widthBlock, frames, [&](auto v, auto heldWidth) {
            quadVoiceWave<wave, decltype(v)::value, decltype(heldWidth)::value>(voice.phases, voice.increments,
                                                                                 widthBlock, frames, out);
        });
    }
}

// ---------------------------------------------------------------- keyboard input switch

bool keyboardInputEnabled(Graph* graph, int disableNode)
{
    Node* node = graph->getNode(disableNode);
    Param* param = node != nullptr ? node->asParam() : nullptr;
    if (param == nullptr)
        return true;
    return param->getMappedValue() == 0.0f;
}

namespace
{
// The width input, or null (width 0.5 in every frame) when nothing drives it.
const Float4* widthOrHalf(Port* widthPort)
{
    return widthPort->hasSources() ? widthPort->read() : nullptr;
}

// Lane 0 of the first frame of a control-rate input.
float firstValue(Port* port)
{
    Float4 frame;
    return port->readFrame(frame)[0][0];
}

WaveVoice waveVoiceOf(int32_t voice, Float4* scratch)
{
    if (voice != 0 && voice != 1)
        return {};
    return { voice, scratch, scratch + maxBlockFrames };
}

Float4 keyboardGate(Graph* graph, int disableNode, int gatePort)
{
    if (!keyboardInputEnabled(graph, disableNode))
        return Float4(0.0f);
    return graph->getPort(gatePort)->buffer[0];
}
} // namespace

// ---------------------------------------------------------------- the pair's shell

template <typename Derived>
template <std::size_t portCount>
OscillatorNodeShell<Derived>::OscillatorNodeShell(Graph* graph, const std::string& name, int first, int gatePort,
                                                  int triggerPort, int disableNode, const PortRow (&ports)[portCount])
    : Node(graph, name, -1),
      core(&graph->timing, graph->phaseTracking != 0),
      firstPort(first),
      keyboardGatePort(gatePort),
      keyboardTriggerPort(triggerPort),
      keyboardDisableNode(disableNode)
{
    initPorts(firstPort, ports);
    waveScratch = std::make_unique<Float4[]>(2 * maxBlockFrames);
}

template <typename Derived>
Float4 OscillatorNodeShell<Derived>::readGate(Float4& keyReset)
{
    port(Derived::keyReset)->readFrame(keyReset);
    Float4 gateIn;
    port(Derived::gateIn)->readFrame(gateIn);
    const Float4 gate = keyboardGate(graph, keyboardDisableNode, keyboardGatePort) + gateIn;
    Float4 trigger;
    port(Derived::triggerIn)->readFrame(trigger);
    return gate;
}

template <typename Derived>
Int4 OscillatorNodeShell<Derived>::takeKeyResets(Float4 gate, Float4 keyReset)
{
    const Int4 resetFlags = keyResetFlags(gate, previousGate, keyReset);
    previousGate = gate;
    return resetFlags;
}

template <typename Derived>
bool OscillatorNodeShell<Derived>::skipsBlock()
{
    Port* outPort = port(Derived::out);
    if (graph->isIdleSkipActive() && !outPort->hasDestinations())
    {
        outPort->clear();
        return true;
    }
    return false;
}

template <typename Derived>
const Float4* OscillatorNodeShell<Derived>::readWidth()
{
    return widthOrHalf(port(Derived::width));
}

template <typename Derived>
int32_t OscillatorNodeShell<Derived>::readWave()
{
    return OscillatorCore::truncateSelector(firstValue(port(Derived::wave)), 0);
}

template <typename Derived>
WaveVoice OscillatorNodeShell<Derived>::waveVoice()
{
    return waveVoiceOf(renderedVoice.load(std::memory_order_relaxed), waveScratch.get());
}

template class OscillatorNodeShell<VCODualNode>;
template class OscillatorNodeShell<VCO4Node>;

// ---------------------------------------------------------------- VCODualNode

VCODualNode::VCODualNode(Graph* graph, const std::string& name, int firstPort, int keyboardGatePort,
                         int keyboardTriggerPort, int keyboardDisableNode)
    : OscillatorNodeShell(graph, name, firstPort, keyboardGatePort, keyboardTriggerPort, keyboardDisableNode,
                          portTable)
{
}

void VCODualNode::process()
{
    Float4 keyReset;
    const Float4 gate = voiceLanesTwice(readGate(keyReset)); // oscillator 2 follows its voice's gate

    // Lanes 2 and 3 carry oscillator 2: copies of the voice pitches and its own offsets, made
    // here and in renderDual; the blocks read stay as they are.
    const FrameReader freq = port(PortOffset::freq)->readFrames();
    const FrameReader semi = port(PortOffset::semi)->readFrames();
    const FrameReader semi2 = port(PortOffset::semi2)->readFrames();
    const FrameReader range = port(PortOffset::range)->readFrames();
    const FrameReader range2 = port(PortOffset::range2)->readFrames();
    const FrameReader phase = port(PortOffset::phase)->readFrames();

    const Int4 resetFlags = takeKeyResets(gate, keyReset);
    if (skipsBlock())
        return;

    const int frames = timing->blockFrames;
    const bool held = holdsFirstFrame(semi, frames) && holdsFirstFrame(semi2, frames) && holdsFirstFrame(range, frames)
                      && holdsFirstFrame(range2, frames);
    const float copy = laneCopyScale;
    const FrameReader offset = core.pitchOffsets(held, [&](int i) {
        return withUpperLanes(range[i], range2[i][0] * copy) + withUpperLanes(semi[i], semi2[i][0] + semi[i][0]);
    });

    const Float4* width = readWidth();
    const bool syncOn = firstValue(port(PortOffset::syncEnabled)) > 0.0f;
    const int32_t wave = readWave();

    const Float4 copyScale(1.0f, 1.0f, laneCopyScale, laneCopyScale);
    core.renderDual(offset, freq, copyScale, wave, phase, width, syncOn, resetFlags, port(PortOffset::out),
                    waveVoice());
}

// ---------------------------------------------------------------- VCO4Node

VCO4Node::VCO4Node(Graph* graph, const std::string& name, int firstPort, int keyboardGatePort, int keyboardTriggerPort,
                   int keyboardDisableNode)
    : OscillatorNodeShell(graph, name, firstPort, keyboardGatePort, keyboardTriggerPort, keyboardDisableNode,
                          portTable)
{
}

void VCO4Node::process()
{
    Float4 keyReset;
    const Float4 gate = readGate(keyReset);
    const Int4 resetFlags = takeKeyResets(gate, keyReset);
    if (skipsBlock())
        return;

    const Float4* width = readWidth();
    const Float4* sync = firstValue(port(PortOffset::syncEnabled)) > 0.0f ? port(PortOffset::sync)->read() : nullptr;
    const FrameReader range = port(PortOffset::range)->readFrames();
    const FrameReader semi = port(PortOffset::semi)->readFrames();
    const int frames = timing->blockFrames;
    const FrameReader offset = core.pitchOffsets(holdsFirstFrame(range, frames) && holdsFirstFrame(semi, frames),
                                                 [&](int i) { return range[i] + semi[i]; });
    const int32_t wave = readWave();

    core.renderQuad(offset, port(PortOffset::in)->readFrames(), wave, port(PortOffset::phase)->readFrames(), width,
                    sync, resetFlags, port(PortOffset::out), waveVoice());
}
} // namespace velmora
