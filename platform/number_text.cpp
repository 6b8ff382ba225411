#include "platform/number_text.h"

#include "platform/text_fold.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <locale.h>
#include <stdlib.h>
#include <type_traits>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <iterator>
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

// The C locale, made once: strtod_l and strtof_l read in it whatever locale the host has set.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

template <typename T>
LeadingNumber readLeading(std::string_view text)
{
    // strtod reads up to a NUL: a copy ends the text where the view does, and on the stack
    // when it is short.
    char shortCopy[128];
    std::string longCopy;
    const char* begin = nullptr;
    if (text.size() < sizeof shortCopy)
    {
        std::memcpy(shortCopy, text.data(), text.size());
        shortCopy[text.size()] = '\0';
        begin = shortCopy;
    }
    else
    {
        longCopy.assign(text);
        begin = longCopy.c_str();
    }
    LeadingNumber number;
    char* end = nullptr;
    const int savedErrno = errno;
    errno = 0;
    if constexpr (std::is_same_v<T, float>)
        number.value = double(strtof_l(begin, &end, cLocale()));
    else
        number.value = strtod_l(begin, &end, cLocale());
    number.outOfRange = errno == ERANGE;
    errno = savedErrno;
    number.length = static_cast<size_t>(end - begin);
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

// The power of ten of a unit word after a number in `unit`, or nothing for a word the unit
// does not take.
std::optional<int> unitPower(std::string_view word, TextUnit unit)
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
        case TextUnit::percent:
            if (word == "%")
                return 0;
            break;
        case TextUnit::ratio:
            if (word == ":1")
                return 0;
            break;
        case TextUnit::beatsPerMinute:
            if (sameWord(word, "bpm"))
                return 0;
            break;
        case TextUnit::none: break;
    }
    return std::nullopt;
}

// Whether a word the unit does not take reads as a prefix (kilo, milli, mega) of a unit.
bool refusedAsPrefix(std::string_view word, TextUnit unit)
{
    if (word.empty() || !isPrefixLetter(word[0]))
        return false;
    switch (unit)
    {
        case TextUnit::hertz:
        case TextUnit::seconds:
        case TextUnit::decibels: return true;
        default: return word.size() == 1;
    }
}

// The first code point of each run of ten decimal digits that Unicode knows (general category
// Nd, Unicode 14), other than ASCII's: Arabic-Indic, Devanagari, Bengali, Thai, full-width and
// the rest. Each run holds the digits 0 to 9 in order.
constexpr char32_t kDigitZeros[] = {
    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,   0xC66,   0xCE6,
    0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,  0x19D0,
    0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,  0xA9F0,
    0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450,
    0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0,
    0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0,
};

// The digit a code point writes in any script, or -1.
int digitOf(char32_t c)
{
    const auto* zero = std::upper_bound(std::begin(kDigitZeros), std::end(kDigitZeros), c);
    if (zero == std::begin(kDigitZeros) || c - *(zero - 1) > 9)
        return -1;
    return int(c - *(zero - 1));
}

// Marks that only steer the direction of the text around them and are invisible: the
// left-to-right, right-to-left and Arabic letter marks, the embeddings and overrides, the
// isolates. A text copied from a right-to-left page carries them around its numbers.
bool isDirectionMark(char32_t c)
{
    return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The text with other scripts' digits, points, signs and spaces replaced by their ASCII twins and
// direction marks left out. Anything else stays as it was written.
std::string asciiNumberText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
    {
        const size_t start = i;
        const char32_t c = nextCodePoint(text, i);
        if (c < 0x80)
        {
            out += char(c);
            continue;
        }
        if (const int digit = digitOf(c); digit >= 0)
            out += char('0' + digit);
        else if (c == 0x066B || c == 0xFF0E) // the Arabic decimal separator, the full-width full stop
            out += '.';
        else if (c == 0xFF0C) // full-width comma
            out += ',';
        else if (c == 0x2212 || c == 0xFF0D) // the minus sign word processors write, full-width hyphen-minus
            out += '-';
        else if (c == 0xFF0B) // full-width plus
            out += '+';
        else if (c == 0x00A0 || c == 0x2009 || c == 0x202F) // no-break, thin, narrow no-break space
            out += ' ';
        else if (!isDirectionMark(c))
            out.append(text.substr(start, i - start));
    }
    return out;
}
} // namespace

std::optional<double> readPlainDecimal(std::string_view text)
{
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    size_t digits = 0;
    for (; i < text.size() && isDigit(text[i]); ++i)
        ++digits;
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && isDigit(text[i]); ++i)
            ++digits;
    if (digits == 0)
        return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
    {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        size_t exponentDigits = 0;
        for (; i < text.size() && isDigit(text[i]); ++i)
            ++exponentDigits;
        if (exponentDigits == 0)
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;
    const LeadingNumber number = readLeadingDouble(text);
    if (number.length != text.size() || number.outOfRange || !std::isfinite(number.value)
        || (number.value != 0.0 && std::fabs(number.value) < std::numeric_limits<double>::min()))
        return std::nullopt;
    return number.value;
}

TypedNumber readTypedNumber(std::string_view original, TextUnit unit, bool single)
{
    TypedNumber typed;
    const std::string ascii = asciiNumberText(original);
    const std::string_view text = ascii;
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
    size_t tailStart = end;
    while (tailStart < text.size() && isSpace(text[tailStart]))
        ++tailStart;
    size_t tailEnd = text.size();
    while (tailEnd > tailStart && isSpace(text[tailEnd - 1]))
        --tailEnd;
    const std::string_view tail = text.substr(tailStart, tailEnd - tailStart);
    // Digits again after a space: a group of thousands, or two numbers.
    if (tailStart > end && !tail.empty()
        && (isDigit(tail[0]) || ((tail[0] == '.' || tail[0] == ',') && tail.size() > 1 && isDigit(tail[1]))))
    {
        typed.problem = TypedNumber::Problem::spaceInDigits;
        return typed;
    }
    // The unit: ":1" may carry blanks around its colon; the others are one word.
    std::string word(tail);
    if (unit == TextUnit::ratio)
        word.erase(std::remove(word.begin(), word.end(), ' '), word.end());
    std::optional<int> power = unitPower(word, unit);
    if (!power)
    {
        size_t letters = 0;
        while (letters < tail.size() && isAsciiLetter(tail[letters]))
            ++letters;
        const std::string_view leadingWord = tail.substr(0, letters);
        typed.problem = !unitPower(leadingWord, unit) && refusedAsPrefix(leadingWord, unit)
                            ? TypedNumber::Problem::unitPrefix
                            : TypedNumber::Problem::trailingText;
        typed.value = number.value;
        typed.tail.assign(tail);
        return typed;
    }
    typed.value = number.value;
    typed.powerOfTen = *power;
    typed.problem = std::isfinite(number.value) ? TypedNumber::Problem::none : TypedNumber::Problem::notFinite;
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
        case TypedNumber::Problem::spaceInDigits:
            return "a space inside the number may group thousands (write 16000, without spaces)";
        case TypedNumber::Problem::trailingText:
            return "something other than its unit follows the number";
        case TypedNumber::Problem::notFinite: return "it is no finite number";
    }
    return "";
}
} // namespace velmora::platform
