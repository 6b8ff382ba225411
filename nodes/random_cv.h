#pragma once

// Random modulation source: stepped random, white noise or a smooth wandering curve at a free
// or tempo-synced rate, optionally slewed; the same value in all four lanes.

#include "engine/float4.h"
#include "engine/node.h"
#include "nodes/lfo.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>

namespace velmora
{
// One-pole smoother over four lanes, with the parameter smoother's rate conversion: the
// coefficient is given at the reference rate and rescaled when the running rate differs.
struct LaneSmoother
{
    Float4 current { 0.0f };
    Float4 target { 0.0f };
    float baseCoefficient = 1.0f;
    float lastRate = 0.0f;
    float coefficient = 1.0f;

    // New base coefficient; the next step converts it to the running rate.
    void setCoefficient(float c, float referenceRate)
    {
        baseCoefficient = c;
        coefficient = c;
        lastRate = referenceRate;
    }
    Float4 step(const EngineTiming& timing)
    {
        const float reference = timing.referenceRate > 0.0f ? timing.referenceRate
                                                            : static_cast<float>(timing.oversampling) * 44100.0f;
        return step(timing.oversampledRate, reference);
    }
    // The same with the running and reference rates given (a frame loop reads them once).
    // A smoother that has arrived at a finite target stays there: the step adds a zero and
    // lands on the target, so it is skipped.
    Float4 step(float oversampledRate, float referenceRate)
    {
        if (settledAt(oversampledRate))
            return current;
        if (oversampledRate != lastRate)
        {
            coefficient = baseCoefficient;
            if (baseCoefficient != 1.0f)
            {
                const float a = baseCoefficient * referenceRate / (1.0f - baseCoefficient);
                coefficient = a / (a + oversampledRate);
            }
            lastRate = oversampledRate;
        }
        const Float4 next = (target - current) * coefficient + current;
        current = select(next == current, target, next); // a step that no longer moves lands on the target
        return current;
    }
    // Whether a step at this rate would leave the smoother as it is.
    bool settledAt(float oversampledRate) const
    {
        return oversampledRate == lastRate && smootherHolds(current, target, coefficient);
    }
};

class RandomCVNode : public Node
{
public:
    enum PortOffset
    {
        freq = 0,
        slewIn,
        syncEnable,
        type,
        control,
        output,
    };

    static constexpr PortRow portTable[] = {
        { freq, "freq", portInput, 0.0f },
        { slewIn, "slew", portInput, 0.0f },
        { syncEnable, "syncEnable", portInput, 0.0f },
        { type, "type", portInput, 0.0f },
        { control, "control", portInput, 0.0f },
        { output, "output", portOutput, 600.0f },
    };

    enum Type
    {
        stepped = 0,
        noise = 1,
        wander = 2,
    };

    RandomCVNode(Graph* graph, int firstPort);

    void process() override;
    int getNumPorts() const override { return countPorts(portTable); }

    bool isSynced() const { return synced; }
    const std::string& getDivisionName(float knob) const { return effect.getSyncDivisionName(knob); }
    float getDisplayValue() const { return displayValue.load(); }

    int32_t firstPort;
    bool bipolar = false; // false: the output is rectified
    syncedEffect effect;
    double wanderTime = 0.0;
    Int4 noiseState;
    Float4 lastValue { 0.0f };
    float lastRate = 3.0f;
    LaneSmoother slew;
    double wanderStep = 0.0;
    std::atomic<float> displayValue { 0.0f };
    bool synced = false;

private:
    // With an output block, every frame is written; without one (nothing reads the output) the
    // state moves on exactly as if it had been, and the first frame's value is returned.
    template <int kind>
    Float4 render(FrameReader knob, const Float4* cv, Float4* o, int frames);
    // render<stepped> for a block whose knob and cv hold still: the accumulator jumps from draw
    // to draw, and the smoother steps only until it settles (o, when given, holds its value on).
    Float4 renderSteppedStill(float knob, float cv, Float4* o, int frames);
    // Whether every frame of the block gives the first frame's rate: the same knob and cv bits
    // in the first lane.
    bool holdsStill(FrameReader knob, const Float4* cv, int frames);

    // Frames of the control block known to hold its first frame while the port stays unchanged.
    int32_t controlHeldFrames = 0;

    // The stepped generator's walk over one block: where it started, how many steps it took,
    // randomB before each step's add (what a draw takes) and where it ended. Sources that
    // never left the stepped kind all stand in the same place, so a source finds its walk in
    // an earlier one's instead of taking the same steps again.
    struct GeneratorWalk
    {
        int32_t steps = -1; // none yet
        uint32_t startA = 0;
        uint32_t startB = 0;
        uint32_t endA = 0;
        uint32_t endB = 0;
        uint32_t drawn[maxBlockFrames];
    };
    // The walk of `steps` steps (0 .. maxBlockFrames) from the runner's generator: an earlier
    // source's when it took exactly that one, else this source's own, taken now.
    const GeneratorWalk& walkGenerator(const syncedEffect::Runner& runner, int steps);

    GeneratorWalk walk;
    static constexpr int maxWalkPeers = 16;
    const RandomCVNode* walkPeers[maxWalkPeers] = {}; // random sources that run before this one
    int walkPeerCount = -1;                          // not looked for yet
};
} // namespace velmora
