#include "nodes/delay.h"

#include "engine/graph.h"
#include "engine/math_constants.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace velmora
{
namespace
{
using namespace delayline;

constexpr float kWetScale = 0.4f;
constexpr float kTimeModDepth = 0.08f;  // "len" pulls the time fraction down by this much per unit
constexpr float kMaxFeedback = 0.95f;
constexpr float kPreparedHostRate = 48000.0f; // the line's rate before the graph is prepared

// The rate at which the wobble's depth in frames was set.
float wobbleReferenceRate(const EngineTiming& timing)
{
    return timing.referenceRate > 0.0f ? timing.referenceRate : float(timing.oversampling) * 44100.0f;
}

// Division index 0..10 of the sync selector (x 11, truncated), decided in float so that a
// NaN or huge selector never reaches the integer conversion.
inline int syncIndex(float selector)
{
    const float scaled = selector * 11.0f;
    if (!(scaled > 0.0f))  // negative or not a number
        return 0;
    return scaled >= 10.0f ? 10 : int(scaled);
}

// Whether a control that holds still over the block (`steady`) stays put: frame 0's target,
// from `target()`, goes to its smoother, which gives it on every frame once it has arrived.
template <class Target>
bool settlesOnSteadyTarget(bool steady, ParamSmoother& smoother, float rate, Target target)
{
    if (!steady)
        return false;
    smoother.target = target();
    return smoother.settlesAt(rate);
}
} // namespace

void DelayKernel::init(Graph* g, EngineTiming* t)
{
    graph = g;
    timing = t;
    wobbleRate = Float4(0.012277339f) * wobbleScale;
    timeSmoother.init(t, 0.0f, 0.0001f);
    feedbackSmoother.init(t, 0.0f, 0.0001f);
    mixSmoother.init(t, 0.0f, 0.0001f);
    const float rate = t->oversampledRate > 0.0f ? t->oversampledRate : t->referenceRate;
    const float w = 125.66371f / rate;  // 40 Hz
    inputHighPassCoefficient = feedbackHighPassCoefficient = Float4(w / (1.0f + w));
    // Until the graph is prepared: the line for the rate at hand, or for 48 kHz if that is more.
    prepare(std::max(t->oversampledRate, kPreparedHostRate * float(t->oversampling)));
}

int DelayKernel::lineFramesAt(float rate) const
{
    return int(std::fmin(std::fmax(1.0f, std::trunc(maxSeconds * rate)), float(lineFrames)));
}

void DelayKernel::prepare(float rate)
{
    const int frames = lineFramesAt(rate);
    if (frames == lineCapacity && delayLine != nullptr)
        return;
    allocateLine(frames);
}

void DelayKernel::setStoredLanes(int lanes)
{
    const int stored = lanes == 2 ? 2 : 4;
    if (stored == lineLanes)
        return;
    lineLanes = stored;
    if (delayLine != nullptr)
        allocateLine(lineCapacity);
}

void DelayKernel::allocateLine(int frames)
{
    delayLine = newLaneRing(frames, lineLanes);
    lineCapacity = frames;
    writeIndex = 0;
    clearer = DelayLineClearer();
    clearer.clear(delayLine.get(), lineCapacity, lineLanes);
    silence.cleared();
}

void DelayKernel::process(const Inputs& in, Float4* out, int frames)
{
    // The line length in use follows the running rate; a write index left beyond a shorter
    // line writes once where it is and then wraps.
    const int length = std::min(lineFramesAt(timing->oversampledRate), lineCapacity);
    bufferFrames = length;
    const int startIndex = writeIndex;

    // Silence in, an empty line and settled feedback: only the controls and the wobble move.
    const bool silent = zeroSkip && silence.coversExactly(length) && isPlusZero(feedbackSample) && isPlusZero(dcPrevIn)
                        && isPlusZero(dcPrevOut) && isPlusZero(inputHighPassState)
                        && isPlusZero(feedbackHighPassState) && isZeroBlock(in.in, frames);
    silentBlocks += silent ? 1 : 0;
    float lastTime;
    if (lineLanes == 2)
        lastTime = silent ? processFrames<true, 2>(in, out, frames, length)
                          : processFrames<false, 2>(in, out, frames, length);
    else
        lastTime = silent ? processFrames<true, 4>(in, out, frames, length)
                          : processFrames<false, 4>(in, out, frames, length);

    clearer.noteWrites(startIndex, frames, length);
    silence.note(delayLine.get(), startIndex, frames, length, lineLanes);

    // Editor LED: toggles once per delay time. The time is taken in 0..1 so that a wild
    // control cannot overflow the integer conversion.
    blinkCounter += uint32_t(frames);
    const float blinkFrames = float(length - 1) * clampOrLow(lastTime, 0.0f, 1.0f);
    if (float(blinkCounter) > blinkFrames)
    {
        tempoBlink.store(1.0f - tempoBlink.load(std::memory_order_relaxed), std::memory_order_relaxed);
        blinkCounter -= uint32_t(blinkFrames);
    }
}

// One block of frames; returns the last frame's time control. `silent`: the block is silence
// into an empty line with settled feedback, so each frame's output is +0 and the line takes
// the input as it is; everything else steps as in a full frame.
template <bool silent, int lanes>
float DelayKernel::processFrames(const Inputs& inputs, Float4* out, int frames, int length)
{
    // A copy the frames' stores cannot be taken to change: the block pointers and strides stay
    // in registers instead of being read again every frame.
    const Inputs in = inputs;
    const float rate = timing->oversampledRate;
    const float hostRate = timing->sampleRate;
    const float full = float(length) - 1.0f;
    const float half = float(length) * 0.5f - 1.0f;
    const bool stereoOn = stereo.load(std::memory_order_relaxed) != 0;
    const Float4 laneLength = stereoOn ? Float4(half, full, half, full) : Float4(full);

    const float a = kPi / hostRate;
    dcGain = Float4(1.0f / (1.0f + a));
    dcPole = Float4(1.0f - a) * dcGain;

    const float bpm = graph->getTempo();
    const float sixteenth = (60.0f / bpm) * 0.25f;
    const float unit = sixteenth * 0.71428573f;
    const bool synced = in.clockSync != 0.0f && sixteenth != 0.0f;

    const Float4 wobbleStep = wobbleRate * Float4(1.0f / hostRate);
    // The wobble's depth is a time: its frames at the reference rate, scaled to the running one.
    const Float4 depthLimit = Float4(wobbleDepth * 100.0f) * wobbleScale * Float4(rate / wobbleReferenceRate(*timing));
    const float rateInverse = 1.0f / rate;

    float lastTime = 0.0f;
    bool coefficientsDue = false;

    // The frame state in locals: the line and the output block could alias the members.
    ParamSmoother timeS = timeSmoother, feedbackS = feedbackSmoother, mixS = mixSmoother;
    const float timeRate = timeS.runningRate(), feedbackRate = feedbackS.runningRate(),
                mixRate = mixS.runningRate();
    float sTime = smoothedTime, sFeedback = smoothedFeedback, sMix = smoothedMix;
    HighPassNote note = hpNote;
    Float4 inputCoefficient = inputHighPassCoefficient,
           feedbackCoefficient = feedbackHighPassCoefficient;
    Float4 inputState = inputHighPassState, feedbackState = feedbackHighPassState;
    Float4 phase = lfoPhase, lastFeedback = feedbackSample, previousIn = dcPrevIn, previousOut = dcPrevOut;
    const Float4 gainDc = dcGain, poleDc = dcPole;
    const bool highPassOn = highPassEnabled != 0;
    int index = writeIndex;
    float* line = reinterpret_cast<float*>(delayLine.get());

    // The targets of frame i's controls (t: the time control before the "len" pull).
    const auto timeTargetAt = [&](int i, float& t) {
        t = synced ? unit * syncMultiples[syncIndex(in.time[i][0])] : in.time[i][0];
        float lm = 0.0f;
        if (in.len != nullptr)
            lm = !in.polyphonic ? -in.len[i][0]
                                : -0.25f * in.len[i][3] - 0.25f * (in.len[i][0] + in.len[i][1] + in.len[i][2]);
        return clampOrLow(t + kTimeModDepth * lm, 0.0f, 1.0f);
    };
    const auto meanOf = [&](FrameReader r, int i) {
        return !in.polyphonic ? r[i][0] : 0.25f * (r[i][0] + r[i][1] + r[i][2] + r[i][3]);
    };
    const auto feedbackTargetAt = [&](int i) { return clampOrLow(meanOf(in.fed, i), 0.0f, kMaxFeedback); };
    const auto mixTargetAt = [&](int i) { return clampOrLow(meanOf(in.mix, i), 0.0f, 1.0f); };
    const auto dryWet = [](float m, float& dry, float& wet) {
        dry = (1.0f - m) * 2.0f - (1.0f - m) * (1.0f - m);
        wet = (m * m * m - m * m) + m;
    };

    // A control that holds still over the block, its smoother arrived, gives its target on
    // every frame (a step then adds zero): the frames skip its step and what follows from it.
    float t0 = 0.0f;
    const bool timeSettled = settlesOnSteadyTarget(frames > 0 && in.time.stride == 0 && in.len == nullptr, timeS,
                                                   timeRate, [&] { return timeTargetAt(0, t0); });
    const bool feedbackSettled = settlesOnSteadyTarget(frames > 0 && in.fed.stride == 0, feedbackS, feedbackRate,
                                                       [&] { return feedbackTargetAt(0); });
    const bool mixSettled = settlesOnSteadyTarget(frames > 0 && in.mix.stride == 0, mixS, mixRate,
                                                  [&] { return mixTargetAt(0); });
    Float4 settledDelay, settledDepth;
    float settledDry = 0.0f, settledWet = 0.0f;
    if (timeSettled)
    {
        lastTime = t0;
        sTime = timeS.target;
        settledDelay = Float4(sTime) * laneLength;
        settledDepth = min(settledDelay, depthLimit);
    }
    if (feedbackSettled)
        sFeedback = feedbackS.target;
    if (mixSettled)
    {
        sMix = mixS.target;
        dryWet(sMix, settledDry, settledWet);
    }

    // Frame i. `usual`: every control settled, a steady high-pass control (its note can move at
    // frame 0 only), the high-pass on and the stereo mode off (the common case), known while
    // compiling so that the frame tests none of them.
    const auto frame = [&](int i, auto usual) {
        constexpr bool common = decltype(usual)::value;
        if (!common && !timeSettled)
        {
            float t;
            timeS.target = timeTargetAt(i, t);
            lastTime = t;
            sTime = timeS.stepAt(timeRate);
        }
        if (!common && !feedbackSettled)
        {
            feedbackS.target = feedbackTargetAt(i);
            sFeedback = feedbackS.stepAt(feedbackRate);
        }
        if (!common && !mixSettled)
        {
            mixS.target = mixTargetAt(i);
            sMix = mixS.stepAt(mixRate);
        }

        if ((!common || i == 0) && note.moves(in.hpFreq, i, rateInverse))
        {
            if constexpr (silent)
                coefficientsDue = true;  // the last note's coefficient is all a later block sees
            else
                inputCoefficient = feedbackCoefficient = onePoleCoefficient(note.note, rateInverse);
        }

        const Float4 x = in.in[i];
        Float4 p = phase;
        p = select(p > Float4(0.5f), p - Float4(1.0f), p);
        phase += wobbleStep;
        phase = select(phase > Float4(0.5f), phase - Float4(1.0f), phase);
        if constexpr (silent)
        {
            writeLine<lanes>(line, index, x);
            if (++index >= length)
                index = 0;
            out[i] = Float4(0.0f);
            return;
        }

        const Float4 delay = common || timeSettled ? settledDelay : Float4(sTime) * laneLength;
        const Float4 wobble = clamp(Float4(0.5f) + Float4(0.5f) * p * (Float4(8.0f) - Float4(16.0f) * abs(p)),
                                    Float4(0.0f), Float4(1.0f));
        const Float4 depth = common || timeSettled ? settledDepth : min(delay, depthLimit);

        Float4 v = Float4(sFeedback) * lastFeedback;
        Float4 xh = x;
        if (common || highPassOn)
        {
            xh = highPass(inputState, x, inputCoefficient);
            v = highPass(feedbackState, v, feedbackCoefficient);
        }

        const Float4 u = gainDc * v;
        Float4 e = u - previousIn + poleDc * previousOut;
        previousIn = u;
        previousOut = e;
        if (!common && stereoOn)  // each side's line takes the other side's repeats
            e = Float4(e[1], e[1], e[2], e[2]);

        writeLine<lanes>(line, index, xh - e);
        const Float4 r = readLine<lanes>(line, index, length, delay - depth * wobble) * Float4(kWetScale);
        if (++index >= length)
            index = 0;

        lastFeedback = saturate(r, 2.5f);

        float dry = settledDry, wet = settledWet;
        if (!common && !mixSettled)
            dryWet(sMix, dry, wet);
        out[i] = Float4(dry) * x + Float4(wet) * lastFeedback;
    };
    if (timeSettled && feedbackSettled && mixSettled && in.hpFreq.stride == 0 && highPassOn && !stereoOn)
        for (int i = 0; i < frames; ++i)
            frame(i, std::true_type {});
    else
        for (int i = 0; i < frames; ++i)
            frame(i, std::false_type {});

    if (coefficientsDue)
        inputCoefficient = feedbackCoefficient = onePoleCoefficient(note.note, rateInverse);

    timeSmoother = timeS;
    feedbackSmoother = feedbackS;
    mixSmoother = mixS;
    smoothedTime = sTime;
    smoothedFeedback = sFeedback;
    smoothedMix = sMix;
    hpNote = note;
    inputHighPassCoefficient = inputCoefficient;
    feedbackHighPassCoefficient = feedbackCoefficient;
    inputHighPassState = inputState;
    feedbackHighPassState = feedbackState;
    lfoPhase = phase;
    feedbackSample = lastFeedback;
    dcPrevIn = previousIn;
    dcPrevOut = previousOut;
    writeIndex = index;
    return lastTime;
}

DelayNode::DelayNode(Graph* g, int first) : Node(g, "delay", -1), firstPort(first)
{
    kernel.init(g, timing);
    initPorts(firstPort, portTable);
}

void DelayNode::prepare() { kernel.prepare(timing->oversampledRate); }

void DelayNode::process()
{
    const int frames = timing->blockFrames;
    DelayKernel::Inputs in {};
    in.in = getPort(firstPort + portIn)->read();

    if (resetRequest.load(std::memory_order_relaxed) != 0 || graph->isSuspended())
    {
        kernel.clearLine();
        in.in = graph->getZeroBlock();
        resetRequest.store(0);
        resetDone.store(1);
    }

    Port* len = getPort(firstPort + portLen);
    in.len = len->hasSources() ? len->read() : nullptr;
    Float4 sync;
    in.clockSync = (*getPort(firstPort + portClockSync)->readFrame(sync))[0];
    in.time = getPort(firstPort + portTime)->readFrames();
    in.fed = getPort(firstPort + portFed)->readFrames();
    in.hpFreq = getPort(firstPort + portHpFreq)->readFrames();
    in.mix = getPort(firstPort + portMix)->readFrames();
    in.polyphonic = graph->isPolyphonic();

    kernel.process(in, getPort(firstPort + portOut)->buffer, frames);
}
} // namespace velmora
