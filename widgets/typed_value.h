#pragma once
// What a value box's typed text means, read by the product's one typed-number reader with the
// box's unit ("120,5 bpm", "99٫9", "440 Hz"). A text the reader refuses has no value and a reason
// for the user; the box keeps its value and says why, never silently.

#include "platform/number_text.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <optional>

namespace velmora
{
struct TypedValue
{
    std::optional<double> value;
    juce::String refusal; // when there is no value: the sentence that tells the user why
};

// `quoted` is the text the refusal names, when the box read only a part of what was typed.
inline TypedValue readTypedValue(const juce::String& text, platform::TextUnit unit, const juce::String& quoted = {})
{
    const platform::TypedNumber typed = platform::readTypedNumber(text.toStdString(), unit, false);
    const double value = typed.value * std::pow(10.0, typed.powerOfTen);
    if (typed.ok() && std::isfinite(value))
        return { value, {} };
    const juce::String why = typed.ok() ? juce::String("it is no finite number")
                                        : juce::String(platform::describe(typed.problem));
    return { std::nullopt, "\"" + (quoted.isEmpty() ? text.trim() : quoted) + "\" cannot be read: " + why + "." };
}
} // namespace velmora
