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
} // namespace velmora::platform
