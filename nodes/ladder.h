#pragma once

// Two resonant transistor-ladder filters in one four-lane path: filter 1 in lanes 0 and 2,
// filter 2 in lanes 1 and 3. Low-pass (mode 0) or high-pass (any other mode).
// A low-pass node paired with the high-pass node that runs right after it renders both in one
// frame loop, the high-pass one frame behind: the two feedback solves, each a long serial chain,
// then overlap in the processor. The result is the same bits as running them one after the other.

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

    static constexpr PortRow portTable[] = {
        { in1, "in1", portInput, 9200.0f },
        { in2, "in2", portInput, 9200.0f },
        { freq1, "freq1", portInput, 0.0f },
        { freq2, "freq2", portInput, 0.0f },
        { range, "range", portInput, 0.0f },
        { regen1, "regen1", portInput, 0.0f },
        { regen2, "regen2", portInput, 0.0f },
        { control1, "control1", portInput, 100000.0f },
        { control2, "control2", portInput, 100000.0f },
        { out1, "out1", portOutput, 680.0f },
        { out2, "out2", portOutput, 680.0f },
    };

    // lo, hi: cutoff note bounds (0 in either selects them by the "range" input each block).
    VCFDualNode(Graph* graph, int firstPort, float lo, float hi, int mode);

    void process() override;
    void rest() override { renderedByPartner = false; }
    int getNumPorts() const override { return countPorts(portTable); }

    bool isHighPass() const { return mode != 0; }
    // Pairs this low-pass node with the high-pass node that follows it directly in the graph's
    // run order; false (and no pairing) otherwise.
    bool pairWith(VCFDualNode* highPass);
    VCFDualNode* getPartner() const { return partner; }

    int32_t firstPort;
    Float4 s1, s2, s3, s4; // integrator states of the four stages
    Float4 estimate;       // last selected output: start of the feedback solve
    Float4 inputDcState, outputDcState;
    DriftGenerator cutoffDrift1, cutoffDrift2; // slow and fast cutoff wander
    RandomFloat4 driftRandom;                  // what they draw from (RandomFloat4::branch)
    Int4 noiseSeed;
    Float4 cachedNote, cachedCutoffHz;
    uint8_t cacheValid = 0;
    float lo, hi;
    int32_t mode;
    float regenCeiling;

private:
    // One block's gathered inputs, packed as the kernel reads them.
    struct Inputs
    {
        Float4* in = nullptr;
        FrameReader freq {}, control {}, regen {};
        const Float4* phaseIn = nullptr;
        Float4* phaseOut = nullptr;
        float noteLo = 0.0f, noteHi = 0.0f;
    };
    // How the partner's audio inputs are fed.
    enum class Feed
    {
        none,        // some other way: the two run one after the other
        fromOutputs, // each from this node's output of the same layer alone, through a plain gain
        elsewhere,   // neither from this node
    };

    // The cutoff bounds of this block; false when the range selector holds no valid range.
    bool noteBounds(float& noteLo, float& noteHi);
    // Clears unread outputs, gathers and packs the inputs (the audio ones only when gatherAudio).
    Inputs gatherInputs(bool gatherAudio);
    // Filter 1's port packed with filter 2's in its odd lanes, clamped to [0, ceiling] when
    // ceiling is positive. Two steady parameters give one frame, kept in `steady`.
    FrameReader packPair(int filter1Port, int filter2Port, Float4& steady, float ceiling);
    // Lanes 1 and 3 of out1 to out2's lanes 0 and 2.
    void splitOutputs();
    Feed partnerFeed() const;
    void runPair(const Inputs& low, const Inputs& high, Feed feed);
    template <bool fromOutputs>
    void runPairOf(const Inputs& low, const Inputs& high);

    template <bool highPass>
    void runKernel(const Inputs& inputs, Float4* out, int frames);

    VCFDualNode* partner = nullptr;
    bool renderedByPartner = false;
    Float4 steadyFreq, steadyControl, steadyRegen;
};
} // namespace velmora
