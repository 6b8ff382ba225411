#pragma once
// Value texts of the instrument's parameters: how a value is shown to the
// user and the host, and how typed text is read back. Parsers that can fail
// return an empty optional, which callers must tell apart from a value.

#include <optional>
#include <string>
#include <string_view>

namespace velmora
{
enum class TextFormat
{
    cutoffHertzText,
    subCutoffHertzText,
    effectHpfHertzText,
    resonanceText,
    highPassResonanceText,
    timesTenText,
    semitoneText,
    degreesText,
    dutyCycleText,
    noiseColorText,
    delayTimeText,
    attackTimeText,
    decayTimeText,
    modEnvTimeText,
    compAttackTimeText,
    lfoRateText,
    randomRateText,
    chorusRateText,
    decibelText,
    ratioText,
    masterVolumeText,
    crossoverText,
    wetDryText,
    panText,
    oscWaveText,
    subWaveText,
    lfoWaveText,
    saturationTypeText,
    randomModeText,
    onOffText,
    muteText,
};

bool isRateFormat(TextFormat f);

// Prints as "%f" does in the C locale and cuts (never rounds) after `decimals` digits; an
// infinity or NaN is printed whole.
std::string formatFixed(float value, int decimals);
// Longest leading float in the C locale's form; fails on no number and on float overflow/underflow.
// The formats read typed numbers through platform::readTypedNumber, which builds on the same
// reading and adds units with their prefixes and the decimal comma, and refuses anything after
// the number but its unit (the share formats also take the rest of their own display text), and
// refuses infinities and NaN. A quantity outside what the knob's range shows (0 Hz, a compressor
// attack under 10 ms, an attack of 100 s, a rate of 1000 Hz) reads as a value outside the range,
// on its side and never NaN, rather than as the range's end: the caller checks the range once,
// for every format alike.
std::optional<float> parseLeadingFloat(std::string_view text);
// "on" 1, "off" 0 (any case), else a typed number (the one reader's rules) truncated toward zero
// to a 32-bit integer.
std::optional<int> parseOnOff(std::string_view text);
// Whole texts equal but for the case of ASCII letters, under every locale.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// Float formats (not the rate formats): v lies in the descriptor's range.
std::string floatValueToText(TextFormat format, float v);
std::optional<float> floatTextToValue(TextFormat format, std::string_view text);

// Stepped formats: a name the format shows or one of its keywords, letter case aside; any other
// text names no step and reads as nothing (never as a fixed step).
std::string steppedValueToText(TextFormat format, int v);
std::optional<int> steppedTextToValue(TextFormat format, std::string_view text);

// Toggle formats; the parser's float is truncated toward zero by the descriptor. The mute texts
// read their names and keywords only.
std::string toggleValueToText(TextFormat format, int v);
std::optional<float> toggleTextToValue(TextFormat format, std::string_view text);

// The three rate formats share one rendering: "Noise" for a random source in
// noise mode, the tempo division while synced, else the rate in Hz.
struct RateTextState
{
    bool synced = false;
    bool noiseMode = false;
    const char* divisionName = ""; // the division the value selects while synced
};
std::string rateValueToText(float v, const RateTextState& state);
std::optional<float> rateTextToValue(std::string_view text);
} // namespace velmora
