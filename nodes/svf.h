#pragma once

// Trapezoidal (zero-delay-feedback) filters on all four lanes: a state-variable filter with six
// responses, and a 24 dB/octave two-band crossover.

#include "engine/float4.h"
#include "engine/node.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace velmora
{
// Ports: 0 "in", 1 "freq" (0..1), 2 "res" (0..1), 3 "type" (0..5, once per block),
// 4 "control" (15 semitones per unit), 5 "out".
class SVFNode : public Node
{
public:
    enum Type
    {
        lowPass = 0,
        bandPass,
        highPass,
        notch,
        peak,
        allPass,
    };

    SVFNode(Graph* graph, int firstPort);

    void process() override;
    int getNumPorts() const override { return 6; }

    // The response in use, for the editor (any thread). Out-of-range values mean "holding".
    int getCurrentType() const { return currentType.load(std::memory_order_relaxed); }

    int32_t firstPort;
    Float4 ic1eq, ic2eq;
    Float4 a1, a2, a3, k;
    std::atomic<int32_t> currentType { 0 };

private:
    template <int type>
    void run(const Float4* in, FrameReader freq, const Float4* res, const Float4* control, Float4* out, int frames);
};

// Ports: 0 "inputLo", 1 "inputHi", 2 "xOverFrequency" (0..1), 3 "mixedOutput", 4 "loOutput",
// 5 "hiOutput". The bands are four one-pole sections each at one corner.
class CrossoverNode : public Node
{
public:
    struct Section
    {
        Float4 state;
        Float4 coefficient;
    };

    CrossoverNode(Graph* graph, const std::string& name, int firstPort);

    void process() override;
    int getNumPorts() const override { return 6; }

    int32_t firstPort;
    Section sections[8]; // 0, 2, 4, 6: low chain; 1, 3, 5, 7: high chain
};
} // namespace velmora
