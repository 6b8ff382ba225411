#include "processor/parameter_layout.h"

#include "common/string_fold.h"
#include "platform/number_text.h"
#include "platform/text_fold.h"
#include "processor/wrapper_hooks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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
// A text shown at some value that the descriptor's parser does not read (a division name while a
// rate is synced, "Noise"): looked up among the texts the parameter shows, `points` values over
// the range; `textAt` gives the text of a normalised value.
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

// Enough points that every division name of a synced rate is met (21 over the range).
constexpr int kContinuousTextPoints = 1001;

// Normalised values between 0 and 1 by their bits: for floats that are not negative the order of
// the bits is the order of the values, so a search over them reaches 1e-30 as surely as 0.5.
uint32_t bitsOf(float v) { return std::bit_cast<uint32_t>(v); }
float valueOf(uint32_t bits) { return std::bit_cast<float>(bits); }

// The values whose display texts read as the number `target`: the number a display text shows
// is cut after its decimals, and the inverse curve in single precision can land a hair outside
// the values that show it ("40.01 Hz" read as a value showing "40.00 Hz", near a square root's
// steep start). What the parameter's texts read as (`keyAt`: the descriptor's parse of the text
// at a value) moves one way over the range, so those values form one stretch, whose ends are
// found by bisection; nothing when no text reads as `target` or a text on the way reads as
// nothing.
struct Stretch
{
    float first, last;
    bool holds(float v) const { return first <= v && v <= last; }
};

template <typename KeyAt>
std::optional<Stretch> valuesReadingAs(double target, KeyAt&& keyAt)
{
    const std::optional<double> atZero = keyAt(0.0f), atOne = keyAt(1.0f);
    if (!atZero || !atOne || *atZero == *atOne)
        return std::nullopt;
    const double direction = *atOne > *atZero ? 1.0 : -1.0;
    // The first value whose key lies past `target` (or reaches it, with `reach`), or nothing when a
    // text on the way reads as nothing.
    const auto firstPast = [&](bool reach) -> std::optional<uint32_t> {
        uint32_t low = 0, high = bitsOf(1.0f) + 1; // the answer lies in [low, high]; high: none
        while (low < high)
        {
            const uint32_t middle = low + (high - low) / 2;
            const std::optional<double> key = keyAt(valueOf(middle));
            if (!key)
                return std::nullopt;
            const double along = (*key - target) * direction;
            if (reach ? along >= 0.0 : along > 0.0)
                high = middle;
            else
                low = middle + 1;
        }
        return low;
    };
    const std::optional<uint32_t> first = firstPast(true), past = firstPast(false);
    if (!first || !past || *first >= *past)
        return std::nullopt;
    return Stretch { valueOf(*first), valueOf(*past - 1) };
}

std::string trimmedBlanks(const juce::String& text);

// A text as a number spelt one way: letters before the number in small letters, the number
// (other scripts' digits, a decimal comma and trailing zeros aside) and what follows it in small
// letters without blanks; "L0%", " l0.0 % " and "L\u0660%" are one. Nothing for a text without a
// number.
std::optional<std::string> spellingOf(const juce::String& text)
{
    const std::string all = trimmedBlanks(text);
    size_t start = 0;
    while (start < all.size() && ((all[start] >= 'A' && all[start] <= 'Z') || (all[start] >= 'a' && all[start] <= 'z')))
        ++start;
    using Problem = platform::TypedNumber::Problem;
    const platform::TypedNumber number =
        platform::readTypedNumber(std::string_view(all).substr(start), platform::TextUnit::none, false);
    if (number.problem != Problem::none && number.problem != Problem::trailingText)
        return std::nullopt;
    std::string spelt =
        platform::asciiLower(all.substr(0, start)) + "|" + platform::generalText(number.value, 17) + "|";
    for (const char c : number.tail)
        if (c != ' ')
            spelt += platform::asciiLower(c);
    return spelt;
}

// The quantity a text shows in `unit` with its prefix applied ("12.34ms" is 0.01234 seconds),
// read in double precision; nothing when the text is not a number in that unit.
std::optional<double> quantityIn(const juce::String& text, platform::TextUnit unit)
{
    const platform::TypedNumber typed = platform::readTypedNumber(text.toStdString(), unit, false);
    if (!typed.ok())
        return std::nullopt;
    return typed.value * (typed.powerOfTen == 3 ? 1e3 : typed.powerOfTen == -3 ? 1e-3 : 1.0);
}

// Where a display is finer than the normalised value's floats can tell apart (a cutoff near
// 20 kHz shows hundredths of a hertz, about one float of its range apart), neighbouring texts
// read as one: a stretch then shows more than one number. A short one is walked whole, and of
// the texts it shows, the one whose quantity lies nearest the typed one is taken (from the middle
// of the values that show it, where the value keeps it: `keeps`).
template <typename TextAt, typename Keeps>
std::optional<float> nearestShownNumber(const Stretch& stretch, const juce::String& typed, TextAt&& textAt,
                                        Keeps&& keeps)
{
    constexpr uint32_t kLongestWalked = 4096;
    const uint32_t first = bitsOf(stretch.first), last = bitsOf(stretch.last);
    if (last - first >= kLongestWalked)
        return std::nullopt;
    // The unit the display shows its number in, tried on its first text.
    const juce::String firstText = textAt(stretch.first);
    using Unit = platform::TextUnit;
    std::optional<Unit> unit;
    for (const Unit u : { Unit::hertz, Unit::seconds, Unit::decibels, Unit::ratio, Unit::percent, Unit::none })
        if (quantityIn(firstText, u))
        {
            unit = u;
            break;
        }
    const std::optional<double> wanted = unit ? quantityIn(typed, *unit) : std::nullopt;
    if (!wanted)
        return std::nullopt;
    struct Shown
    {
        uint32_t from, to;
        double distance;
    };
    std::vector<Shown> texts;
    juce::String previous;
    for (uint32_t bits = first; bits <= last; ++bits)
    {
        const juce::String text = textAt(valueOf(bits));
        if (!texts.empty() && text == previous)
        {
            texts.back().to = bits;
            continue;
        }
        const std::optional<double> quantity = quantityIn(text, *unit);
        texts.push_back({ bits, bits, quantity ? std::fabs(*quantity - *wanted) : HUGE_VAL });
        previous = text;
    }
    std::stable_sort(texts.begin(), texts.end(),
                     [](const Shown& a, const Shown& b) { return a.distance < b.distance; });
    for (const Shown& shown : texts)
        for (const uint32_t bits : { shown.from + (shown.to - shown.from) / 2, shown.from, shown.to })
            if (keeps(valueOf(bits)))
                return valueOf(bits);
    return std::nullopt;
}

// ---- the one rule for switch texts

// White space and the no-break spaces around a typed text.
bool isBlank(char32_t c) { return platform::isWhiteSpace(c) || c == 0xA0 || c == 0x2007 || c == 0x202F; }

std::string trimmedBlanks(const juce::String& text)
{
    const std::string_view all = velmora::fold::utf8(text);
    std::optional<size_t> begin;
    size_t end = 0;
    for (size_t at = 0; at < all.size();)
    {
        const size_t start = at;
        if (!isBlank(platform::nextCodePoint(all, at)))
        {
            if (!begin)
                begin = start;
            end = at;
        }
    }
    return begin ? std::string(all.substr(*begin, end - *begin)) : std::string();
}

bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view start)
{
    return start.size() <= text.size() && platform::equalsIgnoringAsciiCase(text.substr(0, start.size()), start);
}

using KeywordReader = std::function<std::optional<int>(const std::string&)>;

// The plain value a typed text names among `values` (each with the text it shows), by the rule
// in the header.
std::optional<int> namedValue(const std::vector<std::pair<int, std::string>>& values, const KeywordReader& keyword,
                              const juce::String& typed)
{
    const std::string text = trimmedBlanks(typed);
    if (text.empty())
        return std::nullopt;
    for (const auto& [value, shown] : values)
        if (platform::equalsIgnoringAsciiCase(shown, text))
            return value;
    // A number names a value only as one of its texts ("+2", "-1"): "5" for a wave that counts
    // from 1 could as well mean its fifth as the position 5.
    if (keyword && platform::readTypedNumber(text, platform::TextUnit::none).problem == platform::TypedNumber::Problem::noNumber)
        if (const std::optional<int> k = keyword(text))
            for (const auto& entry : values)
                if (entry.first == *k)
                    return *k;
    std::optional<int> started;
    for (const auto& [value, shown] : values)
        if (startsWithIgnoringAsciiCase(shown, text))
        {
            if (started)
                return std::nullopt;
            started = value;
        }
    return started;
}

// Each value of a switch with the text it shows.
std::vector<std::pair<int, std::string>> shownValues(const juce::RangedAudioParameter& parameter)
{
    std::vector<std::pair<int, std::string>> values;
    const juce::NormalisableRange<float>& range = parameter.getNormalisableRange();
    for (int v = static_cast<int>(std::ceil(range.start)); v <= static_cast<int>(std::floor(range.end)); ++v)
        values.emplace_back(v, parameter.getText(range.convertTo0to1(static_cast<float>(v)), 1024).toStdString());
    return values;
}

// The parameter's normalised value now (which the framework's integer and boolean parameters
// keep private).
float currentValue(const juce::AudioProcessorParameter& parameter) { return parameter.getValue(); }

float normalisedOf(const juce::RangedAudioParameter& parameter, int value)
{
    return parameter.getNormalisableRange().convertTo0to1(static_cast<float>(value));
}

// A processor choice: its texts, its keywords, and a text that names none of its values keeps
// the current one. It tells the host its three positions, as the graph's stepped parameters do.
class ProcessorChoiceParameter final : public juce::AudioParameterInt
{
public:
    bool isDiscrete() const override { return true; }

    ProcessorChoiceParameter(const juce::ParameterID& id, const juce::String& name, int defaultValue, ChoiceTexts texts_)
        : juce::AudioParameterInt(id, name, 0, 2, defaultValue,
                                  juce::AudioParameterIntAttributes().withStringFromValueFunction(
                                      [texts_](int v, int) { return choiceValueText(texts_, v); })),
          texts(texts_)
    {
    }
    const ChoiceTexts texts;

private:
    float getValueForText(const juce::String& text) const override
    {
        return switchValueForText(*this, text).value_or(currentValue(*this));
    }
};

// A processor switch, "On" / "Off".
class ProcessorToggleParameter final : public juce::AudioParameterBool
{
public:
    ProcessorToggleParameter(const juce::ParameterID& id, const juce::String& name, bool defaultValue)
        : juce::AudioParameterBool(id, name, defaultValue,
                                   juce::AudioParameterBoolAttributes().withStringFromValueFunction(
                                       [](bool on, int) { return juce::String(on ? "On" : "Off"); }))
    {
    }

private:
    float getValueForText(const juce::String& text) const override
    {
        return switchValueForText(*this, text).value_or(currentValue(*this));
    }
};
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

std::optional<int> choiceKeyword(ChoiceTexts texts, const juce::String& text)
{
    const auto is = [&text](const char* word) { return velmora::fold::equalsIgnoringAsciiCase(text, word); };
    switch (texts)
    {
    case ChoiceTexts::filterOrder:
        if (is("noise"))
            return 2;
        break;
    case ChoiceTexts::subOctave:
        if (is("link") || is("linked"))
            return 1;
        break;
    default: break;
    }
    return std::nullopt;
}

bool takesSwitchTexts(const juce::RangedAudioParameter& parameter)
{
    return dynamic_cast<const GraphIntParameter*>(&parameter) != nullptr
           || dynamic_cast<const GraphBoolParameter*>(&parameter) != nullptr
           || dynamic_cast<const ProcessorChoiceParameter*>(&parameter) != nullptr
           || dynamic_cast<const ProcessorToggleParameter*>(&parameter) != nullptr;
}

bool isHostList(const juce::AudioProcessorParameter& parameter) noexcept
{
    if (!parameter.isDiscrete() || parameter.getNumSteps() < 2)
        return false;
    if (dynamic_cast<const juce::AudioParameterChoice*>(&parameter) != nullptr)
        return true;
    // Every switch, choice and stepped parameter of ours shows a name at each position.
    const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*>(&parameter);
    return ranged != nullptr && takesSwitchTexts(*ranged);
}

std::optional<float> switchValueForText(const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    KeywordReader keyword;
    if (const auto* stepped = dynamic_cast<const GraphIntParameter*>(&parameter))
        keyword = stepped->descriptor.textToValue;
    else if (const auto* toggle = dynamic_cast<const GraphBoolParameter*>(&parameter))
        keyword = [toggle](const std::string& t) -> std::optional<int> {
            const std::optional<double> read = runParser(toggle->descriptor.textToValue, juce::String::fromUTF8(t.c_str()));
            if (!read)
                return std::nullopt;
            return *read != 0.0 ? 1 : 0;
        };
    else if (const auto* choice = dynamic_cast<const ProcessorChoiceParameter*>(&parameter))
        keyword = [texts = choice->texts](const std::string& t) { return choiceKeyword(texts, juce::String::fromUTF8(t.c_str())); };
    else if (dynamic_cast<const ProcessorToggleParameter*>(&parameter) == nullptr)
        return std::nullopt;
    // A keyword reader that throws names nothing.
    const KeywordReader guarded = [&keyword](const std::string& t) -> std::optional<int> {
        try
        {
            return keyword ? keyword(t) : std::nullopt;
        }
        catch (...)
        {
            return std::nullopt;
        }
    };
    if (const std::optional<int> value = namedValue(shownValues(parameter), guarded, text))
        return normalisedOf(parameter, *value);
    return std::nullopt;
}

void addProcessorParameters(juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    for (const ProcessorParamRow& row : kProcessorParamRows)
    {
        const juce::ParameterID id { row.id, 1 };
        switch (row.kind)
        {
        case ProcessorParamKind::choice:
            layout.add(std::make_unique<ProcessorChoiceParameter>(id, row.name, static_cast<int>(row.defaultValue),
                                                                  row.texts));
            break;
        case ProcessorParamKind::toggle:
            layout.add(std::make_unique<ProcessorToggleParameter>(id, row.name, row.defaultValue != 0.0f));
            break;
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

bool GraphFloatParameter::keepsText(float normalised) const
{
    // What the parameter holds is its plain value: a normalised value must come back from it
    // showing the same text, or a host's field and a saved song would show the neighbour.
    return getText(convertTo0to1(convertFrom0to1(normalised)), 1024) == getText(normalised, 1024);
}

float GraphFloatParameter::getValueForText(const juce::String& text) const
{
    const float current = convertTo0to1(get());
    const auto textAt = [this](float v) { return getText(v, 1024); };
    const std::optional<double> parsed = runParser(descriptor.textToValue, text);
    if (!parsed.has_value())
    {
        if (textAt(current) == text)
            return current;
        return valueShowing(text, kContinuousTextPoints, textAt).value_or(current);
    }
    // Outside the range: limited to it, as every number out of range is.
    const float read = convertTo0to1(static_cast<float>(
        juce::jlimit(static_cast<double>(descriptor.minimum), static_cast<double>(descriptor.maximum), *parsed)));
    if (textAt(read) == text && keepsText(read))
        return read;
    // A typed number lands on a value that shows that number whenever one does, however it was
    // spelt ("1000", "1000.00 hz", "1000,000 Hz" all show "1000.00 Hz"): one of the values whose
    // texts read as what the typed text reads as. Among them, one that shows the very text typed
    // (the share formats show more than their number), else that text spelt another way, else,
    // where they show several numbers, the nearest, else any that keeps its text.
    const auto keyAt = [this, &textAt](float v) { return runParser(descriptor.textToValue, textAt(v)); };
    if (const std::optional<Stretch> shown = valuesReadingAs(*parsed, keyAt))
    {
        const float middle = shown->first + (shown->last - shown->first) * 0.5f;
        const float bitsMiddle = valueOf(bitsOf(shown->first) + (bitsOf(shown->last) - bitsOf(shown->first)) / 2);
        // In one order throughout, so that every spelling of a text lands on one value: the value
        // read, else the nearest to it (the inverse curve lands a hair outside), else the middle.
        const bool readBelow = read < shown->first;
        const float candidates[] = { read, readBelow ? shown->first : shown->last, middle, bitsMiddle,
                                     readBelow ? shown->last : shown->first };
        const auto firstWhere = [&](auto&& holds) -> std::optional<float> {
            for (const float v : candidates)
                if (shown->holds(v) && keyAt(v) == parsed && holds(v) && keepsText(v))
                    return v;
            return std::nullopt;
        };
        if (const std::optional<float> same = firstWhere([&](float v) { return textAt(v) == text; }))
            return *same;
        // One of them spelt another way ("l0.0%" for "L0%" beside "Center", both reading as the
        // middle).
        if (const std::optional<std::string> spelt = spellingOf(text))
            if (const std::optional<float> same = firstWhere([&](float v) { return spellingOf(textAt(v)) == spelt; }))
                return *same;
        if (textAt(shown->first) != textAt(shown->last))
            if (const std::optional<float> nearest = nearestShownNumber(*shown, text, textAt,
                                                                        [this](float v) { return keepsText(v); }))
                return *nearest;
        if (const std::optional<float> any = firstWhere([](float) { return true; }))
            return *any;
    }
    if (textAt(current) == text)
        return current;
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
    return switchValueForText(*this, text).value_or(currentValue(*this));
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
    return switchValueForText(*this, text).value_or(currentValue(*this));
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
