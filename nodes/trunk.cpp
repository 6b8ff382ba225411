#include "nodes/trunk.h"

#include "engine/block_kernels.h"
#include "engine/graph.h"
#include "engine/math_constants.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace velmora
{
namespace
{
// Soft clip: 1 at 1 and -1 at -1 with zero slope there; not-a-number becomes -1.
inline Float4 softClip(Float4 x)
{
    const Float4 c = clamp(x, Float4(-1.0f), Float4(1.0f));
    return c * (Float4(1.5f) - Float4(0.5f) * c * c);
}

inline uint32_t xorshift32(uint32_t s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// Noise of about one unit in the last mantissa place of x (at most ~5.4e-8 for x = 0):
// d = 2^(e + 62) * (s - 2147483647) * 5.5e-36 in double precision, with x = m * 2^e,
// 0.5 <= |m| < 1. The exponent is read from the bits (frexp for zero, denormals, inf, NaN).
inline double ditherScale(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const uint32_t field = (bits >> 23) & 0xffu;
    int exponent = 0; // frexp gives 0 for a zero, the common silent case
    if (field != 0u && field != 0xffu)
        exponent = int(field) - 126;
    else if ((bits & 0x7fffffffu) != 0u)
        std::frexp(x, &exponent);
    const uint64_t scaleBits = uint64_t(exponent + 62 + 1023) << 52;
    double scale;
    std::memcpy(&scale, &scaleBits, sizeof scale);
    return scale;
}

// Lanes 0 and 1 of y dithered, their ditherScale given, each with the next noise value in
// turn (lanes 2 and 3 as they are): d = scale * (noise - 2147483647) * 5.5e-36 in double
// precision, both lanes in one vector. noise - 2147483647 is exact either way; here it is the
// signed noise - 2^31, plus one.
inline Float4 ditherPair(Float4 y, __m128d scales, uint32_t& state)
{
    const uint32_t first = xorshift32(state);
    state = xorshift32(first);
    const __m128i centred = _mm_xor_si128(_mm_setr_epi32(int32_t(first), int32_t(state), 0, 0),
                                          _mm_set1_epi32(int32_t(0x80000000u)));
    const __m128d noise = _mm_add_pd(_mm_cvtepi32_pd(centred), _mm_set1_pd(1.0));
    const __m128d d = _mm_mul_pd(_mm_mul_pd(scales, noise), _mm_set1_pd(5.5e-36));
    const __m128 sum = _mm_add_ps(y.v, _mm_cvtpd_ps(d));
    return _mm_shuffle_ps(sum, y.v, _MM_SHUFFLE(3, 2, 1, 0));
}

inline Float4 ditherPair(Float4 y, double scaleLeft, double scaleRight, uint32_t& state)
{
    return ditherPair(y, _mm_setr_pd(scaleLeft, scaleRight), state);
}

// ditherScale of lanes 0 and 1 at once, read from the bits in vector registers: exact for
// normal numbers and zeros. False when either lane is a denormal, infinite or not a number
// (frexp then decides, as ditherScale does).
inline bool ditherScalesOfPair(Float4 y, __m128d& scales)
{
    const __m128i bits = _mm_castps_si128(y.v);
    const __m128i zero = _mm_setzero_si128();
    const __m128i field = _mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xff));
    const __m128i isZero = _mm_cmpeq_epi32(_mm_and_si128(bits, _mm_set1_epi32(0x7fffffff)), zero);
    const __m128i special = _mm_or_si128(_mm_cmpeq_epi32(field, zero), _mm_cmpeq_epi32(field, _mm_set1_epi32(0xff)));
    if ((_mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(isZero, special))) & 3) != 0)
        return false;
    // exponent + 62 + 1023, the exponent field - 126 (0 for a zero): at least 960, so the two
    // lanes widen to 64 bits with zeros above.
    const __m128i exponent = _mm_andnot_si128(isZero, _mm_sub_epi32(field, _mm_set1_epi32(126)));
    const __m128i biased = _mm_add_epi32(exponent, _mm_set1_epi32(62 + 1023));
    scales = _mm_castsi128_pd(_mm_slli_epi64(_mm_unpacklo_epi32(biased, zero), 52));
    return true;
}

inline Float4 ditherPair(Float4 y, uint32_t& state)
{
    __m128d scales;
    if (!ditherScalesOfPair(y, scales))
        scales = _mm_setr_pd(ditherScale(y[0]), ditherScale(y[1]));
    return ditherPair(y, scales, state);
}

enum class Fold
{
    none,
    both,
    leftOnly,
    rightOnly,
};

// Lane sums of l and r in lanes 0 and 1, zeros above: ((v0 + v1) + v2) + v3 per side, as the
// scalar sums add them.
inline Float4 foldedPair(Float4 l, Float4 r)
{
    const __m128 low = _mm_unpacklo_ps(l.v, r.v);   // l0 r0 l1 r1
    const __m128 high = _mm_unpackhi_ps(l.v, r.v);  // l2 r2 l3 r3
    __m128 s = _mm_add_ps(low, _mm_movehl_ps(low, low));
    s = _mm_add_ps(s, high);
    s = _mm_add_ps(s, _mm_movehl_ps(high, high));
    return _mm_movelh_ps(s, _mm_setzero_ps());
}

// The voices of each side folded into lanes 0 and 1 as the fold and the voicing ask.
template <Fold fold, bool polyphonic>
inline Float4 foldVoices(Float4 l, Float4 r)
{
    if constexpr (fold == Fold::both)
        return polyphonic ? foldedPair(l, r) : Float4(_mm_movelh_ps(_mm_unpacklo_ps(l.v, r.v), _mm_setzero_ps()));
    else if constexpr (fold == Fold::leftOnly)
        return Float4(polyphonic ? l[0] + l[1] + l[2] + l[3] : l[0]);
    else if constexpr (fold == Fold::rightOnly)
        return Float4(polyphonic ? r[0] + r[1] + r[2] + r[3] : r[0]);
    else
        return Float4(0.0f);
}
// out = (l a + r b, 0, l b + r a, 0): the selected lanes of the inputs (each scaled as it is
// read) times the weights of each side, lanes 1 and 3 cleared (so a non-finite input leaves
// them zero).
template <bool scaleLeft, bool scaleRight>
void spreadBlock(const ScaledBlock& inL, const ScaledBlock& inR, FrameReader spread, int lane, Float4* out,
                 int frames)
{
    const float* left = floats(inL.frames) + lane;
    const float* right = floats(inR.frames) + lane;
    const float gainLeft = inL.gain, gainRight = inR.gain;
    const Float4 pairLanes = asFloat4(Int4(-1, 0, -1, 0));
    const auto spreadFrame = [&](int i, Float4 weightsLeft, Float4 weightsRight) {
        float x = left[4 * i], y = right[4 * i];
        if constexpr (scaleLeft)
            x = x * gainLeft;
        if constexpr (scaleRight)
            y = y * gainRight;
        const Float4 l(x), r(y);
        out[i] = (l * weightsLeft + r * weightsRight) & pairLanes;
    };
    // Only lane 0 of the spread control counts: a = 1/2 + s/2 to the near side, b = 1/2 - s/2.
    const auto weightsOf = [](float control, Float4& weightsLeft, Float4& weightsRight) {
        const float halfSpread = 0.5f * control;
        const float a = halfSpread + 0.5f, b = 0.5f - halfSpread;
        weightsLeft = Float4(a, 0.0f, b, 0.0f);
        weightsRight = Float4(b, 0.0f, a, 0.0f);
    };
    Float4 weightsLeft, weightsRight;
    if (spread.stride == 0 && frames > 0)
    {
        weightsOf(spread[0][0], weightsLeft, weightsRight);
        for (int i = 0; i < frames; ++i)
            spreadFrame(i, weightsLeft, weightsRight);
    }
    else
    {
        for (int i = 0; i < frames; ++i)
        {
            weightsOf(spread[i][0], weightsLeft, weightsRight);
            spreadFrame(i, weightsLeft, weightsRight);
        }
    }
}
} // namespace

void copyPhaseThrough(Port* in, Port* out, const EngineTiming& timing)
{
    if (timing.previousBlockFrames > 0)
        out->phaseTail = out->phase[timing.previousBlockFrames - 1];
    const Float4* phase = in->readPhase();
    for (int i = 0; i < timing.blockFrames; ++i)
        out->phase[i] = phase[i];
}

TrunkNode::TrunkNode(Graph* g, int first) : Node(g, "trunk", -1), firstPort(first)
{
    initPorts(firstPort, portTable);
    sumGain.init(timing, 1.0f, 0.0002f);
    fadeGain.init(timing, 1.0f, 0.009f);
    ditherState = 1;
    do
        ditherState = 0u - uint32_t(timing->seeds.next());
    while (ditherState < 16386u);
}

void TrunkNode::process()
{
    const int frames = timing->blockFrames;
    const float g = kPi * timing->oversampledRateInverse;
    dcCoefficient = Float4(g / (g + 1.0f));

    Port* leftPort = getPort(firstPort + portLeft);
    Port* rightPort = getPort(firstPort + portRight);
    const bool leftConnected = leftPort->hasSources();
    const bool rightConnected = rightPort->hasSources();
    const Float4* left = leftPort->read();
    const Float4* right = rightPort->read();
    const FrameReader volume = getPort(firstPort + portVolume)->readFrames();
    Float4* out = getPort(firstPort + portOut)->buffer;

    const bool polyphonic = graph->isPolyphonic();
    sumGain.target = polyphonic ? polySumGain : 1.0f;
    fadeGain.target = fadeTarget.load(std::memory_order_relaxed);

    const Fold fold = leftConnected && rightConnected ? Fold::both
                      : leftConnected                 ? Fold::leftOnly
                      : rightConnected                ? Fold::rightOnly
                                                      : Fold::none;

    // The volume is applied here rather than written back into the gathered blocks, which may
    // be a source's own buffer (one source feeding both sides would be scaled twice).
    const Float4 zero(0.0f);
    // The frame state in locals: the output block could alias the members.
    ParamSmoother sum = sumGain, fade = fadeGain;
    const float sumRate = sum.runningRate(), fadeRate = fade.runningRate();
    Float4 dc = dcState;
    const Float4 dcC = dcCoefficient;
    uint32_t noise = ditherState;
    // Smoothers that have arrived give their target every frame of the block.
    const bool sumSettled = sum.settlesAt(sumRate), fadeSettled = fade.settlesAt(fadeRate);
    if (frames > 0)
    {
        if (sumSettled)
            sum.current = sum.target;
        if (fadeSettled)
            fade.current = fade.target;
    }
    // The frames of one fold and voicing; the per-frame choice is made once for the block.
    const auto runFrames = [&](auto foldTag, auto polyphonicTag) {
        constexpr Fold foldKind = decltype(foldTag)::value;
        constexpr bool poly = decltype(polyphonicTag)::value;
        const Float4 finiteLimit(3.4e38f);
        // Frame i up to the dither. Unchecked, the blocker's state is left as it comes and
        // `finite` gathers whether it stayed in range, which keeps the check off the frame-to-frame
        // chain; the caller redoes the frames checked if it did not.
        const auto frameBeforeDither = [&](int i, auto checkedTag, Float4& finite) {
            const float a = sumSettled ? sum.target : sum.stepAt(sumRate);
            const float b = fadeSettled ? fade.target : fade.stepAt(fadeRate);
            const Float4 vol = select(volume[i] < zero, zero, volume[i]);  // negative mutes; NaN stays
            const Float4 l = Float4(a) * (left[i] * vol) * Float4(b);
            const Float4 r = Float4(a) * (right[i] * vol) * Float4(b);
            const Float4 x = foldVoices<foldKind, poly>(l, r);

            const Float4 v = (x - dc) * dcC;
            const Float4 lp = v + dc;
            dc = lp + v;
            // One non-finite sample must not leave the blocker (and so the output) stuck for good.
            if constexpr (decltype(checkedTag)::value)
                dc = select(abs(dc) <= finiteLimit, dc, zero);
            else
                finite = finite & (abs(dc) <= finiteLimit);
            return softClip(x - lp);
        };
        using Checked = std::true_type;
        using Unchecked = std::false_type;
        Float4 unused;

        int i = 0;
        // Inputs that hold still through the block, with the gains arrived and the DC blocker at
        // rest, give every frame the first one's value: only the dither moves on (silence, a
        // resting instrument).
        if (frames > 0 && sumSettled && fadeSettled && volume.stride == 0 && holdsFirstFrame(left, frames)
            && holdsFirstFrame(right, frames))
        {
            const Float4 before = dc;
            const Float4 y = frameBeforeDither(0, Checked(), unused);
            if (sameBits(dc, before))
            {
                const double scaleLeft = ditherScale(y[0]), scaleRight = ditherScale(y[1]);
                for (; i < frames; ++i)
                    out[i] = ditherPair(y, scaleLeft, scaleRight, noise);
            }
            else
            {
                out[0] = ditherPair(y, noise);
                i = 1;
            }
        }
        // While the state stays in range the check changes nothing: the frames run unchecked, and
        // only a block where it left the range runs again from its start with the check.
        const int start = i;
        const ParamSmoother sumAtStart = sum, fadeAtStart = fade;
        const Float4 dcAtStart = dc;
        const uint32_t noiseAtStart = noise;
        Float4 finite = asFloat4(Int4(-1));
        for (; i < frames; ++i)
            out[i] = ditherPair(frameBeforeDither(i, Unchecked(), finite), noise);
        if (!allLanes(finite))
        {
            sum = sumAtStart;
            fade = fadeAtStart;
            dc = dcAtStart;
            noise = noiseAtStart;
            for (i = start; i < frames; ++i)
                out[i] = ditherPair(frameBeforeDither(i, Checked(), unused), noise);
        }
    };
    using Poly = std::true_type;
    using Mono = std::false_type;
    switch (fold)
    {
    case Fold::both:
        polyphonic ? runFrames(std::integral_constant<Fold, Fold::both>(), Poly())
                   : runFrames(std::integral_constant<Fold, Fold::both>(), Mono());
        break;
    case Fold::leftOnly:
        polyphonic ? runFrames(std::integral_constant<Fold, Fold::leftOnly>(), Poly())
                   : runFrames(std::integral_constant<Fold, Fold::leftOnly>(), Mono());
        break;
    case Fold::rightOnly:
        polyphonic ? runFrames(std::integral_constant<Fold, Fold::rightOnly>(), Poly())
                   : runFrames(std::integral_constant<Fold, Fold::rightOnly>(), Mono());
        break;
    case Fold::none: runFrames(std::integral_constant<Fold, Fold::none>(), Mono()); break;
    }
    sumGain = sum;
    fadeGain = fade;
    dcState = dc;
    ditherState = noise;
    fadeCurrent.store(fadeGain.current, std::memory_order_relaxed);
}

PanSpreadNode::PanSpreadNode(Graph* g, const std::string& nodeName, int first) : Node(g, nodeName, -1), firstPort(first)
{
    initPorts(firstPort, portTable);
}

void PanSpreadNode::process()
{
    Port* outPort = getPort(firstPort + portOut);
    if (graph->isIdleSkipActive() && !outPort->hasDestinations())
    {
        outPort->clear();
        return;
    }
    const int frames = timing->blockFrames;
    const ScaledBlock inL = getPort(firstPort + portInL)->readScaled();
    const ScaledBlock inR = getPort(firstPort + portInR)->readScaled();
    const FrameReader spread = getPort(firstPort + portSpreadControl)->readFrames();

    const int selected = laneSelect.load(std::memory_order_relaxed);
    const int lane = selected >= 0 && selected < 4 ? selected : 0;
    Float4* out = outPort->buffer;
    if (inL.scaled)
        inR.scaled ? spreadBlock<true, true>(inL, inR, spread, lane, out, frames)
                   : spreadBlock<true, false>(inL, inR, spread, lane, out, frames);
    else
        inR.scaled ? spreadBlock<false, true>(inL, inR, spread, lane, out, frames)
                   : spreadBlock<false, false>(inL, inR, spread, lane, out, frames);

    if (graph->phaseTracking)
        copyPhaseThrough(getPort(firstPort + portInL), outPort, *timing);
}
} // namespace velmora
