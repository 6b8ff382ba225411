#pragma once

// Voltage-controlled attenuators and the named junction node.

#include "engine/float4.h"
#include "engine/node.h"

#include <cstdint>

namespace velmora
{
// Three attenuator channels. Unconnected inputs are normalled down the row, so one signal can
// feed all three.
class AttenuatorNode : public Node
{
public:
    enum PortOffset
    {
        in0 = 0,
        in1,
        in2,
        level0,
        level1,
        level2,
        out0,
        out1,
        out2,
    };

    static constexpr PortRow portTable[] = {
        { in0, "in0", portInput, 0.0f },
        { in1, "in1", portInput, 0.0f },
        { in2, "in2", portInput, 0.0f },
        { level0, "level0", portInput, 0.0f },
        { level1, "level1", portInput, 0.0f },
        { level2, "level2", portInput, 0.0f },
        { out0, "out0", portOutput, 0.0f },
        { out1, "out1", portOutput, 0.0f },
        { out2, "out2", portOutput, 0.0f },
    };

    enum LevelLaw
    {
        bipolar = 0,  // sign(l) a / (2 - a), a = min(|l|, 1.99999): 1 -> 1, 0.5 -> 1/3
        linear = 1,   // l
        positive = 2, // max(l, 0)
    };

    AttenuatorNode(Graph* graph, const char* name, int firstPort, int levelLaw);

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    // The gain of a level vector under a law.
    static Float4 gainOf(Float4 level, int law);

    int32_t firstPort;
    int32_t levelLaw;

private:
    // Channels at gain +0 on an input that gives +0 in every frame hold a block of zeros
    // (an envelope under a level set to nothing): it is written once, and left unchanged.
    bool attenuateHoldingZeros(const ScaledBlock* in, const Float4* const* level, const Float4* steadyLevel,
                               Port* const* outs, const bool* active, int frames);
    HeldFill held[3];
};

// Copies its input block to its output.
class PassthroughNode : public Node
{
public:
    enum PortOffset
    {
        input = 0,
        output,
    };

    static constexpr PortRow portTable[] = {
        { input, "input", portInput, 0.0f },
        { output, "output", portOutput, 0.0f },
    };

    PassthroughNode(Graph* graph, const char* name, int firstPort);

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    int32_t firstPort;

private:
    HeldFill held;  // the output while a steady parameter drives it
};
} // namespace velmora
