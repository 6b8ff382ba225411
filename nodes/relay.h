#pragma once

// A comparator that turns a control signal into a gate at the engine's logic levels.

#include "engine/node.h"

#include <cstdint>
#include <string>

namespace velmora
{
// Ports: 0 "input", 1 "thresholdIn" (frame 0, lane 0: one threshold per block), 2 "output".
// The output is the high level where input >= threshold and 0 elsewhere; inverted (invert 1),
// the high level where input < threshold.
class RelayNode : public Node
{
public:
    enum PortOffset
    {
        input = 0,
        thresholdIn,
        output,
    };

    static constexpr PortRow portTable[] = {
        { input, "input", portInput, 0.0f },
        { thresholdIn, "thresholdIn", portInput, 0.0f },
        { output, "output", portOutput, 0.0f },
    };

    RelayNode(Graph* graph, const std::string& name, int firstPort, int invert);

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    int32_t firstPort;
    int32_t invert;
};
} // namespace velmora
