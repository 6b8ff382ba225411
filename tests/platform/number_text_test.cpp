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
