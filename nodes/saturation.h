#pragma once

// A waveshaper with four curves that crossfades over one block when the curve changes, and a
// stereo level meter. Both publish values for the editor.

#include "engine/float4.h"
#include "engine/node.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace velmora
{
class SaturationNode : public Node
{
public:
    enum PortOffset
    {
        in = 0,
        type, // curve 0..3, first frame, lane 0
        drive,
        out,
    };

    static constexpr PortRow portTable[] = {
        { PortOffset::in, "in", portInput, 0.0f },
        { PortOffset::type, "type", portInput, 0.0f },
        { PortOffset::drive, "drive", portInput, 0.0f },
        { PortOffset::out, "out", portOutput, 0.0f },
    };

    static constexpr int rampFrames = 512;

    SaturationNode(Graph* graph, const std::string& name, int firstPort);

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    // How far the output departs from the input, decaying by 0.9 per block (any thread).
    float getMeter() const { return saturationMeter.load(std::memory_order_relaxed); }

    // One curve at the drive gain of its type; exposed for tests and the editor's curve view.
    static Float4 shape(int32_t type, Float4 x, Float4 gain);
    static Float4 driveGain(int32_t type, Float4 drive);

    // Off the audio thread: true when only lanes 0 and 2 of the output are read (a stereo
    // pair); the curve then runs on those lanes only, and lanes 1 and 3 repeat them.
    void setPairOnly(bool on) { pairOnly = on; }

    int32_t firstPort;
    bool pairOnly = false;
    int32_t currentType = 1;
    int32_t previousType = 1;
    alignas(16) Float4 fadeOut[rampFrames];
    alignas(16) Float4 fadeIn[rampFrames];
    Float4 clipLow { -0.5f };
    Float4 clipHigh { 0.5f };
    std::atomic<float> saturationMeter { 0.0f };
};

// Publishes the smoothed block RMS and a decaying peak hold per channel, as linear levels.
class KSystemNode : public Node
{
public:
    enum PortOffset
    {
        in = 0, // left lane 0, right lane 1
        out, // never written
    };

    static constexpr PortRow portTable[] = {
        { PortOffset::in, "in", portInput, 0.0f },
        { PortOffset::out, "out", portOutput, 0.0f, true },
    };

    KSystemNode(Graph* graph, int firstPort);

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    // 0 RMS left, 1 RMS right, 2 peak left, 3 peak right (any thread).
    float getLevel(int index) const
    {
        return index >= 0 && index < 4 ? publishedLevels[index].load(std::memory_order_relaxed) : 0.0f;
    }

    int32_t firstPort;
    Float4 smoothedRms[2];
    float smoothing;  // per-block one-pole coefficient of the RMS
    float peakDecay;  // per-block factor of the peak hold
    std::atomic<float> publishedLevels[4] { 0.0f, 0.0f, 0.0f, 0.0f };
};
} // namespace velmora
