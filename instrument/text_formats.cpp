#include "instrument/text_formats.h"

#include "engine/param_descriptors.h"
#include "instrument/curves.h"
#include "platform/number_text.h"
#include "platform/text_fold.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <initializer_list>
#include <limits>
#include <utility>

namespace velmora
{
namespace
{
using Keyword = std::pair<const char*, float>;

std::optional<float> matchKeyword(std::string_view text, std::initializer_list<Keyword> keywords)
{
    for (const auto& [word, value] : keywords)
        if (equalsIgnoreCase(text, word))
            return value;
    return std::nullopt;
}

bool containsMs(std::string_view text) { return text.find("ms") != std::string_view::npos; }

std::string secondsText(float seconds, float msBelow)
{
    if (seconds >= msBelow)
        return formatFixed(seconds, 2) + "s";
    return formatFixed(seconds * 1000.0f, 2) + "ms";
}

// A tail the format's own display text carries after its number: the second share of the two
// share formats ("70% VCO : 30% SUB", "30% Wet : 70% Dry"). Any other tail is refused.
bool isShownTail(TextFormat format, std::string_view tail)
{
    std::string_view before, after;
    if (format == TextFormat::crossoverText)
        before = "% VCO : ", after = "% SUB";
    else if (format == TextFormat::wetDryText)
        before = "% Wet : ", after = "% Dry";
    else
        return false;
    if (tail.size() <= before.size() + after.size() || tail.substr(0, before.size()) != before
        || tail.substr(tail.size() - after.size()) != after)
        return false;
    const std::string_view share = tail.substr(before.size(), tail.size() - before.size() - after.size());
    return std::all_of(share.begin(), share.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A typed number in its unit's base. A prefix's power of ten is applied to the digits read in
// double precision and the result rounded to single precision once, so that one quantity reads as
// one float however it is written: "12.34ms" as "0.01234" and "1.23456 kHz" as "1234.56" (digits
// rounded first and scaled after land an ulp apart). `typed` is the one reader's single-precision
// read, which refuses a number beyond a float.
float scaledNumber(std::string_view text, platform::TextUnit unit, const platform::TypedNumber& typed, int powerOfTen)
{
    if (powerOfTen == 0)
        return float(typed.value);
    const platform::TypedNumber precise = platform::readTypedNumber(text, unit, false);
    const double digits = precise.problem == typed.problem ? precise.value : typed.value;
    return float(powerOfTen == 3 ? digits * 1000.0 : digits / 1000.0);
}

// The number of a typed text in `unit`, with its prefix applied: a kilo prefix multiplies by
// 1000, a milli prefix divides by 1000. Nothing for a text the one number reader refuses.
std::optional<float> typedNumber(std::string_view text, platform::TextUnit unit, TextFormat format)
{
    const platform::TypedNumber typed = platform::readTypedNumber(text, unit);
    const bool shownTail = typed.problem == platform::TypedNumber::Problem::trailingText && isShownTail(format, typed.tail);
    if (!typed.ok() && !shownTail)
        return std::nullopt;
    return scaledNumber(text, unit, typed, typed.powerOfTen);
}

// Seconds, or milliseconds when the text says so; the envelope formats also take "ms" written
// anywhere in the text.
std::optional<float> parseSeconds(std::string_view text, bool msAnywhere)
{
    const platform::TypedNumber typed = platform::readTypedNumber(text, platform::TextUnit::seconds);
    if (!typed.ok())
        return std::nullopt;
    return scaledNumber(text, platform::TextUnit::seconds, typed,
                        typed.powerOfTen == -3 || (msAnywhere && containsMs(text)) ? -3 : 0);
}

// A number below the domain of an inverse curve (0 Hz, a negative frequency, a compressor attack
// under its shortest time): a value below every range, which the caller limits like any other
// value out of range, where the curve itself would give NaN.
constexpr float kBelowEveryRange = -std::numeric_limits<float>::max();

// knobCurveInverse's slope on its straight start, near 0.
constexpr float kKnobCurveInverseSlope = 91.20276f;

// The text of master volume 0 (minus infinity decibels).
constexpr const char* kMinusInfinityText = "-Inf";

// Typed times beyond a time table's ends: the table's first and last segments continued, so that
// a time outside the knob's range reads as a value outside the range, in order, rather than as
// the range's end (which would take "100 s" for the 10 s an attack reaches).
float typedTimeInverse(float seconds, const TimeTable& table, float scale)
{
    if (seconds < table[0])
        return (seconds - table[0]) / (table[1] - table[0]) * 0.2f * scale;
    if (seconds > table[5])
        return scale + (seconds - table[5]) / (table[5] - table[4]) * 0.2f * scale;
    return timeTableInverse(seconds, table, scale);
}

// A result that overflowed single precision from a finite number is limited like any other value
// out of range, rather than read as infinite.
std::optional<float> finiteResult(float result, float n)
{
    if (std::isinf(result) && std::isfinite(n))
        return std::copysign(std::numeric_limits<float>::max(), result);
    return result;
}

platform::TextUnit unitOf(TextFormat format)
{
    switch (format)
    {
        case TextFormat::cutoffHertzText:
        case TextFormat::subCutoffHertzText:
        case TextFormat::effectHpfHertzText: return platform::TextUnit::hertz;
        case TextFormat::decibelText:
        case TextFormat::masterVolumeText: return platform::TextUnit::decibels;
        case TextFormat::crossoverText:
        case TextFormat::wetDryText: return platform::TextUnit::percent;
        case TextFormat::ratioText: return platform::TextUnit::ratio;
        default: return platform::TextUnit::none;
    }
}

std::string percent(float share) { return std::to_string(int(share)); }

// A pan position as it shows beside the centre, "L50%" or "R50%" (letter case and blanks aside):
// half the range times the share, to the left or the right of the centre.
std::optional<float> panSideValue(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i >= text.size())
        return std::nullopt;
    const char side = platform::asciiLower(text[i]);
    if (side != 'l' && side != 'r')
        return std::nullopt;
    const std::string_view share = text.substr(i + 1);
    const size_t first = share.find_first_not_of(" \t");
    // A sign after the side would point the other way: no pan text carries one.
    if (first == std::string_view::npos || share[first] == '-' || share[first] == '+')
        return std::nullopt;
    const platform::TypedNumber typed = platform::readTypedNumber(share, platform::TextUnit::percent);
    const platform::TypedNumber bare = typed.ok() ? typed : platform::readTypedNumber(share, platform::TextUnit::none);
    if (!bare.ok())
        return std::nullopt;
    const float offset = float(bare.value) * 0.01f * 0.5f;
    return side == 'l' ? 0.5f - offset : 0.5f + offset;
}

const char* nameOf(int v, int first, std::initializer_list<const char*> names)
{
    const int i = v - first;
    if (i < 0 || i >= int(names.size()))
        return "";
    return names.begin()[i];
}
} // namespace

bool isRateFormat(TextFormat f)
{
    return f == TextFormat::lfoRateText || f == TextFormat::randomRateText || f == TextFormat::chorusRateText;
}

std::string formatFixed(float value, int decimals)
{
    const std::string text = platform::fixedText(double(value));
    const auto dot = text.find('.');
    // An infinity or NaN prints without a point: shown whole ("-inf"), never cut to "-i".
    if (dot == std::string::npos)
        return text;
    return text.substr(0, std::min(text.size(), dot + 1 + size_t(decimals)));
}

std::optional<float> parseLeadingFloat(std::string_view text)
{
    const auto number = platform::readLeadingFloat(text);
    if (number.length == 0 || number.outOfRange)
        return std::nullopt;
    return float(number.value);
}

std::optional<int> parseOnOff(std::string_view text)
{
    if (equalsIgnoreCase(text, "on"))
        return 1;
    if (equalsIgnoreCase(text, "off"))
        return 0;
    const platform::TypedNumber typed = platform::readTypedNumber(text, platform::TextUnit::none, false);
    if (!typed.ok() || !std::isfinite(typed.value))
        return std::nullopt;
    const double whole = std::trunc(typed.value);
    if (whole < double(INT_MIN) || whole > double(INT_MAX))
        return std::nullopt;
    return int(whole);
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) { return platform::equalsIgnoringAsciiCase(a, b); }

std::string floatValueToText(TextFormat format, float v)
{
    switch (format)
    {
        case TextFormat::cutoffHertzText: return formatFixed(noteRangeToHertz(v, kCutoffRange), 2) + " Hz";
        case TextFormat::subCutoffHertzText: return formatFixed(noteRangeToHertz(v, kSubCutoffRange), 2) + " Hz";
        case TextFormat::effectHpfHertzText:
            return formatFixed(noteRangeToHertz(std::sqrt(v), kEffectHpfRange), 2) + " Hz";
        case TextFormat::resonanceText: return formatFixed(v * 1.1111112f * 10.0f, 2);
        case TextFormat::highPassResonanceText: return formatFixed(v * 1.3513514f * 10.0f, 2);
        case TextFormat::timesTenText: return formatFixed(v * 10.0f, 2);
        case TextFormat::semitoneText: return formatFixed(v * 12.0f * 0.14285715f * 7.0f, 2);
        case TextFormat::degreesText: return formatFixed(v * 360.0f, 2);
        case TextFormat::dutyCycleText: return formatFixed((v - 0.01f) * 1.0204082f * 10.0f, 2);
        case TextFormat::noiseColorText: return formatFixed(v * 20.0f - 10.0f, 2);
        case TextFormat::delayTimeText: return formatFixed(float(double(v) * 1.4), 2) + " Sec";
        case TextFormat::attackTimeText: return secondsText(attackTime(v), 0.1f);
        case TextFormat::decayTimeText: return secondsText(decayTime(v), 0.1f);
        case TextFormat::modEnvTimeText: return secondsText(2.0f * knobCurve(v), 0.3f);
        case TextFormat::compAttackTimeText:
        {
            const float t = compAttackTime(v);
            return formatFixed(t, t < 0.1f ? 3 : 2) + "s";
        }
        case TextFormat::decibelText: return formatFixed(gainToDecibels(v), 2) + " dB";
        case TextFormat::ratioText: return formatFixed(v * 9.0f + 1.0f, 1) + ":1";
        case TextFormat::masterVolumeText:
        {
            // A value so small that its fourth power is 0 in single precision shows as 0 does.
            const float dB = masterVolumeDisplayDb(v);
            if (v == 0.0f || dB == -std::numeric_limits<float>::infinity())
                return kMinusInfinityText;
            return formatFixed(dB, 2) + "dB";
        }
        case TextFormat::crossoverText:
            return percent((1.0f - v) * 100.0f) + "% VCO : " + percent(v * 100.0f) + "% SUB";
        case TextFormat::wetDryText:
            return percent(v * 100.0f) + "% Wet : " + percent((1.0f - v) * 100.0f) + "% Dry";
        case TextFormat::panText:
            if (v == 0.0f)
                return "Left";
            if (v == 0.5f)
                return "Center";
            if (v == 1.0f)
                return "Right";
            if (v > 0.5f)
                return "R" + percent((v - 0.5f) * 2.0f * 100.0f) + "%";
            return "L" + percent((0.5f - v) * 2.0f * 100.0f) + "%";
        default: return formatFixed(v, 2);
    }
}

std::optional<float> floatTextToValue(TextFormat format, std::string_view text)
{
    switch (format)
    {
        case TextFormat::noiseColorText:
            if (auto k = matchKeyword(text, { { "red", 0.0f }, { "pink", 0.25f }, { "white", 0.5f },
                                              { "blue", 0.75f }, { "purple", 1.0f } }))
                return k;
            break;
        case TextFormat::panText:
            if (auto k = matchKeyword(text, { { "left", 0.0f }, { "right", 1.0f }, { "center", 0.5f },
                                              { "mid", 0.5f }, { "middle", 0.5f } }))
                return k;
            if (auto side = panSideValue(text))
                return side;
            break;
        case TextFormat::masterVolumeText:
        {
            // Its own text for 0, with or without its unit, in any letter case.
            const platform::TypedNumber typed = platform::readTypedNumber(text, platform::TextUnit::decibels);
            if (typed.problem == platform::TypedNumber::Problem::notFinite && typed.value < 0.0 && std::isinf(typed.value))
                return 0.0f;
            break;
        }
        case TextFormat::attackTimeText:
            if (auto t = parseSeconds(text, true))
                return finiteResult(typedTimeInverse(*t, kAttackTimeTable, 1.0f), *t);
            return std::nullopt;
        case TextFormat::decayTimeText:
            if (auto t = parseSeconds(text, true))
                return finiteResult(typedTimeInverse(*t, kDecayTimeTable, 0.77f), *t);
            return std::nullopt;
        case TextFormat::modEnvTimeText:
            if (auto t = parseSeconds(text, true))
            {
                // Below 0 s the knob curve's straight start continued: below the range, in order.
                if (*t < 0.0f)
                    return finiteResult(*t * 0.5f * kKnobCurveInverseSlope, *t);
                return finiteResult(knobCurveInverse(*t * 0.5f), *t);
            }
            return std::nullopt;
        case TextFormat::compAttackTimeText:
            if (auto t = parseSeconds(text, false))
            {
                // The curve starts at 10 ms; a shorter time lies below the range, in order.
                if (*t < 0.01f)
                    return -std::pow((0.01f - *t) * 1.010101f, 0.4f);
                return compAttackTimeInverse(*t);
            }
            return std::nullopt;
        case TextFormat::delayTimeText:
            if (auto t = parseSeconds(text, false))
                return *t * 0.71428573f;
            return std::nullopt;
        default: break;
    }

    const auto parsed = typedNumber(text, unitOf(format), format);
    if (!parsed)
        return std::nullopt;
    const float n = *parsed;
    const bool hertz = unitOf(format) == platform::TextUnit::hertz;
    if (hertz && !(n > 0.0f) && std::isfinite(n))
        return kBelowEveryRange;
    switch (format)
    {
        case TextFormat::cutoffHertzText: return finiteResult(hertzToNoteRange(n, kCutoffRange), n);
        case TextFormat::subCutoffHertzText: return finiteResult(hertzToNoteRange(n, kSubCutoffRange), n);
        case TextFormat::effectHpfHertzText:
        {
            // The square keeps the side of the range: below 40 Hz stays below.
            const float x = hertzToNoteRange(n, kEffectHpfRange);
            return finiteResult(x < 0.0f ? -x * x : x * x, n);
        }
        case TextFormat::resonanceText: return n * 0.1f * 0.9f;
        case TextFormat::highPassResonanceText: return n * 0.1f * 0.74f;
        case TextFormat::timesTenText: return n * 0.1f;
        case TextFormat::semitoneText: return n * 0.083333336f;
        case TextFormat::degreesText: return n * 0.0027777778f;
        case TextFormat::dutyCycleText: return n * 0.1f * 0.98f + 0.01f;
        case TextFormat::noiseColorText: return n * 0.05f + 0.5f;
        case TextFormat::decibelText: return finiteResult(decibelsToGain(n), n);
        case TextFormat::ratioText: return (n - 1.0f) * 0.11111111f;
        case TextFormat::masterVolumeText: return finiteResult(masterVolumeDisplayInverse(n), n);
        case TextFormat::crossoverText:
        case TextFormat::wetDryText: return n * 0.01f;
        case TextFormat::panText: return n;
        default: return n;
    }
}

std::string steppedValueToText(TextFormat format, int v)
{
    switch (format)
    {
        case TextFormat::oscWaveText: return nameOf(v, 1, { "Sine", "Triangle", "Sharktooth", "Sawtooth", "Square" });
        case TextFormat::subWaveText: return nameOf(v, 0, { "Sine", "Sawtooth", "Square" });
        case TextFormat::lfoWaveText:
            return nameOf(v, 0, { "Sine", "Triangle", "Rev Sawtooth", "Sawtooth", "Square" });
        case TextFormat::saturationTypeText: return nameOf(v, 0, { "Off", "Tube", "Tape", "Drive" });
        case TextFormat::randomModeText: return nameOf(v, 0, { "S+H", "Noise", "Perlin" });
        default: return std::to_string(v);
    }
}

std::optional<int> steppedTextToValue(TextFormat format, std::string_view text)
{
    std::optional<float> k;
    switch (format)
    {
        case TextFormat::oscWaveText:
            k = matchKeyword(text, { { "sine", 1 }, { "sin", 1 }, { "triangle", 2 }, { "tri", 2 },
                                     { "sharktooth", 3 }, { "shark", 3 }, { "sawtooth", 4 }, { "saw", 4 },
                                     { "square", 5 }, { "sqr", 5 } });
            break;
        case TextFormat::subWaveText:
            k = matchKeyword(text, { { "sine", 0 }, { "sin", 0 }, { "sawtooth", 1 }, { "saw", 1 },
                                     { "square", 2 }, { "sqr", 2 } });
            break;
        case TextFormat::lfoWaveText:
            k = matchKeyword(text, { { "sine", 0 }, { "sin", 0 }, { "triangle", 1 }, { "tri", 1 },
                                     { "rev sawtooth", 2 }, { "reverse sawtooth", 2 }, { "rev saw", 2 }, { "rev", 2 },
                                     { "sawtooth", 3 }, { "saw", 3 }, { "square", 4 }, { "sqr", 4 } });
            break;
        case TextFormat::saturationTypeText:
            k = matchKeyword(text, { { "off", 0 }, { "tube", 1 }, { "tape", 2 }, { "drive", 3 } });
            break;
        case TextFormat::randomModeText:
            k = matchKeyword(text, { { "s+h", 0 }, { "sh", 0 }, { "s/h", 0 }, { "noise", 1 }, { "perlin", 2 } });
            break;
        default: break;
    }
    if (!k)
        return std::nullopt;
    return int(*k);
}

std::string toggleValueToText(TextFormat format, int v)
{
    if (format == TextFormat::muteText)
        return v == 0 ? "Unmuted" : (v == 1 ? "Muted" : "");
    return v != 0 ? "On" : "Off";
}

std::optional<float> toggleTextToValue(TextFormat format, std::string_view text)
{
    if (format == TextFormat::muteText)
        return matchKeyword(text, { { "unmuted", 0.0f }, { "muted", 1.0f }, { "unmute", 0.0f }, { "mute", 1.0f } });
    if (auto v = parseOnOff(text))
        return float(*v);
    return std::nullopt;
}

std::string rateValueToText(float v, const RateTextState& state)
{
    if (state.noiseMode)
        return "Noise";
    if (state.synced)
        return state.divisionName ? state.divisionName : "";
    return formatFixed(rateToHertz(v), 2) + " Hz";
}

std::optional<float> rateTextToValue(std::string_view text)
{
    const auto n = typedNumber(text, platform::TextUnit::hertz, TextFormat::lfoRateText);
    if (!n)
        return std::nullopt;
    // The rate curve's inverse, not limited: a rate beyond the fastest reads above the range, and
    // one below the slowest (0.05 Hz) below it, mirrored, so that the one range check sees both.
    constexpr float kSlowest = 0.05f;
    if (*n < kSlowest)
        return finiteResult(-std::pow(kSlowest - *n, 0.15960765f) * 0.5357669f, *n);
    return finiteResult(std::pow(*n - kSlowest, 0.15960765f) * 0.5357669f, *n);
}
} // namespace velmora
