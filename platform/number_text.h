#pragma once
// Numbers as text, the same under every locale. Hosts call setlocale(LC_ALL, "") at start, and a
// decimal-comma LC_NUMERIC would otherwise change what printf writes and what strtod reads: a
// parameter text, a state or a preset written under one locale must read back under any other.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::platform
{
// What printf's "%.*f" writes in the C locale ("inf", "-nan" and the like for the non-finite).
std::string fixedText(double value, int decimals = 6);
// What printf's "%.*g" writes in the C locale.
std::string generalText(double value, int significantDigits = 6);

struct LeadingNumber
{
    // Out of range: plus or minus infinity on overflow, the tiny result or zero on underflow.
    double value = 0.0;
    // Characters read; 0 when the text does not start with a number.
    size_t length = 0;
    // Overflow or underflow of the type read.
    bool outOfRange = false;
};

// The longest leading number as strtod and strtof read it in the C locale: white space skipped,
// an optional sign, a decimal or hexadecimal number with optional exponent, or the infinity and
// NaN forms.
LeadingNumber readLeadingDouble(std::string_view text);
LeadingNumber readLeadingFloat(std::string_view text);

// The unit a typed number is in, which decides the prefixes it may carry.
enum class TextUnit
{
    none,
    hertz,
    seconds,
    decibels,
};

// A number as a musician types it into a parameter field.
struct TypedNumber
{
    enum class Problem
    {
        none,
        noNumber,       // the text does not start with a number
        outOfRange,     // overflow or underflow of the type read
        ambiguousComma, // a comma that may as well group thousands ("1,500") or follows a point
        unitPrefix,     // a prefix the unit does not take ("2k" seconds, "5m", "3 MHz")
    };
    // The number as written, before its prefix.
    double value = 0.0;
    // 3 after a kilo prefix ("1.5 kHz", "2k"), -3 after a milli prefix ("50ms", "500 mHz").
    int powerOfTen = 0;
    Problem problem = Problem::noNumber;
    bool ok() const { return problem == Problem::none; }
};

// The leading number of a typed text, as readLeadingFloat (or, not `single`, readLeadingDouble)
// reads it, with two readings added:
// - a decimal comma: "1,50" is 1.5 when the comma follows a plain integer and the digits after
//   it cannot be a group of thousands ("0,500", "12,5"); "1,500" and "1.000,5" are refused;
// - the unit right after the number (blanks between allowed, letter case aside except for the
//   prefix): hertz take "Hz", "k"/"kHz" and "mHz", seconds "s"/"sec" and "ms"/"msec", decibels
//   "dB". Any other word that starts with a prefix letter (k, K, m, M) is refused for these
//   units, and a lone prefix letter after a unitless number; other words are ignored, as
//   everything after the number always was ("440 Hz", "8 Bars", "70% VCO : 30% SUB").
TypedNumber readTypedNumber(std::string_view text, TextUnit unit, bool single = true);

// A short reason for a refused typed number, for a message ("" for none).
const char* describe(TypedNumber::Problem problem);
} // namespace velmora::platform
