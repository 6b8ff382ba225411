/*
 * Holds a parameter's value and delivers it to readers as a constant or as a smoothed ramp,
 * optionally passed through a mapping. Setters quantise the value and move the smoother's target;
 * process() then renders into the port, and the write functions pull from there when a ramp was
 * rendered. processDeferred has to reset the render flags before each block, because process()
 * renders only while needsRender is set. Values from other threads wait in a pair of atomics until
 * takeRequestedValue applies them.
 */
#include "engine/param.h"

#include "engine/graph.h"

#include <cmath>
#include <cstring>

namespace velmora
{
void ParamSmoother::init(const EngineTiming* t, float value, float timeConst)
{
    timing = t;
    current = value;
    target = value;
    timeConstant = timeConst;
    coefficient = timeConst;
    lastRate = t != nullptr ? t->referenceRate : 0.0f;
}

void ParamSmoother::updateCoefficient(float rate)
{
    coefficient = timeConstant;
    // A constant of 1 stays 1 at any rate, which also keeps the division below away from zero.
    if (timeConstant != 1.0f)
    {
        // Here a is chosen so that a / (a + referenceRate) gives timeConstant back. With 0.0005 at
        // a reference of 176400, a is about 88.24; at half that rate the coefficient becomes about
        // 0.001, so each step covers twice as much.
        const float a = timeConstant * timing->referenceRate / (1.0f - timeConstant);
        coefficient = a / (a + rate);
    }
    lastRate = rate;
}

Param::Param(Graph* g, int index, bool toggle, int nodeIndex, int outputPort, const std::string& paramName,
             ParamRange paramRange, ParamNotifyFn notify, ParamMapFn map)
    : Node(g, paramName, nodeIndex), value(paramRange.defaultValue), portIndex(outputPort), isToggle(toggle ? 1 : 0),
      mapping(std::move(map)), paramIndex(index), defaultValue(paramRange.defaultValue), range(paramRange),
      notifyChanged(std::move(notify))
{
    deferred = 1;
    // The smoother runs on value + smootherOffset, and readers subtract the offset again. Starting
    // with current equal to target means no glide at the start.
    smoother.init(timing, value + smootherOffset, 0.0005f);
    if (mapping)
    {
        mappedInput = value;
        mappedRate = timing != nullptr ? timing->oversampledRate : 0.0f;
        mappedOutput = mapping(sugar(), value);
        mappingCached = true;
    }
    initPort(portIndex, "param" + paramName + " out", portOutput, 0.0f);
}

Sugar* Param::sugar() const { return graph != nullptr ? graph->getSugar() : nullptr; }

void Param::callOnChange()
{
    if (onChange)
        onChange(sugar(), this, value);
}

float Param::quantise(float x) const
{
    // A range may run downwards (min above max), so the limits are sorted before clamping.
    const float lo = std::fmin(range.min, range.max);
    const float hi = std::fmax(range.min, range.max);
    // A NaN would pass both limit tests below and be returned as it is.
    if (std::isnan(x))
        return lo;
    // A one-step range has no spacing to round to; it is treated as continuous.
    if (range.steps > 1 && range.min != range.max)
    {
        const float span = range.max - range.min;
        const float intervals = static_cast<float>(range.steps - 1);
        // Rounds to the nearest step: with 5 steps over 0 .. 1, x = 0.6 gives trunc(2.4 + 0.5) =
        // 2, so 2 / 4 = 0.5. Input outside the range is clamped afterwards.
        x = std::trunc((x - range.min) / span * intervals + 0.5f) / intervals * span + range.min;
    }
    if (x < lo)
        return lo;
    if (x > hi)
        return hi;
    return x;
}

float Param::mapAnew(float x, float rate)
{
    const float y = mapping(sugar(), x);
    mappedInput = x;
    mappedRate = rate;
    mappedOutput = y;
    mappingCached = true;
    return y;
}

float Param::nextRampValue()
{
    const float v = smoother.current - smootherOffset;
    smoother.step();
    return mappedValue(v);
}

void Param::setValue(float x)
{
    takeOlderRequest();
    assign(x);
}

void Param::assign(float x)
{
    const float q = quantise(x);
    // Hosts and the processor re-send unchanged values every block: those must not keep a
    // resting graph awake. A glide still under way counts as a change.
    const bool unchanged = q == value && smoother.target == q + smootherOffset && smoother.current == smoother.target;
    // The sign test is needed because 0.0 == -0.0. This looks at the value alone, so sending the
    // same value again during a glide counts as activity but not as a value change.
    const bool valueChanged = !(q == value) || std::signbit(q) != std::signbit(value);
    value = q;
    smoother.target = value + smootherOffset;
    if (graph != nullptr)
    {
        // While the graph is suspended the value jumps to its target instead of gliding.
        if (graph->isSuspended())
            smoother.current = smoother.target;
        if (!unchanged)
            graph->noteActivity();
        if (valueChanged)
            graph->noteParamValueChange();
    }
    callOnChange();
}

void Param::requestValue(float x)
{
    if (graph == nullptr)
    {
        setValue(x);
        return;
    }
    // The value is stored before the count is released, so a reader that sees the new count also
    // sees this value or a later one.
    requestedValue.store(x, std::memory_order_relaxed);
    valueRequests.fetch_add(1, std::memory_order_release);
    graph->noteValueRequest();
}

void Param::takeRequestedValue()
{
    const uint32_t requested = valueRequests.load(std::memory_order_acquire);
    if (requested == valueRequestsDone.load(std::memory_order_relaxed))
        return;
    // Requests do not queue: if the count went from 3 to 5 since the last take, only the latest
    // value is assigned. The done count follows the assignment, so the request stays pending until
    // the value is in place.
    assign(requestedValue.load(std::memory_order_relaxed));
    valueRequestsDone.store(requested, std::memory_order_release);
}

bool Param::isValueRequestPending() const
{
    return valueRequestsDone.load(std::memory_order_acquire) != valueRequests.load(std::memory_order_acquire);
}

float Param::getLatestValue() const
{
    return isValueRequestPending() ? quantise(requestedValue.load(std::memory_order_relaxed)) : value;
}

float Param::getLatestMappedValue() const
{
    const float x = getLatestValue();
    return mapping ? mapping(sugar(), x) : x;
}

void Param::setFromController(float x)
{
    takeOlderRequest();
    // Compares the unrounded input, so an x that rounds back to the current value still notifies.
    // Unlike assign, this function leaves onChange to its caller.
    const bool changed = x != value;
    const float q = quantise(x);
    if (graph != nullptr && (!(q == value) || std::signbit(q) != std::signbit(value)))
        graph->noteParamValueChange();
    value = q;
    smoother.target = value + smootherOffset;
    if (graph != nullptr && graph->isSuspended())
        smoother.current = smoother.target;
    if (changed)
        notifyChangedNow();
}

void Param::notifyChangedNow()
{
    if (notifyChanged)
        notifyChanged(sugar(), name, value);
}

void Param::renderRamp(int from, int to)
{
    Float4* out = getPort(portIndex)->buffer;
    if (to > maxBlockFrames)
        to = maxBlockFrames;
    if (from >= to)
        return;
    // The smoother's steps with its state in registers: the rate holds through the block, and
    // the first step brings the coefficient to it as step() would.
    const float rate = smoother.runningRate();
    // Must come before the coefficient is copied into a local below, or the whole block would
    // glide at the old rate.
    if (rate != smoother.lastRate)
        smoother.updateCoefficient(rate);
    const float target = smoother.target;
    const float coefficient = smoother.coefficient;
    const float offset = smootherOffset;
    float current = smoother.current;
    // Each frame holds the value before that frame's step.
    if (!mapping)
    {
        for (int i = from; i < to; ++i)
        {
            const float v = current - offset;
            current = ParamSmoother::stepFrom(current, target, coefficient);
            out[i] = Float4(v);
        }
        smoother.current = current;
        return;
    }
    for (int i = from; i < to; ++i)
    {
        const float v = current - offset;
        current = ParamSmoother::stepFrom(current, target, coefficient);
        smoother.current = current; // the mapping sees the smoother as step() left it
        out[i] = Float4(mappedValue(v));
    }
}

void Param::process()
{
    if (needsRender == 0)
    {
        done = doneRan;
        return;
    }
    Float4* out = getPort(portIndex)->buffer;
    if (isToggle != 0)
    {
        // A toggle writes frame 0 alone, with neither glide nor mapping.
        out[0] = Float4(value);
    }
    else
    {
        const int frames = timing->blockFrames;
        if (smoother.target != smoother.current)
        {
            rampInPort = 1;
            renderRamp(writePosition, frames);
        }
        else
        {
            const Float4 constant(mappedValue(value));
            // Starts at writePosition because an offset message may already have rendered the
            // frames before it.
            for (int i = writePosition; i < frames; ++i)
                out[i] = constant;
        }
        writePosition = frames;
    }
    needsRender = 0;
    done = doneRan;
}

void Param::handleMessage(int32_t offset, int32_t type, float newValue)
{
    switch (type)
    {
    case 0:
        setValue(newValue);
        break;
    case 1:
        setFromController(newValue);
        writePosition = 0;
        callOnChange();
        break;
    case 2:
        // The frames before the offset are rendered now, wherever the turn is: a block shared
        // with other ports by their run places is left for one of its own first (without one
        // the glide starts at the offset).
        if (offset >= 0 && offset > writePosition && offset <= timing->blockFrames && isToggle == 0
            && (graph == nullptr || graph->unshareOutput(getPort(portIndex))))
        {
            // Set even if the smoother was at rest: the block now holds the old value before the
            // offset and the new one after it, so readers can't treat it as constant. With offset
            // 16, frames 0 .. 15 are rendered here and process() goes on from 16.
            rampInPort = 1;
            renderRamp(writePosition, offset);
            writePosition = offset;
        }
        setFromController(newValue);
        callOnChange();
        break;
    default:
        break;
    }
}

void Param::writeToBlock(int& count, Float4* out, float scale) { writeFrames(count, out, scale, timing->blockFrames, 1); }

void Param::writeToHostBlock(int& count, Float4* out, float scale)
{
    // Picks every oversampling-th frame: at a factor of 4, host frame 3 takes port frame 12.
    writeFrames(count, out, scale, timing->hostFrames, timing->oversampling);
}

void Param::writeFrames(int& count, Float4* out, float scale, int frames, int step)
{
    // A non-zero writePosition means the block has been rendered at least in part, even if the
    // smoother has settled since; process() fills in what is left, or does nothing more if it
    // already ran.
    if (smoother.target != smoother.current || writePosition != 0)
        process();
    const int n = count++;
    if (rampInPort != 0)
    {
        const Float4* src = getPort(portIndex)->buffer;
        // A scale of 0 means unscaled, not silence.
        const bool scaled = scale != 0.0f && scale != 1.0f;
        if (n == 0 && !scaled && step == 1)
        {
            std::memcpy(static_cast<void*>(out), src, sizeof(Float4) * static_cast<size_t>(frames));
            return;
        }
        // x * 1 is x exactly, so the unscaled sum is the plain sum.
        const Float4 s(scaled ? scale : 1.0f);
        if (n == 0)
            for (int i = 0; i < frames; ++i)
                out[i] = src[i * step] * s;
        else
            for (int i = 0; i < frames; ++i)
                out[i] += src[i * step] * s;
        return;
    }
    // Without a ramp the port is not read, so a settled parameter needs no rendering for this.
    float c = mappedValue(value);
    if (scale != 0.0f)
        c *= scale;
    const Float4 constant(c);
    if (n == 0)
        for (int i = 0; i < frames; ++i)
            out[i] = constant;
    else
        for (int i = 0; i < frames; ++i)
            out[i] += constant;
}

void Param::addToBlock(Float4* out, float scale)
{
    // As in writeFrames, but there is no count: it adds from the first call on, so out must
    // already hold valid frames.
    if (smoother.target != smoother.current || writePosition != 0)
        process();
    const int frames = timing->blockFrames;
    if (rampInPort != 0)
    {
        const Float4* src = getPort(portIndex)->buffer;
        const Float4 s(scale != 0.0f && scale != 1.0f ? scale : 1.0f);
        for (int i = 0; i < frames; ++i)
            out[i] += src[i] * s;
        return;
    }
    const Float4 constant(mappedValue(value) * (scale != 0.0f ? scale : 1.0f));
    for (int i = 0; i < frames; ++i)
        out[i] += constant;
}
} // namespace velmora
