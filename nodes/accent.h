#pragma once

// Two small control nodes: the accent switch that re-weights twelve connections, and the
// envelope follower that turns the RMS of lanes 0 and 1 into a smoothed control signal.

#include "engine/float4.h"
#include "engine/node.h"
#include "engine/param.h"

#include <array>
#include <cstdint>

namespace velmora
{
class AccentNode : public Node
{
public:
    static constexpr int targetCount = 12;

    enum PortOffset
    {
        in = 0,
    };

    static constexpr PortRow portTable[] = {
        { in, "input", portInput, 0.0f },
    };

    // targets: graph port indices whose fixed input gains the accent sets.
    AccentNode(Graph* graph, const char* name, int inputPort, const std::array<int, targetCount>& targets);

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    // Gain of target k (0-based) with the accent on or off.
    float targetGain(int k, bool on) const;

    int32_t inputPort;
    std::array<int32_t, targetCount> targetPorts;
    float accentGain = 2.0f;
    float dampGain = 0.5f;
    float previousInput = 0.0f;
};

class EnvFollowerNode : public Node
{
public:
    static constexpr int windowBufferFrames = 614; // windows up to 613 frames (about 766 kHz)
    static constexpr int maxLevels = 256;

    enum PortOffset
    {
        in = 0,
        out,
    };

    static constexpr PortRow portTable[] = {
        { in, "in", portInput, 0.0f },
        { out, "out", portInput, 0.0f }, // declared with the input kind
    };

    EnvFollowerNode(Graph* graph, int firstPort);

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    // Frames per RMS window at the running rate (0.8 ms), within the window buffer.
    int windowFrames() const;

    int32_t mode = 0; // 0 smoothed levels, 1 resonant smoothing
    ParamSmoother levelA;
    ParamSmoother levelB;
    float smoothing = 0.0001f;
    float displayLevel = 0.0f;
    int32_t window = 0;
    int32_t windowCount = 0;
    int32_t levelCount = 0;
    int32_t levelsUsed = 0;
    bool stereo = false;
    bool externalLevels = false;
    // Resonant smoothing: the two trapezoidal stages and the last second-stage output.
    Float4 stageA { 0.0f };
    Float4 stageB { 0.0f };
    Float4 lastStageOutput { 0.0f };
    float cutoff = 20.0f;
    float lastLevelL = 0.0f;
    float lastLevelR = 0.0f;
    alignas(16) Float4 windowBuffer[windowBufferFrames];
    float levelsL[maxLevels] = {};
    float levelsR[maxLevels] = {};
    int32_t firstPort;

private:
    void analyse(const Float4* in, int frames);
    Float4 resonantStep(float G, float feedback);
};
} // namespace velmora
