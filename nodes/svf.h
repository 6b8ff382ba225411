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
class SVFNode : public Node
{
public:
    enum PortOffset
    {
        in = 0,
        freq, // 0..1
        res, // 0..1
        type, // 0..5, once per block
        control, // 15 semitones per unit
        out,
    };

    static constexpr PortRow portTable[] = {
        { PortOffset::in, "in", portInput, 22000.0f },
        { PortOffset::freq, "freq", portInput, 0.0f },
        { PortOffset::res, "res", portInput, 0.0f },
        { PortOffset::type, "type", portInput, 0.0f },
        { PortOffset::control, "control", portInput, 100000.0f },
        { PortOffset::out, "out", portOutput, 330.0f },
    };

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
    int getNumPorts() const override { return countPorts(portTable); }

    // The response in use, for the editor (any thread). Out-of-range values mean "holding".
    int getCurrentType() const { return currentType.load(std::memory_order_relaxed); }

    int32_t firstPort;
    Float4 ic1eq, ic2eq;
    Float4 a1, a2, a3, k;
    std::atomic<int32_t> currentType { 0 };

private:
    template <int type, bool scaleIn>
    void run(const ScaledBlock& input, FrameReader freq, const Float4* res, const Float4* control, Float4* out, int frames);
};

// The bands are four one-pole sections each at one corner.
class CrossoverNode : public Node
{
public:
    enum PortOffset
    {
        inputLo = 0,
        inputHi,
        xOverFrequency, // 0..1
        mixedOutput,
        loOutput,
        hiOutput,
    };

    static constexpr PortRow portTable[] = {
        { PortOffset::inputLo, "inputLo", portInput, 0.0f },
        { PortOffset::inputHi, "inputHi", portInput, 0.0f },
        { PortOffset::xOverFrequency, "xOverFrequency", portInput, 0.0f },
        { PortOffset::mixedOutput, "mixedOutput", portOutput, 0.0f },
        { PortOffset::loOutput, "loOutput", portOutput, 0.0f },
        { PortOffset::hiOutput, "hiOutput", portOutput, 0.0f },
    };

    struct Section
    {
        Float4 state;
        Float4 coefficient;
    };

    CrossoverNode(Graph* graph, const std::string& name, int firstPort);

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    int32_t firstPort;
    Section sections[8]; // 0, 2, 4, 6: low chain; 1, 3, 5, 7: high chain
};
} // namespace velmora
