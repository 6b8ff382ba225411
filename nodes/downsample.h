#pragma once

// The last node of the signal path: brings the oversampled signal back to the host rate.

#include "engine/float4.h"
#include "engine/node.h"

#include <memory>

namespace velmora
{
// Catmull-Rom interpolation of every oversampled phase back onto the start of the previous
// group of c frames. Record 0 carries no weights and is never read.
struct CubicInterpolationTable
{
    struct Phase
    {
        Float4 x0, x1, x2, x3; // history, newest first
        float w0 = 0.0f, w1 = 0.0f, w2 = 0.0f, w3 = 0.0f;
        float fraction = 0.0f;
        int index = 0;
    };

    explicit CubicInterpolationTable(int phaseCount);

    int phaseCount;
    Float4 heldFirst; // first oversampled frame of the previous group
    std::unique_ptr<Phase[]> phases;
};

// "in" (oversampled, four lanes) -> "out" (host-rate frames at the start of the block,
// clamped to [-1, 1]). The output lags the input by one host frame.
class DownSampleNode : public Node
{
public:
    enum PortOffset
    {
        in = 0,
        out,
    };

    static constexpr PortRow portTable[] = {
        { in, "in", portInput, 0.0f },
        { out, "out", portOutput, 0.0f },
    };

    DownSampleNode(Graph* graph, int firstPort);

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    const CubicInterpolationTable& getTable() const { return table; }

    int firstPort;

private:
    CubicInterpolationTable table;
};
} // namespace velmora
