// Numbers as text: what printf and strtod/strtof give in the "C" locale, and the same again under a
// decimal-comma locale.

#include "platform/number_text.h"
#include "support/comma_locale.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace velmora;

namespace
{
const double kPrinted[] = { 0.0, -0.0, 0.5, 800.0, 0.129, 6.9999996, 0.015, 1e-7, 1e21, 123456789.0, -2.5e-5, 3.4e38,
                            1e308, 5e-324, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::nan(""), -std::nan("") };

const char* const kRead[] = { "0.75", "0,75", "  -12.5e1 Hz", "\t+.5", "5.", "440Hz", "1e", "1e+", "e5", ".", "-", "",
                              "+-5", "--5", "abc", "inf", "-Infinity", "nan", "NAN(12)", "0x1p3", "0X.8P1", "0x", "0xg",
                              "1e-40", "1e-50", "1e39", "-1e400", "1e-400", "3.4028235e38", "3.5e38", "0x1p128",
                              "0.0000e999", "123456789012345678901234567890" };

// A value by its bits; NaN by its sign alone (the payload of "nan(12)" is the library's choice).
std::string bitsOf(double v)
{
    if (std::isnan(v))
        return std::signbit(v) ? "-nan" : "nan";
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}

// What our functions give for the tables, one line per case.
std::vector<std::string> ours()
{
    std::vector<std::string> lines;
    for (double v : kPrinted)
        for (int digits : { 0, 1, 2, 3, 6, 7 })
            lines.push_back(platform::fixedText(v, digits) + " " + platform::generalText(v, digits));
    for (const char* text : kRead)
        for (bool single : { false, true })
        {
            const auto n = single ? platform::readLeadingFloat(text) : platform::readLeadingDouble(text);
            lines.push_back(std::string(text) + " -> " + bitsOf(n.value) + " length " + std::to_string(n.length)
                            + (n.outOfRange ? " out of range" : ""));
        }
    return lines;
}

// What the C library gives in the "C" locale, in the same lines.
std::vector<std::string> cLibrary()
{
    std::vector<std::string> lines;
    char a[512], b[512];
    for (double v : kPrinted)
        for (int digits : { 0, 1, 2, 3, 6, 7 })
        {
            std::snprintf(a, sizeof a, "%.*f", digits, v);
            std::snprintf(b, sizeof b, "%.*g", digits, v);
            lines.push_back(std::string(a) + " " + b);
        }
    for (const char* text : kRead)
        for (bool single : { false, true })
        {
            char* end = nullptr;
            errno = 0;
            const double value = single ? double(std::strtof(text, &end)) : std::strtod(text, &end);
            const bool range = errno == ERANGE;
            lines.push_back(std::string(text) + " -> " + bitsOf(value) + " length "
                            + std::to_string(end - text) + (range ? " out of range" : ""));
        }
    return lines;
}
} // namespace

TEST(NumberText, PrintsAndReadsAsTheCLibraryInTheCLocaleUnderEveryLocale)
{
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
        int powerOfTen;
        Problem problem;
    };
    const Row rows[] = {
        // What was read before is read the same.
        { "440 Hz", Unit::hertz, 440.0, 0, Problem::none },
        { "440Hz", Unit::hertz, 440.0, 0, Problem::none },
        { "440", Unit::hertz, 440.0, 0, Problem::none },
        { "8 Bars", Unit::hertz, 8.0, 0, Problem::none },
        { "1/4", Unit::hertz, 1.0, 0, Problem::none },
        { "50ms", Unit::seconds, 50.0, -3, Problem::none },
        { "100 ms", Unit::seconds, 100.0, -3, Problem::none },
        { "1.40 Sec", Unit::seconds, 1.4, 0, Problem::none },
        { "0.05", Unit::seconds, 0.05, 0, Problem::none },
        { "-12.04dB", Unit::decibels, -12.04, 0, Problem::none },
        { "-Inf", Unit::decibels, -INFINITY, 0, Problem::none },
        { "70% VCO : 30% SUB", Unit::none, 70.0, 0, Problem::none },
        { "5.5:1", Unit::none, 5.5, 0, Problem::none },
        { "7 semitones", Unit::none, 7.0, 0, Problem::none },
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
    };
    const auto check = [&] {
        for (const Row& r : rows)
        {
            SCOPED_TRACE(r.text);
            const platform::TypedNumber typed = platform::readTypedNumber(r.text, r.unit);
            EXPECT_EQ(typed.problem, r.problem);
            if (r.problem != Problem::none)
                continue;
            EXPECT_EQ(typed.value, double(float(r.value)));
            EXPECT_EQ(typed.powerOfTen, r.powerOfTen);
        }
    };
    check();
    VELMORA_UNDER_COMMA_LOCALE(locale);
    check();
}
