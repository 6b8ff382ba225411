#pragma once

// Mixing nodes that turn voice lanes into a stereo pair: the output trunk (master volume,
// voice fold, DC blocker, soft clip, last-bit dither and the preset-change fade) and the pan
// spread that places two mono signals across lanes 0 and 2.

#include "engine/engine_timing.h"
#include "engine/float4.h"
#include "engine/node.h"
#include "engine/param.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace velmora
{
class Graph;

class TrunkNode : public Node
{
public:
    explicit TrunkNode(Graph* graph, int firstPort = 805);
    ~TrunkNode() override = default;

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    // The preset-change fade: the instrument sets the target (0 to silence, 1 to come back)
    // from the thread that applies the state, and waits for the current value to be exactly 0.
    // The node takes the target at its next block and publishes the value it reached.
    void setFadeGainTarget(float target) { fadeTarget.store(target, std::memory_order_relaxed); }
    float getFadeGainTarget() const { return fadeTarget.load(std::memory_order_relaxed); }
    float getFadeGainCurrent() const { return fadeCurrent.load(std::memory_order_relaxed); }

    enum PortOffset
    {
        portLeft = 0,
        portRight,
        portVolume,
        portOut,
    };

    static constexpr PortRow portTable[] = {
        { portLeft, "left", portInput, 0.0f },
        { portRight, "right", portInput, 0.0f },
        { portVolume, "volume", portInput, 0.0f },
        { portOut, "out", portOutput, 0.0f },
    };

    Float4 dcState { 0.0f };
    Float4 dcCoefficient { 0.0f };
    ParamSmoother sumGain;   // voice fold gain: 0.4 polyphonic, 1.0 mono
    ParamSmoother fadeGain;  // audio thread only; see setFadeGainTarget
    int firstPort;
    float polySumGain = 0.4f;
    uint32_t ditherState = 1;

private:
    std::atomic<float> fadeTarget { 1.0f };
    std::atomic<float> fadeCurrent { 1.0f };
};

class PanSpreadNode : public Node
{
public:
    PanSpreadNode(Graph* graph, const std::string& name, int firstPort);
    ~PanSpreadNode() override = default;

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    enum PortOffset
    {
        portInL = 0,
        portInR,
        portSpreadControl,
        portOut,
    };

    static constexpr PortRow portTable[] = {
        { portInL, "inL", portInput, 0.0f },
        { portInR, "inR", portInput, 0.0f },
        { portSpreadControl, "spreadControl", portInput, 0.0f },
        { portOut, "out", portOutput, 0.0f },
    };

    int firstPort;
    // Lane of "inL" and "inR" that is used, 0 to 3 (anything else reads lane 0). Written by the
    // instrument from the thread that applies the voicing; read once per block.
    std::atomic<int32_t> laneSelect { 0 };
};

// Shared by the lane-routing nodes: "out" keeps the last frame of its phase buffer, then
// takes the phase stream of `in` frame by frame.
void copyPhaseThrough(Port* in, Port* out, const EngineTiming& timing);
} // namespace velmora
