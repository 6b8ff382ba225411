#pragma once

// Random modulation source: stepped random, white noise or a smooth wandering curve at a free
// or tempo-synced rate, optionally slewed; the same value in all four lanes.

#include "engine/float4.h"
#include "engine/node.h"
#include "nodes/lfo.h"

#include <atomic>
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
    Float4 step(const EngineTiming& timing);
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

    enum Type
    {
        stepped = 0,
        noise = 1,
        wander = 2,
    };

    RandomCVNode(Graph* graph, int firstPort);

    void process() override;
    int getNumPorts() const override { return 6; }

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
};
} // namespace velmora
