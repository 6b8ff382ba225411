#pragma once
// Limits every JSON text from outside (the notifications cache, the service's answers) passes
// before the framework's parser sees it, the counterpart of the XML gate: the parser recurses once
// per level of nesting, and adding a member to an object searches the members already there, so
// depth and counts are judged first by one scan without parsing.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

namespace velmora::json
{
// Our documents nest four deep.
inline constexpr int kMaxDepth = 32;
inline constexpr size_t kMaxDocumentBytes = 1024 * 1024;
// Values of all kinds in one document, and members of one object (the cache keeps one member per
// notification; a few hundred in a lifetime).
inline constexpr int kMaxValues = 65536;
inline constexpr int kMaxMembersPerObject = 4096;
// Numbers: the framework's parser gathers a number's digits before its point in a 64-bit integer
// and its exponent in an int, without a check, so both are bounded first. Our documents hold
// counts, times in milliseconds and version numbers.
inline constexpr int kMaxNumberIntegerDigits = 18;
inline constexpr int kMaxNumberExponentDigits = 4;

// Why the text is beyond the bounds above (a number beyond its bounds included), or empty when
// it is within them.
juce::String documentShapeProblem(const juce::String& text);

// juce::JSON::parse for outside input: nothing (with the reason in `problem`) when the text is
// beyond the bounds or is not JSON.
std::optional<juce::var> parseWithinLimits(const juce::String& text, juce::String& problem);
} // namespace velmora::json
