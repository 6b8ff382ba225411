#include "platform/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace velmora::platform
{
namespace
{
// Room for the longest "%f" of a double (309 integer digits) and any decimals asked for.
constexpr int kMaxDecimals = 400;

std::string printed(double value, std::chars_format format, int precision)
{
    char buffer[320 + kMaxDecimals + 8];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string();
}

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether an out-of-range number read from [first, last) overflowed (rather than underflowed):
// its leading digit's place plus its exponent, in decimal or (hexadecimal) binary places.
bool overflowed(const char* first, const char* last, bool hex)
{
    long long integerDigits = 0, zerosAfterPoint = 0;
    bool point = false, significant = false;
    for (; first != last && (*first == '.' || (hex ? isHexDigit(*first) : isDigit(*first))); ++first)
    {
        if (*first == '.')
            point = true;
        else if (*first != '0' || significant)
        {
            significant = true;
            integerDigits += point ? 0 : 1;
        }
        else if (point)
            ++zerosAfterPoint;
    }
    long long place = integerDigits > 0 ? integerDigits : -zerosAfterPoint;
    if (hex)
        place *= 4;
    if (first != last && (*first == (hex ? 'p' : 'e') || *first == (hex ? 'P' : 'E')))
    {
        ++first;
        const bool negative = first != last && *first == '-';
        if (first != last && (*first == '-' || *first == '+'))
            ++first;
        long long exponent = 0;
        for (; first != last && isDigit(*first); ++first)
            exponent = std::min(exponent * 10 + (*first - '0'), 1000000000LL);
        place += negative ? -exponent : exponent;
    }
    return place > 0;
}

template <typename T>
LeadingNumber readLeading(std::string_view text)
{
    LeadingNumber number;
    const char* const end = text.data() + text.size();
    const char* p = text.data();
    while (p != end && isSpace(*p))
        ++p;
    const bool negative = p != end && *p == '-';
    if (p != end && (*p == '-' || *p == '+'))
        ++p;
    // The sign is read above: from_chars would take a second one.
    if (p == end || *p == '-' || *p == '+')
        return number;
    const bool hex = end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')
                     && (isHexDigit(p[2]) || (p[2] == '.' && end - p > 3 && isHexDigit(p[3])));
    const char* const digits = hex ? p + 2 : p;
    T value {};
    const auto result = hex ? std::from_chars(digits, end, value, std::chars_format::hex)
                            : std::from_chars(digits, end, value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument)
        return number;
    number.length = static_cast<size_t>(result.ptr - text.data());
    if (result.ec == std::errc::result_out_of_range)
    {
        number.outOfRange = true;
        value = overflowed(digits, result.ptr, hex) ? std::numeric_limits<T>::infinity() : T(0);
    }
    else if (value != T(0) && std::fabs(value) < std::numeric_limits<T>::min())
        number.outOfRange = true; // a subnormal result has lost digits: an underflow, as strtod reports it
    number.value = static_cast<double>(negative ? -value : value);
    return number;
}
} // namespace

std::string fixedText(double value, int decimals)
{
    return printed(value, std::chars_format::fixed, decimals < 0 ? 6 : std::min(decimals, kMaxDecimals));
}

std::string generalText(double value, int significantDigits)
{
    return printed(value, std::chars_format::general,
                   significantDigits < 0 ? 6 : std::min(significantDigits, kMaxDecimals));
}

LeadingNumber readLeadingDouble(std::string_view text) { return readLeading<double>(text); }

LeadingNumber readLeadingFloat(std::string_view text) { return readLeading<float>(text); }
} // namespace velmora::platform
