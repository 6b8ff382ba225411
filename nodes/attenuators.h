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

    enum LevelLaw
    {
        bipolar = 0,  // sign(l) a / (2 - a), a = min(|l|, 1.99999): 1 -> 1, 0.5 -> 1/3
        linear = 1,   // l
        positive = 2, // max(l, 0)
    };

    AttenuatorNode(Graph* graph, const char* name, int firstPort, int levelLaw);

    void process() override;
    int getNumPorts() const override { return 9; }

    // The gain of a level vector under a law.
    static Float4 gainOf(Float4 level, int law);

    int32_t firstPort;
    int32_t levelLaw;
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

    PassthroughNode(Graph* graph, const char* name, int firstPort);

    void process() override;
    int getNumPorts() const override { return 2; }

    int32_t firstPort;

private:
    HeldFill held;  // the output while a steady parameter drives it
};
} // namespace velmora
