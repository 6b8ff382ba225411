#pragma once

// A differential voltage-controlled amplifier, and a mixer of two stereo pairs with balance,
// mutes, peak meters and a phase-correlation meter.

#include "engine/float4.h"
#include "engine/node.h"
#include "engine/param.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace velmora
{
// out_neg = (in1 - in0) x G, out_pos = -out_neg, with G from "gain" + 6 x "fixedcv" scaled to
// 0..3.4, optionally through a fourth-power curve. Mode 1 clamps the output to +-6.72.
class VCANode : public Node
{
public:
    enum PortOffset
    {
        in0 = 0,
        in1,
        curve,
        fixedcv,
        gain,
        outNeg,
        outPos,
    };

    static constexpr PortRow portTable[] = {
        { in0, "in0", portInput, 0.0f },
        { in1, "in1", portInput, 10000.0f },
        { curve, "curve", portInput, 0.0f },
        { fixedcv, "fixedcv", portInput, 0.0f },
        { gain, "gain", portInput, 100000.0f },
        { outNeg, "out_neg", portOutput, 680.0f },
        { outPos, "out_pos", portOutput, 680.0f },
    };

    VCANode(Graph* graph, const std::string& name, int firstPort, int mode);

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    int32_t firstPort;
    int32_t mode;

private:
    // Last phase of each input stream, where the next block's first advance is measured from.
    Float4 lastPhase0, lastPhase1;
};

// Pairs A and B (left lane 0, right lane 2 of "in0" / "in1") with levels, balances and mutes,
// mixed to "out0" (left) and "out1" (right) in all four lanes. Mode 1 clamps to +-13.44.
class StereoDownMixerNode : public Node
{
public:
    enum PortOffset
    {
        in0 = 0,
        in1,
        level0,
        level1,
        pan0,
        pan1,
        mute0,
        mute1,
        out0,
        out1,
    };

    static constexpr PortRow portTable[] = {
        { in0, "in0", portInput, 0.0f },
        { in1, "in1", portInput, 0.0f },
        { level0, "level0", portInput, 0.0f },
        { level1, "level1", portInput, 0.0f },
        { pan0, "pan0", portInput, 0.0f },
        { pan1, "pan1", portInput, 0.0f },
        { mute0, "mute0", portInput, 0.0f },
        { mute1, "mute1", portInput, 0.0f },
        { out0, "out0", portOutput, 0.0f },
        { out1, "out1", portOutput, 0.0f },
    };

    StereoDownMixerNode(Graph* graph, const std::string& name, int firstPort, int mode);

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    // Editor values (any thread): linear peaks per channel and the correlation -1..1.
    float getPeakLeft() const { return publishedPeakLeft.load(std::memory_order_relaxed); }
    float getPeakRight() const { return publishedPeakRight.load(std::memory_order_relaxed); }
    float getCorrelation() const { return publishedCorrelation.load(std::memory_order_relaxed); }

    int32_t firstPort;
    int32_t mode;
    ParamSmoother peakLeft, peakRight;
    ParamSmoother correlationSmoother;
    ParamSmoother pan0Smoother, pan1Smoother;
    std::atomic<float> publishedPeakLeft { 0.0f };
    std::atomic<float> publishedPeakRight { 0.0f };
    std::atomic<float> publishedCorrelation { 0.0f };

private:
    // Balance law cache: sin^2(pi u) for the last smoothed position of each pair.
    float lastPan[2] = { -1.0f, -1.0f };
    float lastShape[2] = { 0.0f, 0.0f };
};
} // namespace velmora
