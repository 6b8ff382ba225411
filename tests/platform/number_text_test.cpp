// Numbers as text: what printf and strtod/strtof give in the "C" locale, and the same again under a
// decimal-comma locale.

#include "platform/number_text.h"
#include "support/comma_locale.h"
#include "support/host_locale.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <locale.h>
#include <stdlib.h>
#include <string>
#include <vector>

using namespace velmora;

namespace
{
// Both zeros and both NaN signs are here because the sign must survive printing; 5e-324 is the
// smallest positive double, and 1e308 gives the longest fixed text.
const double kPrinted[] = { 0.0, -0.0, 0.5, 800.0, 0.129, 6.9999996, 0.015, 1e-7, 1e21, 123456789.0, -2.5e-5, 3.4e38,
                            1e308, 5e-324, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::nan(""), -std::nan("") };

// Every entry is read once as double and once as float, so one text can test two outcomes: 1e39 is
// an ordinary double but overflows a float, and 1e-50 is too small for a float only.
const char* const kRead[] = { "0.75", "0,75", "  -12.5e1 Hz", "\t+.5", "5.", "440Hz", "1e", "1e+", "e5", ".", "-", "",
                              "+-5", "--5", "abc", "inf", "-Infinity", "nan", "NAN(12)", "0x1p3", "0X.8P1", "0x", "0xg",
                              "1e-40", "1e-50", "1e39", "-1e400", "1e-400", "3.4028235e38", "3.5e38", "0x1p128",
                              "0.0000e999", "123456789012345678901234567890",
                              // Exponent signs, exact and inexact subnormals, the edges of the normal range.
                              "0x1p+-10", "0x1p-+3", "1e+-5", "0x1p", "0x1p-", "0x.p1", "0x1.8p1x", "0x1p-1074",
                              "0x1p-1075", "0x1.8p-1074", "0x1p-149", "0x1p-150", "0x1p-126", "0x1.fffffep-127",
                              "2.2250738585072012e-308", "2.2250738585072014e-308", "2.2250738585072011e-308",
                              "4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
                              "1.1754942e-38", "1.17549435e-38", "1.4e-45", "7e-46", "1.7976931348623157e308",
                              "1.7976931348623159e308", "3.40282357e38", "infinit", "infinityx", "nan(", "nan(a_1)x",
                              "nan(-)", "-nan", "+inf", " \v\f\r\n5", "0x0p99999", "0e99999", "00000.000e-99999",
                              "1e-99999", "1e99999", "0x1p-99999999999999999999", "1.e5", ".e5", "+.", "0x.1", "0X1P2" };

// A value by its bits; NaN by its sign alone (the payload of "nan(12)" is the library's choice).
std::string bitsOf(double v)
{
    // Must come before the bit comparison, since two NaNs of the same sign may still differ in
    // their bits.
    if (std::isnan(v))
        return std::signbit(v) ? "-nan" : "nan";
    uint64_t bits = 0;
    // Bits tell apart what == or a short printout would not: 0.0 from -0.0, and two neighbouring
    // doubles.
    std::memcpy(&bits, &v, sizeof bits);
    // Room for 16 hexadecimal digits and the terminating NUL.
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}

// Numbers of many shapes made from a fixed seed: signs, leading blanks and zeros, hexadecimal and
// decimal digits around a point, exponents of either kind with zero, one or two signs, and what
// may follow; exponents cluster at the edges of the float and double ranges.
std::vector<std::string> generatedTexts()
{
    std::vector<std::string> texts;
    // The seed is set anew on each call, so ours() and cLibrary() walk through identical texts. It
    // must not be zero, because shifting and xoring zero gives zero for ever.
    uint32_t state = 0x2545f491u;
    // Each call advances the shared state and returns a number from 0 to bound - 1. Adding,
    // removing or reordering one call below changes all the texts after it, though both sides
    // still see the same set.
    const auto next = [&state](uint32_t bound) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state % bound;
    };
    // Used for the number and again for its exponent. The two double signs make the number
    // unreadable in the first place, and in the second leave an exponent that must not be
    // consumed.
    const char* const signs[] = { "", "-", "+", "+-", "--" };
    // Decimal 38 and 39 straddle the largest float and 45 and 46 its smallest subnormal; 307 to
    // 309 and 323 to 325 do the same for double. 150 and 1074 to 1076 serve the hexadecimal texts,
    // whose exponents are powers of two: the smallest double is 2 to the -1074.
    const char* const edges[] = { "0", "1", "38", "39", "45", "46", "150", "307", "308", "309", "323", "324", "325",
                                  "1074", "1075", "1076", "99999" };
    // What follows must stop the reading without being swallowed: an e or p with no digits after
    // it is no exponent, and ",5" is no fraction.
    const char* const tails[] = { "", "x", " Hz", ".", "e", "p", ",5", "(" };
    for (int i = 0; i < 4000; ++i)
    {
        // About a third of the texts are hexadecimal.
        const bool hex = next(3) == 0;
        std::string t = next(4) == 0 ? " " : "";
        t += signs[next(5)];
        if (hex)
            t += next(2) ? "0x" : "0X";
        const char* const digitSet = hex ? "0123456789abcdefABCDEF" : "0123456789";
        const uint32_t setSize = hex ? 22 : 10;
        // About a third of the texts get up to 39 digits, more than a double can hold, so the
        // reader has to round correctly. The others get at most 3, and none at all is possible,
        // which leaves texts such as ".5", "0x" or a lone sign.
        const uint32_t leading = next(3) == 0 ? next(40) : next(4);
        for (uint32_t d = 0; d < leading; ++d)
            t += digitSet[next(setSize)];
        // About half get a point, and it may have no digits on either side.
        if (next(2))
        {
            t += '.';
            const uint32_t fraction = next(3) == 0 ? next(40) : next(5);
            for (uint32_t d = 0; d < fraction; ++d)
                t += digitSet[next(setSize)];
        }
        // About two in three get an exponent. It is drawn on its own, so it can follow a text
        // without digits, where nothing may be read.
        if (next(3) != 0)
        {
            t += hex ? (next(2) ? 'p' : 'P') : (next(2) ? 'e' : 'E');
            t += signs[next(5)];
            // The count comes from the array itself, so the bound follows when an entry is added.
            t += edges[next(sizeof edges / sizeof edges[0])];
        }
        t += tails[next(sizeof tails / sizeof tails[0])];
        texts.push_back(t);
    }
    return texts;
}

// Keeps the input beside the result, so a failed comparison names the text at fault. Read as
// double, "440Hz" gives "440Hz -> 407b800000000000 length 3".
std::string readLine(const std::string& text, double value, size_t length, bool outOfRange)
{
    return text + " -> " + bitsOf(value) + " length " + std::to_string(length) + (outOfRange ? " out of range" : "");
}

// What our functions give for the tables, one line per case.
std::vector<std::string> ours()
{
    // The lines are compared by position, so this function and cLibrary() must go through printed
    // values, table and generated texts in the same order, with double before float.
    std::vector<std::string> lines;
    // Zero digits is a case of its own: %.0f prints no point, and %.0g counts as one significant
    // digit.
    for (double v : kPrinted)
        for (int digits : { 0, 1, 2, 3, 6, 7 })
            lines.push_back(platform::fixedText(v, digits) + " " + platform::generalText(v, digits));
    for (const char* text : kRead)
        for (bool single : { false, true })
        {
            // Both readers report the value, how many characters they used and whether the range
            // was left, so one line format serves for either.
            const auto n = single ? platform::readLeadingFloat(text) : platform::readLeadingDouble(text);
            lines.push_back(readLine(text, n.value, n.length, n.outOfRange));
        }
    for (const std::string& text : generatedTexts())
        for (bool single : { false, true })
        {
            const auto n = single ? platform::readLeadingFloat(text) : platform::readLeadingDouble(text);
            lines.push_back(readLine(text, n.value, n.length, n.outOfRange));
        }
    return lines;
}

// What the C library gives in the "C" locale, in the same lines.
std::vector<std::string> cLibrary()
{
    std::vector<std::string> lines;
    // The longest text is 1e308 with seven decimals: 309 digits, a point and 7 more, 317
    // characters, well within 512.
    char a[512], b[512];
    for (double v : kPrinted)
        for (int digits : { 0, 1, 2, 3, 6, 7 })
        {
            // snprintf follows the process locale, so these lines change when the locale does.
            std::snprintf(a, sizeof a, "%.*f", digits, v);
            std::snprintf(b, sizeof b, "%.*g", digits, v);
            lines.push_back(std::string(a) + " " + b);
        }
    for (const char* text : kRead)
        for (bool single : { false, true })
        {
            char* end = nullptr;
            // The C library sets errno on a range error but does not clear it on success. Without
            // this, one ERANGE would mark all later lines as out of range.
            errno = 0;
            // strtof rounds to float directly, and widening the result to double is exact, so the
            // bits still show the float rounding. Reading as double and then narrowing could round
            // twice.
            const double value = single ? double(std::strtof(text, &end)) : std::strtod(text, &end);
            // When nothing can be read, end stays at the start of the text and the length is 0.
            lines.push_back(readLine(text, value, size_t(end - text), errno == ERANGE));
        }
    // The generated set against strtod_l in a C locale object: the same under any process locale.
    const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // Since these calls name their locale, only the lines from the two tables can differ under a
    // decimal comma.
    for (const std::string& text : generatedTexts())
        for (bool single : { false, true })
        {
            char* end = nullptr;
            errno = 0;
            const double value = single ? double(strtof_l(text.c_str(), &end, c)) : strtod_l(text.c_str(), &end, c);
            lines.push_back(readLine(text, value, size_t(end - text.c_str()), errno == ERANGE));
        }
    freelocale(c);
    return lines;
}
} // namespace

TEST(NumberText, PrintsAndReadsAsTheCLibraryInTheCLocaleUnderEveryLocale)
{
    // Taken once, before the locale changes, and reused afterwards; calling cLibrary() again under
    // the comma would give different lines.
    const std::vector<std::string> expected = cLibrary();
    EXPECT_EQ(ours(), expected);
    VELMORA_UNDER_COMMA_LOCALE(locale);
    EXPECT_EQ(ours(), expected);
    // The C library itself now writes and reads the comma: the case the functions are for.
    EXPECT_NE(cLibrary(), expected);
}

TEST(NumberText, TypedNumbersWithUnitsPrefixesAndDecimalCommas)
{
    using Unit = platform::TextUnit;
    using Problem = platform::TypedNumber::Problem;
    struct Row
    {
        const char* text;
        Unit unit;
        double value;
        // The prefix is kept apart from the value: "1.5 kHz" is 1.5 with power 3, not 1500. An
        // exponent typed in the number belongs to the value, so "1,5e3" is 1500 with power 0.
        int powerOfTen;
        // For any value but none, the check looks at the problem alone and the two numbers in the
        // row are placeholders.
        Problem problem;
    };
    // A comma is refused where it could group thousands: "1,500" may be 1.5 or 1500. "0,500"
    // cannot be a grouped number and "1234,5" has one digit after the comma, so both read as
    // decimals. A point or an exponent before the comma is refused as well. Case counts for m but
    // not for k: "500 mHz" is milli and "3 MHz" is refused, while "2 K" equals "2k". A prefix
    // without its unit is accepted only as k with hertz; "5m" for seconds could mean minutes.
    const Row rows[] = {
        // What was read before is read the same.
        { "440 Hz", Unit::hertz, 440.0, 0, Problem::none },
        { "440Hz", Unit::hertz, 440.0, 0, Problem::none },
        { "440", Unit::hertz, 440.0, 0, Problem::none },
        { "50ms", Unit::seconds, 50.0, -3, Problem::none },
        { "100 ms", Unit::seconds, 100.0, -3, Problem::none },
        { "1.40 Sec", Unit::seconds, 1.4, 0, Problem::none },
        { "0.05", Unit::seconds, 0.05, 0, Problem::none },
        { "-12.04dB", Unit::decibels, -12.04, 0, Problem::none },
        { "70%", Unit::percent, 70.0, 0, Problem::none },
        { "-12.50 %", Unit::percent, -12.5, 0, Problem::none },
        { "5.5:1", Unit::ratio, 5.5, 0, Problem::none },
        { "5.5 : 1", Unit::ratio, 5.5, 0, Problem::none },
        { "120.00 bpm", Unit::beatsPerMinute, 120.0, 0, Problem::none },
        { "  7 \t", Unit::none, 7.0, 0, Problem::none },
        // Prefixes as a musician means them.
        { "1.5 kHz", Unit::hertz, 1.5, 3, Problem::none },
        { "2k", Unit::hertz, 2.0, 3, Problem::none },
        { "2 K", Unit::hertz, 2.0, 3, Problem::none },
        { "5 KHZ", Unit::hertz, 5.0, 3, Problem::none },
        { "500 mHz", Unit::hertz, 500.0, -3, Problem::none },
        { "5 msec", Unit::seconds, 5.0, -3, Problem::none },
        { "2 milliseconds", Unit::seconds, 2.0, -3, Problem::none },
        // Decimal commas where they cannot group thousands.
        { "1,50ms", Unit::seconds, 1.5, -3, Problem::none },
        { "0,25s", Unit::seconds, 0.25, 0, Problem::none },
        { "0,45", Unit::none, 0.45, 0, Problem::none },
        { "0,500", Unit::none, 0.5, 0, Problem::none },
        { "-12,5 dB", Unit::decibels, -12.5, 0, Problem::none },
        { "1234,5", Unit::none, 1234.5, 0, Problem::none },
        { "1,5e3", Unit::none, 1500.0, 0, Problem::none },
        { "1,5 kHz", Unit::hertz, 1.5, 3, Problem::none },
        // Refused: what cannot be told apart, or a prefix the unit does not take.
        { "1,500", Unit::none, 0.0, 0, Problem::ambiguousComma },
        { "10,000 Hz", Unit::hertz, 0.0, 0, Problem::ambiguousComma },
        { "1.000,5", Unit::none, 0.0, 0, Problem::ambiguousComma },
        { "1e3,5", Unit::none, 0.0, 0, Problem::ambiguousComma },
        { "3 MHz", Unit::hertz, 0.0, 0, Problem::unitPrefix },
        { "500m", Unit::hertz, 0.0, 0, Problem::unitPrefix },
        { "2 kilo", Unit::hertz, 0.0, 0, Problem::unitPrefix },
        { "2k", Unit::seconds, 0.0, 0, Problem::unitPrefix },
        { "5m", Unit::seconds, 0.0, 0, Problem::unitPrefix },
        { "5 min", Unit::seconds, 0.0, 0, Problem::unitPrefix },
        { "5MS", Unit::seconds, 0.0, 0, Problem::unitPrefix },
        { "3 kdB", Unit::decibels, 0.0, 0, Problem::unitPrefix },
        { "2k", Unit::none, 0.0, 0, Problem::unitPrefix },
        { "bright", Unit::hertz, 0.0, 0, Problem::noNumber },
        { "", Unit::none, 0.0, 0, Problem::noNumber },
        { "1e99", Unit::none, 0.0, 0, Problem::outOfRange },
        // Infinities and NaN are no values, with or without their unit.
        { "-Inf", Unit::decibels, 0.0, 0, Problem::notFinite },
        { "inf", Unit::seconds, 0.0, 0, Problem::notFinite },
        { "nan", Unit::none, 0.0, 0, Problem::notFinite },
        { "NaN Hz", Unit::hertz, 0.0, 0, Problem::notFinite },
        { "-nan", Unit::hertz, 0.0, 0, Problem::notFinite },
        { "infinity s", Unit::seconds, 0.0, 0, Problem::notFinite },
        // Nothing but the unit and white space after the number.
        { "8 Bars", Unit::hertz, 0.0, 0, Problem::trailingText },
        { "1/4", Unit::hertz, 0.0, 0, Problem::trailingText },
        { "70% VCO : 30% SUB", Unit::percent, 0.0, 0, Problem::trailingText },
        { "70%", Unit::none, 0.0, 0, Problem::trailingText },
        { "5.5:1", Unit::none, 0.0, 0, Problem::trailingText },
        { "5.5:2", Unit::ratio, 0.0, 0, Problem::trailingText },
        { "7 semitones", Unit::none, 0.0, 0, Problem::trailingText },
        { "440 Hz x", Unit::hertz, 0.0, 0, Problem::trailingText },
        { "440 Hz", Unit::none, 0.0, 0, Problem::trailingText },
        { "5abc", Unit::none, 0.0, 0, Problem::trailingText },
        { "50ms!", Unit::seconds, 0.0, 0, Problem::trailingText },
        { "2 s 5", Unit::seconds, 0.0, 0, Problem::trailingText },
        { "0x10", Unit::none, 16.0, 0, Problem::none },
        // Digits grouped by spaces, or two numbers.
        { "1 2 0", Unit::none, 0.0, 0, Problem::spaceInDigits },
        { "16 000 Hz", Unit::hertz, 0.0, 0, Problem::spaceInDigits },
        { "5 .5", Unit::none, 0.0, 0, Problem::spaceInDigits },
        { "1 ,5", Unit::none, 0.0, 0, Problem::spaceInDigits },
    };
    // One function for both runs, so the table has to give the same answers whatever the process
    // locale.
    const auto check = [&] {
        for (const Row& r : rows)
        {
            SCOPED_TRACE(r.text);
            const platform::TypedNumber typed = platform::readTypedNumber(r.text, r.unit);
            EXPECT_EQ(typed.problem, r.problem);
            if (r.problem != Problem::none)
                continue;
            // Without the third argument the number is read in single precision, so the
            // expectation is narrowed the same way: 1.4 becomes about 1.39999998, and comparing
            // with the plain double would fail. It is also why "1e99", a valid double, is listed
            // as out of range.
            EXPECT_EQ(typed.value, double(float(r.value)));
            EXPECT_EQ(typed.powerOfTen, r.powerOfTen);
        }
    };
    check();
    // The locale's own decimal mark is now the comma, yet "1,500" must stay ambiguous and "0.05"
    // must still be read with its point.
    VELMORA_UNDER_COMMA_LOCALE(locale);
    check();
}

TEST(NumberText, TypedNumbersInOtherScriptsAndSpaces)
{
    using Unit = platform::TextUnit;
    using Problem = platform::TypedNumber::Problem;
    struct Row
    {
        const char* text;
        Unit unit;
        double value; // after the prefix
        Problem problem;
    };
    const Row rows[] = {
        { "800\u066b5 Hz", Unit::hertz, 800.5, Problem::none },       // Arabic decimal separator
        { "2\u066b5ms", Unit::seconds, 0.0025, Problem::none },
        { "1\u066b500", Unit::none, 1.5, Problem::none },            // only ever a decimal mark
        { "800\u066b500 Hz", Unit::hertz, 800.5, Problem::none },
        { "1\u066c500", Unit::none, 0.0, Problem::trailingText },    // the thousands mark groups
        { "1,000\u066b5", Unit::none, 0.0, Problem::ambiguousComma },
        { "20\u00a0kHz", Unit::hertz, 20000.0, Problem::none },       // no-break space
        { "2\u00a0s", Unit::seconds, 2.0, Problem::none },
        { "2\u202fs", Unit::seconds, 2.0, Problem::none },            // narrow no-break space
        { "2\u2009s", Unit::seconds, 2.0, Problem::none },            // thin space
        { "\u00a05\u00a0", Unit::none, 5.0, Problem::none },
        { "16\u202f000 Hz", Unit::hertz, 0.0, Problem::spaceInDigits },
        { "16\u00a0000", Unit::none, 0.0, Problem::spaceInDigits },
        { "16\u2009000", Unit::none, 0.0, Problem::spaceInDigits },
        { "5\uff0e5", Unit::none, 5.5, Problem::none },              // full-width point
        { "\uff11\uff10\uff11\uff0e\uff15", Unit::none, 101.5, Problem::none },
        { "12\uff0c5", Unit::none, 12.5, Problem::none },            // full-width comma, the comma's rule
        { "1\uff0c500", Unit::none, 0.0, Problem::ambiguousComma },
        { "\u0661\u0660\u0660\u066b\u0665", Unit::none, 100.5, Problem::none }, // Arabic-Indic digits
        { "\u06f4\u06f4\u06f0 Hz", Unit::hertz, 440.0, Problem::none },         // Extended Arabic-Indic
        { "99\u066b9", Unit::beatsPerMinute, 99.9, Problem::none },
        { "5 \u00b0", Unit::none, 0.0, Problem::trailingText },
        { "5\u00a0x", Unit::none, 0.0, Problem::trailingText },
        { "\u0665abc", Unit::none, 0.0, Problem::trailingText },
        // The minus sign word processors write, and full-width signs.
        { "\u221212 dB", Unit::decibels, -12.0, Problem::none },
        { "\u22120,5", Unit::none, -0.5, Problem::none },
        { "\uff0d3", Unit::none, -3.0, Problem::none },
        { "\uff0b3", Unit::none, 3.0, Problem::none },
        { "\u2212\u2212 3", Unit::none, 0.0, Problem::noNumber },
        // Direction marks around or inside a number (copied from a right-to-left text).
        { "\u200f-12 dB\u200f", Unit::decibels, -12.0, Problem::none },
        { "\u200e440\u200e Hz", Unit::hertz, 440.0, Problem::none },
        { "\u061c\u0664\u0664\u0660\u061c", Unit::none, 440.0, Problem::none },
        { "\u2067800\u066b5\u2069 Hz", Unit::hertz, 800.5, Problem::none },
        // Every script's decimal digits: Devanagari, Thai, Bengali, mathematical bold.
        { "\u096a\u096a\u0966 Hz", Unit::hertz, 440.0, Problem::none },
        { "\u0e54\u0e54\u0e50.\u0e55", Unit::none, 440.5, Problem::none },
        { "\u09e7,\u09eb", Unit::none, 1.5, Problem::none },
        { "\U0001d7cf\U0001d7ce ms", Unit::seconds, 0.01, Problem::none },
        { "\u0e54\u0e54\u0e50 \u0e50\u0e50\u0e50", Unit::none, 0.0, Problem::spaceInDigits },
        { "\u0e54\u0e54\u0e50 \u0e2b", Unit::none, 0.0, Problem::trailingText },
    };
    const auto check = [&] {
        // Each row is read in single and in double precision and must give the same problem and
        // nearly the same value.
        for (const Row& r : rows)
            for (bool single : { true, false })
            {
                SCOPED_TRACE(r.text);
                const platform::TypedNumber typed = platform::readTypedNumber(r.text, r.unit, single);
                EXPECT_EQ(typed.problem, r.problem) << platform::describe(typed.problem);
                if (r.problem != Problem::none)
                    continue;
                // Applies the prefix: "20 kHz" is read as 20 with power 3 and compared as 20000.
                const double value = typed.value * std::pow(10.0, typed.powerOfTen);
                // The tolerance is relative, about 0.0001 for 99.9. It leaves room for float
                // rounding and for the power of ten, neither of which is exact.
                EXPECT_NEAR(value, r.value, std::abs(r.value) * 1e-6);
            }
    };
    check();
    {
        // The block ends the comma run before the Turkish one begins.
        VELMORA_UNDER_COMMA_LOCALE(comma);
        check();
    }
    VELMORA_UNDER_TURKISH_LOCALE(turkish);
    check();
}

TEST(NumberText, StoredNumbersArePlainDecimalsOnly)
{
    struct Row
    {
        const char* text;
        bool plain;
        // Compared only when plain is true.
        double value;
    };
    // The whole text must be one decimal number, so blanks, units and unfinished exponents are
    // refused, though a missing digit on one side of the point is not. Values that leave the
    // normal range are refused instead of becoming zero or infinity: 2.2250738585072014e-308 is
    // the smallest normal double and passes, while 1e-320 would be subnormal and does not.
    const Row rows[] = {
        // What the product writes reads back.
        { "0", true, 0.0 }, { "-0", true, -0.0 }, { "-0.0", true, -0.0 }, { "0.5", true, 0.5 },
        { "440", true, 440.0 }, { "1e-06", true, 1e-6 }, { "1.5e+07", true, 1.5e7 }, { "-2.5E-5", true, -2.5e-5 },
        { "0.30000001192092896", true, 0.30000001192092896 }, { "+3", true, 3.0 }, { ".5", true, 0.5 },
        { "5.", true, 5.0 }, { "1.7976931348623157e308", true, 1.7976931348623157e308 },
        { "2.2250738585072014e-308", true, 2.2250738585072014e-308 }, { "1e-400", false, 0.0 },
        // Nothing else.
        { "5abc", false, 0.0 }, { "  5", false, 0.0 }, { "5 ", false, 0.0 }, { "0x10", false, 0.0 },
        { "1,5", false, 0.0 }, { "", false, 0.0 }, { "\u0665", false, 0.0 }, { "1e-320", false, 0.0 },
        { "0.3e", false, 0.0 }, { "0.3e+", false, 0.0 }, { "nan", false, 0.0 }, { "-inf", false, 0.0 },
        { "infinity", false, 0.0 }, { "1e400", false, 0.0 }, { "-", false, 0.0 }, { ".", false, 0.0 },
        { "+-1", false, 0.0 }, { "1e5x", false, 0.0 }, { "\u00a05", false, 0.0 }, { "5\uff0e5", false, 0.0 },
        { "1 000", false, 0.0 },
    };
    const auto check = [&] {
        for (const Row& r : rows)
        {
            SCOPED_TRACE(r.text);
            const std::optional<double> v = platform::readPlainDecimal(r.text);
            // Stops before the empty optional is dereferenced below. ASSERT returns from this
            // lambda only, so after a failure the rest of the table is skipped but the next
            // check() still runs.
            ASSERT_EQ(v.has_value(), r.plain);
            if (r.plain)
            {
                // No tolerance here: a stored number has to come back as exactly the same double.
                EXPECT_EQ(*v, r.value);
                // 0.0 and -0.0 compare equal, so the sign of "-0" needs its own check.
                EXPECT_EQ(std::signbit(*v), std::signbit(r.value));
            }
        }
        // A NUL inside the text ends no number early.
        EXPECT_FALSE(platform::readPlainDecimal(std::string_view("5\0", 2)).has_value());
    };
    check();
    // A stored number must not depend on the user's locale: "1,5" is still refused here and "0.5"
    // still read.
    VELMORA_UNDER_COMMA_LOCALE(comma);
    check();
}
