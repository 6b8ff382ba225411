#pragma once

#include "engine/node.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

namespace velmora
{
class Sugar;
class Param;

// One-pole smoother. timeConstant is the per-sample coefficient at the reference rate
// (4 x 44,100 Hz); at another oversampled rate the coefficient is rescaled so the glide takes
// the same time. A time constant of 1 means no smoothing.
struct ParamSmoother
{
    const EngineTiming* timing = nullptr;
    float current = 0.0f;
    float target = 0.0f;
    float timeConstant = 0.0005f;
    float lastRate = 0.0f;
    float coefficient = 0.0005f;

    void init(const EngineTiming* t, float value, float timeConst);
    // One step toward target; snaps to target when a step no longer moves the value.
    // Inline: smoothers step once per oversampled frame.
    float step() { return stepAt(runningRate()); }
    // The rate step() reads; a frame loop reads it once per block and calls stepAt.
    float runningRate() const { return timing != nullptr ? timing->oversampledRate : lastRate; }
    float stepAt(float rate)
    {
        if (rate != lastRate)
            updateCoefficient(rate);
        current = stepFrom(current, target, coefficient);
        return current;
    }
    // The value one step after current: loops that keep the state in registers call this.
    static float stepFrom(float current, float target, float coefficient)
    {
        const float next = (target - current) * coefficient + current;
        return next == current ? target : next;
    }
    void updateCoefficient(float rate);
    // Whether stepAt(rate) returns target for every step while the target stays where it is:
    // the value has arrived, and both it and the coefficient are finite (then the step adds a
    // zero). Brings the coefficient to the rate first, as the step would.
    bool settlesAt(float rate)
    {
        if (rate != lastRate)
            updateCoefficient(rate);
        return current == target && std::isfinite(target) && std::isfinite(coefficient);
    }
    bool isMoving() const { return target != current; }
};

struct ParamRange
{
    float min = 0.0f;
    float max = 1.0f;
    float defaultValue = 0.0f;
    int32_t steps = 0; // 0 continuous, else the number of values (at least 2)
};

using ParamChangeFn = std::function<void(Sugar*, Param*, float)>;
using ParamMapFn = std::function<float(Sugar*, float)>;
using ParamNotifyFn = std::function<void(Sugar*, const std::string&, float)>;

// A named graph parameter. A deferred node with one output port: it writes itself into the
// ports that read it, a constant when settled or a smoothed ramp while moving. Final: readers
// reach it through their ports every block, and its calls there are then direct.
class Param final : public Node
{
public:
    Param(Graph* graph, int paramIndex, bool isToggle, int nodeIndex, int portIndex, const std::string& name,
          ParamRange range, ParamNotifyFn notifyChanged, ParamMapFn mapping);
    ~Param() override = default;

    // handleMessage types: 0 setValue, 1 setFromController, 2 change at a frame offset.
    void handleMessage(int32_t offset, int32_t type, float value) override;
    void process() override;
    // Inline: the graph calls it on every parameter once per block.
    void processDeferred() override
    {
        needsRender = 1;
        rampInPort = 0;
        writePosition = 0;
        done = 0;
    }
    int getNumPorts() const override { return 1; }
    Param* asParam() override { return this; }

    // Write (count 0) or add this block's values into a control block; count is incremented.
    virtual void writeToBlock(int& count, Float4* out, float scale);
    virtual void writeToHostBlock(int& count, Float4* out, float scale);
    virtual void addToBlock(Float4* out, float scale);
    // Control-rate readers see the target at once, without the glide.
    void writeToFrame(int& count, Float4& out, float scale)
    {
        const Float4 v(mappedValue(value) * (scale != 0.0f ? scale : 1.0f));
        const int n = count++;
        out = n == 0 ? v : out + v;
    }
    // Whether writeToBlock would write one value to every frame, and that value (the scale as
    // writeToBlock applies it). A block already rendered this block without a ramp holds it too.
    bool isSteady() const { return smoother.target == smoother.current && rampInPort == 0; }
    float steadyValue(float scale)
    {
        float c = mappedValue(value);
        if (scale != 0.0f)
            c *= scale;
        return c;
    }

    // In place (the thread that renders, or any before the graph renders). A value another thread
    // asked for and the render has not taken yet is older than this one: it takes effect first,
    // so that it never lands after this one.
    void setValue(float x);
    // Any thread while the graph may render: the audio thread carries out setValue(x) at the
    // start of its next block.
    void requestValue(float x);
    // Audio thread: carries out the latest requestValue, if one waits.
    void takeRequestedValue();
    void takeOlderRequest()
    {
        if (isValueRequestPending())
            takeRequestedValue();
    }
    bool isValueRequestPending() const;
    // Read-backs on other threads: the value a waiting requestValue will set, else the current
    // one; the mapped form is computed without touching the render's mapping cache.
    float getLatestValue() const;
    float getLatestMappedValue() const;
    void setFromController(float x);
    void notifyChangedNow();
    float quantise(float x) const;
    // The cached mapping is taken inline: readers ask for it every block.
    float mappedValue(float x)
    {
        if (!mapping)
            return x;
        // A mapping may read the oversampled rate (the glide does), so a new rate maps again.
        const float rate = timing != nullptr ? timing->oversampledRate : 0.0f;
        if (mappingCached && x == mappedInput && rate == mappedRate)
            return mappedOutput;
        return mapAnew(x, rate);
    }
    float getMappedValue() { return mappedValue(value); }
    bool isRamping() const { return smoother.target != smoother.current; }
    float nextRampValue();

    float getValue() const { return value; }
    float getDefaultValue() const { return defaultValue; }
    int getParamIndex() const { return paramIndex; }
    int getPortIndex() const { return portIndex; }
    const ParamRange& getRange() const { return range; }

    // What a read of the parameter touches (readers reach it through their ports every block)
    // comes first, next to the node's own fields; the rest follows.
    float value = 0.0f;
    float smootherOffset = 1.0f;
    int32_t portIndex = 0;
    int32_t writePosition = 0;
    uint8_t needsRender = 1;
    uint8_t rampInPort = 0;

private:
    bool mappingCached = false;

public:
    int32_t isToggle = 0;
    ParamSmoother smoother;
    float mappedInput = 0.0f;
    float mappedOutput = 0.0f;

private:
    float mappedRate = 0.0f; // the oversampled rate mappedOutput was computed at

public:
    ParamMapFn mapping;
    int32_t paramIndex = 0;
    int32_t controller = -1;
    uint8_t controller14Bit = 0;
    float defaultValue = 0.0f;
    ParamRange range;
    ParamChangeFn onChange;
    ParamNotifyFn notifyChanged;

private:
    // Writes `frames` frames (every step-th frame of the ramp): the first writer copies, later ones add.
    void writeFrames(int& count, Float4* out, float scale, int frames, int step);
    std::atomic<float> requestedValue { 0.0f };
    std::atomic<uint32_t> valueRequests { 0 };
    std::atomic<uint32_t> valueRequestsDone { 0 }; // written by the audio thread
    Sugar* sugar() const;
    float mapAnew(float x, float rate);
    void renderRamp(int from, int to);
    void callOnChange();
    void assign(float x);
};
} // namespace velmora
