// The product's one case fold and natural order: the same answers under every locale a host may
// set, Turkish and German included.

#include "platform/text_fold.h"
#include "support/comma_locale.h"
#include "support/host_locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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
} // namespace velmora
