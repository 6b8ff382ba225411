/*
 * Builds a proposed preset name from three embedded word lists. Each list is split into lines on
 * first use and kept for the life of the program, so later calls only index into it.
 * randomPresetName draws from all three lists, capitalises the words and lets a last draw choose
 * which to join.
 */
#include "presets/random_preset_names.h"

#include "presets/preset_resources.h"
#include "common/string_fold.h"

namespace velmora
{
namespace
{
juce::StringArray linesOf(const EmbeddedText& text)
{
    return juce::StringArray::fromLines(juce::String::fromUTF8(text.data, text.size));
}
} // namespace

const juce::StringArray& adjectiveWords()
{
    static const juce::StringArray words = linesOf(embeddedAdjectives());
    return words;
}

const juce::StringArray& nounWords()
{
    static const juce::StringArray words = linesOf(embeddedNouns());
    return words;
}

const juce::StringArray& verbWords()
{
    static const juce::StringArray words = linesOf(embeddedVerbs());
    return words;
}

juce::String capitaliseWord(const juce::String& word)
{
    if (word.isEmpty())
        return {};
    // The words are ASCII: their case must not follow the user's locale ("ice" is never "Ice"
    // with a dotted capital).
    const juce::String lower = fold::asciiLower(word);
    // Lowering the whole word first makes mixed case come out alike: "iCE" becomes "ice", then
    // "Ice".
    return fold::asciiUpper(lower.substring(0, 1)) + lower.substring(1);
}

juce::String randomPresetName(juce::Random& random)
{
    const auto& adjectives = adjectiveWords();
    const auto& nouns = nounWords();
    const auto& verbs = verbWords();

    // All three words are drawn even if the pattern drops one, so every name advances the
    // generator equally.
    const juce::String adjective = capitaliseWord(adjectives[random.nextInt(adjectives.size())]);
    const juce::String noun = capitaliseWord(nouns[random.nextInt(nouns.size())]);
    const juce::String verb = capitaliseWord(verbs[random.nextInt(verbs.size())]);
    switch (random.nextInt(3))
    {
        case 0: return adjective + " " + noun;
        case 1: return noun + " " + verb;
        default: return adjective + " " + noun + " " + verb;
    }
}
} // namespace velmora
