#include "nodes/vca.h"

#include "engine/graph.h"
#include "engine/math_constants.h"

#include <cmath>

namespace velmora
{
namespace
{
constexpr float kGainRange = 7.6f;
constexpr float kGainRangeInverse = 0.13157895f; // 1 / 7.6
constexpr float kMaxGain = 3.4f;
constexpr float kVcaClamp = 6.72f;
constexpr float kMixerClamp = 13.44f;

inline Float4 wrapPhase(Float4 r) { return select(r >= Float4(1.0f), r - 1.0f, r); }

inline int lastFrameOfPreviousBlock(const EngineTiming* timing)
{
    const int last = timing->previousBlockFrames - 1;
    return last < 0 ? 0 : (last >= maxBlockFrames ? maxBlockFrames - 1 : last);
}

// The amplifier's frames: G from the gain input (stored in its gathered block), -in0 stored in
// in0's, and (in1 - in0) G to the outputs. Each value is loaded before this frame's stores that
// might reach it: in0 and in1 may be one block.
// With addSecond in0's frames are in.frames[i] + in0Second[i], each times its gain when scaleIn:
// the sum its gather would have stored.
template <bool scaleIn, bool scaleGain, bool addSecond = false>
void amplify(const ScaledBlock& in, const Float4* b, const ScaledBlock& gainIn, Float4 k, bool fourthPower,
             bool clampOutput, Float4* neg, Float4* pos, int n, const Float4* in0Second = nullptr,
             float secondGain = 1.0f)
{
    const Float4 zero(0.0f);
    const Float4 range(kGainRange);
    const Float4 limit(kVcaClamp);
    const Float4 inGain(in.gain), gainGain(gainIn.gain), secondGain4(secondGain);
    const Float4* x0s = in.frames;
    const Float4* gs = gainIn.frames;
    Float4* a = in.block;
    Float4* g = gainIn.block;
    for (int i = 0; i < n; ++i)
    {
        Float4 gv = gs[i];
        if constexpr (scaleGain)
            gv = gv * gainGain;
        Float4 G = clamp(gv + k, zero, range) * kGainRangeInverse;
        if (fourthPower)
        {
            const Float4 sq = G * G;
            G = sq * sq;
        }
        G = G * kMaxGain;
        g[i] = G;

        Float4 x0 = x0s[i];
        if constexpr (scaleIn)
            x0 = x0 * inGain;
        if constexpr (addSecond)
        {
            if constexpr (scaleIn)
                x0 = x0 + in0Second[i] * secondGain4;
            else
                x0 = x0 + in0Second[i];
        }
        const Float4 x1 = b[i];
        a[i] = -x0;
        Float4 y = (x1 - x0) * G;
        if (clampOutput)
            y = clamp(y, -limit, limit);
        neg[i] = y;
        pos[i] = -y;
    }
}

inline float clampUnit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; } // NaN -> 0

void initMeterSmoother(ParamSmoother& s, const EngineTiming* timing, float timeConstant)
{
    s.init(timing, 0.0f, timeConstant);
    s.current = 0.0f;
    s.target = 0.0f;
    s.timeConstant = timeConstant;
    s.lastRate = static_cast<float>(timing->oversampling) * 44100.0f;
    s.coefficient = timeConstant;
}
// A peak meter's smoother for one block, its state in registers: a level above the value
// jumps there, anything else lets it fall toward zero by the smoother's step (the coefficient
// brought to the rate at the first step, as stepAt does).
class PeakMeter
{
public:
    explicit PeakMeter(ParamSmoother& s)
        : smoother(s), rate(s.runningRate()), current(s.current), target(s.target), coefficient(s.coefficient),
          coefficientReady(rate == s.lastRate)
    {
    }

    void follow(float level)
    {
        if (level > current)
        {
            current = target = level;
            return;
        }
        target = 0.0f;
        if (!coefficientReady)
        {
            smoother.updateCoefficient(rate);
            coefficient = smoother.coefficient;
            coefficientReady = true;
        }
        current = ParamSmoother::stepFrom(current, target, coefficient);
    }

    void finish(ParamSmoother& s) const
    {
        s.current = current;
        s.target = target;
    }

private:
    ParamSmoother& smoother;
    const float rate;
    float current, target, coefficient;
    bool coefficientReady;
};
} // namespace

// ------------------------------------------------------------------------------------ VCANode

VCANode::VCANode(Graph* graph, const std::string& name, int first, int vcaMode)
    : Node(graph, name, -1), firstPort(first), mode(vcaMode)
{
    initPorts(firstPort, portTable);
    markWrittenAnew(firstPort + outNeg);
    markWrittenAnew(firstPort + outPos);
}

void VCANode::process()
{
    Port* negPort = getPort(firstPort + outNeg);
    Port* posPort = getPort(firstPort + outPos);
    if (graph->isIdleSkipActive() && !negPort->hasDestinations() && !posPort->hasDestinations())
    {
        negPort->clear();
        posPort->clear();
        return;
    }

    const int n = timing->blockFrames;
    Port* inPort0 = getPort(firstPort + in0);
    Port* inPort1 = getPort(firstPort + in1);
    // The gathered blocks carry the intermediate values: fixedcv x 6, G, and -in0. A scaled
    // input is multiplied as it is read, and its product stored with the value that replaces it.
    // An input that adds two sources is added frame by frame in the pass (its sum never stored),
    // unless a block this node writes is one of them or another input reads in0's block: the
    // sum is then stored first, as read() would have.
    const Float4* sum0 = nullptr;
    const Float4* sum1 = nullptr;
    float gain0 = 1.0f, gain1 = 1.0f;
    bool addIn0 = inPort0->readSumOfTwo(sum0, gain0, sum1, gain1);
    ScaledBlock a = addIn0 ? ScaledBlock { const_cast<Float4*>(sum0), gain0, gain0 != 1.0f, inPort0->buffer }
                           : inPort0->readScaled();
    const Float4* b = inPort1->read();
    Float4* offset = getPort(firstPort + fixedcv)->read();
    ScaledBlock g = getPort(firstPort + gain)->readScaled();
    if (addIn0)
    {
        const auto written = [&](const Float4* src) {
            return src == offset || src == g.block || src == negPort->buffer || src == posPort->buffer;
        };
        if (written(sum0) || written(sum1) || b == a.block || offset == a.block || g.frames == a.block)
        {
            addIn0 = false;
            a = inPort0->readScaled();
        }
    }
    // A block this node writes before its frames are read must not be a scaled input's source.
    if (a.frames == offset || a.frames == g.block)
        a.storeScaled(n);
    if (g.frames == offset)
        g.storeScaled(n);

    for (int i = 0; i < n; ++i)
        offset[i] = offset[i] * 6.0f;
    const Float4 k(offset[0][0]);

    Float4 curveFrame;
    const bool fourthPower = getPort(firstPort + curve)->readFrame(curveFrame)[0][0] == 1.0f;

    Float4* neg = negPort->buffer;
    Float4* pos = posPort->buffer;
    if (addIn0 && a.scaled)
        g.scaled ? amplify<true, true, true>(a, b, g, k, fourthPower, mode == 1, neg, pos, n, sum1, gain1)
                 : amplify<true, false, true>(a, b, g, k, fourthPower, mode == 1, neg, pos, n, sum1, gain1);
    else if (addIn0)
        g.scaled ? amplify<false, true, true>(a, b, g, k, fourthPower, mode == 1, neg, pos, n, sum1)
                 : amplify<false, false, true>(a, b, g, k, fourthPower, mode == 1, neg, pos, n, sum1);
    else if (a.scaled)
        g.scaled ? amplify<true, true>(a, b, g, k, fourthPower, mode == 1, neg, pos, n)
                 : amplify<true, false>(a, b, g, k, fourthPower, mode == 1, neg, pos, n);
    else
        g.scaled ? amplify<false, true>(a, b, g, k, fourthPower, mode == 1, neg, pos, n)
                 : amplify<false, false>(a, b, g, k, fourthPower, mode == 1, neg, pos, n);

    if (graph->phaseTracking)
    {
        const bool has0 = inPort0->hasSources();
        const bool has1 = inPort1->hasSources();
        const Float4* p0 = inPort0->readPhase();
        const Float4* p1 = inPort1->readPhase();
        const int last = lastFrameOfPreviousBlock(timing);
        negPort->phaseTail = negPort->phase[last];
        posPort->phaseTail = posPort->phase[last];

        const Float4 zero(0.0f);
        const Float4 one(1.0f);
        Float4 R = posPort->phaseTail;
        Float4 prev0 = lastPhase0, prev1 = lastPhase1;
        for (int i = 0; i < n; ++i)
        {
            Float4 d0 = p0[i] - prev0;
            d0 = select(d0 < zero, d0 + one, d0);
            Float4 d1 = p1[i] - prev1;
            d1 = select(d1 < zero, d1 + one, d1);
            prev0 = p0[i];
            prev1 = p1[i];
            if (has0 && has1)
                R += 0.5f * d1 + 0.5f * d0;
            else if (has0)
                R += d0;
            else
                R += d1;
            R = wrapPhase(R);
            posPort->phase[i] = R;
            negPort->phase[i] = wrapPhase(R + 0.5f);
        }
        lastPhase0 = prev0;
        lastPhase1 = prev1;
    }
}

// ------------------------------------------------------------------------ StereoDownMixerNode

StereoDownMixerNode::StereoDownMixerNode(Graph* graph, const std::string& name, int first, int mixerMode)
    : Node(graph, name, -1), firstPort(first), mode(mixerMode)
{
    initPorts(firstPort, portTable);

    initMeterSmoother(peakLeft, timing, 0.0002f);
    initMeterSmoother(peakRight, timing, 0.0002f);
    initMeterSmoother(correlationSmoother, timing, 0.015f);
    initMeterSmoother(pan0Smoother, timing, 0.001f);
    initMeterSmoother(pan1Smoother, timing, 0.001f);
}

void StereoDownMixerNode::process()
{
    Port* leftPort = getPort(firstPort + out0);
    Port* rightPort = getPort(firstPort + out1);
    if (graph->isIdleSkipActive() && !leftPort->hasDestinations() && !rightPort->hasDestinations())
    {
        leftPort->clear();
        rightPort->clear();
        return;
    }

    const int n = timing->blockFrames;
    Float4 frame;
    const bool muted0 = getPort(firstPort + mute0)->readFrame(frame)[0][0] != 0.0f;
    const bool muted1 = getPort(firstPort + mute1)->readFrame(frame)[0][0] != 0.0f;
    const FrameReader lv0 = getPort(firstPort + level0)->readFrames();
    const FrameReader lv1 = getPort(firstPort + level1)->readFrames();
    const FrameReader pn0 = getPort(firstPort + pan0)->readFrames();
    const FrameReader pn1 = getPort(firstPort + pan1)->readFrames();
    Float4* pairA = getPort(firstPort + in0)->read();
    Float4* pairB = getPort(firstPort + in1)->read();

    // A muted pair is silence for the whole block (in its gathered block).
    if (muted0)
        for (int i = 0; i < n; ++i)
            pairA[i] = Float4(0.0f);
    if (muted1)
        for (int i = 0; i < n; ++i)
            pairB[i] = Float4(0.0f);

    Float4* outL = leftPort->buffer;
    Float4* outR = rightPort->buffer;
    const Float4 zero(0.0f);

    // The frame state in locals: the output blocks could alias the members.
    ParamSmoother pan0 = pan0Smoother, pan1 = pan1Smoother, left0 = peakLeft, right0 = peakRight;
    const float pan0Rate = pan0.runningRate(), pan1Rate = pan1.runningRate();
    PeakMeter leftMeter(left0), rightMeter(right0);
    float panSeen[2] = { lastPan[0], lastPan[1] };
    float shapeSeen[2] = { lastShape[0], lastShape[1] };
    // A balance that holds still, its smoother arrived, gives its target on every frame (a
    // step then adds zero): the frames skip the step.
    const auto panSettles = [n](ParamSmoother& s, float rate, FrameReader control) {
        if (control.stride != 0 || n <= 0)
            return false;
        s.target = clampUnit(control[0][0]);
        return s.settlesAt(rate);
    };
    const bool pan0Settled = panSettles(pan0, pan0Rate, pn0), pan1Settled = panSettles(pan1, pan1Rate, pn1);

    // Balance: the far side fades by sin^2(pi u); at 0 or 1 the whole pair goes to one side.
    // Weights p (of the far input) and q (of the near one) at position u.
    const auto balanceAt = [&](int pair, float u, float& p, float& q) {
        if (u != panSeen[pair])
        {
            panSeen[pair] = u;
            shapeSeen[pair] = (std::cos(kTwoPi * u + kPi) + 1.0f) * 0.5f;
        }
        const float s = shapeSeen[pair];
        p = 1.0f;
        q = 1.0f;
        if (u < 0.5f)
            p = s;
        else if (u > 0.5f)
            q = s;
    };
    // Both pairs' sides in one vector: lanes (left A, right A, left B, right B) are
    // far x farWeight + near x nearWeight, the far input of a left side being the pair's right.
    const auto weightsOf = [](float p0, float q0, float p1, float q1, Float4& farWeights, Float4& nearWeights) {
        farWeights = Float4(1.0f) - Float4(p0, q0, p1, q1);
        nearWeights = Float4(q0, p0, q1, p1);
    };
    // sumLR, sumRR, sumLL in lanes 0, 1, 2.
    Float4 sums(0.0f);
    const auto mixFrame = [&](int i, Float4 farWeights, Float4 nearWeights) {
        const __m128 near = _mm_shuffle_ps(pairA[i].v, pairB[i].v, _MM_SHUFFLE(2, 0, 2, 0)); // a0 b0 a1 b1
        const __m128 far = _mm_shuffle_ps(near, near, _MM_SHUFFLE(2, 3, 0, 1));               // b0 a0 b1 a1
        const Float4 sides = Float4(far) * farWeights + Float4(near) * nearWeights;

        const Float4 L0 = max(lv0[i], zero);
        const Float4 L1 = max(lv1[i], zero);
        const Float4 l = Float4(_mm_shuffle_ps(sides.v, sides.v, 0x00)) * L0
                         + Float4(_mm_shuffle_ps(sides.v, sides.v, 0xaa)) * L1;
        const Float4 r = Float4(_mm_shuffle_ps(sides.v, sides.v, 0x55)) * L0
                         + Float4(_mm_shuffle_ps(sides.v, sides.v, 0xff)) * L1;
        outL[i] = l;
        outR[i] = r;

        // |a0 + a1| and |b0 + b1| in lanes 0 and 1.
        const Float4 peaks = abs(Float4(near) + Float4(_mm_movehl_ps(near, near)));
        leftMeter.follow(peaks[0]);
        rightMeter.follow(peaks[1]);

        const __m128 lr = _mm_unpacklo_ps(l.v, r.v); // l0 r0 l1 r1
        const Float4 first = _mm_shuffle_ps(lr, lr, _MM_SHUFFLE(0, 0, 1, 0));  // l0 r0 l0
        const Float4 second = _mm_shuffle_ps(lr, lr, _MM_SHUFFLE(0, 0, 1, 1)); // r0 r0 l0
        sums += first * second;
    };

    if (pan0Settled && pan1Settled)
    {
        // Both balances hold: one set of weights for the block.
        float p0, q0, p1, q1;
        balanceAt(0, pan0.target, p0, q0);
        balanceAt(1, pan1.target, p1, q1);
        Float4 farWeights, nearWeights;
        weightsOf(p0, q0, p1, q1, farWeights, nearWeights);
        for (int i = 0; i < n; ++i)
            mixFrame(i, farWeights, nearWeights);
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            if (!pan0Settled)
                pan0.target = clampUnit(pn0[i][0]);
            if (!pan1Settled)
                pan1.target = clampUnit(pn1[i][0]);
            const float u0 = pan0Settled ? pan0.target : pan0.stepAt(pan0Rate);
            const float u1 = pan1Settled ? pan1.target : pan1.stepAt(pan1Rate);
            float p0, q0, p1, q1;
            balanceAt(0, u0, p0, q0);
            balanceAt(1, u1, p1, q1);
            Float4 farWeights, nearWeights;
            weightsOf(p0, q0, p1, q1, farWeights, nearWeights);
            mixFrame(i, farWeights, nearWeights);
        }
    }
    const float sumLR = sums[0], sumRR = sums[1], sumLL = sums[2];
    // The meters' last values; the editor reads them at its own pace.
    leftMeter.finish(left0);
    rightMeter.finish(right0);
    if (n > 0)
    {
        publishedPeakLeft.store(left0.current, std::memory_order_relaxed);
        publishedPeakRight.store(right0.current, std::memory_order_relaxed);
    }

    pan0Smoother = pan0;
    pan1Smoother = pan1;
    peakLeft = left0;
    peakRight = right0;
    lastPan[0] = panSeen[0];
    lastPan[1] = panSeen[1];
    lastShape[0] = shapeSeen[0];
    lastShape[1] = shapeSeen[1];

    const float product = sumRR * sumLL;
    correlationSmoother.target = product > 0.0f ? sumLR / std::sqrt(product) : 1.0f;
    correlationSmoother.step();
    publishedCorrelation.exchange(correlationSmoother.current);

    if (mode == 1)
    {
        const Float4 limit(kMixerClamp);
        for (int i = 0; i < n; ++i)
        {
            outL[i] = clamp(outL[i], -limit, limit);
            outR[i] = clamp(outR[i], -limit, limit);
        }
    }
}
} // namespace velmora
