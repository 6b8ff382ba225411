/*
 * Stores instrument parameters and modulation endpoints as plain data, and supplies the numeric
 * conversions that go with them. The descriptor constructors pass their identity and routing to a
 * common base tagged with the kind, then keep their own range and text callbacks without checking
 * them. Toggles adapt a float parser to an integer one through truncateToInt. The remaining
 * functions hold no state and settle NaN or out-of-range input explicitly where a cast, logarithm
 * or note range needs it.
 */
#include "engine/param_descriptors.h"

#include <cmath>
#include <limits>
#include <utility>

namespace velmora
{

ParamDescriptor::ParamDescriptor(ParamDescriptorKind kind_, std::string id_, std::string displayName_,
                                 int nodeIndex_, int outputPort_, int destinationPort_)
    : kind(kind_), id(std::move(id_)), displayName(std::move(displayName_)), nodeIndex(nodeIndex_),
      outputPort(outputPort_), destinationPort(destinationPort_)
{
}

// Nothing here orders or clamps the range, so the caller must supply a default that lies within
// it.
FloatParamDescriptor::FloatParamDescriptor(std::string id_, std::string displayName_, int nodeIndex_,
                                           int outputPort_, int destinationPort_, float minimum_,
                                           float maximum_, float defaultValue_,
                                           FloatValueToText valueToText_, FloatTextToValue textToValue_,
                                           ValueMapping mapping_)
    : ParamDescriptor(ParamDescriptorKind::Float, std::move(id_), std::move(displayName_), nodeIndex_,
                      outputPort_, destinationPort_),
      minimum(minimum_), maximum(maximum_), defaultValue(defaultValue_),
      valueToText(std::move(valueToText_)), textToValue(std::move(textToValue_)),
      mapping(std::move(mapping_))
{
}

SteppedParamDescriptor::SteppedParamDescriptor(std::string id_, std::string displayName_,
                                               int nodeIndex_, int outputPort_, int destinationPort_,
                                               float minimum_, float maximum_, float defaultValue_,
                                               int stepCount_, IntValueToText valueToText_,
                                               IntTextToValue textToValue_)
    : ParamDescriptor(ParamDescriptorKind::Stepped, std::move(id_), std::move(displayName_),
                      nodeIndex_, outputPort_, destinationPort_),
      minimum(minimum_), maximum(maximum_), defaultValue(defaultValue_), stepCount(stepCount_),
      valueToText(std::move(valueToText_)), textToValue(std::move(textToValue_))
{
}

ToggleParamDescriptor::ToggleParamDescriptor(std::string id_, std::string displayName_,
                                             int nodeIndex_, int outputPort_, int destinationPort_,
                                             bool defaultOn_, IntValueToText valueToText_,
                                             FloatTextToValue floatTextParser)
    : ParamDescriptor(ParamDescriptorKind::Toggle, std::move(id_), std::move(displayName_),
                      nodeIndex_, outputPort_, destinationPort_),
      defaultOn(defaultOn_), valueToText(std::move(valueToText_))
{
    // An empty parser leaves textToValue empty too, so callers can still test for its absence; a
    // wrapper around an empty function would look callable and throw when used.
    if (floatTextParser)
        textToValue = [parser = std::move(floatTextParser)](const std::string& text) -> std::optional<int> {
            const std::optional<float> parsed = parser(text);
            if (!parsed)
                return std::nullopt;
            // Text parsed as 1.7 gives 1, and 0.9 or -0.5 gives 0.
            return truncateToInt(*parsed);
        };
}

int32_t truncateToInt(float value)
{
    // NaN fails both range comparisons below, so without this test it would reach the cast, which
    // is undefined for it.
    if (std::isnan(value))
        return 0;
    // 2^31 is exactly representable; anything at or beyond it saturates.
    if (value >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// isEmpty() looks at kind alone, so passing kModEmptyPort as the port does not by itself make an
// entry empty.
ModEndpoint::ModEndpoint(std::string group_, std::string name_, int port_, int kind_, float scale_,
                         int offsetAllowed_, int perVoice_)
    : port(port_), kind(kind_), scale(scale_), offsetAllowed(offsetAllowed_), perVoice(perVoice_),
      group(std::move(group_)), name(std::move(name_))
{
}

float dbToGain(float decibels)
{
    // ln(10)/20 turns the power of ten into a natural exponential: 20 dB gives exp(2.3026), about
    // 10, and -20 dB about 0.1.
    constexpr float kLn10Over20 = 0.115129255f;
    return std::exp(decibels * kLn10Over20);
}

float knobCurve(float x)
{
    // The negated comparison also catches NaN.
    if (!(x > 0.0f))
        return 0.0f;
    // Straight segment below the knee meets the curve there, so the curve starts at 0.
    constexpr double kKnee = 0.0100002;
    constexpr double kLn10Times4 = 9.210340371891;
    constexpr double kLinearSlope = 0.010964580708385832;
    const double xd = x;
    // For x = 0.5 the exponential is about 100, giving 0.01; x = 1 gives 1.
    if (xd > kKnee)
        return static_cast<float>(std::exp(xd * kLn10Times4) * 0.0001);
    return static_cast<float>(xd * kLinearSlope);
}

// Undoes knobCurve piece by piece, so its constants must change together with that function's:
// 0.01 becomes ln(100) * 0.10857, or 0.5.
float knobCurveInverse(float y)
{
    if (!(y > 0.0f))
        return 0.0f;
    // Height of knobCurve at its knee, which decides the segment y came from.
    constexpr double kKneeValue = 0.000109648;
    constexpr double kInvLn10Times4 = 0.10857362047681711;
    constexpr double kInvLinearSlope = 91.20275791624107;
    if (static_cast<double>(y) > kKneeValue)
        return static_cast<float>(static_cast<double>(std::log(y * 10000.0f)) * kInvLn10Times4);
    return static_cast<float>(static_cast<double>(y) * kInvLinearSlope);
}

float tuningNote(float referenceHz)
{
    // A higher reference gives a lower note: 440 Hz yields 69, 880 Hz yields 57.
    const float note = 12.0f * std::log2(440.0f / referenceHz) + 69.0f;
    // A negative reference makes the logarithm NaN, which ends up here as 0; a reference of +0
    // gives infinity and is capped at 127 below.
    if (!(note >= 0.0f))
        return 0.0f;
    if (note > 127.0f)
        return 127.0f;
    return note;
}

float tuningNote(float ignored, float referenceHz)
{
    return tuningNote(referenceHz);
}

} // namespace velmora
