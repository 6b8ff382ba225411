// Random preset names and their embedded word lists.

#include "presets/preset_resources.h"
#include "presets/random_preset_names.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace
{
// True for one token such as "Bass"; "SUV" fails on its second letter and an empty token fails at
// once. Later characters only have to be not upper case, so digits or hyphens pass.
bool isCapitalisedWord(const juce::String& word)
{
    if (word.isEmpty() || !juce::CharacterFunctions::isUpperCase(word[0]))
        return false;
    for (int i = 1; i < word.length(); ++i)
        if (juce::CharacterFunctions::isUpperCase(word[i]))
            return false;
    return true;
}
} // namespace

TEST(RandomNamesTest, WordListsHaveTheirForm)
{
    // Pairs the raw embedded bytes with the list parsed from them, so each can be checked against
    // the other.
    const std::pair<EmbeddedText, const juce::StringArray*> lists[] = {
        {embeddedAdjectives(), &adjectiveWords()},
        {embeddedNouns(), &nounWords()},
        {embeddedVerbs(), &verbWords()},
    };
    for (const auto& [text, words] : lists)
    {
        // The explicit size keeps an embedded NUL in the string, where a pointer alone would end
        // the copy at it.
        const std::string raw(text.data, static_cast<size_t>(text.size));
        // ASCII, CR LF between lines, none after the last.
        EXPECT_EQ(raw.find_first_of(std::string("\0", 1)), std::string::npos);
        // As a signed char, a byte from 0x80 up would be negative and pass the comparison.
        for (unsigned char c : raw)
            EXPECT_LT(c, 0x80);
        EXPECT_NE(raw.back(), '\n');
        size_t lineFeeds = 0;
        for (size_t i = 0; i < raw.size(); ++i)
            if (raw[i] == '\n')
            {
                ++lineFeeds;
                EXPECT_EQ(raw[i - 1], '\r');
            }

        // Line feeds only separate words, so two of them mean three words.
        EXPECT_EQ(static_cast<size_t>(words->size()), lineFeeds + 1);
        EXPECT_GE(words->size(), 300);
        EXPECT_LE(words->size(), 3000);
        for (int i = 0; i < words->size(); ++i)
        {
            const juce::String& w = (*words)[i];
            EXPECT_TRUE(w.isNotEmpty());
            EXPECT_EQ(w, w.toLowerCase());
            if (i > 0)
            {
                // Equal neighbours pass, so this checks the order but not that words are unique.
                EXPECT_LE((*words)[i - 1].compareIgnoreCase(w), 0) << w;
            }
        }
    }
}

TEST(RandomNamesTest, Capitalisation)
{
    EXPECT_EQ(capitaliseWord(""), "");
    EXPECT_EQ(capitaliseWord("bass"), "Bass");
    EXPECT_EQ(capitaliseWord("dump truck"), "Dump truck");
    // Letters after the first are lowered, not kept.
    EXPECT_EQ(capitaliseWord("SUV"), "Suv");
    EXPECT_EQ(capitaliseWord("x"), "X");
}

TEST(RandomNamesTest, FixedSeedGivesAFixedName)
{
    for (juce::int64 seed : {0, 1, 42, 123456789})
    {
        juce::Random a(seed), b(seed);
        const juce::String first = randomPresetName(a);
        EXPECT_EQ(first, randomPresetName(b));

        // The name is made of the four draws, in order: adjective, noun, verb, pattern.
        juce::Random c(seed);
        // Each draw has its own statement, since operands within one expression have no fixed
        // evaluation order.
        const juce::String adjective = capitaliseWord(adjectiveWords()[c.nextInt(adjectiveWords().size())]);
        const juce::String noun = capitaliseWord(nounWords()[c.nextInt(nounWords().size())]);
        const juce::String verb = capitaliseWord(verbWords()[c.nextInt(verbWords().size())]);
        const juce::String expected[] = {adjective + " " + noun, noun + " " + verb,
                                         adjective + " " + noun + " " + verb};
        EXPECT_EQ(first, expected[c.nextInt(3)]);
        // Every call draws exactly four numbers.
        EXPECT_EQ(a.nextInt(), c.nextInt());
    }
}

TEST(RandomNamesTest, NamesHaveTwoOrThreeCapitalisedWords)
{
    juce::Random random(7);
    // Indexed by word count; the assertion below keeps the index at 2 or 3.
    int patterns[4] = {};
    for (int i = 0; i < 300; ++i)
    {
        juce::StringArray words;
        words.addTokens(randomPresetName(random), " ", "");
        ASSERT_TRUE(words.size() == 2 || words.size() == 3) << words.joinIntoString(" ");
        ++patterns[words.size()];
        for (const auto& w : words)
            EXPECT_TRUE(isCapitalisedWord(w)) << w;
    }
    EXPECT_GT(patterns[2], 0);
    EXPECT_GT(patterns[3], 0);
}
