#pragma once
// Texts in any script for the tests of names: written as their UTF-8 bytes or as code points, so
// that a test shows exactly which characters it feeds, whatever an editor makes of them.

#include <juce_core/juce_core.h>

#include <initializer_list>

namespace velmora::test
{
inline juce::String utf8(const char* text)
{
    return juce::String(juce::CharPointer_UTF8(text));
}

// The text `times` times over: names of a given length in characters of any script.
inline juce::String repeated(const juce::String& unit, int times)
{
    juce::String text;
    for (int i = 0; i < times; ++i)
        text << unit;
    return text;
}

inline juce::String codePoints(std::initializer_list<juce::juce_wchar> characters)
{
    juce::String text;
    for (auto c : characters)
        text += juce::String::charToString(c);
    return text;
}
} // namespace velmora::test
