#pragma once

// Stereo bus compressor in the decibel domain: feed-forward (type 0, up to 10:1) or feedback
// (type 1, up to 20:1), one time control for attack and release, automatic make-up, dry/wet mix.

#include "engine/float4.h"
#include "engine/node.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace velmora
{
class CompressorNode : public Node
{
public:
    enum PortOffset
    {
        in0 = 0,  // left, lane 0
        in1,      // right, lane 1
        enabledPort,
        thresh,   // linear level 0..1, first frame
        ratioPort, // position 0..1, first frame
        attack,   // seconds, first frame
        release,  // wet/dry mix, every frame
        type,     // declared as an output, read as a value
        out0,
        out1,
    };

    static constexpr PortRow portTable[] = {
        { in0, "in0", portInput, 0.0f },
        { in1, "in1", portInput, 0.0f },
        { enabledPort, "enabled", portInput, 0.0f },
        { thresh, "thresh", portInput, 0.0f },
        { ratioPort, "ratio", portInput, 0.0f },
        { attack, "attack", portInput, 0.0f },
        { release, "release", portInput, 0.0f },
        { type, "type", portOutput, 0.0f },
        { out0, "out0", portOutput, 0.0f },
        { out1, "out1", portOutput, 0.0f },
    };

    CompressorNode(Graph* graph, const std::string& name, int firstPort);

    void process() override;
    // Silent input: the gain recovers frame by frame exactly as process() lets it.
    void rest() override;
    int getNumPorts() const override { return countPorts(portTable); }

    // Any thread; takes effect at the next block. Bypass keeps every state.
    void setEnabled(bool on) { enabled.exchange(on ? 1 : 0); }
    bool isEnabled() const { return enabled.load(std::memory_order_relaxed) != 0; }
    // Deepest gain change of the last block in dB (<= 0), for the editor's meter.
    float getGainReduction() const { return publishedGainReductionDb.load(std::memory_order_relaxed); }
    float getMakeupGain() const { return makeupGain; }

    int32_t firstPort;
    Float4 thresholdDb;
    Float4 ratio { 2.0f };
    Float4 attackTime;
    Float4 releaseTime;
    Float4 slope { -0.5f };
    Float4 smoothedGain;
    Float4 previousOutput;
    Float4 attackCoefficient, releaseCoefficient;
    Float4 attackCoefficientTime, releaseCoefficientTime;
    bool coefficientsValid = false;
    int32_t compressorType = 0;
    std::atomic<uint8_t> enabled { 1 };
    float makeupGain = 1.0f;
    float blockMinimumDb = 0.0f;
    std::atomic<float> publishedGainReductionDb { 0.0f };
};
} // namespace velmora
