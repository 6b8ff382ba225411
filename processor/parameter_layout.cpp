#include "processor/parameter_layout.h"

#include "common/string_fold.h"
#include "platform/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>

namespace velmora
{
namespace
{
template <typename T>
struct IsOptional : std::false_type
{
};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type
{
};

// A descriptor parser's result as a finite number, or nothing when it failed in any way.
template <typename Parser>
std::optional<double> runParser(const Parser& parser, const juce::String& text)
{
    if (!parser)
        return std::nullopt;
    try
    {
        const auto result = parser(text.toStdString());
        double value = 0.0;
        if constexpr (IsOptional<std::decay_t<decltype(result)>>::value)
        {
            if (!result.has_value())
                return std::nullopt;
            value = static_cast<double>(*result);
        }
        else
        {
            value = static_cast<double>(result);
        }
        if (!std::isfinite(value))
            return std::nullopt;
        return value;
    }
    catch (...)
    {
        return std::nullopt;
    }
}

template <typename Formatter, typename Value>
juce::String runFormatter(const Formatter& formatter, Value value, int maximumLength)
{
    if (!formatter)
        return {};
    try
    {
        return juce::String::fromUTF8(formatter(value, maximumLength).c_str());
    }
    catch (...)
    {
        return {};
    }
}

// A descriptor's limits as integers, truncated toward zero.
int limitAsInt(float value)
{
    return static_cast<int>(truncateToInt(value));
}

int clampedDefault(float value, int minimum, int maximum)
{
    return juce::jlimit(minimum, juce::jmax(minimum, maximum), limitAsInt(value));
}

// A processor number with the framework's texts, read by the parameters' one number reader
// ("0,5" is a half); a text that is no finite number ("abc", "nan") keeps the current value
// instead of reaching the host as 0 or NaN.
class ProcessorNumberParameter final : public juce::AudioParameterFloat
{
public:
    using juce::AudioParameterFloat::AudioParameterFloat;

private:
    float getValueForText(const juce::String& text) const override
    {
        const auto read = platform::readTypedNumber(text.toStdString(), platform::TextUnit::none);
        const auto number = static_cast<float>(read.value);
        if (!read.ok() || !std::isfinite(number))
            return convertTo0to1(get());
        return convertTo0to1(juce::jlimit(range.start, range.end, number));
    }
};
// The display text of a value must read back as that value. The descriptors' parsers read
// some display texts as another value (a keyword list without the display name, a rate parser
// that reads a division name as hertz, a share parser that reads the first of two shares); a
// text the parser misreads is looked up among the texts the parameter shows: `textAt` gives the
// text of a normalised value, `points` values are tried over the range.
template <typename TextAt>
std::optional<float> valueShowing(const juce::String& text, int points, TextAt&& textAt)
{
    for (int i = 0; i < points; ++i)
    {
        const float v = static_cast<float>(i) / static_cast<float>(juce::jmax(1, points - 1));
        if (textAt(v) == text)
            return v;
    }
    return std::nullopt;
}

// Enough points that every display text of a continuous parameter is met: the finest of them
// (whole percents, twenty-one divisions) span a hundredth of the range.
constexpr int kContinuousTextPoints = 1001;

// The search around a read value for one that shows the text read: the neighbouring floats, then
// steps of a millionth of the range, over a few of the finest display steps.
constexpr float kNudgeStep = 1.0e-6f;
constexpr int kNudges = 128;

} // namespace

// ---------------------------------------------------------------- processor parameters

juce::String choiceValueText(ChoiceTexts texts, int value)
{
    static const char* const legato[] = { "Retrig", "Legato", "Add" };
    static const char* const order[] = { "Serial", "Parallel", "HPF Noise" };
    static const char* const subFilter[] = { "Hipass", "Bandpass", "Lowpass" };
    static const char* const octave[] = { "+2", "+1", "0" };
    static const char* const subOctave[] = { "-1", "-1 Linked", "-2" };
    if (value < 0 || value > 2)
        return {};
    switch (texts)
    {
    case ChoiceTexts::legatoMode: return legato[value];
    case ChoiceTexts::filterOrder: return order[value];
    case ChoiceTexts::subFilterMode: return subFilter[value];
    case ChoiceTexts::osc2Octave: return octave[value];
    case ChoiceTexts::subOctave: return subOctave[value];
    case ChoiceTexts::none: break;
    }
    return juce::String(value);
}

int parseChoiceText(ChoiceTexts texts, const juce::String& text)
{
    auto has = [&text](const char* part) { return velmora::fold::containsIgnoringAsciiCase(text, part); };
    switch (texts)
    {
    case ChoiceTexts::legatoMode:
        if (has("ad"))
            return 2;
        if (has("leg"))
            return 1;
        return 0;
    case ChoiceTexts::filterOrder:
        if (has("ser"))
            return 0;
        if (has("par"))
            return 1;
        if (has("noise") || has("hpf"))
            return 2;
        return 0;
    case ChoiceTexts::subFilterMode:
        if (has("hi"))
            return 0;
        if (has("band"))
            return 1;
        return 2;
    case ChoiceTexts::osc2Octave:
        if (has("2"))
            return 0;
        if (has("1"))
            return 1;
        return 2;
    case ChoiceTexts::subOctave:
        if (velmora::fold::equalsIgnoringAsciiCase(text, "-1"))
            return 0;
        if (has("link"))
            return 1;
        if (has("2"))
            return 2;
        return 0;
    case ChoiceTexts::none: break;
    }
    // A position typed as a number, read as every typed number is; anything else is the first.
    const auto read = platform::readTypedNumber(text.toStdString(), platform::TextUnit::none, false);
    if (!read.ok() || !std::isfinite(read.value))
        return 0;
    return static_cast<int>(std::clamp(std::trunc(read.value), -2147483648.0, 2147483647.0));
}

void addProcessorParameters(juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    for (const ProcessorParamRow& row : kProcessorParamRows)
    {
        const juce::ParameterID id { row.id, 1 };
        switch (row.kind)
        {
        case ProcessorParamKind::choice:
        {
            const ChoiceTexts texts = row.texts;
            auto attributes = juce::AudioParameterIntAttributes()
                                  .withStringFromValueFunction([texts](int v, int) { return choiceValueText(texts, v); })
                                  .withValueFromStringFunction(
                                      [texts](const juce::String& t) { return parseChoiceText(texts, t); });
            layout.add(std::make_unique<juce::AudioParameterInt>(id, row.name, 0, 2, static_cast<int>(row.defaultValue),
                                                                 attributes));
            break;
        }
        case ProcessorParamKind::toggle:
        {
            auto attributes = juce::AudioParameterBoolAttributes().withStringFromValueFunction(
                [](bool on, int) { return juce::String(on ? "On" : "Off"); });
            layout.add(std::make_unique<juce::AudioParameterBool>(id, row.name, row.defaultValue != 0.0f, attributes));
            break;
        }
        case ProcessorParamKind::number:
            layout.add(std::make_unique<ProcessorNumberParameter>(id, row.name, juce::NormalisableRange<float>(0.0f, 1.0f),
                                                                  row.defaultValue));
            break;
        }
    }
}

// ---------------------------------------------------------------- graph parameters

GraphFloatParameter::GraphFloatParameter(const FloatParamDescriptor& d)
    : juce::AudioParameterFloat(juce::ParameterID { d.id, 1 }, juce::String::fromUTF8(d.displayName.c_str()),
                                juce::NormalisableRange<float>(d.minimum, d.maximum), d.defaultValue),
      descriptor(d)
{
}

juce::String GraphFloatParameter::getText(float normalised, int maximumLength) const
{
    return runFormatter(descriptor.valueToText, convertFrom0to1(normalised), maximumLength);
}

float GraphFloatParameter::getValueForText(const juce::String& text) const
{
    const std::optional<double> parsed = runParser(descriptor.textToValue, text);
    const float current = convertTo0to1(get());
    const float read = parsed.has_value()
                           ? convertTo0to1(static_cast<float>(juce::jlimit(static_cast<double>(descriptor.minimum),
                                                                           static_cast<double>(descriptor.maximum), *parsed)))
                           : current;
    const auto textAt = [this](float v) { return getText(v, 1024); };
    if (textAt(read) == text)
        return read;
    if (textAt(current) == text)
        return current;
    // A display text cuts its number after its decimals, and the inverse curve in single
    // precision can land a hair outside the values that show it ("19.50 Hz" read back as a value
    // showing "19.49 Hz"): the nearest value that shows the text, a few display steps around.
    if (parsed.has_value())
    {
        // First the neighbouring floats (where a display step spans a few of them), then coarser.
        float up = read, down = read;
        for (int k = 1; k <= kNudges; ++k)
        {
            up = std::nextafter(up, 2.0f);
            down = std::nextafter(down, -1.0f);
            for (const float v : { up, down })
                if (v >= 0.0f && v <= 1.0f && textAt(v) == text)
                    return v;
        }
        for (int k = 1; k <= kNudges; ++k)
            for (const float v : { read + static_cast<float>(k) * kNudgeStep, read - static_cast<float>(k) * kNudgeStep })
                if (v >= 0.0f && v <= 1.0f && textAt(v) == text)
                    return v;
    }
    return valueShowing(text, kContinuousTextPoints, textAt).value_or(read);
}

GraphIntParameter::GraphIntParameter(const SteppedParamDescriptor& d)
    : juce::AudioParameterInt(juce::ParameterID { d.id, 1 }, juce::String::fromUTF8(d.displayName.c_str()),
                              limitAsInt(d.minimum), juce::jmax(limitAsInt(d.minimum), limitAsInt(d.maximum)),
                              clampedDefault(d.defaultValue, limitAsInt(d.minimum), limitAsInt(d.maximum))),
      descriptor(d)
{
}

juce::String GraphIntParameter::getText(float normalised, int maximumLength) const
{
    return runFormatter(descriptor.valueToText, juce::roundToInt(convertFrom0to1(normalised)), maximumLength);
}

float GraphIntParameter::getValueForText(const juce::String& text) const
{
    const juce::Range<int> steps = getRange();
    if (steps.getLength() < 4096)
        if (const std::optional<float> shown =
                valueShowing(text, steps.getLength() + 1, [this](float v) { return getText(v, 1024); }))
            return *shown;
    const std::optional<double> parsed = runParser(descriptor.textToValue, text);
    if (!parsed.has_value())
        return convertTo0to1(static_cast<float>(get()));
    const juce::Range<int> range = getRange();
    const double limited = juce::jlimit(static_cast<double>(range.getStart()), static_cast<double>(range.getEnd()),
                                        std::trunc(*parsed));
    return convertTo0to1(static_cast<float>(limited));
}

GraphBoolParameter::GraphBoolParameter(const ToggleParamDescriptor& d)
    : juce::AudioParameterBool(juce::ParameterID { d.id, 1 }, juce::String::fromUTF8(d.displayName.c_str()),
                               d.defaultOn),
      descriptor(d)
{
}

juce::String GraphBoolParameter::getText(float normalised, int maximumLength) const
{
    return runFormatter(descriptor.valueToText, normalised >= 0.5f ? 1 : 0, maximumLength);
}

float GraphBoolParameter::getValueForText(const juce::String& text) const
{
    if (const std::optional<float> shown = valueShowing(text, 2, [this](float v) { return getText(v, 1024); }))
        return *shown;
    const std::optional<double> parsed = runParser(descriptor.textToValue, text);
    if (!parsed.has_value())
        return get() ? 1.0f : 0.0f;
    return std::trunc(*parsed) != 0.0 ? 1.0f : 0.0f;
}

std::optional<double> typedValueBeforeLimits(const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    if (const auto* graph = dynamic_cast<const GraphFloatParameter*>(&parameter))
        return runParser(graph->descriptor.textToValue, text);
    if (dynamic_cast<const ProcessorNumberParameter*>(&parameter) != nullptr)
    {
        const auto read = platform::readTypedNumber(text.toStdString(), platform::TextUnit::none);
        if (read.ok() && std::isfinite(read.value))
            return read.value;
    }
    return std::nullopt;
}

juce::AudioProcessorValueTreeState::ParameterLayout
addGraphParameters(const std::vector<std::unique_ptr<ParamDescriptor>>& descriptors)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& d : descriptors)
    {
        if (d == nullptr)
            continue;
        switch (d->kind)
        {
        case ParamDescriptorKind::Float:
            layout.add(std::make_unique<GraphFloatParameter>(static_cast<const FloatParamDescriptor&>(*d)));
            break;
        case ParamDescriptorKind::Stepped:
            layout.add(std::make_unique<GraphIntParameter>(static_cast<const SteppedParamDescriptor&>(*d)));
            break;
        case ParamDescriptorKind::Toggle:
            layout.add(std::make_unique<GraphBoolParameter>(static_cast<const ToggleParamDescriptor&>(*d)));
            break;
        default:
            std::printf("addGraphParameters: descriptor %s has no host parameter kind\n", d->id.c_str());
            break;
        }
    }
    return layout;
}
} // namespace velmora
