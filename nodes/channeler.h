#pragma once

// Lane-routing utilities: a mapper that turns a control value into one row of a fixed table of
// four-lane values, and a channeler that re-packs the four lanes of a signal by a fixed mode.

#include "engine/float4.h"
#include "engine/node.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora
{
class Graph;

class MapperNode : public Node
{
public:
    // The table is copied; it must hold at least one row (an empty one maps everything to zero).
    MapperNode(Graph* graph, const std::string& name, int firstPort, const Float4* rows, int rowCount);
    MapperNode(Graph* graph, const std::string& name, int firstPort, const std::vector<Float4>& rows);
    ~MapperNode() override = default;

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    enum PortOffset
    {
        portControl = 0,
        portOut,
    };

    static constexpr PortRow portTable[] = {
        { portControl, "control", portInput, 0.0f },
        { portOut, "out", portOutput, 0.0f },
    };

    int firstPort;
    std::vector<Float4> table;
    int32_t indexMode = 1;  // 1: the control is the row index; 0: it is scaled by the row count
};

class ChannelerNode : public Node
{
public:
    ChannelerNode(Graph* graph, const std::string& name, int firstPort, int mode);
    ~ChannelerNode() override = default;

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    // Writes the routing entries of a mode (0..11); any other mode writes nothing.
    void applyMode(int mode);

    enum PortOffset
    {
        portIn = 0,
        portOut,
    };

    static constexpr PortRow portTable[] = {
        { portIn, "in", portInput, 0.0f },
        { portOut, "out", portOutput, 0.0f },
    };

    int firstPort;
    // Written by the instrument from the thread that applies the voicing; read once per block.
    std::atomic<int32_t> mode;
    int32_t sourceLane[4] = { 0, 1, 2, 3 };
    float laneGain[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
};
} // namespace velmora
