#include "platform/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <optional>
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

namespace
{
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool sameWord(std::string_view word, std::string_view lower)
{
    if (word.size() != lower.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
    {
        const char c = word[i] >= 'A' && word[i] <= 'Z' ? char(word[i] - 'A' + 'a') : word[i];
        if (c != lower[i])
            return false;
    }
    return true;
}

bool anyWord(std::string_view word, std::initializer_list<std::string_view> words)
{
    for (std::string_view w : words)
        if (sameWord(word, w))
            return true;
    return false;
}

bool isPrefixLetter(char c) { return c == 'k' || c == 'K' || c == 'm' || c == 'M'; }

// The power of ten of the word after a number in `unit`, or nothing for a prefix the unit
// does not take.
std::optional<int> prefixPower(std::string_view word, TextUnit unit)
{
    if (word.empty())
        return 0;
    const char first = word[0];
    const std::string_view rest = word.substr(1);
    switch (unit)
    {
        case TextUnit::hertz:
            if (sameWord(word, "hz"))
                return 0;
            if ((first == 'k' || first == 'K') && (rest.empty() || sameWord(rest, "hz")))
                return 3;
            if (first == 'm' && sameWord(rest, "hz"))
                return -3;
            break;
        case TextUnit::seconds:
            if (anyWord(word, { "s", "sec", "secs", "second", "seconds" }))
                return 0;
            if ((first == 'm' && anyWord(rest, { "s", "sec", "secs" }))
                || anyWord(word, { "millisecond", "milliseconds" }))
                return -3;
            break;
        case TextUnit::decibels:
            if (sameWord(word, "db"))
                return 0;
            break;
        case TextUnit::none:
            return word.size() == 1 && isPrefixLetter(first) ? std::nullopt : std::optional<int>(0);
    }
    return isPrefixLetter(first) ? std::nullopt : std::optional<int>(0);
}
} // namespace

TypedNumber readTypedNumber(std::string_view text, TextUnit unit, bool single)
{
    TypedNumber typed;
    const auto read = [single](std::string_view t) { return single ? readLeadingFloat(t) : readLeadingDouble(t); };
    LeadingNumber number = read(text);
    if (number.length == 0)
        return typed;
    size_t end = number.length;
    std::string withPoint;
    if (end + 1 < text.size() && text[end] == ',' && isDigit(text[end + 1]))
    {
        size_t digitsStart = 0;
        while (digitsStart < end && isSpace(text[digitsStart]))
            ++digitsStart;
        if (digitsStart < end && (text[digitsStart] == '-' || text[digitsStart] == '+'))
            ++digitsStart;
        size_t digitsEnd = digitsStart;
        while (digitsEnd < end && isDigit(text[digitsEnd]))
            ++digitsEnd;
        size_t fraction = end + 1;
        while (fraction < text.size() && isDigit(text[fraction]))
            ++fraction;
        const size_t integerDigits = digitsEnd - digitsStart;
        const bool plainInteger = digitsEnd == end && integerDigits > 0;
        const bool thousands = integerDigits <= 3 && text[digitsStart] != '0' && fraction - (end + 1) == 3;
        if (!plainInteger || thousands)
        {
            typed.problem = TypedNumber::Problem::ambiguousComma;
            return typed;
        }
        withPoint.assign(text);
        withPoint[end] = '.';
        number = read(withPoint);
        end = number.length;
    }
    if (number.outOfRange)
    {
        typed.problem = TypedNumber::Problem::outOfRange;
        return typed;
    }
    size_t wordStart = end;
    while (wordStart < text.size() && (text[wordStart] == ' ' || text[wordStart] == '\t'))
        ++wordStart;
    size_t wordEnd = wordStart;
    while (wordEnd < text.size() && isAsciiLetter(text[wordEnd]))
        ++wordEnd;
    const std::optional<int> power = prefixPower(text.substr(wordStart, wordEnd - wordStart), unit);
    if (!power)
    {
        typed.problem = TypedNumber::Problem::unitPrefix;
        return typed;
    }
    typed.value = number.value;
    typed.powerOfTen = *power;
    typed.problem = TypedNumber::Problem::none;
    return typed;
}

const char* describe(TypedNumber::Problem problem)
{
    switch (problem)
    {
        case TypedNumber::Problem::none: return "";
        case TypedNumber::Problem::noNumber: return "it does not start with a number";
        case TypedNumber::Problem::outOfRange: return "the number is too large or too small";
        case TypedNumber::Problem::ambiguousComma:
            return "its comma may group thousands or mark decimals (write 1500 or 1.5)";
        case TypedNumber::Problem::unitPrefix: return "its unit or prefix does not fit the parameter";
    }
    return "";
}
} // namespace velmora::platform
