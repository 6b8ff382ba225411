// Characters as a reader sees them: letters with their marks, Hangul jamo, emoji sequences and
// flags count as one, and Unicode's own conformance file agrees with every boundary.

#include "platform/graphemes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace velmora
{
namespace
{
// The boundaries of a text, as code-point offsets after each character.
std::vector<size_t> boundariesOf(std::u32string_view text)
{
    std::vector<size_t> ends;
    // The assignment inside the call both records the end and moves on from it. The loop ends only
    // if each boundary lies beyond the offset it was asked from.
    for (size_t at = 0; at < text.size();)
        ends.push_back(at = platform::nextCharacterBoundary(text, at));
    return ends;
}

TEST(Graphemes, EachShapeOfCharacterCountsAsOne)
{
    struct Row
    {
        const char* what;
        std::u32string text;
        size_t characters;
    };
    // Regional indicators pair up from the left, so three make one flag and one left over, 2 in
    // all. A line break or tab takes no mark: a, tab and mark count 3. In the CR LF row the
    // characters are a, CR LF, b, LF, CR and c, which makes 6.
    const Row rows[] = {
        { "plain letters", U"Deep Sub", 8 },
        { "x and y with a circumflex and a tilde below", U"x\u0302y\u0330", 2 },
        { "Hebrew letters with vowel points", U"\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD", 4 },
        { "Arabic with its short vowels", U"\u0645\u064F\u0648\u0633\u0650\u064A\u0642\u064E\u0649", 6 },
        { "Devanagari with a vowel sign (a spacing mark)", U"\u0915\u093F\u0924\u093E\u092C", 3 },
        { "Hangul as leading, vowel and trailing jamo", U"\u1112\u1161\u11AB\u1100\u1173\u11AF", 2 },
        { "Hangul syllable with a trailing jamo", U"\uD55C\u11AB", 1 },
        { "emoji with a skin tone", U"\U0001F44D\U0001F3FD", 1 },
        { "family joined by zero-width joiners", U"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1 },
        { "two flags", U"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 2 },
        { "three regional indicators", U"\U0001F1E9\U0001F1EA\U0001F1EB", 2 },
        { "keycap", U"1\uFE0F\u20E3", 1 },
        { "CR LF is one, CR and LF apart are two", U"a\r\nb\n\rc", 6 },
        { "a tab and a mark after it", U"a\t\u0301", 3 },
        { "a mark with no letter", U"\u0301a", 2 },
        { "nothing", U"", 0 },
    };
    for (const Row& r : rows)
        EXPECT_EQ(platform::countCharacters(r.text), r.characters) << r.what;

    // Thirty-two pointed Hebrew letters are thirty-two characters, whatever their code points.
    std::u32string pointed;
    // Indices 0, 3, up to 30 add a letter with two marks, 11 times three code points; the other 21
    // add one. That makes 54 code points for 32 characters.
    for (int i = 0; i < 32; ++i)
        pointed += i % 3 == 0 ? U"\u05D1\u05BC\u05B8" : U"\u05E9";
    EXPECT_EQ(platform::countCharacters(pointed), 32u);
    // Offsets count code points: x and its mark end at 2, y and its mark at 4, which is also the
    // length of the text.
    EXPECT_EQ(boundariesOf(U"x\u0302y\u0330"), (std::vector<size_t>{ 2, 4 }));
}

// Unicode's GraphemeBreakTest.txt: each line a text with its boundaries marked ÷ and joins ×.
TEST(Graphemes, AgreesWithUnicodesConformanceFile)
{
    const char* path = "/usr/share/unicode/auxiliary/GraphemeBreakTest.txt";
    if (::access(path, R_OK) != 0)
        GTEST_SKIP() << path << " is not installed (Debian's unicode-data)";
    std::ifstream file(path);
    int lines = 0, wrong = 0;
    for (std::string line; std::getline(file, line);)
    {
        // Drops the trailing comment. Without a '#', find gives npos and substr keeps the whole
        // line.
        line = line.substr(0, line.find('#'));
        // Lines that held only a comment or blanks are not cases and must not raise the count
        // checked at the end.
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        std::u32string text;
        std::vector<size_t> expected;
        std::istringstream in(line);
        for (std::string token; in >> token;)
        {
            // Compared as UTF-8 bytes, the encoding of the data file. The tokens ÷ 0020 × 0308 ÷
            // give a text of two code points and the expected ends { 2 }.
            if (token == "\xC3\xB7") // ÷
            {
                // The mark that opens a line stands before any code point, and boundariesOf never
                // reports offset 0, so it is left out.
                if (!text.empty())
                    expected.push_back(text.size());
            }
            else if (token != "\xC3\x97") // ×
                text += static_cast<char32_t>(std::stoul(token, nullptr, 16));
        }
        ++lines;
        // The order matters: the count rises only on a mismatch, and it goes on counting after the
        // first five have been printed.
        if (boundariesOf(text) != expected && ++wrong <= 5)
            ADD_FAILURE() << "boundaries differ in: " << line;
    }
    // A file that is empty or cut short would show no mismatch and pass, so a minimum number of
    // cases is required.
    EXPECT_GT(lines, 500);
    EXPECT_EQ(wrong, 0);
}
} // namespace
} // namespace velmora
