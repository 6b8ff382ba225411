/*
 * Turns note events into writes on a group's four-lane storage and keeps each smoother's
 * coefficient matched to the running rate. A voice object holds no note state: its calls write its
 * own lane of the group's targets, velocities and flags. Targets take effect gradually as the
 * smoothers are stepped, while velocities and flags change at once. The trigger and release flags
 * stay set until the group's take functions read and clear them.
 */
#include "nodes/voice_expression.h"

namespace velmora
{
void VoiceSmoother::init(const EngineTiming* t, Float4 value, float timeConst)
{
    timing = t;
    current = value;
    target = value;
    timeConstant = timeConst;
    coefficient = timeConst;
    // Recording the reference rate makes the first step at any other rate convert the coefficient.
    lastRate = t->referenceRate;
}

void VoiceSmoother::updateCoefficient()
{
    coefficient = timeConstant;
    // A factor of 1 means no smoothing at any rate, and would divide by zero below.
    if (timeConstant != 1.0f)
    {
        const float a = timeConstant * timing->referenceRate / (1.0f - timeConstant);
        // With a factor of 0.05 at twice the reference rate, a is about 0.0526 times that rate,
        // giving about 0.0256 per sample.
        coefficient = a / (a + timing->oversampledRate);
    }
    lastRate = timing->oversampledRate;
}

float VoiceSmoother::referenceCoefficient(float c, float rate) const
{
    if (c == 1.0f || c == 0.0f || !(rate > 0.0f))
        return c;
    // The inverse of updateCoefficient: solves for a from c at the given rate, then applies it at
    // the reference rate.
    const float m = c * rate / (1.0f - c);
    return m / (m + timing->referenceRate);
}

// ---- ModularVoiceExpression ----

void ModularVoiceExpression::noteOn(int, float pitch, float velocity, float pressure, float thirdDimension, float,
                                    bool jump)
{
    ModularVoiceExpressionGroup& g = *group;
    g.keyTrackingPitchSmoother.target.setLane(lane, pitch);
    g.pitchSmoother.target.setLane(lane, pitch);
    g.auxPitchSmoother.target.setLane(lane, pitch);
    // Without jump, both pitches glide from wherever the lane last stood; key tracking keeps its
    // own glide either way.
    if (jump)
    {
        g.pitchSmoother.current.setLane(lane, pitch);
        g.auxPitchSmoother.current.setLane(lane, pitch);
    }
    g.velocity.setLane(lane, velocity);
    g.pressureSmoother.target.setLane(lane, pressure);
    g.thirdDimensionSmoother.target.setLane(lane, thirdDimension);
    g.triggered.setLane(lane, 1.0f);
}

// Leaves the trigger flag alone, so the new pitch is reached by gliding, without a fresh note
// start.
void ModularVoiceExpression::legato(float pitch, float velocity, float pressure, float thirdDimension, float)
{
    ModularVoiceExpressionGroup& g = *group;
    setPitch(pitch);
    g.velocity.setLane(lane, velocity);
    g.pressureSmoother.target.setLane(lane, pressure);
    g.thirdDimensionSmoother.target.setLane(lane, thirdDimension);
}

void ModularVoiceExpression::setPitch(float pitch)
{
    ModularVoiceExpressionGroup& g = *group;
    g.keyTrackingPitchSmoother.target.setLane(lane, pitch);
    g.pitchSmoother.target.setLane(lane, pitch);
    g.auxPitchSmoother.target.setLane(lane, pitch);
}

void ModularVoiceExpression::setVelocity(float velocity) { group->velocity.setLane(lane, velocity); }

void ModularVoiceExpression::setPressure(float pressure) { group->pressureSmoother.target.setLane(lane, pressure); }

void ModularVoiceExpression::setThirdDimension(float thirdDimension)
{
    group->thirdDimensionSmoother.target.setLane(lane, thirdDimension);
}

// Pitch targets stay, so the voice's tail keeps its pitch.
void ModularVoiceExpression::noteOff(float releaseVelocity)
{
    ModularVoiceExpressionGroup& g = *group;
    g.velocity.setLane(lane, 0.0f);
    g.releaseVelocity.setLane(lane, releaseVelocity);
    g.pressureSmoother.target.setLane(lane, 0.0f);
    g.thirdDimensionSmoother.target.setLane(lane, 0.0f);
}

void ModularVoiceExpression::release(float releaseVelocity)
{
    ModularVoiceExpressionGroup& g = *group;
    g.releaseVelocity.setLane(lane, releaseVelocity);
    // A trigger not yet taken is dropped, so one block cannot see both flags from a note released
    // this early.
    g.triggered.setLane(lane, 0.0f);
    g.released.setLane(lane, 1.0f);
}

// ---- ModularVoiceExpressionGroup ----

ModularVoiceExpressionGroup::ModularVoiceExpressionGroup(const EngineTiming* timing, float initialPitch)
{
    for (int i = 0; i < kVoices; ++i)
        voices[i] = ModularVoiceExpression(this, i);
    pressureSmoother.init(timing, Float4(0.0f), kPressureCoefficient);
    keyTrackingPitchSmoother.init(timing, Float4(initialPitch), kPitchCoefficient);
    pitchSmoother.init(timing, Float4(initialPitch), kPitchCoefficient);
    auxPitchSmoother.init(timing, Float4(initialPitch), kPitchCoefficient);
    thirdDimensionSmoother.init(timing, Float4(0.0f), kThirdDimensionCoefficient);
}

bool ModularVoiceExpressionGroup::apply(int index, VoiceFunction fn)
{
    // The unsigned cast turns a negative index into a huge one, so one comparison rejects both
    // ends.
    if (!fn || static_cast<unsigned>(index) >= static_cast<unsigned>(kVoices))
        return false;
    fn(index, &voices[index]);
    return true;
}

void ModularVoiceExpressionGroup::releaseAll()
{
    for (int i = 0; i < kVoices; ++i)
        apply(i, [](int, VoiceExpression* v) {
            v->release(0.0f);
            v->noteOff(0.0f);
        });
}
} // namespace velmora
