#pragma once

// The noise source (white noise whose colour moves from low-passed through white to high-passed,
// then an optional state-variable filter) and the output stage of a control-voltage block.

#include "engine/float4.h"
#include "engine/node.h"

#include <cstdint>
#include <string>

namespace velmora
{
// The four output lanes are identical.
class DynamicNoiseNode : public Node
{
public:
    enum PortOffset
    {
        tone = 0, // filter cutoff, 0..1 spans 200 Hz to 12 kHz
        color, // 0 low-passed, 0.5 white, 1 high-passed
        filter, // 0 none, 1 low-pass, 2 band-pass, 3 notch, 4 high-pass
        output,
    };

    static constexpr PortRow portTable[] = {
        { PortOffset::tone, "tone", portInput, 0.0f },
        { PortOffset::color, "color", portInput, 0.0f },
        { PortOffset::filter, "filter", portInput, 0.0f },
        { PortOffset::output, "output", portOutput, 600.0f },
    };

    enum FilterMode : int32_t
    {
        filterNone = 0,
        filterLowPass = 1,
        filterBandPass = 2,
        filterNotch = 3,
        filterHighPass = 4,
    };

    DynamicNoiseNode(Graph* graph, int firstPort);
    ~DynamicNoiseNode() override = default;

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    Float4 a1, a2, a3;
    Float4 k;
    Float4 difference, band, low;
    Float4 ic1eq, ic2eq;
    Int4 noiseState;
    Float4 toneState;
    int32_t firstPort;

private:
    template <int mode>
    void run(FrameReader tone, FrameReader color, Float4* out, int frames);
    // The same while every state holds one value in all four lanes: one lane is computed and
    // copied out, and the generator's draws come four at a time.
    template <int mode>
    void runOneLane(FrameReader tone, FrameReader color, Float4* out, int frames);
    bool lanesAgree() const;
};

// clampMode 1 limits the output to +-13.44.
class CVNode : public Node
{
public:
    enum PortOffset
    {
        in = 0,
        level, // not read
        out,
    };

    static constexpr PortRow portTable[] = {
        { PortOffset::in, "in", portInput, 0.0f },
        { PortOffset::level, "level", portInput, 0.0f, true },
        { PortOffset::out, "out", portOutput, 0.0f },
    };

    CVNode(Graph* graph, const std::string& name, int firstPort, int clampMode);

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    int32_t firstPort;
    int32_t clampMode;

private:
    // Frames of the output made from a sourceless input, and the clamp mode they were made with.
    int32_t heldFrames = 0;
    int32_t heldClampMode = 0;
};
} // namespace velmora
