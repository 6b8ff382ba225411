#pragma once
// Numbers as text, the same under every locale. Hosts call setlocale(LC_ALL, "") at start, and a
// decimal-comma LC_NUMERIC would otherwise change what printf writes and what strtod reads: a
// parameter text, a state or a preset written under one locale must read back under any other.

#include <cstddef>
#include <string>
#include <string_view>
#include <optional>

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

// The longest leading number exactly as strtod and strtof read it in the C locale: white space
// skipped, an optional sign, a decimal or hexadecimal number with optional exponent, or the
// infinity and NaN forms. `outOfRange` is set where they set ERANGE.
LeadingNumber readLeadingDouble(std::string_view text);
LeadingNumber readLeadingFloat(std::string_view text);

// A stored number (a state, a preset, a pack, a settings file): the whole text is a plain decimal
// number in the form the product writes ("-0.5", "1e-06", "-0", "440", ".5", "5."), within the
// range of a double and not below its normal range. Nothing else is one: no white space, sign
// alone, hexadecimal, comma, infinity, NaN, other scripts' digits, or an exponent without digits.
std::optional<double> readPlainDecimal(std::string_view text);

// The unit a typed number is in, which decides the prefixes it may carry.
enum class TextUnit
{
    none,
    hertz,
    seconds,
    decibels,
    percent,        // "%"
    ratio,          // ":1"
    beatsPerMinute, // "bpm"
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
        spaceInDigits,  // a space inside the digits, which may group thousands ("16 000", "1 2 0")
        trailingText,   // something other than white space follows the number and its unit
        notFinite,      // an infinity or NaN ("inf", "-nan Hz"): never a value; `value` holds it
    };
    // The number as written, before its prefix.
    double value = 0.0;
    // 3 after a kilo prefix ("1.5 kHz", "2k"), -3 after a milli prefix ("50ms", "500 mHz").
    int powerOfTen = 0;
    Problem problem = Problem::noNumber;
    // With trailingText: what follows the number and its unit, white space trimmed, in the
    // reader's ASCII form; a format may accept a tail its own display text carries.
    std::string tail;
    bool ok() const { return problem == Problem::none; }
};

// The number of a typed text, as readLeadingFloat (or, not `single`, readLeadingDouble) reads
// it, and nothing but the number, its unit and white space:
// - other scripts' forms read as their ASCII twins: the decimal digits of every script
//   (Arabic-Indic, Devanagari, Thai, full-width, ...), U+066B (the Arabic decimal separator, only
//   ever one: the thousands mark is U+066C) and the full-width full stop as a point, the
//   full-width comma as a comma, U+2212 (the minus sign) and the full-width signs as signs, and
//   the no-break, narrow no-break and thin spaces as spaces; marks that steer the text's
//   direction (U+200E, U+200F, U+061C, embeddings, isolates) are left out;
// - a decimal comma: "1,50" is 1.5 when the comma follows a plain integer and the digits after
//   it cannot be a group of thousands ("0,500", "12,5"); "1,500" and "1.000,5" are refused, and
//   so are digits grouped by spaces ("16 000");
// - the unit after the number (blanks between allowed, letter case aside except for the
//   prefix): hertz take "Hz", "k"/"kHz" and "mHz", seconds "s"/"sec" and "ms"/"msec", decibels
//   "dB", percent "%", ratio ":1", beats per minute "bpm". A word that starts with a prefix
//   letter (k, K, m, M) and is not the unit's is refused as a prefix; any other text after the
//   number and its unit is refused as trailing text;
// - an infinity or NaN, with its unit, is refused as no finite number.
TypedNumber readTypedNumber(std::string_view text, TextUnit unit, bool single = true);

// A short reason for a refused typed number, for a message ("" for none).
const char* describe(TypedNumber::Problem problem);
} // namespace velmora::platform
