#include "nodes/chorus.h"

#include "engine/graph.h"
#include "engine/math_constants.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

namespace velmora
{
namespace
{
using namespace delayline;

constexpr float kWetScale = 0.1f;
constexpr float kDepthFrames = 200.0f;       // depth 1 swings lane 0 by 12.5 x 200 frames
constexpr float kBaseDelayFraction = 0.012f; // of the longest delay (0.2 x 0.06): 16.8 ms
constexpr float kFeedback = 0.2f;
constexpr float kLargestLaneScale = 12.5f;
constexpr float kCvHz = 50.0f;

inline float nonNegative(float x) { return x > 0.0f ? x : 0.0f; }  // NaN too

// The rate at which the sweep's depth in frames was set.
inline float chorusReferenceRate(const EngineTiming* t)
{
    return t->referenceRate > 0.0f ? t->referenceRate : float(t->oversampling) * 44100.0f;
}

inline Float4 fortyHertzCoefficient(const EngineTiming* t)
{
    const float rate = t->oversampledRate > 0.0f ? t->oversampledRate : t->referenceRate;
    const float w = 125.66371f / rate;
    return Float4(w / (1.0f + w));
}
} // namespace

chorus::chorus(Graph* g, EngineTiming* t) : syncedEffect(t), graph(g), kernelTiming(t)
{
    lfoSmoother.init(t, 0.0f, 0.0005f);
    depthSmoother.init(t, 0.0f, 0.0001f);
    baseDelaySmoother.init(t, 0.0f, 0.0001f);
    feedbackSmoother.init(t, 0.0f, 0.0001f);
    setDcBlocker(t->sampleRate);
    wetHighPassCoefficient = fortyHertzCoefficient(t);
    drift = DriftGenerator(t, t->random.next());
    driftRandom = t->random.branch();
    drift.rate = Float4(0.5f);
    drift.coefficient = 0.9999999f;
}

void chorus::setDcBlocker(float hostRate)
{
    const float a = kPi / hostRate;
    dcGain = Float4(1.0f / (1.0f + a));
    dcPole = Float4((1.0f - a) / (1.0f + a));
}

void chorus::prepare()
{
    const float rate = kernelTiming->oversampledRate;
    if (!(rate > 0.0f))
        return;
    setDcBlocker(kernelTiming->sampleRate);
    const float length = std::fmin(std::trunc(maxSeconds * rate), float(lineFrames));
    const float swing = kLargestLaneScale * kDepthFrames * 1.002f * rate / chorusReferenceRate(kernelTiming);
    const int needed = int(std::ceil((length - 1.0f) * kBaseDelayFraction + swing)) + 4;
    if (needed <= ringFrames)
        return;
    ringFrames = needed;
    delayLine = newLaneRing(ringFrames, lineLanes);
    writeIndex = 0;
    clearer = DelayLineClearer();
    clearLine();
}

void chorus::process(const Inputs& in, Float4* out, int frames)
{
    const float rate = kernelTiming->oversampledRate;
    const int length = int(std::fmin(std::fmax(1.0f, std::trunc(maxSeconds * rate)), float(lineFrames)));
    // The ring wraps at the line's length while that is shorter; reads stay two frames inside
    // a shorter ring, which no reachable position comes near.
    const int ring = std::min(length, ringFrames);
    bufferFrames = ring;
    const int startIndex = writeIndex;

    // Silence in, an empty ring and settled feedback: only the controls, the sweep and the
    // drift move.
    const bool silent = zeroSkip && silence.coversExactly(ring) && isPlusZero(wetSample) && isPlusZero(dcPrevIn)
                        && isPlusZero(dcPrevOut) && isPlusZero(wetHighPassState) && isZeroBlock(in.in, frames);
    silentBlocks += silent ? 1 : 0;
    if (lineLanes == 2)
    {
        if (silent)
            processFrames<true, 2>(in, out, frames, length, ring);
        else
            processFrames<false, 2>(in, out, frames, length, ring);
    }
    else if (silent)
        processFrames<true, 4>(in, out, frames, length, ring);
    else
        processFrames<false, 4>(in, out, frames, length, ring);

    clearer.noteWrites(startIndex, frames, ring);
    silence.note(delayLine.get(), startIndex, frames, ring, lineLanes);
}

// One block of frames. `silent`: silence into an empty ring with settled feedback, so each
// frame's output is +0 and the ring takes the input as it is; the rest steps as in full.
template <bool silent, int lanes>
void chorus::processFrames(const Inputs& inputs, Float4* out, int frames, int length, int ring)
{
    // A copy the frames' stores cannot be taken to change: the block pointers and strides stay
    // in registers instead of being read again every frame.
    const Inputs in = inputs;
    const float rateInverse = kernelTiming->oversampledRateInverse;
    drift.rate = Float4(1.0f);
    drift.coefficient = std::exp(-1.0f / (kernelTiming->sampleRate * 0.9999f));

    // The swing is a time: its frames at the reference rate, scaled to the running one.
    const float swingScale = kernelTiming->oversampledRate / chorusReferenceRate(kernelTiming);
    depthSmoother.target = clampOrLow(in.depth, 0.0f, 1.0f) * (kDepthFrames * swingScale);
    baseDelaySmoother.target = float(length - 1) * 0.2f * 0.06f;
    feedbackSmoother.target = kFeedback;

    storeTempo(in.tempo);
    const float base = in.synced ? getSyncedRate(in.rate) : freeRate(in.rate);

    // Positions stay inside the line whatever the rate (only a host rate far below audio
    // rates could otherwise swing past its end).
    const Float4 lastPosition(float(ring == length ? length - 1 : ring - 2));
    bool coefficientDue = false;

    // The frame state in locals: the line and the output block could alias the members.
    ParamSmoother depthS = depthSmoother, baseS = baseDelaySmoother, feedbackS = feedbackSmoother,
                  lfoS = lfoSmoother;
    const float depthRate = depthS.runningRate(), baseRate = baseS.runningRate(),
                feedbackRate = feedbackS.runningRate(), lfoRate = lfoS.runningRate();
    Runner lfo(*this);
    DriftGenerator wander = drift;
    // Most frames draw nothing (no lane of the wander wraps): their steps are only counted.
    OwedRandom random(driftRandom.load());
    HighPassNote note = hpNote;
    Float4 hpCoefficient = wetHighPassCoefficient, hpState = wetHighPassState;
    Float4 previousIn = dcPrevIn, previousOut = dcPrevOut, lastWet = wetSample;
    const Float4 gainDc = dcGain, poleDc = dcPole, scale = laneScale;
    const bool sineLfo = lfoShape == sine;
    float value = lfoValue;
    int index = writeIndex;
    float* line = reinterpret_cast<float*>(delayLine.get());
    // Steady controls: frame 0's note and wet gain hold for the block.
    const bool steadyMix = in.mix.stride == 0;
    const auto wetGainAt = [&in](int i) {
        float mix = in.mix[i][0];
        mix = mix >= 1.0f || mix != mix ? 1.0f : (mix <= 0.0f ? 0.0f : mix);
        return (mix * mix * mix - mix * mix) + mix;
    };
    const float steadyGain = steadyMix && frames > 0 ? wetGainAt(0) : 0.0f;

    // A sine sweep's shape for the whole block first: the phases as the frames step them, then
    // the sine four at a time (the same operations as one at a time).
    alignas(16) float sweep[maxBlockFrames];
    const bool sweepFirst = blockSweep && sineLfo && frames <= maxBlockFrames;
    if (sweepFirst && frames > 0)
    {
        // The increments first, four frames at a time (max with zero and min with the limit pick
        // as nonNegative and incrementFor do, not-a-number included), then the phases.
        const float toIncrement = lfo_detail::phaseScale * kernelTiming->oversampledRateInverse;
        int i = 0;
        for (; i + 4 <= frames; i += 4)
        {
            const __m128 low = _mm_unpacklo_ps(in.rateCv[i].v, in.rateCv[i + 1].v);
            const __m128 high = _mm_unpacklo_ps(in.rateCv[i + 2].v, in.rateCv[i + 3].v);
            const __m128 cv = _mm_movelh_ps(low, high);  // lane 0 of the four frames
            const __m128 speed = _mm_max_ps(_mm_add_ps(_mm_mul_ps(cv, _mm_set1_ps(kCvHz)), _mm_set1_ps(base)),
                                            _mm_setzero_ps());
            const __m128 increment = _mm_max_ps(_mm_mul_ps(speed, _mm_set1_ps(toIncrement)), _mm_setzero_ps());
            _mm_store_ps(sweep + i, _mm_min_ps(increment, _mm_set1_ps(lfo_detail::maxIncrement)));
        }
        for (; i < frames; ++i)
            sweep[i] = incrementFor(nonNegative(in.rateCv[i][0] * kCvHz + base));
        for (i = 0; i < frames; ++i)
        {
            bool wrapped;
            sweep[i] = lfo.advance<sine>(sweep[i], 0.0f, wrapped);
        }
        i = 0;
        for (; i + 4 <= frames; i += 4)
            sineShape(Float4::load(sweep + i)).store(sweep + i);
        for (; i < frames; ++i)
            sweep[i] = sineShape(sweep[i]);
        lfo.lastOutput = sweep[frames - 1];
        lfo.pendingNewValue = 0;
    }

    // Smoothers that have arrived give their target every frame of the block.
    const bool depthSettled = depthS.settlesAt(depthRate), baseSettled = baseS.settlesAt(baseRate),
               feedbackSettled = feedbackS.settlesAt(feedbackRate);
    if (frames > 0)
    {
        if (depthSettled)
            depthS.current = depthS.target;
        if (baseSettled)
            baseS.current = baseS.target;
        if (feedbackSettled)
            feedbackS.current = feedbackS.target;
    }
    // The frames in two passes, a chunk at a time: first the controls, the sweep and the drift
    // (each a short recursion) make the read positions; then the line, its feedback and the wet
    // path. Frame i's work is the same in the same order, split where nothing passes between
    // the two halves but the position and the feedback gain; kept apart, each pass's
    // recursions overlap across frames instead of queueing behind one long frame.
    constexpr int chunk = maxBlockFrames;
    alignas(16) float positions[4 * chunk];  // floats: a Float4 array would be zeroed every call
    float feedbacks[chunk];
    for (int start = 0; start < frames; start += chunk)
    {
        const int end = std::min(frames, start + chunk);
        // Frame i's controls, sweep and drift. `usual`: the smoothers settled and the sweep shaped
        // for the block (the common case), known while compiling so that the frame tests neither.
        const auto controlFrame = [&](int i, auto usual) {
            constexpr bool common = decltype(usual)::value;
            const float depth200 = common || depthSettled ? depthS.target : depthS.stepAt(depthRate);
            const float baseDelay = common || baseSettled ? baseS.target : baseS.stepAt(baseRate);
            const float feedback = common || feedbackSettled ? feedbackS.target : feedbackS.stepAt(feedbackRate);

            if constexpr (silent)
                if (note.moves(in.hpFreq, i, rateInverse))
                    coefficientDue = true;  // the last note's coefficient is all a later block sees

            float o;
            if (common || sweepFirst)
                o = sweep[i];
            else
            {
                const float speed = nonNegative(in.rateCv[i][0] * kCvHz + base);
                if (sineLfo)
                    o = lfo.tick<sine>(incrementFor(speed), 0.0f);
                else
                {
                    lfo.store(*this);
                    o = tick(lfoShape, speed, 0.0f, false);
                    lfo = Runner(*this);
                }
            }
            lfoS.target = clampOrLow(o, 0.0f, 1.0f);
            value = lfoS.stepAt(lfoRate);

            const Float4 wrapped = wander.advance(rateInverse);
            Float4 driftValue;
            if (anyLane(wrapped))
                driftValue = wander.settle(wrapped, lcgNext(random.settled()));
            else
            {
                random.owe(1);
                driftValue = wander.settleUnwrapped();
            }
            if constexpr (silent)
            {
                writeLine<lanes>(line, index, in.in[i]);
                if (++index >= ring)
                    index = 0;
                out[i] = Float4(0.0f);
                return;
            }
            const Float4 m = (driftValue * Float4(0.01f) + Float4(0.992f)) * scale * Float4(depth200 * value);
            const Float4 position = baseDelay >= depth200 * kLargestLaneScale ? Float4(baseDelay) - m
                                                                               : Float4(baseDelay) + m;
            clamp(position, Float4(0.0f), lastPosition).store(positions + 4 * (i - start));
            feedbacks[i - start] = feedback;
        };
        if (depthSettled && baseSettled && feedbackSettled && sweepFirst)
            for (int i = start; i < end; ++i)
                controlFrame(i, std::true_type {});
        else
            for (int i = start; i < end; ++i)
                controlFrame(i, std::false_type {});
        if constexpr (silent)
            continue;

        // Frame i through the line and the wet path. `usual`: steady mix and high-pass controls (the
        // common case), whose note can move at frame 0 only.
        const auto lineFrame = [&](int i, auto usual) {
            constexpr bool common = decltype(usual)::value;
            if ((!common || i == 0) && note.moves(in.hpFreq, i, rateInverse))
                hpCoefficient = onePoleCoefficient(note.note, rateInverse);

            const Float4 u = Float4(feedbacks[i - start]) * lastWet * gainDc;
            const Float4 e = u - previousIn + poleDc * previousOut;
            previousIn = u;
            previousOut = e;
            const Float4 x = in.in[i];
            writeLine<lanes>(line, index, x - e);

            const Float4 r = readLine<lanes>(line, index, ring, Float4::load(positions + 4 * (i - start))) * Float4(kWetScale);
            if (++index >= ring)
                index = 0;

            const Float4 wet = highPass(hpState, saturate(r, 10.0f), hpCoefficient);
            lastWet = wet;

            const float gain = common || steadyMix ? steadyGain : wetGainAt(i);
            out[i] = Float4(gain) * wet + x;
        };
        if (steadyMix && in.hpFreq.stride == 0)
            for (int i = start; i < end; ++i)
                lineFrame(i, std::true_type {});
        else
            for (int i = start; i < end; ++i)
                lineFrame(i, std::false_type {});
    }

    if (coefficientDue)
        hpCoefficient = onePoleCoefficient(note.note, rateInverse);

    depthSmoother = depthS;
    baseDelaySmoother = baseS;
    feedbackSmoother = feedbackS;
    lfoSmoother = lfoS;
    lfo.store(*this);
    drift = wander;
    driftRandom.store(random.settled());
    hpNote = note;
    wetHighPassCoefficient = hpCoefficient;
    wetHighPassState = hpState;
    dcPrevIn = previousIn;
    dcPrevOut = previousOut;
    wetSample = lastWet;
    lfoValue = value;
    writeIndex = index;
}

ChorusNode::ChorusNode(Graph* g, int first) : Node(g, "chorus", -1), syncedEffect(Node::timing), kernel(g, Node::timing), firstPort(first)
{
    ensembleSettings.mode = 1;
    ensembleSettings.variant = 9;
    ensembleSettings.width = 1.0f;
    ensembleSettings.level = 0.4f;
    ensembleSettings.rate = 1.0f;
    ensemble.build(ensembleSettings, Node::timing->sampleRate);
    wetHighPassCoefficient = fortyHertzCoefficient(Node::timing);

    initPorts(firstPort, portTable);
}

void ChorusNode::process()
{
    const int frames = Node::timing->blockFrames;
    const Float4* in = getPort(firstPort + portIn)->read();
    if (graph->isSuspended())
    {
        kernel.clearLine();
        in = graph->getZeroBlock();
    }

    const FrameReader hpFreq = getPort(firstPort + portHpFreq)->readFrames();
    const FrameReader mix = getPort(firstPort + portMix)->readFrames();
    Float4 frame;
    const float rate = (*getPort(firstPort + portRate)->readFrame(frame))[0];
    const float depth = (*getPort(firstPort + portDepth)->readFrame(frame))[0];
    const Float4* rateCv = getPort(firstPort + portRateCv)->read();
    const bool sync = (*getPort(firstPort + portSync)->readFrame(frame))[0] != 0.0f;
    synced.store(sync ? 1 : 0, std::memory_order_relaxed);
    const float tempo = graph->tempo;  // the internal tempo, not the host's
    Float4* out = getPort(firstPort + portOut)->buffer;

    const uint8_t expandNow = expand.load();
    if (expandNow != appliedExpand)
    {
        appliedExpand = expandNow;
        ensemble.lfoPhase = 0.0f;
    }

    if (!expandNow)
    {
        kernel.process({ in, rate, depth, rateCv, sync, hpFreq, mix, tempo }, out, frames);
        lfoDisplay.exchange(kernel.lfoValue);
    }
    else
    {
        processExpand(in, rate, depth, rateCv, hpFreq, mix, tempo, out, frames);
        lfoDisplay.exchange(std::fabs(ensemble.lfoPhase));
    }
}

void ChorusNode::prepare()
{
    kernel.prepare();
    // The ensemble's times, frequencies and rate are those of the rate it is built for, run
    // once per oversampled frame: built for the host rate, they hold at every rate.
    const float hostRate = Node::timing->sampleRate;
    if (hostRate > 0.0f && hostRate != ensemble.sampleRate)
    {
        const EnsembleSettings defaults;
        ensembleSettings.lowShelf = defaults.lowShelf;
        ensembleSettings.highShelf = defaults.highShelf;
        ensemble.build(ensembleSettings, hostRate);
    }
}

bool ChorusNode::isLineSilent() const
{
    if (appliedExpand == 0)
        return kernel.isLineSilent();
    // The ensemble's two lines are a few milliseconds long: read them.
    for (const InterpolatingDelayLine* line : { &ensemble.lineA, &ensemble.lineB })
        for (float x : line->data)
            if (!(std::fabs(x) <= SilentWrites::kSilence))
                return false;
    return true;
}

void ChorusNode::rest()
{
    const int frames = Node::timing->blockFrames;
    if (appliedExpand != 0)
    {
        for (int i = 0; i < frames; ++i)
            stepSweepPhase(ensemble.lfoPhase, ensemble.lfoIncrement);
        return;
    }
    // The accumulator steps as the frame loop steps it at the block's first rate; the shape,
    // its smoother and the drift hold until the next note.
    Float4 frame;
    const float rate = (*getPort(firstPort + portRate)->readFrame(frame))[0];
    const float cv = (*getPort(firstPort + portRateCv)->readFrame(frame))[0];
    kernel.storeTempo(graph->tempo);
    const float base = synced.load(std::memory_order_relaxed) ? kernel.getSyncedRate(rate) : freeRate(rate);
    const float increment = kernel.incrementFor(nonNegative(cv * kCvHz + base));
    if (frames <= 0)
        return;
    // The frames before the last only move the accumulator; the last one also leaves its phase.
    syncedEffect::Runner lfo(kernel);
    lfo.jump(increment, frames - 1, [](int) {});
    bool wrapped = false;
    lfo.advance<syncedEffect::sine>(increment, 0.0f, wrapped);
    lfo.store(kernel);
}

void ChorusNode::processExpand(const Float4* in, float rate, float depth, const Float4* rateCv, FrameReader hpFreq,
                               FrameReader mix, float tempo, Float4* out, int frames)
{
    ensembleSettings.width = clampOrLow(depth, 0.0f, 1.0f);
    ensembleSettings.level = clampOrLow(mix[0][0], 0.0f, 1.0f);
    storeTempo(tempo);
    const float base = synced.load(std::memory_order_relaxed) ? getSyncedRate(rate) : freeRate(rate);
    ensembleSettings.rate = nonNegative(rateCv[0][0] * kCvHz + base);
    ensemble.update(ensembleSettings);

    ensemble.processBlock(in, ensembleWet, frames);

    const float rateInverse = Node::timing->oversampledRateInverse;
    HighPassNote note = hpNote;
    Float4 coefficient = wetHighPassCoefficient, state = wetHighPassState;
    for (int i = 0; i < frames; ++i)
    {
        if (note.moves(hpFreq, i, rateInverse))
            coefficient = onePoleCoefficient(note.note, rateInverse);
        out[i] = highPass(state, ensembleWet[i], coefficient) + in[i];
    }
    hpNote = note;
    wetHighPassCoefficient = coefficient;
    wetHighPassState = state;
}
} // namespace velmora
