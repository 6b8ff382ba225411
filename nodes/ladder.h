#pragma once

// Two resonant transistor-ladder filters in one four-lane path: filter 1 in lanes 0 and 2,
// filter 2 in lanes 1 and 3. Low-pass (mode 0) or high-pass (any other mode).

#include "engine/float4.h"
#include "engine/node.h"
#include "nodes/oscillators.h"

#include <cstdint>

namespace velmora
{
class VCFDualNode : public Node
{
public:
    enum PortOffset
    {
        in1 = 0,
        in2,
        freq1,
        freq2,
        range,
        regen1,
        regen2,
        control1,
        control2,
        out1,
        out2,
    };

    // lo, hi: cutoff note bounds (0 in either selects them by the "range" input each block).
    VCFDualNode(Graph* graph, int firstPort, float lo, float hi, int mode);

    void process() override;
    int getNumPorts() const override { return 11; }

    bool isHighPass() const { return mode != 0; }

    int32_t firstPort;
    Float4 s1, s2, s3, s4; // integrator states of the four stages
    Float4 estimate;       // last selected output: start of the feedback solve
    Float4 inputDcState, outputDcState;
    DriftGenerator cutoffDrift1, cutoffDrift2; // slow and fast cutoff wander
    Int4 noiseSeed;
    Float4 cachedNote, cachedCutoffHz;
    uint8_t cacheValid = 0;
    float lo, hi;
    int32_t mode;
    float regenCeiling;

private:
    template <bool highPass>
    void runKernel(const Float4* in, const Float4* freq, const Float4* control, const Float4* regen, Float4* out,
                   int frames, float noteLo, float noteHi, const Float4* phaseIn, Float4* phaseOut);
};
} // namespace velmora
