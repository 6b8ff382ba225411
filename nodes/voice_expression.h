#pragma once
// What each voice is playing: pitch targets, velocities, pressure, third
// dimension and the one-block note flags. KeyBoard talks to the interfaces;
// SynthNode reads the four-lane storage of ModularVoiceExpressionGroup.

#include "engine/engine_timing.h"
#include "engine/float4.h"

#include <cmath>
#include <type_traits>
#include <utility>

namespace velmora
{
// One voice. Audio thread only.
class VoiceExpression
{
public:
    virtual ~VoiceExpression() = default;
    virtual void noteOn(int keySlot, float pitch, float velocity, float pressure, float thirdDimension, float size,
                        bool jump) = 0;
    virtual void legato(float pitch, float velocity, float pressure, float thirdDimension, float size) = 0;
    virtual void setPitch(float pitch) = 0;
    virtual void setVelocity(float velocity) = 0;
    virtual void setPressure(float pressure) = 0;
    virtual void setThirdDimension(float thirdDimension) = 0;
    virtual void setSize(float size) = 0;
    virtual void noteOff(float releaseVelocity) = 0;
    virtual void release(float releaseVelocity) = 0;
};

// A non-owning reference to a callable of (voice index, voice). It never
// allocates, so it is safe to build on the audio thread; the callable must
// outlive the call it is passed to (a lambda argument does).
class VoiceFunction
{
public:
    VoiceFunction() = default;

    template <typename F>
        requires(!std::is_same_v<std::decay_t<F>, VoiceFunction> && std::is_invocable_v<F&, int, VoiceExpression*>)
    VoiceFunction(F&& f) // NOLINT: implicit on purpose, so callers pass lambdas directly
        : object(const_cast<void*>(static_cast<const void*>(std::addressof(f))))
        , invoke([](void* o, int i, VoiceExpression* v) { (*static_cast<std::remove_reference_t<F>*>(o))(i, v); })
    {
        if constexpr (std::is_pointer_v<std::decay_t<F>>)
            if (f == nullptr)
                invoke = nullptr;
    }

    explicit operator bool() const { return invoke != nullptr; }
    void operator()(int index, VoiceExpression* voice) const { invoke(object, index, voice); }

private:
    void* object = nullptr;
    void (*invoke)(void*, int, VoiceExpression*) = nullptr;
};

// The set of voices.
class VoiceExpressionGroup
{
public:
    virtual ~VoiceExpressionGroup() = default;
    // Calls fn on voice `index`; false when the index is not a voice or fn is empty.
    virtual bool apply(int index, VoiceFunction fn) = 0;
    // release(0) then noteOff(0) on every voice.
    virtual void releaseAll() = 0;
};

// One-pole smoother over four lanes (the ParamSmoother rule): timeConstant is
// the per-sample factor at the reference rate and is rescaled at other rates.
struct VoiceSmoother
{
    const EngineTiming* timing = nullptr;
    Float4 current;
    Float4 target;
    float timeConstant = 0.05f;
    float lastRate = 0.0f;
    float coefficient = 0.05f;

    void init(const EngineTiming* t, Float4 value, float timeConst);
    // Base and current coefficient := c, last rate := the reference rate, so c
    // holds as given at the reference rate and is converted at any other.
    void setCoefficient(float c)
    {
        // A factor outside [0, 1] makes the one-pole step overshoot or diverge;
        // NaN is no usable glide, so the pitch follows at once.
        if (!(c >= 0.0f))
            c = c != c ? 1.0f : 0.0f;
        else if (c > 1.0f)
            c = 1.0f;
        if (c == timeConstant)
            return; // the coefficient in use is already the one c gives at this rate
        timeConstant = c;
        coefficient = c;
        lastRate = timing->referenceRate;
    }
    // Base and current coefficient from c, the per-frame factor at the running rate (what the
    // glide curve gives): c is used as it is, and the base is the factor that converts to it, so
    // the glide takes the same time at every rate and a later change of rate converts it too.
    void setRunningCoefficient(float c)
    {
        if (!(c >= 0.0f))
            c = c != c ? 1.0f : 0.0f;
        else if (c > 1.0f)
            c = 1.0f;
        const float rate = timing->oversampledRate;
        if (c == coefficient && rate == lastRate)
            return;
        coefficient = c;
        lastRate = rate;
        timeConstant = referenceCoefficient(c, rate);
    }
    // Whether step() returns target, bit for bit, for every step while the target stays where
    // it is: it has arrived, and it and the coefficient are finite. Brings the coefficient to
    // the rate first, as a step would.
    bool settles()
    {
        if (timing->oversampledRate != lastRate)
            updateCoefficient();
        return smootherHolds(current, target, coefficient);
    }
    // One step; a lane that no longer moves snaps to its target.
    Float4 step()
    {
        if (timing->oversampledRate != lastRate)
            updateCoefficient();
        const Float4 next = (target - current) * Float4(coefficient) + current;
        current = select(next == current, target, next);
        return current;
    }

private:
    void updateCoefficient();
    // The factor at the reference rate that updateCoefficient converts to c at `rate`.
    float referenceCoefficient(float c, float rate) const;
};

class ModularVoiceExpressionGroup;

// Voice i of a ModularVoiceExpressionGroup: writes lane i of the group's storage.
class ModularVoiceExpression final : public VoiceExpression
{
public:
    ModularVoiceExpression() = default;
    ModularVoiceExpression(ModularVoiceExpressionGroup* group, int lane) : group(group), lane(lane) {}

    void noteOn(int keySlot, float pitch, float velocity, float pressure, float thirdDimension, float size,
                bool jump) override;
    void legato(float pitch, float velocity, float pressure, float thirdDimension, float size) override;
    void setPitch(float pitch) override;
    void setVelocity(float velocity) override;
    void setPressure(float pressure) override;
    void setThirdDimension(float thirdDimension) override;
    void setSize(float size) override {}
    void noteOff(float releaseVelocity) override;
    void release(float releaseVelocity) override;

    int getLane() const { return lane; }

private:
    ModularVoiceExpressionGroup* group = nullptr;
    int lane = 0;
};

// Four voices stored as four-lane vectors, lane i for voice i.
class ModularVoiceExpressionGroup final : public VoiceExpressionGroup
{
public:
    static constexpr int kVoices = 4;
    static constexpr float kPressureCoefficient = 0.0005f;       // about 11.3 ms
    static constexpr float kPitchCoefficient = 0.05f;            // about 0.11 ms
    static constexpr float kThirdDimensionCoefficient = 0.0005f;

    ModularVoiceExpressionGroup(const EngineTiming* timing, float initialPitch);
    ~ModularVoiceExpressionGroup() override = default;

    ModularVoiceExpressionGroup(const ModularVoiceExpressionGroup&) = delete;
    ModularVoiceExpressionGroup& operator=(const ModularVoiceExpressionGroup&) = delete;

    bool apply(int index, VoiceFunction fn) override;
    void releaseAll() override;

    // Whether the lane's flag was set; clears it (SynthNode, once per block).
    bool takeTriggered(int lane) { return takeFlag(triggered, lane); }
    bool takeReleased(int lane) { return takeFlag(released, lane); }
    // The glide ports' coefficients: per-frame factors at the running rate.
    void setPitchCoefficient(float c) { pitchSmoother.setRunningCoefficient(c); }
    void setAuxPitchCoefficient(float c) { auxPitchSmoother.setRunningCoefficient(c); }

    ModularVoiceExpression& voice(int i) { return voices[i]; }

    ModularVoiceExpression voices[kVoices];
    Float4 triggered;
    Float4 released;
    Float4 velocity;
    Float4 releaseVelocity;
    VoiceSmoother pressureSmoother;
    VoiceSmoother keyTrackingPitchSmoother;
    VoiceSmoother pitchSmoother;
    VoiceSmoother auxPitchSmoother;
    VoiceSmoother thirdDimensionSmoother;

private:
    static bool takeFlag(Float4& flags, int lane)
    {
        const bool set = flags[lane] != 0.0f;
        flags.setLane(lane, 0.0f);
        return set;
    }
};
} // namespace velmora
