#include "nodes/compressor.h"

#include "engine/exact_math.h"
#include "engine/graph.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace velmora
{
namespace
{
constexpr float kDbPerNeper = 8.6858892f;       // 20 / ln 10
constexpr float kNeperPerDb = 0.115129255f;     // ln 10 / 20
constexpr float kFeedbackMakeupScale = 0.49984902f;
constexpr float kFeedForwardMakeupScale = 0.707f;
// Overshoot above the threshold is bounded so an infinite sample cannot drive the smoothed gain
// to minus infinity (or NaN) and silence the compressor for good. Finite floats stay below 771 dB
// and the threshold above -300 dB, so finite input never reaches it.
constexpr float kMaxOvershootDb = 2000.0f;

inline float coefficientFor(float seconds, float sampleRate)
{
    // A time that is not positive (or NaN) means no smoothing; exp of a positive value would grow.
    return seconds > 0.0f ? std::exp(-1.0f / (sampleRate * seconds)) : 0.0f;
}

inline Float4 coefficientsFor(Float4 seconds, float sampleRate)
{
    return Float4(coefficientFor(seconds[0], sampleRate), coefficientFor(seconds[1], sampleRate),
                  coefficientFor(seconds[2], sampleRate), coefficientFor(seconds[3], sampleRate));
}

// Bits of a level 0.1 % under the threshold `lin`: any output quieter than that reads below
// the threshold in dB (the margin, 0.0087 dB, is far beyond the log's rounding), so its
// overshoot is zero whatever the exact reading. A NaN threshold gives bits no output is below.
inline uint32_t quietLevelBits(float lin)
{
    const float level = lin * 0.999f;
    uint32_t bits;
    std::memcpy(&bits, &level, sizeof bits);
    return level == level ? bits & 0x7fffffffu : 0u;
}

// Zero or a normal float under the quiet level; subnormals (whose log a flush-to-zero mode
// could change) take the log.
inline bool isBelowQuietLevel(float v, uint32_t quietBits)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits &= 0x7fffffffu;
    return bits < quietBits && (bits == 0u || bits >= 0x00800000u);
}

// std::exp, which rounds to exactly 1 for any argument within 2^-28 of zero (the recovered
// gain): those skip the call.
inline float expNearZero(float x) { return std::fabs(x) <= 0x1p-28f ? 1.0f : std::exp(x); }

inline int32_t truncateSelector(float v, int32_t invalid)
{
    if (!(v > -2147483520.0f && v < 2147483520.0f))
        return invalid;
    return static_cast<int32_t>(v);
}
} // namespace

CompressorNode::CompressorNode(Graph* graph, const std::string& name, int first) : Node(graph, name, -1), firstPort(first)
{
    initPorts(firstPort, portTable);
}

void CompressorNode::process()
{
    Port* outPort0 = getPort(firstPort + out0);
    Port* outPort1 = getPort(firstPort + out1);
    if (graph->isIdleSkipActive() && !outPort0->hasDestinations() && !outPort1->hasDestinations())
    {
        outPort0->clear();
        outPort1->clear();
        return;
    }

    const int n = timing->blockFrames;
    const Float4* left = getPort(firstPort + in0)->read();
    const Float4* right = getPort(firstPort + in1)->read();
    const Float4 threshFrame = getPort(firstPort + thresh)->readFirstFrame();
    const Float4 ratioFrame = getPort(firstPort + ratioPort)->readFirstFrame();
    const Float4 attackFrame = getPort(firstPort + attack)->readFirstFrame();
    const FrameReader mix = getPort(firstPort + release)->readFrames();

    const Float4 lin = clamp(threshFrame, Float4(1e-15f), Float4(1.0f));
    for (int lane = 0; lane < 4; ++lane)
        thresholdDb.setLane(lane, kDbPerNeper * std::log(lin[lane]));
    ratio = 1.0f + clamp(ratioFrame, Float4(0.0f), Float4(1.0f)) * (compressorType == 1 ? 19.0f : 9.0f);
    attackTime = attackFrame + 0.01f;
    releaseTime = 2.0f * attackFrame + 0.1f;

    Float4 typeFrame;
    compressorType = truncateSelector(getPort(firstPort + type)->readFrame(typeFrame)[0][0], 0);
    blockMinimumDb = 0.0f;

    Float4* o0 = outPort0->buffer;
    Float4* o1 = outPort1->buffer;
    if (enabled.load(std::memory_order_relaxed) == 0)
    {
        std::memcpy(static_cast<void*>(o0), left, sizeof(Float4) * static_cast<size_t>(n));
        std::memcpy(static_cast<void*>(o1), right, sizeof(Float4) * static_cast<size_t>(n));
        publishedGainReductionDb.exchange(blockMinimumDb);
        return;
    }

    // The times are fixed for the block; the ballistics still run once per oversampled frame.
    const float fs = timing->sampleRate;
    if (!coefficientsValid || attackTime[0] != attackCoefficientTime[0] || attackTime[1] != attackCoefficientTime[1])
    {
        attackCoefficient = coefficientsFor(attackTime, fs);
        attackCoefficientTime = attackTime;
    }
    if (!coefficientsValid || releaseTime[0] != releaseCoefficientTime[0] ||
        releaseTime[1] != releaseCoefficientTime[1])
    {
        releaseCoefficient = coefficientsFor(releaseTime, fs);
        releaseCoefficientTime = releaseTime;
    }
    coefficientsValid = true;

    slope = Float4(1.0f) / ratio - 1.0f;
    const float thr0 = thresholdDb[0], thr1 = thresholdDb[1];
    const float slope0 = slope[0], slope1 = slope[1];
    const bool feedback = compressorType == 1;
    const Float4 one(1.0f);
    Float4 gain = smoothedGain;
    Float4 prev = previousOutput;
    float minimum = blockMinimumDb;

    // The gain the detector levels in dB call for (silence: -inf, no reduction).
    const auto targetOf = [&](float level0, float level1) {
        const float peak = level1 > level0 ? level1 : level0;
        float over0 = peak - thr0;
        float over1 = peak - thr1;
        over0 = over0 > 0.0f ? (over0 < kMaxOvershootDb ? over0 : kMaxOvershootDb) : 0.0f;
        over1 = over1 > 0.0f ? (over1 < kMaxOvershootDb ? over1 : kMaxOvershootDb) : 0.0f;
        const float target0 = over0 * slope0;
        const float target1 = over1 * slope1;
        return target1 > target0 ? target1 : target0;
    };
    // One frame of the ballistics toward the target b.
    const auto followTarget = [&](float b) {
        const float a = gain[0];
        const Float4 c = b >= a ? releaseCoefficient : attackCoefficient;
        gain = (one - c) * b + c * a;
        const float gr0 = gain[0];
        minimum = gr0 < minimum ? gr0 : minimum;
    };
    const auto follow = [&](float level0, float level1) { followTarget(targetOf(level0, level1)); };
    const Float4 dbPerNeper(kDbPerNeper);
    const Float4 neperPerDb(kNeperPerDb);

    if (feedback)
    {
        // The detector reads the previous output, so each frame waits for the one before: a
        // serial chain through the log and the exp, where vector forms gain nothing. Most frames
        // sit below the threshold, where the reading only has to be known to lie under it.
        const uint32_t quiet = quietLevelBits(lin[0] < lin[1] ? lin[0] : lin[1]);
        // Every quiet frame calls for the same target: worked out once.
        const float quietTarget =
            targetOf(-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity());
        // Their steps keep the target's share of each coefficient's mix apart, off the chain
        // from one frame's gain to the next; the branch follows the coefficient's choice.
        const Float4 quietRelease = (one - releaseCoefficient) * quietTarget;
        const Float4 quietAttack = (one - attackCoefficient) * quietTarget;
        float p0 = prev[0], p1 = prev[1];
        for (int i = 0; i < n; ++i)
        {
            if (isBelowQuietLevel(p0, quiet) && isBelowQuietLevel(p1, quiet))
            {
                const float a = gain[0];
                if (quietTarget >= a)
                    gain = quietRelease + releaseCoefficient * a;
                else
                    gain = quietAttack + attackCoefficient * a;
                const float gr0 = gain[0];
                minimum = gr0 < minimum ? gr0 : minimum;
            }
            else
            {
                const float level0 = kDbPerNeper * std::log(std::fabs(p0));
                const float level1 = kDbPerNeper * std::log(std::fabs(p1));
                follow(level0, level1);
            }
            // Both sides' gains are one value unless their times differ.
            const float g0 = gain[0], g1 = gain[1];
            const float e0 = expNearZero(kNeperPerDb * g0);
            const float e1 = g1 == g0 ? e0 : expNearZero(kNeperPerDb * g1);
            p0 = left[i][0] * e0;
            p1 = right[i][1] * e1;
            o0[i] = Float4(p0);
            o1[i] = Float4(p1);
        }
        prev = Float4(p0, p1, 0.0f, 0.0f);
    }
    else
    {
        // The detector reads the input: the levels of two frames per vector first, then the
        // ballistics, then the gains of two frames per vector.
        const int frames = n < maxBlockFrames ? n : maxBlockFrames;
        alignas(16) float pairs[2 * maxBlockFrames + 2]; // left lane 0, right lane 1 of each frame
        for (int i = 0; i < frames; ++i)
        {
            pairs[2 * i] = left[i][0];
            pairs[2 * i + 1] = right[i][1];
        }
        pairs[2 * frames] = pairs[2 * frames + 1] = 1.0f;
        alignas(16) float levels[2 * maxBlockFrames + 2];
        for (int i = 0; i < frames; i += 2)
            (dbPerNeper * logLanes(abs(Float4::load(pairs + 2 * i)))).store(levels + 2 * i);
        alignas(16) float gains[2 * maxBlockFrames + 2];
        for (int i = 0; i < frames; ++i)
        {
            follow(levels[2 * i], levels[2 * i + 1]);
            gains[2 * i] = gain[0];
            gains[2 * i + 1] = gain[1];
        }
        gains[2 * frames] = gains[2 * frames + 1] = 0.0f;
        for (int i = 0; i < frames; i += 2)
        {
            const Float4 y = Float4::load(pairs + 2 * i) * expLanes(neperPerDb * Float4::load(gains + 2 * i));
            y.store(pairs + 2 * i);
        }
        for (int i = 0; i < frames; ++i)
        {
            o0[i] = Float4(pairs[2 * i]);
            o1[i] = Float4(pairs[2 * i + 1]);
        }
        if (frames > 0)
            prev = Float4(pairs[2 * frames - 2], pairs[2 * frames - 1], 0.0f, 0.0f);
    }
    smoothedGain = gain;
    previousOutput = prev;
    blockMinimumDb = minimum;

    // Make-up depends only on threshold, ratio, type and time.
    const float headroom = thresholdDb[0] + 6.0f;
    const float makeupDb = (1.0f - 0.25f * attackTime[0]) * (feedback ? kFeedbackMakeupScale : kFeedForwardMakeupScale) *
                           (headroom < 0.0f ? headroom : 0.0f) * slope[0];
    makeupGain = std::exp(kNeperPerDb * makeupDb);

    const Float4 makeup(makeupGain);
    for (int i = 0; i < n; ++i)
    {
        const Float4 m = mix[i];
        o0[i] = o0[i] * makeup * m + (one - m) * left[i];
        o1[i] = o1[i] * makeup * m + (one - m) * right[i];
    }

    publishedGainReductionDb.exchange(blockMinimumDb);
}

void CompressorNode::rest()
{
    blockMinimumDb = 0.0f;
    if (enabled.load(std::memory_order_relaxed) == 0 || !coefficientsValid)
    {
        publishedGainReductionDb.exchange(blockMinimumDb);
        return;
    }
    // A silent detector reads -inf dB: no overshoot, so the target is zero times the slope.
    const float target0 = 0.0f * slope[0];
    const float target1 = 0.0f * slope[1];
    const float b = target1 > target0 ? target1 : target0;
    const Float4 one(1.0f);
    Float4 gain = smoothedGain;
    float minimum = blockMinimumDb;
    const int n = timing->blockFrames;
    for (int i = 0; i < n; ++i)
    {
        const float a = gain[0];
        const Float4 c = b >= a ? releaseCoefficient : attackCoefficient;
        const Float4 next = (one - c) * b + c * a;
        const float gr0 = next[0];
        minimum = gr0 < minimum ? gr0 : minimum;
        // Recovered: every later frame repeats this one, so the block's minimum is known.
        if (sameBits(next, gain))
            break;
        gain = next;
    }
    smoothedGain = gain;
    blockMinimumDb = minimum;
    publishedGainReductionDb.exchange(blockMinimumDb);
}
} // namespace velmora
