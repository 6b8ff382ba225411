// The product's one case fold and natural order: the same answers under every locale a host may
// set, Turkish and German included.

#include "platform/text_fold.h"
#include "support/comma_locale.h"
#include "support/host_locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace velmora
{
namespace
{
struct FoldCase
{
    const char* a;
    const char* b;
    bool equal;     // as whole texts, under the simple case folding
    bool asciiEqual; // as keyword texts, folding A-Z only
};

// i/I and the Turkish dotless and dotted letters, German sharp s, other scripts, plain ASCII.
const FoldCase kFoldCases[] = {
    { "init", "INIT", true, true },
    { "Init", "iNiT", true, true },
    { "SINE", "sine", true, true },
    { "HIPASS", "Hipass", true, true },
    { "\xC4\xB1nit", "init", false, false },         // ı: a letter of its own
    { "\xC4\xB1nit", "INIT", false, false },
    { "\xC4\xB0NIT", "init", false, false },         // İ: a letter of its own
    { "\xC4\xB0NIT", "\xC4\xB0nit", true, true },
    { "stra\xC3\x9F" "e", "STRASSE", false, false }, // ß is not SS in a one-to-one folding
    { "stra\xC3\x9F" "e", "STRA\xE1\xBA\x9E" "E", true, false }, // capital sharp s
    { "\xC3\x84rger", "\xC3\xA4RGER", true, false },  // Ä, ä
    { "\xCE\xA3\xCE\xB9\xCE\xB3\xCE\xBC\xCE\xB1", "\xCF\x83\xCE\xB9\xCE\xB3\xCE\xBC\xCE\xB1", true, false }, // Σίγμα
    { "\xD0\x96\xD1\x83\xD0\xBA", "\xD0\xB6\xD0\xA3\xD0\x9A", true, false },                           // Жук
    { "Sub Bass", "Sub  Bass", false, false },
    { "\xFF\xFE", "\xFF\xFE", true, true }, // bytes that are no UTF-8 compare as themselves
    { "\xFF", "\xFE", false, false },
    { "", "", true, true },
};

void expectFoldTable()
{
    for (const FoldCase& c : kFoldCases)
    {
        EXPECT_EQ(platform::equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(platform::equalsIgnoringCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
        EXPECT_EQ(platform::equalsIgnoringAsciiCase(c.a, c.b), c.asciiEqual) << c.a << " / " << c.b;
    }
}

struct ContainsCase
{
    const char* text;
    const char* part;
    bool found;
};

const ContainsCase kContainsCases[] = {
    { "Init", "init", true },
    { "INIT Sub", "init", true },
    { "Sine Bass", "SINE", true },
    { "Sub Sine", "sine", true },
    { "Sub Bass 2", "bass", true },
    { "BASSLINE", "bass", true },
    { "Sine", "sin\xC4\xB1", false },
    { "Stra\xC3\x9F" "enbass", "STRA\xE1\xBA\x9E", true },
    { "Sine", "Sines", false },
    { "Sine", "", true },
    { "", "a", false },
    { "a\xFF" "b", "\xFF", true },
};

void expectContainsTable()
{
    for (const ContainsCase& c : kContainsCases)
        EXPECT_EQ(platform::containsIgnoringCase(c.text, c.part), c.found) << c.text << " / " << c.part;
    EXPECT_TRUE(platform::containsIgnoringAsciiCase("HIPASS", "hi"));
    EXPECT_TRUE(platform::containsIgnoringAsciiCase("Lowpass", "PASS"));
    EXPECT_FALSE(platform::containsIgnoringAsciiCase("H\xC4\xB0PASS", "hi"));
}

// Names in the order the natural comparison ignoring case gives, each strictly before the next.
const std::vector<std::string> kNaturalOrderIgnoringCase = {
    "",
    "#1 Bass",
    "Acid 2",
    "acid 10",
    "Bass",
    "bass 2",
    "Bass 10",
    "Init",
    "iron",
    "Jazz",
    "Zeta",
    "\xC3\x89" "clair",       // É: a letter, after the ASCII letters by its code point
    "\xC4\xB0stanbul",         // İ
    "\xC4\xB1rmak",            // ı
    "\xD0\x96\xD1\x83\xD0\xBA", // Жук
};

std::vector<std::string> sortedNaturally(std::vector<std::string> names, bool ignoreCase)
{
    std::sort(names.begin(), names.end(), [ignoreCase](const std::string& a, const std::string& b) {
        return platform::compareNatural(a, b, ignoreCase) < 0;
    });
    return names;
}

void expectNaturalOrder()
{
    for (size_t i = 0; i + 1 < kNaturalOrderIgnoringCase.size(); ++i)
    {
        const std::string& a = kNaturalOrderIgnoringCase[i];
        const std::string& b = kNaturalOrderIgnoringCase[i + 1];
        EXPECT_LT(platform::compareNatural(a, b, true), 0) << a << " before " << b;
        EXPECT_GT(platform::compareNatural(b, a, true), 0) << b << " after " << a;
    }
    std::vector<std::string> reversed(kNaturalOrderIgnoringCase.rbegin(), kNaturalOrderIgnoringCase.rend());
    EXPECT_EQ(sortedNaturally(reversed, true), kNaturalOrderIgnoringCase);

    EXPECT_EQ(platform::compareNatural("INIT", "init", true), 0);
    EXPECT_LT(platform::compareNatural("INIT", "init", false), 0); // capitals first
    EXPECT_LT(platform::compareNatural("Zeta", "alpha", false), 0);
    EXPECT_GT(platform::compareNatural("Zeta", "alpha", true), 0);
    EXPECT_LT(platform::compareNatural("Bass 2", "Bass 10", false), 0);
    EXPECT_LT(platform::compareNatural("Bass 02", "Bass 1", false), 0); // a leading zero reads as a fraction
    EXPECT_LT(platform::compareNatural("Bass", "Bass Sub", false), 0);
    EXPECT_EQ(platform::compareNatural("  Bass", "Bass", false), 0);     // blanks before the first letter
}
} // namespace

TEST(TextFold, CaseAndOrderUnderTheCLocale)
{
    expectFoldTable();
    expectContainsTable();
    expectNaturalOrder();
}

TEST(TextFold, CaseAndOrderUnderATurkishLocaleSetAsHostsSetIt)
{
    VELMORA_UNDER_TURKISH_LOCALE(locale);
    expectFoldTable();
    expectContainsTable();
    expectNaturalOrder();
}

TEST(TextFold, CaseAndOrderUnderAGermanLocaleSetAsHostsSetIt)
{
    VELMORA_UNDER_COMMA_LOCALE(locale);
    expectFoldTable();
    expectContainsTable();
    expectNaturalOrder();
}

TEST(TextFold, FoldingMapsOneCodePointToOne)
{
    struct Row
    {
        char32_t from;
        char32_t to;
    };
    const Row rows[] = {
        { U'A', U'a' },     { U'z', U'z' },         { U'I', U'i' },         { 0x130, 0x130 } /* İ */,
        { 0x131, 0x131 } /* ı */, { 0xDF, 0xDF } /* ß */, { 0x1E9E, 0xDF } /* ẞ */, { 0xC0, 0xE0 },
        { 0x178, 0xFF } /* Ÿ */, { 0x3A3, 0x3C3 } /* Σ */, { 0x3C2, 0x3C3 } /* ς */, { 0x212A, U'k' } /* Kelvin */,
        { 0x17F, U's' } /* long s */, { 0x416, 0x436 } /* Ж */, { 0x10400, 0x10428 } /* Deseret */,
        { U'7', U'7' },     { 0x1F600, 0x1F600 },
    };
    for (const Row& r : rows)
        EXPECT_EQ(platform::foldCase(r.from), r.to) << std::hex << uint32_t(r.from);
    EXPECT_TRUE(platform::isLetterOrDigit(0xE9));
    EXPECT_TRUE(platform::isLetterOrDigit(0x4E2D)); // a CJK ideograph
    EXPECT_TRUE(platform::isLetterOrDigit(0x301));  // a combining accent stays with its letter
    EXPECT_FALSE(platform::isLetterOrDigit(0xA0));  // no-break space
    EXPECT_FALSE(platform::isLetterOrDigit(0x2014)); // em dash
    EXPECT_TRUE(platform::isWhiteSpace(0x3000));
    EXPECT_FALSE(platform::isWhiteSpace(0xA0));
}

// One spelling for text that reads the same. The table holds the shapes that need each step of
// canonical composition; Unicode's own conformance file checks every character when the
// unicode-data package is installed.
TEST(TextFold, ComposedGivesOneSpellingForTextThatReadsTheSame)
{
    struct Row
    {
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        { "Cafe\xCC\x81", "Caf\xC3\xA9" },                       // e + acute: é
        { "Caf\xC3\xA9", "Caf\xC3\xA9" },                        // already one letter
        { "a\xCC\x82\xCC\xA3", "\xE1\xBA\xAD" },                 // circumflex, dot below: ậ
        { "a\xCC\xA3\xCC\x82", "\xE1\xBA\xAD" },                 // the other order: the same ậ
        { "\xC3\xA9\xCC\xA3", "\xE1\xBA\xB9\xCC\x81" },          // é + dot below: ẹ + acute (marks reordered)
        { "a\xCC\x81\xCC\x81", "\xC3\xA1\xCC\x81" },             // a second acute has nothing left to join
        { "\xE2\x84\xAB", "\xC3\x85" },                          // Ångström sign: Å
        { "\xE2\x84\xA6", "\xCE\xA9" },                          // ohm sign: Ω
        { "\xE0\xA4\x95\xE0\xA4\xBC", "\xE0\xA4\x95\xE0\xA4\xBC" }, // क + nukta: excluded from composition
        { "\xE0\xA5\x98", "\xE0\xA4\x95\xE0\xA4\xBC" },          // क़ decomposes and stays apart
        { "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", "\xED\x95\x9C" }, // Hangul jamo: 한
        { "\xED\x95\x98\xE1\x86\xAB", "\xED\x95\x9C" },          // syllable + final jamo: 한
        { "\xCC\x81" "a", "\xCC\x81" "a" },                       // a mark before any letter stays
        { "\xD0\xB8\xCC\x86", "\xD0\xB9" },                      // Cyrillic и + breve: й
        { "\xFF" "e\xCC\x81", "\xFF\xC3\xA9" },                  // a stray byte stays, the rest composes
        { "e\xFF\xCC\x81", "e\xFF\xCC\x81" },                    // and nothing joins across it
        { "Deep Sub 2", "Deep Sub 2" },
        { "", "" },
    };
    for (const Row& r : rows)
        EXPECT_EQ(platform::composed(r.in), std::string(r.out)) << r.in;

    // Comparisons of names are made on that spelling.
    EXPECT_TRUE(platform::equalsIgnoringCase("CAFE\xCC\x81", "caf\xC3\xA9"));
    EXPECT_TRUE(platform::containsIgnoringCase("Deep Cafe\xCC\x81 Bass", "caf\xC3\xA9"));
    EXPECT_TRUE(platform::containsIgnoringCase("Deep Caf\xC3\xA9 Bass", "CAFE\xCC\x81"));
    EXPECT_FALSE(platform::containsIgnoringCase("Deep Caf\xC3\xA9 Bass", "Cafe ")); // é is not e
}

// Names with long runs of marks (a name, tag or author from any file may be one): the marks are
// put in canonical order and joined as in a short name, whatever the run's length and mix. Runs
// on either side of the length sorted in place, and a long one.
TEST(TextFold, LongRunsOfMarksComposeAsShortOnesDo)
{
    const std::string acute = "\xCC\x81", dotBelow = "\xCC\xA3", cedilla = "\xCC\xA7"; // classes 230, 220, 202
    for (const size_t marks : { size_t(31), size_t(33), size_t(40000) })
    {
        SCOPED_TRACE(marks);
        std::string in = "a";
        size_t acutes = 0, dots = 0, cedillas = 0;
        for (size_t i = 0; i < marks; ++i)
        {
            in += i % 3 == 0 ? acute : i % 3 == 1 ? dotBelow : cedilla;
            ++(i % 3 == 0 ? acutes : i % 3 == 1 ? dots : cedillas);
        }
        in += "b";
        // In canonical order the cedillas come first, then the dots below, then the acutes, each
        // class in the order typed. The first dot below joins the "a" (a cedilla, of a lower
        // class, does not block it): "a" with dot below, and the other marks stay.
        std::string out = "\xE1\xBA\xA1";
        for (size_t i = 0; i < cedillas; ++i)
            out += cedilla;
        for (size_t i = 1; i < dots; ++i)
            out += dotBelow;
        for (size_t i = 0; i < acutes; ++i)
            out += acute;
        out += "b";
        EXPECT_EQ(platform::composed(in), out);
        EXPECT_EQ(platform::composed(out), out);
    }
}

TEST(TextFold, ComposedAgreesWithUnicodesConformanceFile)
{
    const char* path = "/usr/share/unicode/NormalizationTest.txt.bz2";
    if (::access(path, R_OK) != 0)
        GTEST_SKIP() << path << " is not installed (Debian's unicode-data)";
    FILE* pipe = ::popen((std::string("bzcat ") + path).c_str(), "r");
    if (pipe == nullptr)
        GTEST_SKIP() << "bzcat cannot be run";
    const auto utf8Of = [](const std::string& codes) {
        std::string out;
        std::istringstream in(codes);
        std::string hex;
        while (in >> hex)
        {
            const auto c = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
            if (c < 0x80)
                out += char(c);
            else if (c < 0x800)
                out += { char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F)) };
            else if (c < 0x10000)
                out += { char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F)) };
            else
                out += { char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
                         char(0x80 | (c & 0x3F)) };
        }
        return out;
    };
    int lines = 0, wrong = 0;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
    {
        const std::string line(buffer);
        if (line.empty() || line[0] == '#' || line[0] == '@')
            continue;
        // source; NFC; NFD; NFKC; NFKD: NFC of the first three is the second, of the last two the fourth.
        std::vector<std::string> fields;
        for (size_t start = 0, end; fields.size() < 5 && (end = line.find(';', start)) != std::string::npos; start = end + 1)
            fields.push_back(utf8Of(line.substr(start, end - start)));
        if (fields.size() < 5)
            continue;
        ++lines;
        for (int i : { 0, 1, 2 })
            if (platform::composed(fields[size_t(i)]) != fields[1] && ++wrong <= 5)
                ADD_FAILURE() << line;
        for (int i : { 3, 4 })
            if (platform::composed(fields[size_t(i)]) != fields[3] && ++wrong <= 5)
                ADD_FAILURE() << line;
    }
    ::pclose(pipe);
    EXPECT_GT(lines, 10000);
    EXPECT_EQ(wrong, 0);
}

// A name shows something when one of its characters is drawn; one of blanks, marks or invisible
// characters alone would show blank.
TEST(TextFold, ANameShowsSomethingOnlyWithACharacterThatIsDrawn)
{
    struct Row
    {
        const char* text;
        bool shows;
    };
    const Row rows[] = {
        { "", false },
        { "   \t", false },
        { "\xC2\xA0\xE2\x80\x83\xE3\x80\x80", false },        // no-break, em and ideographic spaces
        { "\xCC\x81\xCC\x81", false },                        // combining acutes alone
        { "\xE2\x80\x8B\xE2\x80\x8D\xE2\x80\x8F", false },    // zero-width space, joiner, right-to-left mark
        { "\xEF\xB8\x8F\xF3\xA0\x84\x80", false },            // variation selectors
        { "\xF3\xA0\x81\x81\xF3\xA0\x81\xBF", false },        // tag characters
        { "\xC2\xAD\xE2\x81\xA0", false },                    // soft hyphen, word joiner
        { "\xE3\x85\xA4\xE2\xA0\x80", false },                // Hangul filler, Braille blank
        { "\x01\x7F", false },                                // controls
        { "a", true },
        { "\xCC\x81" "a", true },
        { "-", true },
        { "\xD0\x96", true },                                 // Ж
        { "\xD7\xA2", true },                                 // ע
        { "\xE0\xA4\x95", true },                             // क
        { "\xF0\x9F\x98\x80", true },                         // an emoji
        { "\xE2\x80\x8B" "x\xE2\x80\x8B", true },
    };
    for (const Row& r : rows)
        EXPECT_EQ(platform::showsSomething(r.text), r.shows) << r.text;
}

TEST(TextFold, BlanksAreTrimmedFromBothEndsOnly)
{
    struct Row
    {
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        { "  Deep Sub  ", "Deep Sub" },
        { "\xC2\xA0\xE2\x80\x8B" "Deep\xC2\xA0Sub\xEF\xBB\xBF\xE3\x80\x80", "Deep\xC2\xA0Sub" },
        { "Cafe\xCC\x81 ", "Cafe\xCC\x81" }, // a mark at the end belongs to its letter
        { " \t ", "" },
        { "", "" },
    };
    for (const Row& r : rows)
        EXPECT_EQ(platform::trimmedBlanks(r.in), std::string_view(r.out)) << r.in;
}
} // namespace velmora
