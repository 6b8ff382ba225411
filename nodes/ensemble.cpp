#include "nodes/ensemble.h"

#include "engine/engine_timing.h"
#include "engine/math_constants.h"

#include <algorithm>
#include <cmath>

namespace velmora
{
namespace
{
// The input conditioning stages, for one side or for both sides in the lanes of a vector.
template <class T>
void condition(T& s0, T& s1, T& s2, T& s3, T x, T k)
{
    s0 = s0 + (x - s0) * k;
    const T s1Next = s1 + (s0 - s1) * k;
    s2 = s2 + ((s1 + s1Next) - s3 - s2) * k;
    s1 = s1Next;
    s3 = s3 + s2 * k;
}

void condition(float* s, float x, float k) { condition(s[0], s[1], s[2], s[3], x, k); }

// Both sides' biquads in lanes 0 and 1: their coefficients and state.
struct BiquadPair
{
    Float4 a1, a2, b0, b1, b2, w1, w2;

    BiquadPair(const Biquad& a, const Biquad& b)
        : a1(a.a1, b.a1, 0.0f, 0.0f), a2(a.a2, b.a2, 0.0f, 0.0f), b0(a.b0, b.b0, 0.0f, 0.0f),
          b1(a.b1, b.b1, 0.0f, 0.0f), b2(a.b2, b.b2, 0.0f, 0.0f), w1(a.w1, b.w1, 0.0f, 0.0f),
          w2(a.w2, b.w2, 0.0f, 0.0f)
    {
    }
    Float4 process(Float4 x) { return biquadStep(x, a1, a2, b0, b1, b2, w1, w2); }
    void store(Biquad& a, Biquad& b) const
    {
        a.w1 = w1[0];
        a.w2 = w2[0];
        b.w1 = w1[1];
        b.w2 = w2[1];
    }
};

// Lanes 0 and 1 swapped, lanes 2 and 3 kept.
inline Float4 swapSides(Float4 x) { return _mm_shuffle_ps(x.v, x.v, _MM_SHUFFLE(3, 2, 0, 1)); }
// Lanes 0 and 1 swapped, and 2 and 3: the sides of two frames side by side.
inline Float4 swapPairs(Float4 x) { return _mm_shuffle_ps(x.v, x.v, _MM_SHUFFLE(2, 3, 0, 1)); }

// The four samples a Hermite read at `n` whole frames uses, oldest first: L(3) L(2) L(1) L(0).
inline __m128 oldestFirstTaps(const InterpolatingDelayLine& line, int64_t writePos, int64_t n, int64_t length)
{
    const int64_t base = writePos - n;
    // A read behind the ring's start wraps once, all four taps alike.
    const int64_t newest = base < 0 ? base + length : base;
    if (newest >= 3 && newest < length)  // the four taps side by side: one load
        return _mm_loadu_ps(line.data.data() + (newest - 3));
    return _mm_setr_ps(line.tap(base, 3), line.tap(base, 2), line.tap(base, 1), line.tap(base, 0));
}

// The same taps newest first: L(0) L(1) L(2) L(3).
inline __m128 hermiteTaps(const InterpolatingDelayLine& line, int64_t writePos, int64_t n, int64_t length)
{
    const __m128 v = oldestFirstTaps(line, writePos, n, length);
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

void copyCoefficients(Biquad& to, const Biquad& from)
{
    to.a1 = from.a1;
    to.a2 = from.a2;
    to.b0 = from.b0;
    to.b1 = from.b1;
    to.b2 = from.b2;
}
} // namespace

void EnsembleModel::build(EnsembleSettings& settings, float fs0)
{
    if (!(fs0 >= 1000.0f && fs0 <= 1.0e6f))  // a construction rate outside audio rates
        fs0 = 44100.0f;
    sampleRate = fs0;
    lfoPhase = 0.0f;
    mainGain = 1.0f;
    bleedGain = 1.0f;
    widthGain = 1.0f;
    for (int i = 0; i < 4; ++i)
        inputStagesA[i] = inputStagesB[i] = 0.0f;
    // The law grows past 1 below about 22 kHz, where a one-pole step overshoots (and past 2
    // diverges); there the conditioning's corner lies beyond the band, and 1 passes it through.
    inputCoefficient = std::fmin(fs0 > 64000.0f ? 33290.0f / fs0 + 0.029f : 19051.0f / fs0 + 0.24f, 1.0f);

    const int mode = settings.mode == 0 ? 0 : 1;
    const int variant = settings.variant >= 0 && settings.variant < 10 ? settings.variant : 9;
    centerDelay = ensembleTable[mode][0][variant] * fs0;
    delaySwing = (ensembleTable[mode][1][variant] - ensembleTable[mode][0][variant]) * fs0;
    lfoIncrement = settings.rate / (2.0f * fs0);
    weightDirect = (settings.width + 1.0f) * 0.5f;
    weightCross = 0.5f - settings.width * 0.5f;
    level = settings.level;

    lowShelfA = Biquad {};
    highShelfA = Biquad {};
    settings.lowShelf.setSampleRate(fs0);
    settings.highShelf.setSampleRate(fs0);
    designFilter(lowShelfA, settings.lowShelf);
    designFilter(highShelfA, settings.highShelf);
    lowShelfB = Biquad {};
    highShelfB = Biquad {};
    copyCoefficients(lowShelfB, lowShelfA);
    copyCoefficients(highShelfB, highShelfA);

    InterpolatingDelayLine::Config config;
    config.sampleRateTarget = fs0;
    config.lengthTarget = uint64_t(std::lroundf(0.012f * fs0) + 1);
    config.resize = 1;
    config.kind = kInterpolateHermite;
    lineA.configure(config);
    lineB.configure(config);
    positionA = positionB = 0.0f;
    const float a = 200.0f / fs0;
    positionCoefficient = ((a * a - a) * 17.7f + kTwoPi) * a;
}

void EnsembleModel::update(const EnsembleSettings& settings)
{
    mainGain = 1.2f;
    bleedGain = 0.2f;
    if ((settings.mode == 0 || settings.mode == 1) && settings.variant >= 0 && settings.variant < 10)
    {
        const float shortest = ensembleTable[settings.mode][0][settings.variant];
        const float longest = ensembleTable[settings.mode][1][settings.variant];
        centerDelay = shortest * sampleRate;
        delaySwing = sampleRate * (longest - shortest);
    }
    // A rate that is not a number stands still rather than poisoning the phase.
    const float rate = settings.rate >= 0.0f ? settings.rate : 0.0f;
    lfoIncrement = 2.0f / ((sampleRate / rate) * 4.0f);
    if (!(lfoIncrement >= 0.0f) || !std::isfinite(lfoIncrement))
        lfoIncrement = 0.0f;
    weightDirect = (settings.width + 1.0f) * 0.5f;
    weightCross = 0.5f - settings.width * 0.5f;
    widthGain = 2.0f - settings.width;
    level = settings.level;
}

EnsembleModel::Output EnsembleModel::processFrame(float xA, float xB)
{
    stepSweepPhase(lfoPhase, lfoIncrement);
    const float t = std::fabs(lfoPhase);
    const float c = positionCoefficient;
    positionA += ((delaySwing * t + centerDelay) - positionA) * c;
    positionB += ((delaySwing * (1.0f - t) + centerDelay) - positionB) * c;

    const float a = lineA.read(positionA);
    const float b = lineB.read(positionB);
    const float zA = highShelfA.process(lowShelfA.process(mainGain * a - bleedGain * b));
    const float zB = highShelfB.process(lowShelfB.process(mainGain * b - bleedGain * a));

    condition(inputStagesA, xA, inputCoefficient);
    condition(inputStagesB, xB, inputCoefficient);
    lineA.push(inputStagesA[3]);
    lineB.push(inputStagesB[3]);

    const float gain = widthGain * level;
    return { (zA * weightDirect + zB * weightCross) * gain, (zB * weightDirect + zA * weightCross) * gain };
}

void EnsembleModel::processBlock(const Float4* in, Float4* wet, int frames)
{
    // Both sides run in one vector when their lines match (as build makes them); anything
    // else goes frame by frame.
    const bool paired = lineA.config().appliedKind == kInterpolateHermite
                        && lineB.config().appliedKind == kInterpolateHermite && lineA.length() == lineB.length()
                        && lineA.writePos == lineB.writePos;
    if (!paired)
    {
        for (int i = 0; i < frames; ++i)
        {
            const Output y = processFrame(in[i][0], in[i][1]);
            wet[i] = Float4(y.a, y.b, 0.0f, 0.0f);
        }
        return;
    }

    const Float4 sidesOnly = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, 0, 0));
    const int64_t length = int64_t(lineA.length());
    const Float4 maxDelay { float(length) };
    const Float4 swing(delaySwing), center(centerDelay), c(positionCoefficient), k(inputCoefficient);
    const Float4 own(mainGain), bleed(bleedGain), direct(weightDirect), cross(weightCross);
    const Float4 gain(widthGain * level);
    const float increment = lfoIncrement;
    float phase = lfoPhase;
    Float4 position(positionA, positionB, 0.0f, 0.0f);
    Float4 s0(inputStagesA[0], inputStagesB[0], 0.0f, 0.0f), s1(inputStagesA[1], inputStagesB[1], 0.0f, 0.0f),
        s2(inputStagesA[2], inputStagesB[2], 0.0f, 0.0f), s3(inputStagesA[3], inputStagesB[3], 0.0f, 0.0f);
    BiquadPair lowShelf(lowShelfA, lowShelfB), highShelf(highShelfA, highShelfB);
    int64_t writePos = int64_t(lineA.writePos);
    float* dataA = lineA.data.data();
    float* dataB = lineB.data.data();

    // Frame by frame: the sweep moves the read positions, then the reads, the shelves, the
    // conditioned input into the lines and the width blend.
    const auto nextDelay = [&]() {
        stepSweepPhase(phase, increment);
        const float t = std::fabs(phase);
        position = position + ((swing * Float4(t, 1.0f - t, 0.0f, 0.0f) + center) - position) * c;
        return maskAnd(position > Float4(0.0f), min(position, maxDelay));
    };
    // The Hermite read of each side (lanes 0 and 1 of d) at `at`, as readHermite does it.
    const auto readAt = [&](Float4 d, int64_t at) {
        const __m128i n = _mm_cvttps_epi32(d.v);
        const Float4 f = maskAnd(sidesOnly, d - Float4(_mm_cvtepi32_ps(n)));
        const __m128 tapsA = hermiteTaps(lineA, at, _mm_cvtsi128_si32(n), length);
        const __m128 tapsB = hermiteTaps(lineB, at, _mm_cvtsi128_si32(_mm_shuffle_epi32(n, 0x55)), length);
        const __m128 low = _mm_unpacklo_ps(tapsA, tapsB);   // A0 B0 A1 B1
        const __m128 high = _mm_unpackhi_ps(tapsA, tapsB);  // A2 B2 A3 B3
        const __m128 zero = _mm_setzero_ps();
        const Float4 l0 = _mm_movelh_ps(low, zero), l1 = _mm_movehl_ps(zero, low);
        const Float4 l2 = _mm_movelh_ps(high, zero), l3 = _mm_movehl_ps(zero, high);
        return hermite(l0, l1, l2, l3, f);
    };
    const auto writeFrame = [&](int i) {
        const Float4 x = maskAnd(sidesOnly, in[i]);
        condition(s0, s1, s2, s3, x, k);
        dataA[writePos] = s3[0];
        dataB[writePos] = s3[1];
        if (++writePos >= length)
            writePos = 0;
    };
    const auto finishFrame = [&](int i, Float4 r) {
        const Float4 z = highShelf.process(lowShelf.process(own * r - bleed * swapSides(r)));
        writeFrame(i);
        wet[i] = maskAnd(sidesOnly, (z * direct + swapSides(z) * cross) * gain);
    };

    // Frames in pairs read together (the two frames' sides in the four lanes: one Hermite for
    // both) where the second frame's taps miss the frame the first one writes: two or more
    // frames back, and short of the line's end. Otherwise the pair reads frame by frame.
    // A chunk at a time, the sweep first makes every frame's delay (its recursions alone in a
    // short loop), then the frames read, filter and write (the same work in the same order).
    const __m128i nearest = _mm_set1_epi32(2), farthest = _mm_set1_epi32(int32_t(length) - 3);
    constexpr int chunk = maxBlockFrames;  // even: the pairs stay as one pass makes them
    alignas(16) float delays[4 * chunk];  // floats: a Float4 array would be zeroed every call
    for (int start = 0; start < frames; start += chunk)
    {
        const int end = std::min(frames, start + chunk);
        for (int j = start; j < end; ++j)
            nextDelay().store(delays + 4 * (j - start));
        int i = start;
        for (; i + 2 <= end; i += 2)
        {
            const Float4 d0 = Float4::load(delays + 4 * (i - start)), d1 = Float4::load(delays + 4 * (i + 1 - start));
            const int64_t at1 = writePos + 1 < length ? writePos + 1 : 0;
            const Float4 d = _mm_movelh_ps(d0.v, d1.v);
            const __m128i n = _mm_cvttps_epi32(d.v);
            const __m128i inside = _mm_andnot_si128(_mm_or_si128(_mm_cmplt_epi32(n, nearest), _mm_cmpgt_epi32(n, farthest)),
                                                    _mm_set1_epi32(-1));
            if ((_mm_movemask_ps(_mm_castsi128_ps(inside)) & 0xc) != 0xc)
            {
                finishFrame(i, readAt(d0, writePos));
                finishFrame(i + 1, readAt(d1, writePos));
                continue;
            }
            const Float4 f = d - Float4(_mm_cvtepi32_ps(n));
            __m128 l3 = oldestFirstTaps(lineA, writePos, _mm_cvtsi128_si32(n), length);
            __m128 l2 = oldestFirstTaps(lineB, writePos, _mm_cvtsi128_si32(_mm_shuffle_epi32(n, 0x55)), length);
            __m128 l1 = oldestFirstTaps(lineA, at1, _mm_cvtsi128_si32(_mm_shuffle_epi32(n, 0xaa)), length);
            __m128 l0 = oldestFirstTaps(lineB, at1, _mm_cvtsi128_si32(_mm_shuffle_epi32(n, 0xff)), length);
            _MM_TRANSPOSE4_PS(l3, l2, l1, l0);  // each tap of A0 B0 A1 B1: L(3) in l3 .. L(0) in l0
            const Float4 r = hermite(Float4(l0), Float4(l1), Float4(l2), Float4(l3), f);
            // The cross-feed and the width blend of both frames together; the shelves frame by frame.
            const Float4 fed = own * r - bleed * swapPairs(r);
            const __m128 zero = _mm_setzero_ps();
            const Float4 z0 = highShelf.process(lowShelf.process(_mm_movelh_ps(fed.v, zero)));
            writeFrame(i);
            const Float4 z1 = highShelf.process(lowShelf.process(_mm_movehl_ps(zero, fed.v)));
            writeFrame(i + 1);
            const Float4 z = _mm_movelh_ps(z0.v, z1.v);
            const Float4 blend = (z * direct + swapPairs(z) * cross) * gain;
            wet[i] = _mm_movelh_ps(blend.v, zero);
            wet[i + 1] = _mm_movehl_ps(zero, blend.v);
        }
        if (i < end)
            finishFrame(i, readAt(Float4::load(delays + 4 * (i - start)), writePos));
    }

    lfoPhase = phase;
    positionA = position[0];
    positionB = position[1];
    for (int j = 0; j < 4; ++j)
    {
        const Float4& s = j == 0 ? s0 : j == 1 ? s1 : j == 2 ? s2 : s3;
        inputStagesA[j] = s[0];
        inputStagesB[j] = s[1];
    }
    lowShelf.store(lowShelfA, lowShelfB);
    highShelf.store(highShelfA, highShelfB);
    lineA.writePos = lineB.writePos = uint64_t(writePos);
}
} // namespace velmora
