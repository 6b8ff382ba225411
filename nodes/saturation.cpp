/*
 * Shapes a signal through a selectable saturation curve and, in a second node, measures RMS and
 * peak levels. The curve number arrives as a control value; process hands it to shapeAny, whose
 * nested switches pick one shapeBlock instance for the whole block, so the sample loops never
 * branch on the type. When the number changes, the old and the new curve are both rendered and
 * crossfaded over one block, so previousType may be updated only afterwards. Both nodes publish
 * their meters through atomics, which also carry the falling peaks from one block to the next.
 */
#include "nodes/saturation.h"

#include "engine/graph.h"
#include "engine/math_constants.h"

#include <cmath>
#include <cstring>

namespace velmora
{
namespace
{
constexpr float kCurve1Bias = 0.25f;
constexpr float kCurve1Width = 0.707f;
constexpr float kCurve1Offset = 0.33957034f; // -tanh(-0.25 / 0.707): curve 1 passes through zero
constexpr float kMeterDecay = 0.9f;
constexpr float kSmallestNormal = 1.1754944e-38f;
constexpr float kLargestFloat = 3.40282347e38f;

// e^x for x in [-88, 88] (Cephes polynomial, about 1 ulp): the curves run per value per frame.
inline Float4 exp4(Float4 x)
{
    // Adding 0.5 and flooring rounds x / ln 2 to the nearest whole n, so e^x = 2^n * e^r with r
    // within about 0.35 of 0, where the polynomial is accurate. Truncation goes towards zero, so
    // negative values need the correction: x = -1 gives fx = -0.94, truncated to 0, corrected to
    // -1.
    const Float4 fx = x * 1.44269504088896341f + 0.5f;
    Float4 n = toFloat4(truncateToInt4(fx));
    n = n - maskAnd(n > fx, Float4(1.0f)); // floor
    // ln 2 is subtracted in two parts, 0.693359375 - 0.000212194. The first has so few significant
    // bits that its product with n is exact, which keeps the small remainder accurate.
    x = x - n * 0.693359375f;
    x = x + n * 2.12194440e-4f;
    const Float4 z = x * x;
    Float4 y(1.9875691500e-4f);
    y = y * x + 1.3981999507e-3f;
    y = y * x + 8.3334519073e-3f;
    y = y * x + 4.1665795894e-2f;
    y = y * x + 1.6666665459e-1f;
    y = y * x + 5.0000001201e-1f;
    y = y * z + x + 1.0f;
    // Builds 2^n directly in the exponent bits. In the allowed range n runs from -127 to 127, so
    // the biased exponent stays within 0 to 254; 255 would encode infinity. At -127 the factor is
    // 0, and tanh4 then yields -1.
    const __m128i e = _mm_slli_epi32(_mm_add_epi32(truncateToInt4(n).v, _mm_set1_epi32(127)), 23);
    return y * Float4(_mm_castsi128_ps(e));
}

// tanh as (e^2v - 1) / (e^2v + 1) with 2v clamped to [-88, 88]; NaN gives -1.
inline Float4 tanh4(Float4 v)
{
    // Beyond these limits the exponent bits in exp4 would overflow. The quotient has long rounded
    // to -1 or 1 there, so the clamp costs no accuracy.
    const Float4 e = exp4(clamp(2.0f * v, Float4(-88.0f), Float4(88.0f)));
    return (e - 1.0f) / (e + 1.0f);
}

// Converting a float outside the int range is undefined, so such values, and NaN, which fails both
// comparisons, give `invalid`. The rest truncate towards zero: 2.9 selects 2 and -0.5 selects 0.
inline int32_t truncateSelector(float v, int32_t invalid)
{
    if (!(v > -2147483520.0f && v < 2147483520.0f))
        return invalid;
    return static_cast<int32_t>(v);
}

// Type 1 squares its gain, so a drive of 1 (gain 3) multiplies the input by 9. Type 0 ignores the
// gain, and type 4 stands for every unknown number and is silent.
template <int type>
inline Float4 curve(Float4 x, Float4 g)
{
    if constexpr (type == 0)
        return x;
    else if constexpr (type == 1)
        return tanh4((g * g * x - kCurve1Bias) * (1.0f / kCurve1Width)) + kCurve1Offset;
    else if constexpr (type == 2)
        return tanh4(g * x);
    else if constexpr (type == 3)
        return clamp(g * x, Float4(-0.5f), Float4(0.5f));
    else
        return Float4(0.0f);
}

// The gain for types 0 and 4 matters although their own curves ignore it: during a crossfade the
// old curve runs at the new type's gain. Going from type 2 to type 0 at drive 0.5, curve 2 gets
// 1.5.
template <int type>
inline Float4 gainOf(Float4 drive)
{
    if constexpr (type == 1)
        return 1.0f + 2.0f * drive;
    else if constexpr (type == 2)
        return 1.0f + 20.0f * drive;
    else if constexpr (type == 3)
        return 1.0f + 15.0f * drive;
    else
        return 1.0f + drive;
}

// Lanes 0 and 2 of two frames in one vector: a[0], a[2], b[0], b[2].
inline Float4 pairLanes(Float4 a, Float4 b) { return _mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(2, 0, 2, 0)); }

// out = curve `shapeType` at the drive gain of `gainType`. `pairOnly`: only lanes 0 and 2 of
// the output are wanted; two frames' worth go through each vector, and lanes 1 and 3 repeat
// lanes 0 and 2.
template <int shapeType, int gainType, bool pairOnly>
void shapeBlock(const Float4* in, FrameReader drive, Float4* out, int n)
{
    // The index is shared by the pair loops and the single-frame loops. With n = 5 the pair loop
    // handles frames 0 to 3 and leaves i at 4 for the loop below.
    int i = 0;
    // A drive that holds still gives one gain for the block, worked out once.
    const bool steadyDrive = drive.stride == 0 && n > 0;
    if constexpr (pairOnly)
    {
        if (steadyDrive)
        {
            const Float4 gain = gainOf<gainType>(pairLanes(drive[0], drive[0]));
            for (; i + 1 < n; i += 2)
            {
                const Float4 y = curve<shapeType>(pairLanes(in[i], in[i + 1]), gain);
                // y holds a0, a2, b0, b2, so the low half spreads to a0, a0, a2, a2 for this frame
                // and the high half to b0, b0, b2, b2 for the next.
                out[i] = _mm_unpacklo_ps(y.v, y.v);
                out[i + 1] = _mm_unpackhi_ps(y.v, y.v);
            }
        }
        else
        {
            for (; i + 1 < n; i += 2)
            {
                const Float4 y = curve<shapeType>(pairLanes(in[i], in[i + 1]),
                                                  gainOf<gainType>(pairLanes(drive[i], drive[i + 1])));
                out[i] = _mm_unpacklo_ps(y.v, y.v);
                out[i + 1] = _mm_unpackhi_ps(y.v, y.v);
            }
        }
    }
    if (steadyDrive)
    {
        const Float4 gain = gainOf<gainType>(drive[0]);
        for (; i < n; ++i)
            out[i] = curve<shapeType>(in[i], gain);
    }
    else
    {
        for (; i < n; ++i)
            out[i] = curve<shapeType>(in[i], gainOf<gainType>(drive[i]));
    }
}

// Folds every number outside 0 to 3, including the -1 of an invalid selector, into the silent
// curve 4.
inline int curveIndex(int32_t type) { return type >= 0 && type <= 3 ? type : 4; }

template <int gainType, bool pairOnly>
void shapeWithGainOf(int32_t shapeType, const Float4* in, FrameReader drive, Float4* out, int n)
{
    switch (curveIndex(shapeType))
    {
    case 0: shapeBlock<0, gainType, pairOnly>(in, drive, out, n); break;
    case 1: shapeBlock<1, gainType, pairOnly>(in, drive, out, n); break;
    case 2: shapeBlock<2, gainType, pairOnly>(in, drive, out, n); break;
    case 3: shapeBlock<3, gainType, pairOnly>(in, drive, out, n); break;
    default: shapeBlock<4, gainType, pairOnly>(in, drive, out, n); break;
    }
}

template <bool pairOnly>
void shapeAny(int32_t shapeType, int32_t gainType, const Float4* in, FrameReader drive, Float4* out, int n)
{
    switch (curveIndex(gainType))
    {
    case 0: shapeWithGainOf<0, pairOnly>(shapeType, in, drive, out, n); break;
    case 1: shapeWithGainOf<1, pairOnly>(shapeType, in, drive, out, n); break;
    case 2: shapeWithGainOf<2, pairOnly>(shapeType, in, drive, out, n); break;
    case 3: shapeWithGainOf<3, pairOnly>(shapeType, in, drive, out, n); break;
    default: shapeWithGainOf<4, pairOnly>(shapeType, in, drive, out, n); break;
    }
}

void shapeAny(bool pairOnly, int32_t shapeType, int32_t gainType, const Float4* in, FrameReader drive, Float4* out,
              int n)
{
    if (pairOnly)
        shapeAny<true>(shapeType, gainType, in, drive, out, n);
    else
        shapeAny<false>(shapeType, gainType, in, drive, out, n);
}
} // namespace

// ------------------------------------------------------------------------------ SaturationNode

SaturationNode::SaturationNode(Graph* graph, const std::string& name, int first) : Node(graph, name, -1), firstPort(first)
{
    initPorts(firstPort, portTable);

    // Past the ramp the crossfade has ended: the new curve alone (never a silent gap, should a
    // later block be longer than the one the ramps were made for).
    const int n = timing->blockFrames;
    for (int i = 0; i < rampFrames; ++i)
    {
        float up = 1.0f;
        if (i < n)
        {
            // For a block of 4 frames the new curve's share is 0, 0.25, 0.5, 0.75; it reaches 1
            // with the following block. Both ramps add up to 1 at every frame.
            up = static_cast<float>(i) / static_cast<float>(n);
            up = up < 0.0f ? 0.0f : (up > 1.0f ? 1.0f : up);
        }
        fadeIn[i] = Float4(up);
        fadeOut[i] = Float4(1.0f - up);
    }
}

// Unknown types use the gain of type 0, which has the same formula as that of type 4, so this
// agrees with the block path.
Float4 SaturationNode::driveGain(int32_t type, Float4 drive)
{
    switch (curveIndex(type))
    {
    case 1: return gainOf<1>(drive);
    case 2: return gainOf<2>(drive);
    case 3: return gainOf<3>(drive);
    default: return gainOf<0>(drive);
    }
}

Float4 SaturationNode::shape(int32_t type, Float4 x, Float4 gain)
{
    switch (curveIndex(type))
    {
    case 0: return curve<0>(x, gain);
    case 1: return curve<1>(x, gain);
    case 2: return curve<2>(x, gain);
    case 3: return curve<3>(x, gain);
    default: return curve<4>(x, gain);
    }
}

void SaturationNode::process()
{
    Port* outPort = getPort(firstPort + PortOffset::out);
    // Returning here leaves previousType alone, so a type change made while idle is still
    // crossfaded in the next rendered block.
    if (graph->isIdleSkipActive() && !outPort->hasDestinations())
    {
        outPort->clear();
        return;
    }

    const int n = timing->blockFrames;
    const Float4* in = getPort(firstPort + PortOffset::in)->read();
    Float4 typeFrame;
    currentType = truncateSelector(getPort(firstPort + PortOffset::type)->readFrame(typeFrame)[0][0], -1);
    const bool changed = currentType != previousType;
    Float4* out = outPort->buffer;

    // Type 0 may be copied through only once the fade into it is over, hence the test for a
    // change. The meter drops to 0 at once, without decay.
    if (!changed && currentType == 0)
    {
        saturationMeter.exchange(0.0f);
        std::memcpy(static_cast<void*>(out), in, sizeof(Float4) * static_cast<size_t>(n));
        return;
    }

    const FrameReader drive = getPort(firstPort + PortOffset::drive)->readFrames();
    shapeAny(pairOnly, currentType, currentType, in, drive, out, n);
    if (changed)
    {
        // Both curves at the new type's drive gain, along the ramps.
        Float4* old = graph->getScratchA();
        // The input is read again after out has been written, so the two buffers must not overlap.
        shapeAny(pairOnly, previousType, currentType, in, drive, old, n);
        for (int i = 0; i < n; ++i)
            out[i] = old[i] * fadeOut[i] + out[i] * fadeIn[i];
    }

    float departure = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        // The meter follows lane 0 only. A NaN difference fails the comparison and is skipped.
        const float d = std::fabs(in[i][0] - out[i][0]);
        departure = d > departure ? d : departure;
    }
    previousType = currentType;

    const float meter = saturationMeter.load(std::memory_order_relaxed);
    // The meter rises at once and falls by a tenth per block: from 0.5, a departure of 0.2 gives
    // 0.45.
    saturationMeter.exchange(departure > meter ? departure : meter * kMeterDecay);
}

// --------------------------------------------------------------------------------- KSystemNode

KSystemNode::KSystemNode(Graph* graph, int first) : Node(graph, "ksystem", -1), firstPort(first)
{
    initPorts(firstPort, portTable);

    // The fallbacks keep the coefficient usable: a factor of 0 would divide by zero, and 0 frames
    // would give a smoothing of 0, freezing the RMS.
    const int n = timing->blockFrames > 0 ? timing->blockFrames : maxBlockFrames;
    const int factor = timing->oversampling > 0 ? timing->oversampling : 1;
    // Blocks per second at the reference rate, turned into 1 - exp(-2 pi o) by a cubic.
    const float o = static_cast<float>(n) * 1.6667f / (static_cast<float>(factor) * 44100.0f);
    // For 64 frames without oversampling, o is about 0.00242 and the smoothing about 0.0151, so
    // each block moves the RMS 1.5 % of the way to its new value.
    smoothing = ((o * o - o) * 17.7f + kTwoPi) * o;
    peakDecay = std::pow(0.998f, static_cast<float>(factor));
}

void KSystemNode::process()
{
    const int n = timing->blockFrames;
    const Float4* in = getPort(firstPort + PortOffset::in)->read();

    float sumL = 0.0f, sumR = 0.0f;
    // Starting at the smallest normal float gives the decaying hold a floor, so silence never
    // takes it into denormals.
    float peakL = kSmallestNormal, peakR = kSmallestNormal;
    for (int i = 0; i < n; ++i)
    {
        const float l = in[i][0];
        const float r = in[i][1];
        sumL += l * l;
        sumR += r * r;
        // Infinity never enters the hold, which could then not decay.
        const float al = std::fabs(l), ar = std::fabs(r);
        // A NaN sample fails the first comparison and leaves the peak unchanged.
        peakL = al > peakL && al <= kLargestFloat ? al : peakL;
        peakR = ar > peakR && ar <= kLargestFloat ? ar : peakR;
    }
    const float inverse = n > 0 ? 1.0f / static_cast<float>(n) : 0.0f;
    const float rmsL = std::sqrt(sumL * inverse);
    const float rmsR = std::sqrt(sumR * inverse);

    // A block holding NaN or infinity is left out, so the meter can never stick there.
    Float4& left = smoothedRms[0];
    Float4& right = smoothedRms[1];
    // Finite samples above about 1.8e19 are left out too, since their squares overflow the sum.
    if (std::isfinite(rmsL))
        left += (Float4(rmsL) - left) * smoothing;
    if (std::isfinite(rmsR))
        right += (Float4(rmsR) - right) * smoothing;

    // Slots 2 and 3 are the hold's only memory, so writing to them elsewhere would alter the
    // decay. The four slots are exchanged separately, and a reader may see values from two
    // different blocks.
    const float oldPeakL = publishedLevels[2].load(std::memory_order_relaxed);
    const float oldPeakR = publishedLevels[3].load(std::memory_order_relaxed);
    publishedLevels[0].exchange(left[0]);
    publishedLevels[1].exchange(right[0]);
    publishedLevels[2].exchange(peakL > oldPeakL ? peakL : oldPeakL * peakDecay);
    publishedLevels[3].exchange(peakR > oldPeakR ? peakR : oldPeakR * peakDecay);
}
} // namespace velmora
