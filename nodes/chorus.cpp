#include "nodes/chorus.h"

#include "engine/graph.h"

#include <cmath>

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
    const float a = 3.14159265f / t->sampleRate;
    dcGain = Float4(1.0f / (1.0f + a));
    dcPole = Float4((1.0f - a) / (1.0f + a));
    wetHighPassCoefficient = fortyHertzCoefficient(t);
    drift = DriftGenerator(t, randomFloat4());
    drift.rate = Float4(0.5f);
    drift.coefficient = 0.9999999f;
}

void chorus::process(const Inputs& in, Float4* out, int frames)
{
    const float rate = kernelTiming->oversampledRate;
    const float rateInverse = kernelTiming->oversampledRateInverse;
    const int length = int(std::fmin(std::fmax(1.0f, std::trunc(maxSeconds * rate)), float(lineFrames)));
    bufferFrames = length;
    drift.rate = Float4(1.0f);
    drift.coefficient = std::exp(-1.0f / (kernelTiming->sampleRate * 0.9999f));

    depthSmoother.target = clampOrLow(in.depth, 0.0f, 1.0f) * kDepthFrames;
    baseDelaySmoother.target = float(length - 1) * 0.2f * 0.06f;
    feedbackSmoother.target = kFeedback;

    storeTempo(in.tempo);
    const float base = in.synced ? getSyncedRate(in.rate) : freeRate(in.rate);

    // Positions stay inside the line whatever the rate (only a host rate far below audio
    // rates could otherwise swing past its end).
    const Float4 lastPosition(float(length - 1));
    const int startIndex = writeIndex;
    for (int i = 0; i < frames; ++i)
    {
        const float depth200 = depthSmoother.step();
        const float baseDelay = baseDelaySmoother.step();
        const float feedback = feedbackSmoother.step();

        const Float4 note = highPassNote(in.hpFreq[i]);
        if (i == 0 || anyLane(abs(note - convertedNote) > Float4(1e-5f)))
        {
            convertedNote = note;
            wetHighPassCoefficient = onePoleCoefficient(note, rateInverse);
        }

        const float o = tick(lfoShape, nonNegative(in.rateCv[i][0] * kCvHz + base), 0.0f, false);
        lfoSmoother.target = clampOrLow(o, 0.0f, 1.0f);
        lfoValue = lfoSmoother.step();

        const Float4 driftValue = drift.step(rateInverse);
        const Float4 m = (driftValue * Float4(0.01f) + Float4(0.992f)) * laneScale * Float4(depth200 * lfoValue);
        Float4 position = baseDelay >= depth200 * kLargestLaneScale ? Float4(baseDelay) - m : Float4(baseDelay) + m;
        position = clamp(position, Float4(0.0f), lastPosition);

        const Float4 u = Float4(feedback) * wetSample * dcGain;
        const Float4 e = u - dcPrevIn + dcPole * dcPrevOut;
        dcPrevIn = u;
        dcPrevOut = e;
        const Float4 x = in.in[i];
        delayLine[writeIndex] = x - e;

        const Float4 r = readLanes(delayLine, writeIndex, length, position) * Float4(kWetScale);
        if (++writeIndex >= length)
            writeIndex = 0;

        const Float4 wet = highPass(wetHighPassState, saturate(r, 10.0f), wetHighPassCoefficient);
        wetSample = wet;

        float mix = in.mix[i][0];
        mix = mix >= 1.0f || mix != mix ? 1.0f : (mix <= 0.0f ? 0.0f : mix);
        const float gain = (mix * mix * mix - mix * mix) + mix;
        out[i] = Float4(gain) * wet + x;
    }
    clearer.noteWrites(startIndex, frames, length);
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

    initPort(firstPort + portIn, "in", portInput, 10000.0f);
    initPort(firstPort + portRate, "rate", portInput, 0.0f);
    initPort(firstPort + portDepth, "depth", portInput, 0.0f);
    initPort(firstPort + portRateCv, "rateCv", portInput, 0.0f);
    initPort(firstPort + portSync, "sync", portInput, 0.0f);
    initPort(firstPort + portHpFreq, "hpfreq", portInput, 0.0f);
    initPort(firstPort + portMix, "mix", portInput, 0.0f);
    initPort(firstPort + portOut, "out", portOutput, 680.0f);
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

    const Float4* hpFreq = getPort(firstPort + portHpFreq)->read();
    const Float4* mix = getPort(firstPort + portMix)->read();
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

void ChorusNode::processExpand(const Float4* in, float rate, float depth, const Float4* rateCv, const Float4* hpFreq,
                               const Float4* mix, float tempo, Float4* out, int frames)
{
    ensembleSettings.width = clampOrLow(depth, 0.0f, 1.0f);
    ensembleSettings.level = clampOrLow(mix[0][0], 0.0f, 1.0f);
    storeTempo(tempo);
    const float base = synced.load(std::memory_order_relaxed) ? getSyncedRate(rate) : freeRate(rate);
    ensembleSettings.rate = nonNegative(rateCv[0][0] * kCvHz + base);
    ensemble.update(ensembleSettings);

    const float rateInverse = Node::timing->oversampledRateInverse;
    for (int i = 0; i < frames; ++i)
    {
        const Float4 note = highPassNote(hpFreq[i]);
        if (i == 0 || anyLane(abs(note - convertedNote) > Float4(1e-5f)))
        {
            convertedNote = note;
            wetHighPassCoefficient = onePoleCoefficient(note, rateInverse);
        }
        const EnsembleModel::Output y = ensemble.processFrame(in[i][0], in[i][1]);
        out[i] = highPass(wetHighPassState, Float4(y.a, y.b, 0.0f, 0.0f), wetHighPassCoefficient) + in[i];
    }
}
} // namespace velmora
