#pragma once
// Parameter descriptors and modulation endpoints: an instrument declares its
// user parameters and modulation points as data before its graph exists.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmora
{
class Sugar;

enum class ParamDescriptorKind : int32_t
{
    Float = 0,
    Stepped = 1,
    Toggle = 2,
};

using FloatValueToText = std::function<std::string(float, int)>;
// Parsers return no value for text they cannot read: a failure is never mistaken for a number.
using FloatTextToValue = std::function<std::optional<float>(const std::string&)>;
using IntValueToText = std::function<std::string(int, int)>;
using IntTextToValue = std::function<std::optional<int>(const std::string&)>;
using ValueMapping = std::function<float(Sugar*, float)>;

// What one graph parameter is and where its output goes.
class ParamDescriptor
{
public:
    ParamDescriptor(ParamDescriptorKind kind, std::string id, std::string displayName, int nodeIndex,
                    int outputPort, int destinationPort);
    virtual ~ParamDescriptor() = default;

    ParamDescriptor(const ParamDescriptor&) = delete;
    ParamDescriptor& operator=(const ParamDescriptor&) = delete;

    ParamDescriptorKind kind;
    std::string id;
    std::string displayName;
    int32_t nodeIndex;
    int32_t outputPort;
    int32_t destinationPort;
};

class FloatParamDescriptor : public ParamDescriptor
{
public:
    FloatParamDescriptor(std::string id, std::string displayName, int nodeIndex, int outputPort,
                         int destinationPort, float minimum, float maximum, float defaultValue,
                         FloatValueToText valueToText, FloatTextToValue textToValue,
                         ValueMapping mapping);

    float minimum;
    float maximum;
    float defaultValue;
    FloatValueToText valueToText;
    FloatTextToValue textToValue;
    ValueMapping mapping; // may be empty (identity)
};

class SteppedParamDescriptor : public ParamDescriptor
{
public:
    SteppedParamDescriptor(std::string id, std::string displayName, int nodeIndex, int outputPort,
                           int destinationPort, float minimum, float maximum, float defaultValue,
                           int stepCount, IntValueToText valueToText, IntTextToValue textToValue);

    float minimum;
    float maximum;
    float defaultValue;
    int32_t stepCount;
    IntValueToText valueToText;
    IntTextToValue textToValue;
};

class ToggleParamDescriptor : public ParamDescriptor
{
public:
    // The instrument's parsers return floats; the stored parser truncates toward zero and
    // passes a parse failure on.
    ToggleParamDescriptor(std::string id, std::string displayName, int nodeIndex, int outputPort,
                          int destinationPort, bool defaultOn, IntValueToText valueToText,
                          FloatTextToValue floatTextParser);

    bool defaultOn;
    IntValueToText valueToText;
    IntTextToValue textToValue;
};

// Float to int toward zero that is defined for every input: NaN gives 0 and
// values beyond the int range saturate.
int32_t truncateToInt(float value);

enum ModEndpointKind : int32_t
{
    kModEmpty = 0,
    kModSourceGlobal = 1,
    kModSourceEnvelope = 2,
    kModSourceLfo = 3,
    kModSourceCv = 4,
    kModDestinationLayer1 = 5,
    kModDestinationLayer2 = 6,
    kModDestinationOutput = 7,
};

// Port value of the constant source (1.0 everywhere, reads no port) and of an empty entry.
inline constexpr int32_t kModConstantPort = -2;
inline constexpr int32_t kModEmptyPort = -1;

// One entry of a modulation source or destination table.
struct ModEndpoint
{
    ModEndpoint() = default;
    ModEndpoint(std::string group, std::string name, int port, int kind, float scale,
                int offsetAllowed, int perVoice);

    int32_t port = kModEmptyPort;
    int32_t kind = kModEmpty;
    float scale = 0.0f;
    int32_t offsetAllowed = 0; // bit 0
    int32_t perVoice = 0;
    std::string group;
    std::string name;

    bool allowsOffset() const { return (offsetAllowed & 1) != 0; }
    bool isEmpty() const { return kind == kModEmpty; }
};

// The two endpoint tables a modulation matrix routes between; a null table counts as empty.
struct ModEndpointTables
{
    const ModEndpoint* sources = nullptr;
    int numSources = 0;
    const ModEndpoint* destinations = nullptr;
    int numDestinations = 0;
};

// Entry by index: null when the index lies outside the table.
inline const ModEndpoint* endpointAt(const ModEndpoint* table, int count, int index)
{
    if (table == nullptr || index < 0 || index >= count)
        return nullptr;
    return table + index;
}

// 10^(dB/20) in single precision.
float dbToGain(float decibels);
// Exponential knob curve 10^(4x) * 1e-4 with a straight segment near 0; 0 for x <= 0 or NaN.
float knobCurve(float x);
float knobCurveInverse(float y);
// 12 * log2(440 / f) + 69, clamped to 0..127. Only differences of two results are used.
float tuningNote(float referenceHz);
float tuningNote(float ignored, float referenceHz);

} // namespace velmora
