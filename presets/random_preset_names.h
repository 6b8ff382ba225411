#pragma once
// Two- or three-word names proposed for presets that have none yet.

#include <juce_core/juce_core.h>

namespace velmora
{
// The embedded word lists: common lower-case English words, sorted ignoring case.
const juce::StringArray& adjectiveWords();
const juce::StringArray& nounWords();
const juce::StringArray& verbWords();

// Empty stays empty; otherwise the word in lower case with its first character in upper case.
juce::String capitaliseWord(const juce::String& word);

// Draws four numbers, always all four in this order: adjective, noun, verb, pattern; the
// pattern picks "Adjective Noun", "Noun Verb" or "Adjective Noun Verb".
juce::String randomPresetName(juce::Random& random);
} // namespace velmora
