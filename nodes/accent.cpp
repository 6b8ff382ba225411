/*
 * Switches connection gains by an accent signal, and follows the loudness of an input with a
 * smoothed control signal. AccentNode rewrites the fixed gains of its target ports when its input
 * changes between 0 and 1. EnvFollowerNode cuts its input into short windows and turns each into a
 * left and a right RMS level. analyse fills those lists first; the frame loop in process then
 * counts the same windows again and picks up each level at the frame that closed it, with
 * windowCount carrying an open window into the next block.
 */
#include "nodes/accent.h"

#include "engine/graph.h"
#include "engine/math_constants.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace velmora
{
namespace
{
constexpr float kWindowSeconds = 0.0008f;
constexpr float kMaxCutoffHz = 80000.0f;
constexpr float kSaturatorLimit = 1.7677669f; // 1 / sqrt(0.32), where 2u / (1 + 0.32 u^2) peaks

float referenceRateOf(const EngineTiming* timing)
{
    return timing->referenceRate > 0.0f ? timing->referenceRate
                                        : static_cast<float>(timing->oversampling) * 44100.0f;
}

// RMS of one lane over the first count frames, limited to [0, 1] (NaN gives 0).
float laneRms(const Float4* frames, int count, int lane)
{
    float sum = 0.0f;
    for (int j = 0; j < count; ++j)
        sum += frames[j][lane] * frames[j][lane];
    const float level = std::sqrt(sum / static_cast<float>(count));
    return level > 0.0f ? std::min(level, 1.0f) : 0.0f;
}
} // namespace

// ------------------------------------------------------------------ AccentNode

AccentNode::AccentNode(Graph* graph, const char* nodeName, int input, const std::array<int, targetCount>& targets)
    : Node(graph, nodeName, -1), inputPort(input)
{
    std::copy(targets.begin(), targets.end(), targetPorts.begin());
    initPorts(inputPort, portTable);
}

float AccentNode::targetGain(int k, bool on) const
{
    // With the defaults, accent on gives targets 0 to 5 a gain of 2 and 6 to 8 a gain of 0.5; 9
    // stays at 1, and 10 and 11 get 1 / 2 = 0.5.
    if (!on)
        return 1.0f;
    if (k < 6)
        return accentGain; // opens filters and envelopes further
    if (k < 9)
        return dampGain;
    if (k == 9)
        return 1.0f;
    return 1.0f / accentGain;
}

void AccentNode::process()
{
    Float4 frame;
    const float v = (*getPort(inputPort)->readFrame(frame))[0];
    // Only exact 0 and 1 count: a value in between, such as 0.5, leaves the gains alone. Gains are
    // written on a change only, so a new accentGain shows at the next switch.
    if ((v != 0.0f && v != 1.0f) || v == previousInput)
        return;
    const bool on = v == 1.0f;
    for (int k = 0; k < targetCount; ++k)
    {
        Port* target = graph->getPort(targetPorts[static_cast<size_t>(k)]);
        if (!target->isNullPort)
            target->setFixedGain(targetGain(k, on));
    }
    previousInput = v;
}

// ------------------------------------------------------------------ EnvFollowerNode

EnvFollowerNode::EnvFollowerNode(Graph* graph, int first) : Node(graph, "env", -1), firstPort(first)
{
    levelA.init(timing, 0.0f, 0.0005f);
    levelB.init(timing, 0.0f, 0.0005f);
    levelA.lastRate = referenceRateOf(timing);
    levelB.lastRate = referenceRateOf(timing);
    for (Float4& f : windowBuffer)
        f = Float4(0.0f);
    window = windowFrames();
    initPorts(firstPort, portTable);
}

int EnvFollowerNode::windowFrames() const
{
    // Adding 0.5 rounds to nearest: at 48000 Hz 38.4 becomes 38, at 176400 Hz 141.12 becomes 141.
    // The negated test below also catches NaN.
    const float frames = kWindowSeconds * timing->oversampledRate + 0.5f;
    // At least one frame, so a block never yields more levels than the list holds, and never
    // more than the buffer holds.
    if (!(frames >= 1.0f))
        return 1;
    return frames >= static_cast<float>(windowBufferFrames - 1) ? windowBufferFrames - 1 : static_cast<int>(frames);
}

void EnvFollowerNode::analyse(const Float4* in, int frames)
{
    window = windowFrames();
    levelCount = 0;
    int c = std::min(static_cast<int>(windowCount), static_cast<int>(windowBufferFrames));
    for (int i = 0; i < frames; ++i)
    {
        // A window closes once c exceeds it, so a length of 38 averages 39 frames. As the window
        // is at most 613, c is back at 0 before it could index past the 614-frame buffer. Levels
        // beyond the list are dropped, but counting goes on. process has to apply the same test to
        // stay in step.
        if (c > window)
        {
            if (levelCount < maxLevels)
            {
                levelsL[levelCount] = laneRms(windowBuffer, c, 0);
                levelsR[levelCount] = laneRms(windowBuffer, c, 1);
                ++levelCount;
            }
            c = 0;
        }
        windowBuffer[c] = in[i];
        ++c;
    }
}

Float4 EnvFollowerNode::resonantStep(float G, float feedback)
{
    const Float4 x(lastLevelL, lastLevelR, lastLevelL, lastLevelR);
    Float4 u = x - lastStageOutput * feedback;
    // Beyond this limit the curve below would fall again. At the limit u * u is 3.125, the divisor
    // is 2 and s equals u, about 1.77.
    u = clamp(u, Float4(-kSaturatorLimit), Float4(kSaturatorLimit));
    const Float4 s = (2.0f * u) * reciprocal(1.0f + 0.32f * u * u);
    const Float4 da = (s - stageA) * G;
    const Float4 ya = stageA + da;
    stageA = ya + da;
    const Float4 db = (ya - stageB) * G;
    const Float4 yb = stageB + db;
    stageB = yb + db;
    lastStageOutput = yb;
    return stereo ? 0.5f * yb : Float4(5.0f * yb[0]);
}

void EnvFollowerNode::process()
{
    Port* out = getPort(firstPort + PortOffset::out);
    // This exit leaves the old output in the buffer, while the idle exit below clears it.
    if (onDemand != 0 && !out->hasDestinations())
        return;
    if (graph->isIdleSkipActive() && !out->hasDestinations())
    {
        out->clear();
        return;
    }

    const int frames = timing->blockFrames;
    if (!externalLevels)
        analyse(getPort(firstPort + PortOffset::in)->buffer, frames); // sources that write into the port fill it

    window = windowFrames();
    const float reference = referenceRateOf(timing);
    for (ParamSmoother* s : { &levelA, &levelB })
    {
        s->timeConstant = smoothing;
        s->coefficient = smoothing;
        s->lastRate = reference;
    }

    // Resonant smoothing: trapezoidal one-pole gain at the corner and the feedback amount.
    const float rate = timing->oversampledRate;
    const float limited = cutoff > 0.0f ? std::min(cutoff, kMaxCutoffHz) : 0.0f;
    const float g = limited * kPi / rate;
    const float G = g / (1.0f + g);
    const float corner = 400.0f * kPi / rate;
    // Feedback rises with the cutoff up to 400 Hz and then stays at 0.2: a cutoff of 20 Hz gives q
    // = 0.025 and a feedback of 0.01.
    const float q = g < corner ? 0.5f * g / corner : 0.5f;
    const float feedback = 0.1f * 4.0f * q;

    const int available = std::clamp(static_cast<int>(levelCount), 0, static_cast<int>(maxLevels));
    Float4* o = out->buffer;
    int k = 0;
    for (int i = 0; i < frames; ++i)
    {
        if (windowCount > window && k < available)
        {
            const float L = levelsL[k];
            const float R = levelsR[k];
            lastLevelL = L;
            lastLevelR = R;
            if (stereo)
            {
                levelA.target = L;
                levelB.target = R;
            }
            else
            {
                levelA.target = std::max(L, R);
            }
            ++k;
            windowCount = 0;
        }

        if (mode == 0)
        {
            o[i] = stereo ? Float4(levelA.current, levelB.current, levelA.current, levelB.current)
                          : Float4(levelA.current);
            levelA.step();
            if (stereo)
                levelB.step();
        }
        else if (mode == 1)
        {
            o[i] = resonantStep(G, feedback);
        }
        // Saturates: with external levels and an empty list the count would otherwise grow forever.
        if (windowCount < windowBufferFrames)
            ++windowCount;
    }
    levelsUsed = k;
    displayLevel = std::clamp(o[0][0], 0.0f, 1.0f);
    // clamp passes NaN through, and NaN is the one value unequal to itself.
    if (displayLevel != displayLevel)
        displayLevel = 0.0f;
}
} // namespace velmora
